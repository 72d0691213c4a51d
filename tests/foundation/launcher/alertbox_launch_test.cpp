// The alertbox launcher with the real alertbox: messages with quotes, blanks and other
// characters of meaning reach the message box unchanged. alertbox runs in scripted mode and
// writes what its box showed to the transcript.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/vlutil.h"
#include "platform/ui_script.h"
#include "tests/support/env.h"
#include "tests/support/eventually.h"
#include "tests/support/service.h"

namespace {

// The transcript's records once it holds `count` of them (bounded: a started alertbox may take
// seconds on a loaded machine).
std::vector<std::vector<std::string>> WaitForRecords(const std::string& path, size_t count) {
    std::vector<std::vector<std::string>> records;
    shelftest::Eventually([&] {
        records.clear();
        std::ifstream in(path, std::ios::binary);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) records.push_back(platform::ui::SplitScriptLine(line));
        return records.size() >= count;
    });
    return records;
}

struct BoxCase {
    std::string message;
    std::string caption;
    int32_t style;
};

// Shows each case through the launcher with the scripted answer `answer`, and checks that the
// box showed the texts and the style unchanged and took the answer.
void ExpectBoxesShownUnchanged(const std::vector<BoxCase>& cases, const std::string& answer) {
    shelftest::TempDir dir("launcher");
    const std::string script = dir.File("script");
    const std::string transcript = dir.File("transcript");
    // Each alertbox process reads the script from its first line.
    shelftest::WriteFileText(script, answer + "\n");
    shelftest::ScopedEnvironment env;
    env.Set("SHELF_UI_SCRIPT", script);
    env.Set("SHELF_UI_TRANSCRIPT", transcript);
    env.Unset("DISPLAY");
    for (size_t i = 0; i < cases.size(); ++i) {
        const BoxCase& c = cases[i];
        SCOPED_TRACE(c.message);
        VlUtil::ShowAlertBox(0, c.message, c.caption, c.style, platform::CurrentModule());
        // One box at a time, so the records come in order. (An empty caption is left to the
        // box, which puts a title of its own; the argument itself is checked elsewhere.)
        const auto records = WaitForRecords(transcript, i + 1);
        ASSERT_EQ(records.size(), i + 1);
        const std::vector<std::string>& record = records[i];
        ASSERT_GE(record.size(), 5u);
        EXPECT_EQ(record[0], "messagebox");
        EXPECT_EQ(record[1], c.caption);
        EXPECT_EQ(record[2], c.message);
        EXPECT_EQ(record[3], answer);
        char style[16];
        std::snprintf(style, sizeof style, "0x%08x", unsigned(c.style));
        EXPECT_EQ(record[4], style);
    }
}

TEST(AlertBoxLauncher, MessageAndCaptionReachTheBoxUnchanged) {
    ASSERT_FALSE(std::filesystem::exists(VlUtil::GetProductFilePath(3, false)))
        << "an installed alertbox would be started instead of the one built here";
    ExpectBoxesShownUnchanged({{"Disk full", "Storage", 48},
                               {"say \"hi\"  to \\\" them", "A \"caption\" -t 99", 33},
                               {"$(touch x) `id`; | & > < * ?\ttab", "-m", 0}},
                              "ok");
}

// A message or caption equal to an option name used to be taken for that option: a message
// "-c" became the caption, a message "-t" the style, and the Yes/No box became an OK box.
TEST(AlertBoxLauncher, TextsEqualToOptionNamesReachTheBoxAsTexts) {
    ASSERT_FALSE(std::filesystem::exists(VlUtil::GetProductFilePath(3, false)))
        << "an installed alertbox would be started instead of the one built here";
    ExpectBoxesShownUnchanged({{"-c", "Question", 36},
                               {"-t", "Question", 36},
                               {"-t", "-t", 36},
                               {"-p", "-c", 36},
                               {"-M", "-T", 36}},
                              "yes");
}

}  // namespace
