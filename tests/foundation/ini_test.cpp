// Ini reads and writes against files written by people and other programs.
#include "platform/ini.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "foundation/util.h"
#include "platform/syserror.h"
#include "platform/unique_fd.h"
#include "tests/support/forked.h"
#include "tests/support/other_user.h"
#include "tests/support/profile_write.h"

namespace fs = std::filesystem;

namespace {

// Fixture files are read in place by the read-only tests; any test that writes works on a copy
// made by Copy, so the fixtures stay as they are.
const std::string kFixtures = std::string(SHELF_FIXTURES_DIR) + "/ini/";

// Binary mode keeps CR LF ends and a byte order mark as stored, so the write tests can compare
// whole files byte for byte.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Binary mode writes "\n" as one byte, and the default open mode truncates, so the file holds
// exactly `bytes`.
void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Each test gets a folder named by process id and test name, so tests and concurrent runs of the
// binary never share files.
class IniFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("ini_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier run with the same id and name would otherwise feed stale
        // files into the test.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A writable copy of a fixture.
    std::string Copy(const std::string& fixture) {
        fs::path target = dir_ / fixture;
        fs::copy_file(kFixtures + fixture, target, fs::copy_options::overwrite_existing);
        return target.string();
    }

    fs::path dir_;
};

struct StringCase {
    const char* section;
    const char* key;
    const char* expected;  // nullptr: the default comes back
};

// Every case is read twice, through ReadIniString and through an IniSection loaded once, so both
// readers must agree value for value.
TEST(IniRead, HandWrittenFileGivesValuesByTheSharedRules) {
    const std::string file = kFixtures + "mixed.ini";
    const StringCase cases[] = {
        {"Setting", "Timeout", "45"},
        {"setting", "TIMEOUT", "45"},                         // names compared without case
        {"SETTING", "license_host", "library.example.test"},  // blanks, then one pair of quotes
        {"Setting", "quoted_single", "single quoted"},
        {"Setting", "open_quote_only", "\"abc"},  // an unpaired quote stays
        {"Setting", "inner \"quotes\" stay", "kept"},
        {"Setting", "inner_quotes", "a\" and \"b"},  // only the outer pair goes
        {"Setting", "empty", ""},                    // present but empty: not the default
        {"Setting", "indented_key", "tab value"},
        {"Setting", "no_equals_line", ""},
        {"Setting", "proxy_type", "1"},  // the first of two keys wins
        {"Other", "timeout", "77"},      // "[ Other ]": blanks around the name
        {"Setting", "later", nullptr},   // only the first section of a name counts
        {"Setting", "missing", nullptr},
        {"Missing", "timeout", nullptr},
        {"Setting", ";proxy_type", nullptr},  // comment lines hold no keys
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        // "<default>" is a marker no stored value equals, so a present but empty value (expected
        // "") is told apart from a missing key.
        std::string value = Util::ReadIniString(c.section, c.key, "<default>", file);
        EXPECT_EQ(value, c.expected != nullptr ? c.expected : "<default>");
        // The section read once gives the same.
        Util::IniSection once;
        // Load succeeds even when the section is absent, as the "Missing" case shows: a missing
        // section gives defaults, not a failure.
        ASSERT_TRUE(once.Load(c.section, file));
        EXPECT_EQ(once.ReadString(c.key, "<default>"), value);
    }
}

struct IntCase {
    const char* key;
    int defaultValue;
    int expected;
};

// The cases show how a value becomes an integer: leading digits count ("partly" gives 12), text
// with no digits gives 0, not the default ("garbage" with default 5), and an empty value or a line
// without "=" gives the default (42, 8), although the string reader gives "" for that line.
TEST(IniRead, IntegersAsTheProfileReaderTakesThem) {
    const std::string file = kFixtures + "mixed.ini";
    const IntCase cases[] = {
        {"timeout", -1, 45},    {"debug_mode", -1, 16},   {"negative", 0, -7}, {"garbage", 5, 0},
        {"partly", 0, 12},      {"spaced_number", 0, 33}, {"empty", 42, 42},   {"missing", 42, 42},
        {"license_host", 9, 0}, {"no_equals_line", 8, 8},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(Util::ReadIniInt("Setting", c.key, c.defaultValue, file), c.expected);
        Util::IniSection once;
        ASSERT_TRUE(once.Load("Setting", file));
        EXPECT_EQ(once.ReadInt(c.key, c.defaultValue), c.expected);
    }
}

// A value is true only when it reads as the integer 1: " 01 " does, while "2", "-1", "true", "yes"
// and "0" all give false even with a default of true.
TEST_F(IniFiles, BooleanIsTrueOnlyForOne) {
    const std::string file = (dir_ / "bool.ini").string();
    WriteBytes(file, "[S]\none=1\ntwo=2\nminus=-1\ntrue=true\nyes=yes\nzero=0\npadded= 01 \n");
    EXPECT_TRUE(Util::ReadIniBool("S", "one", false, file));
    EXPECT_TRUE(Util::ReadIniBool("S", "padded", false, file));
    for (const char* key : {"two", "minus", "true", "yes", "zero"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(Util::ReadIniBool("S", key, true, file));
    }
    EXPECT_TRUE(Util::ReadIniBool("S", "missing", true, file));
    EXPECT_FALSE(Util::ReadIniBool("S", "missing", false, file));
}

// Only trailing spaces leave the default: leading spaces and a trailing tab stay, e.g. " in  side
// " becomes " in  side". The same holds for a missing file and for IniSection.
TEST(IniRead, DefaultLosesItsTrailingBlanksOnly) {
    const std::string file = kFixtures + "mixed.ini";
    const std::pair<const char*, const char*> cases[] = {
        {"default  ", "default"},
        {"  default", "  default"},
        {" in  side ", " in  side"},
        {"   ", ""},
        {"", ""},
        {"tab\t", "tab\t"},  // only the blank (0x20) goes
    };
    for (const auto& [given, expected] : cases) {
        SCOPED_TRACE(std::string("\"") + given + "\"");
        EXPECT_EQ(Util::ReadIniString("Setting", "missing", given, file), expected);
        EXPECT_EQ(Util::ReadIniString("Setting", "missing", given, kFixtures + "none.ini"),
                  expected);
        Util::IniSection once;
        ASSERT_TRUE(once.Load("Setting", kFixtures + "none.ini"));
        EXPECT_EQ(once.ReadString("missing", given), expected);
    }
    // A stored value is not the default: it keeps what the file gives.
    EXPECT_EQ(Util::ReadIniString("Setting", "empty", "default  ", file), "");
}

// The carriage returns are gone from values and section names, and "$n" comes back as the two
// stored characters, with no line end made of it.
TEST(IniRead, CrLfFileReadsWithoutCarriageReturns) {
    const std::string file = kFixtures + "crlf.ini";
    EXPECT_EQ(Util::ReadIniString("Custom", "app_name", "", file), "First$nSecond");
    EXPECT_EQ(Util::ReadIniInt("Custom", "owner_id", 1, file), 3);
    EXPECT_EQ(Util::ReadIniString("setting", "proxy_host", "", file), "proxy.example.test");
    EXPECT_EQ(Util::ReadIniInt("Setting", "thumb_size", 120, file), 200);
}

// The byte order mark before "[Setting]" must not join the section name, or the key would not be
// found.
TEST(IniRead, ByteOrderMarkIsNotPartOfTheFirstSection) {
    const std::string file = kFixtures + "bom.ini";
    EXPECT_EQ(Util::ReadIniString("Setting", "last_label", "", file), "\xE6\x9C\xAC\xE6\xA3\x9A");
}

// Keys above the first section header are found neither under an empty section name nor under the
// section that follows them.
TEST(IniRead, KeysBeforeAnySectionBelongToNone) {
    const std::string file = kFixtures + "nosection.ini";
    EXPECT_EQ(Util::ReadIniInt("", "timeout", 30, file), 30);
    EXPECT_EQ(Util::ReadIniInt("Setting", "timeout", 30, file), 30);
}

TEST(IniRead, MissingFileGivesDefaults) {
    const std::string file = kFixtures + "does-not-exist.ini";
    EXPECT_EQ(Util::ReadIniString("Setting", "timeout", "d", file), "d");
    EXPECT_EQ(Util::ReadIniInt("Setting", "timeout", 30, file), 30);
    EXPECT_TRUE(Util::ReadIniBool("Setting", "timeout", true, file));
}

// Two long values, 5000 digits and exactly 4094 letters, must come back whole, and the key after
// them must still be found.
TEST(IniRead, ValuesLongerThanTheFirstBufferComeWhole) {
    const std::string file = kFixtures + "long.ini";
    std::string digits;
    for (int i = 0; i < 500; ++i) digits += "0123456789";
    std::string letters;
    while (letters.size() < 4094) letters += "abcdefghij";
    letters.resize(4094);
    EXPECT_EQ(Util::ReadIniString("Setting", "long_value", "", file), digits);
    EXPECT_EQ(Util::ReadIniString("Setting", "exact_4094", "", file), letters);
    EXPECT_EQ(Util::ReadIniString("Setting", "after", "", file), "still read");
}

// The section and key are given in upper case, yet only the value changes: the 14 bytes of
// "thumb_size=200" become "thumb_size=160" and every other byte, CR LF ends included, stays.
TEST_F(IniFiles, ReplacingAValueKeepsEveryOtherLineAndTheCrLfEnds) {
    const std::string file = Copy("crlf.ini");
    const std::string before = ReadBytes(file);
    ASSERT_NE(Util::WriteIniString("SETTING", "THUMB_SIZE", "160", file), 0);
    std::string expected = before;
    expected.replace(expected.find("thumb_size=200"), 14, "thumb_size=160");
    EXPECT_EQ(ReadBytes(file), expected);
    EXPECT_EQ(Util::ReadIniInt("Setting", "thumb_size", 0, file), 160);
}

// The new key lands after owner_id and before the blank line and comment that follow, with the
// file's own CR LF end.
TEST_F(IniFiles, NewKeyGoesAfterTheSectionsLastKey) {
    const std::string file = Copy("crlf.ini");
    ASSERT_NE(Util::WriteIniString("Custom", "name", "Lab", file), 0);
    EXPECT_EQ(ReadBytes(file),
              "[Custom]\r\napp_name=First$nSecond\r\nowner_id=3\r\nname=Lab\r\n\r\n; retries\r\n"
              "[Setting]\r\nthumb_size=200\r\nproxy_host=proxy.example.test\r\n");
}

// The line keeps the file's spelling "Timeout" but is rewritten as "Timeout=60": the blanks around
// "=" are not kept. The 12 is the length of "Timeout = 45".
TEST_F(IniFiles, ReplacingKeepsTheKeySpellingOfTheFile) {
    const std::string file = Copy("mixed.ini");
    const std::string before = ReadBytes(file);
    ASSERT_NE(Util::WriteIniString("setting", "TIMEOUT", "60", file), 0);
    std::string expected = before;
    expected.replace(expected.find("Timeout = 45"), 12, "Timeout=60");
    EXPECT_EQ(ReadBytes(file), expected);
    // The second section of the same name is not touched.
    EXPECT_NE(ReadBytes(file).find("later=only in the second section"), std::string::npos);
}

// The first write ends the last line before adding a section; the second inserts into Setting
// ahead of the later [Custom] section.
TEST_F(IniFiles, NewSectionAfterALastLineWithoutLineEnd) {
    const std::string file = Copy("noeol.ini");
    ASSERT_NE(Util::WriteIniString("Custom", "name", "x", file), 0);
    EXPECT_EQ(ReadBytes(file), "[Setting]\ntimeout=10\n[Custom]\nname=x\n");
    ASSERT_NE(Util::WriteIniString("Setting", "retry", "2", file), 0);
    EXPECT_EQ(ReadBytes(file), "[Setting]\ntimeout=10\nretry=2\n[Custom]\nname=x\n");
}

// A file that does not exist is created with "\n" ends, and WriteIniInt writes the number in
// decimal, sign included.
TEST_F(IniFiles, WriteCreatesAMissingFileWithLineFeeds) {
    const std::string file = (dir_ / "config.ini").string();
    ASSERT_NE(Util::WriteIniString("Setting", "license_port", "443", file), 0);
    Util::WriteIniInt("Setting", "timeout", -30, file);
    EXPECT_EQ(ReadBytes(file), "[Setting]\nlicense_port=443\ntimeout=-30\n");
    EXPECT_EQ(Util::ReadIniInt("Setting", "timeout", 0, file), -30);
}

// The write fails with 0 and the folder is not made for it.
TEST_F(IniFiles, WriteIntoAMissingFolderFailsAndCreatesNothing) {
    const fs::path file = dir_ / "missing" / "config.ini";
    EXPECT_EQ(Util::WriteIniString("Setting", "timeout", "1", file.string()), 0);
    Util::WriteIniInt("Setting", "timeout", 1, file.string());  // reports nothing
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// A line end in a value, a "=" in a key or a line end in a section name could add or split lines;
// each write returns 0 and the file stays byte for byte.
TEST_F(IniFiles, TextsThatWouldAddLinesAreRefused) {
    const std::string file = Copy("crlf.ini");
    const std::string before = ReadBytes(file);
    EXPECT_EQ(Util::WriteIniString("Setting", "proxy_host", "a\nlicense_host=evil", file), 0);
    EXPECT_EQ(Util::WriteIniString("Setting", "proxy_host", "a\rb", file), 0);
    EXPECT_EQ(Util::WriteIniString("Setting", "a=b", "c", file), 0);
    EXPECT_EQ(Util::WriteIniString("Set\nting", "a", "c", file), 0);
    EXPECT_EQ(ReadBytes(file), before);
}

// The byte order mark stays first, the 10000-byte value is stored whole and read back, and the new
// line uses "\n" as the file does.
TEST_F(IniFiles, ByteOrderMarkAndLongValuesSurviveAWrite) {
    const std::string file = Copy("bom.ini");
    const std::string longValue(10000, 'v');
    ASSERT_NE(Util::WriteIniString("Setting", "xmdf_viewer", longValue, file), 0);
    EXPECT_EQ(ReadBytes(file),
              "\xEF\xBB\xBF[Setting]\nlast_label=\xE6\x9C\xAC\xE6\xA3\x9A\n"
              "xmdf_viewer=" +
                  longValue + "\n");
    EXPECT_EQ(Util::ReadIniString("Setting", "xmdf_viewer", "", file), longValue);
}

// Written through a symlink, the link stays a link and the target changes; the target's mode 0640
// is kept, and a last line without a line end still has none.
TEST_F(IniFiles, WriteKeepsPermissionsAndWritesThroughALink) {
    const std::string file = Copy("noeol.ini");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const fs::path link = dir_ / "link.ini";
    fs::create_symlink(file, link);
    ASSERT_NE(Util::WriteIniString("Setting", "timeout", "11", link.string()), 0);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadBytes(file), "[Setting]\ntimeout=11");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // Nothing is left beside it: no temporary file, no other file.
    std::set<std::string> entries;
    // Only the copy and the link may remain in the folder after the write.
    for (const auto& entry : fs::directory_iterator(dir_)) {
        entries.insert(entry.path().filename().string());
    }
    EXPECT_EQ(entries, (std::set<std::string>{"noeol.ini", "link.ini"}));
}

// arrange prepares the copied file and may keep a descriptor in `held` for the case; asOtherUser
// makes the writer take the other user's identity first; error is both the expected last error and
// the writer's exit status.
struct RefusedWriteCase {
    const char* name;
    std::function<void(const std::string& file, platform::UniqueFd& held)> arrange;
    bool asOtherUser;
    int error;
};

// A write that the file does not take, because the file's lock stays held for the whole wait or
// because the writer may not write the file, returns 0 with the reason as the last error, throws
// nothing and leaves the file as it was; the key's removal fails the same way, and the integer
// write, which reports nothing, changes nothing either.
TEST_F(IniFiles, AWriteHeldUpOrRefusedFailsWithItsReasonAndChangesNothing) {
    SHELF_REQUIRE_ROOT("the file is another user's, and a writer acts as that user");
    // With waits cut to 200 ms, the held-lock case gives up quickly instead of waiting for the
    // usual time.
    const shelftest::ShortProfileWaits shortWaits(std::chrono::milliseconds(200));
    const RefusedWriteCase cases[] = {
        {"the lock is held for the whole wait",
         [](const std::string& file, platform::UniqueFd& held) {
             // Held through a descriptor of its own: the write's own lock waits for it as for
             // another process.
             held = platform::UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
             ASSERT_TRUE(held);
             ASSERT_EQ(::flock(held.Get(), LOCK_EX), 0);
         },
         false, ETIMEDOUT},
        {"the writer may not write the file",
         [](const std::string& file, platform::UniqueFd&) {
             ASSERT_TRUE(shelftest::GiveToOtherUser(file));
             ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
         },
         true, EACCES},
    };
    // The folder is handed over so the other user can reach the file in the second case.
    ASSERT_TRUE(shelftest::LetOthersPass(dir_));
    ASSERT_TRUE(shelftest::GiveToOtherUser(dir_));
    for (const RefusedWriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = Copy("crlf.ini");
        const std::string before = ReadBytes(file);
        platform::UniqueFd held;
        // `held` lives until the end of the iteration, so the lock stays held until the writer has
        // exited.
        c.arrange(file, held);
        // The writer exits with the last error of the failed write; 250 to 254 mark which check
        // failed instead. The error is read right after the write because the next call sets it
        // again, and the removal must fail with the same one.
        const pid_t writer = shelftest::Fork([&] {
            if (c.asOtherUser && !shelftest::BecomeOtherUser()) return 250;
            try {
                if (Util::WriteIniString("Setting", "thumb_size", "1", file) != 0) return 251;
                const int error = platform::LastError();
                if (Util::DeleteIniKey("Setting", "proxy_host", file) != 0) return 252;
                if (platform::LastError() != error) return 253;
                Util::WriteIniInt("Setting", "thumb_size", 1, file);
                return error;
            } catch (...) {
                return 254;
            }
        });
        ASSERT_GT(writer, 0);
        // The wait is bounded, so a writer stuck on the lock fails the test instead of hanging it.
        EXPECT_EQ(shelftest::WaitForExit(writer, std::chrono::seconds(60)), c.error);
        EXPECT_EQ(ReadBytes(file), before);
        // The next case starts from a fresh copy of the fixture.
        fs::remove(file);
    }
}

}  // namespace
