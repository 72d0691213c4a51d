// The README's examples of the companion programs, run as printed, one after the other in one
// shell as a reader pastes them (the second lifeline example uses the first one's watched
// process): they print what the README shows after each, and leave nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/documents.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Every occurrence of `from` in `text` replaced by `to`.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(ReadmeExamples, OfTheCompanionProgramsPrintWhatTheReadmeShows) {
    const std::vector<shelftest::FencedBlock> blocks = shelftest::AllFencedBlocks("README.md");
    std::string script;
    std::string expected;
    bool lifeline = false;
    bool alertbox = false;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].info != "sh" || blocks[i].text.find("build/bin/") == std::string::npos)
            continue;
        ASSERT_TRUE(i + 1 < blocks.size() && blocks[i + 1].info == "text")
            << "no output printed after\n"
            << blocks[i].text;
        lifeline = lifeline || blocks[i].text.find("build/bin/lifeline ") != std::string::npos;
        alertbox = alertbox || blocks[i].text.find("build/bin/alertbox ") != std::string::npos;
        // The programs are this build's.
        script += ReplaceAll(blocks[i].text, "build/bin/", SHELF_BINARY_DIR "/bin/");
        expected += blocks[i + 1].text;
    }
    ASSERT_TRUE(lifeline && alertbox) << "the README shows no example of each program";

    shelftest::TempFolder temp;
    shelftest::Child shell;
    // What an example leaves running when it fails is ended with the shell.
    ASSERT_TRUE(shell.Start("/usr/bin/env",
                            {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "SHELF_UI_SCRIPT",
                             "-u", "SHELF_UI_TRANSCRIPT", "-u", "LC_ALL", "-u", "LC_MESSAGES",
                             "LANG=C.UTF-8", "TMPDIR=" + temp.Path().string(), "/bin/bash", "-c",
                             "trap 'kill -9 $(jobs -p) 2>/dev/null' EXIT\n" + script},
                            true));
    const std::string output = shell.ReadAll(60000);
    const int status = shell.Collect();
    // The shell's own notices of the jobs that ended by a signal ("/bin/bash: line 6: 4242 Killed
    // ...", which a terminal shows as "[2]- Killed ..."), which the README mentions, are not the
    // examples' output.
    EXPECT_EQ(std::regex_replace(
                  output, std::regex("/bin/bash: line \\d+: +\\d+ (Killed|Terminated) .*\n"), ""),
              expected);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(fs::is_empty(temp.Path())) << "an example left its files";
}

}  // namespace
