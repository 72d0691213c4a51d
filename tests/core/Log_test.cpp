// The warning log and the warning box: masking, the day files, the stack lines, the cancel
// marker, and a log folder that cannot be made. The box is answered through a script, so no
// display is needed.
#include "core/Log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/ui.h"
#include "platform/ui_script.h"
#include "tests/support/env.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes. A file that does not exist gives an empty string, which Boxes
// relies on when no box was shown.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Splits on '\n' and drops it. A final newline adds no empty entry, and a '\r' stays in the line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The clock the tests set: a fixed local time.
SYSTEMTIME g_now;
SYSTEMTIME FixedClock() {
    return g_now;
}

// Fills only the fields that the log's time prefix and file name are seen to use.
SYSTEMTIME Time(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s,
                uint16_t ms) {
    SYSTEMTIME t;
    t.wYear = y;
    t.wMonth = mo;
    t.wDay = d;
    t.wHour = h;
    t.wMinute = mi;
    t.wSecond = s;
    t.wMilliseconds = ms;
    return t;
}

// What reached the debugger output.
std::mutex g_debugMutex;
std::vector<std::string> g_debug;
void CollectDebug(const char* text) {
    std::lock_guard<std::mutex> lock(g_debugMutex);
    g_debug.push_back(text);
}

class WarningLog : public ::testing::Test {
protected:
    // The folder name includes the process id and the test name, so concurrent runs and tests do
    // not share files. The log folder is a child not yet created, which lets tests see when
    // logging creates it.
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("warninglog_test_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        logFolder_ = folder_ / "_WARNINGLOG";
        LOG::setLogFolder(logFolder_.string());
        g_now = Time(2024, 3, 5, 13, 2, 3, 45);
        LOG::setClock(FixedClock);
        g_debug.clear();
        LOG::setDebugSink(CollectDebug);
        env_.Set("SHELF_UI_SCRIPT", (folder_ / "answers.txt").string());
        env_.Set("SHELF_UI_TRANSCRIPT", (folder_ / "transcript.txt").string());
        // Three scripted "ok" answers, one for each box the script may be asked to answer. The
        // transcript path set above records each box shown.
        std::ofstream(folder_ / "answers.txt") << "ok\nok\nok\n";
        platform::ui::RestartScript();
        platform::ui::SetApplicationName("shelfcore");
    }
    // Clearing the clock, the sink and the folder returns LOG to its defaults.
    // DefaultIsBesideTheProgram depends on this reset.
    void TearDown() override {
        LOG::setClock(nullptr);
        LOG::setDebugSink(nullptr);
        LOG::setLogFolder("");
        env_.Restore();
        fs::remove_all(folder_);
    }
    std::string Day(const char* name) { return ReadFile(logFolder_ / name); }
    // One record per box, split into fields. AlertboxLogsTheTextAndTheStackAndShowsTheMaskedText
    // shows them as kind, title, text, answer and flags.
    std::vector<std::vector<std::string>> Boxes() {
        std::vector<std::vector<std::string>> records;
        for (const std::string& line : Lines(ReadFile(folder_ / "transcript.txt")))
            records.push_back(platform::ui::SplitScriptLine(line));
        return records;
    }

    fs::path folder_;
    fs::path logFolder_;
    shelftest::ScopedEnvironment env_;
};

struct MaskCase {
    const char* name;
    const char* text;
    const char* masked;
};

// Prints only the case name, so gtest output names a failing case without dumping its text.
void PrintTo(const MaskCase& c, std::ostream* os) {
    *os << c.name;
}

class MaskKeys : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskKeys, ReplacesKeyMaterial) {
    EXPECT_EQ(LOG::maskKeys(GetParam().text), GetParam().masked);
}

// The text after <Key> up to the first </Key>, or after hex_key[ up to the first ], becomes XXX,
// even across line ends. An unclosed marker masks to the end with no closing added. Other letter
// cases are not markers.
const MaskCase kMaskCases[] = {
    {"TwoKeys", "a <Key>abc</Key> b <Key>def</Key> c", "a <Key>XXX</Key> b <Key>XXX</Key> c"},
    {"HexKeyWithContentAndEmpty", "hex_key[0A1B] and hex_key[]", "hex_key[XXX] and hex_key[XXX]"},
    {"KeyOverSeveralLines", "x<Key>line one\nline two\r\nthree</Key>y", "x<Key>XXX</Key>y"},
    {"EndsAtTheFirstClosing", "<Key>a</Key>b</Key>", "<Key>XXX</Key>b</Key>"},
    {"HexKeyEndsAtTheFirstBracket", "hex_key[ab]cd]", "hex_key[XXX]cd]"},
    {"BothKinds", "<Key>k</Key>;hex_key[00]", "<Key>XXX</Key>;hex_key[XXX]"},
    {"OpenKeyToTheEnd", "text <Key>abc\ndef", "text <Key>XXX"},
    {"OpenHexKeyToTheEnd", "hex_key[0A1B", "hex_key[XXX"},
    {"ClosedThenOpen", "<Key>a</Key> <Key>b", "<Key>XXX</Key> <Key>XXX"},
    {"OtherCaseIsNoKey", "<key>abc</key> HEX_KEY[1]", "<key>abc</key> HEX_KEY[1]"},
    {"Nothing", "no keys here", "no keys here"},
    {"Empty", "", ""},
};

// Each instance is named after its case, for example MaskKeys/Table/TwoKeys.
INSTANTIATE_TEST_SUITE_P(Table, MaskKeys, ::testing::ValuesIn(kMaskCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WarningLog, ErrorLineHasTheTimeAndTheMaskedText) {
    // The file line is the time prefix followed by the formatted, masked text. The debugger copy
    // inserts "[ERROR]" after the time.
    LOG::error("%s failed: <Key>%s</Key> %d", "download", "s3cr3t", 7);
    EXPECT_EQ(Day("20240305.log"), "2024/03/05 13:02:03 045 download failed: <Key>XXX</Key> 7\n");
    ASSERT_EQ(g_debug.size(), 1u);
    EXPECT_EQ(g_debug[0], "2024/03/05 13:02:03 045 [ERROR]download failed: <Key>XXX</Key> 7\n");
}

// A null format writes nothing and does not even create the log folder.
TEST_F(WarningLog, NullFormatWritesNothing) {
    LOG::error(nullptr);
    EXPECT_FALSE(fs::exists(logFolder_));
    EXPECT_TRUE(g_debug.empty());
}

// Each line is masked first and then cut to 4096 characters. With 4090 'a's, "<Key>" fills
// positions 4090 to 4094 and the first X falls at 4095, so the line ends in "<Key>X". Cutting
// first would leave key characters readable.
TEST_F(WarningLog, LongTextIsMaskedBeforeItIsCut) {
    // The key starts just before the 4,096th character: the cut must not leave it readable.
    for (size_t prefix : {4090u, 4095u, 4100u}) {
        std::string text(prefix, 'a');
        text += "<Key>secret-key-material</Key> and hex_key[C0FFEE]";
        LOG::error("%s", text.c_str());
    }
    std::vector<std::string> lines = Lines(Day("20240305.log"));
    ASSERT_EQ(lines.size(), 3u);
    const std::string timePrefix = "2024/03/05 13:02:03 045 ";
    for (const std::string& line : lines) {
        EXPECT_EQ(line.size(), timePrefix.size() + 4096);
        EXPECT_EQ(line.find("secret"), std::string::npos);
        EXPECT_EQ(line.find("C0FFEE"), std::string::npos);
    }
    EXPECT_EQ(lines[0].substr(timePrefix.size() + 4090), "<Key>X");
    for (const std::string& debug : g_debug) EXPECT_EQ(debug.find("secret"), std::string::npos);
}

// Each local day gets its own file, named from the clock's date, so a call on each side of
// midnight yields exactly two files.
TEST_F(WarningLog, TwoDaysGiveTwoFiles) {
    g_now = Time(2024, 12, 31, 23, 59, 59, 999);
    LOG::error("first %d", 1);
    g_now = Time(2025, 1, 1, 0, 0, 0, 0);
    LOG::error("second %d", 2);
    LOG::error("third %d", 3);
    EXPECT_EQ(Day("20241231.log"), "2024/12/31 23:59:59 999 first 1\n");
    EXPECT_EQ(Day("20250101.log"),
              "2025/01/01 00:00:00 000 second 2\n2025/01/01 00:00:00 000 third 3\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(logFolder_), fs::directory_iterator()), 2);
}

// The stack walker strips one trailing \r\n, \n or \r for the file copy and sends the line
// unchanged to the debugger. Stack lines skip masking.
TEST_F(WarningLog, StackLineIsLoggedWithoutItsLineEndAndPassedOnWithIt) {
    const struct {
        const char* line;
        const char* logged;
    } cases[] = {
        {"frame one\r\n", "frame one"},
        {"frame two\n", "frame two"},
        {"frame three\r", "frame three"},
        {"two ends\n\n", "two ends\n"},  // only one line end is removed
        {"no end", "no end"},
        {"<Key>abc</Key>\n", "<Key>abc</Key>"},  // stack lines are not masked
    };
    LOG::MyStackWalker walker;
    std::string expected;
    for (const auto& c : cases) {
        walker.WriteLine(c.line);
        expected += std::string("2024/03/05 13:02:03 045 ") + c.logged + "\n";
    }
    EXPECT_EQ(Day("20240305.log"), expected);
    ASSERT_EQ(g_debug.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(g_debug[i], cases[i].line);
}

// The alert text is masked and logged inside "alertbox[...]". Its embedded newline splits it
// across two file lines, the second without a time prefix. The stack walk follows, and the box
// shows the masked text.
TEST_F(WarningLog, AlertboxLogsTheTextAndTheStackAndShowsTheMaskedText) {
    AppUtil::dispAlertbox("Download failed.\n<Key>abc</Key> hex_key[0A1B]");
    std::vector<std::string> lines = Lines(Day("20240305.log"));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "2024/03/05 13:02:03 045 AppUtil::dispAlertbox alertbox[Download failed.");
    EXPECT_EQ(lines[1], "<Key>XXX</Key> hex_key[XXX]]");
    // Then the walker's lines: the symbol report and frames, but no module lines.
    bool symbolReport = false;
    bool frameOfThisTest = false;
    for (size_t i = 2; i < lines.size(); ++i) {
        // rfind with start position 0 can only match at position 0, so this checks that the line
        // starts with the time prefix.
        EXPECT_EQ(lines[i].rfind("2024/03/05 13:02:03 045 ", 0), 0u) << lines[i];
        EXPECT_EQ(lines[i].find("SymType:"), std::string::npos) << lines[i];
        if (lines[i].find("SymInit:") != std::string::npos) symbolReport = true;
        if (lines[i].find("dispAlertbox") != std::string::npos) frameOfThisTest = true;
    }
    EXPECT_TRUE(symbolReport);
    EXPECT_TRUE(frameOfThisTest);
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], (std::vector<std::string>{"messagebox", "shelfcore",
                                                  "Download failed.\n<Key>XXX</Key> hex_key[XXX]",
                                                  "ok", "0x00000030"}));
}

// "[VLCancelException]" suppresses the alert only when it starts the text. Then nothing is logged,
// shown or sent to the debugger. Anywhere else, it is an ordinary error.
TEST_F(WarningLog, CancelMarkerCountsOnlyAtTheStart) {
    AppUtil::dispAlertbox("[VLCancelException]\nCanceled.");
    EXPECT_FALSE(fs::exists(logFolder_));
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(g_debug.empty());

    AppUtil::dispAlertbox("Error: [VLCancelException] inside");
    EXPECT_NE(Day("20240305.log").find("alertbox[Error: [VLCancelException] inside]"),
              std::string::npos);
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0][2], "Error: [VLCancelException] inside");
}

TEST_F(WarningLog, FolderThatCannotBeMadeLosesTheLineButTheBoxShows) {
    // A file stands where a parent folder would have to be.
    std::ofstream(folder_ / "blocker") << "x";
    LOG::setLogFolder((folder_ / "blocker" / "_WARNINGLOG").string());
    AppUtil::dispAlertbox("Install failed.");
    LOG::error("more %s", "text");
    EXPECT_FALSE(fs::exists(folder_ / "blocker" / "_WARNINGLOG"));
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0][2], "Install failed.");
    // The debugger output still had the lines.
    EXPECT_FALSE(g_debug.empty());
}

// The folder is created on the first write. Later lines on the same day are appended to the same
// file.
TEST_F(WarningLog, FolderIsCreatedWhenMissingAndLinesAreAppended) {
    EXPECT_FALSE(fs::exists(logFolder_));
    LOG::error("one");
    EXPECT_TRUE(fs::is_directory(logFolder_));
    LOG::error("two");
    EXPECT_EQ(Day("20240305.log"), "2024/03/05 13:02:03 045 one\n2024/03/05 13:02:03 045 two\n");
}

// The log holds error texts: folder and files are the user's alone, and a link planted where the
// day's file goes is not followed (the line is lost, the link's target stays as it was).
TEST_F(WarningLog, FilesArePrivateAndALinkInTheFilesPlaceIsNotFollowed) {
    LOG::error("one");
    // The folder allows only its owner (mode 0700) and the day file owner read and write (0600).
    EXPECT_EQ(fs::status(logFolder_).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(logFolder_ / "20240305.log").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    std::ofstream(folder_ / "elsewhere") << "kept\n";
    // A link is planted at the next day's file name before the clock moves to that day.
    fs::create_symlink(folder_ / "elsewhere", logFolder_ / "20240306.log");
    g_now = Time(2024, 3, 6, 8, 0, 0, 0);
    LOG::error("secret-ish");
    EXPECT_EQ(ReadFile(folder_ / "elsewhere"), "kept\n");
    EXPECT_TRUE(fs::is_symlink(logFolder_ / "20240306.log"));
}

// With no folder set, logFolder() is "_WARNINGLOG" next to the running executable, found here
// through /proc/self/exe.
TEST(WarningLogFolder, DefaultIsBesideTheProgram) {
    LOG::setLogFolder("");
    fs::path program = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(fs::path(LOG::logFolder()), program.parent_path() / "_WARNINGLOG");
}

}  // namespace
