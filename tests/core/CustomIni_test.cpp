// custom.ini: defaults without the file, the Japanese key variant, "$n", the help address, the
// flags, and the keys that replace built-in keys.
#include "core/CustomIni.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/myCrypt.h"
#include "tests/support/env.h"

namespace {

namespace fs = std::filesystem;
using shelftest::ScopedEnv;

// A custom.ini in a folder of its own; the file is absent until a test writes it.
class CustomIniTest : public ::testing::Test {
protected:
    // Runs once before the suite's tests. The folder name carries the process id, so two runs of
    // this test program at the same time get separate folders. SetCustomIniPath points every
    // reader at the file in this folder for the whole suite, so no test here depends on where the
    // program itself lies.
    static void SetUpTestSuite() {
        folder_ = fs::temp_directory_path() / ("shelfcore-customini-" + std::to_string(getpid()));
        fs::create_directories(folder_);
        SetCustomIniPath((folder_ / "custom.ini").string());
    }
    static void TearDownTestSuite() { fs::remove_all(folder_); }
    // Each test starts without custom.ini, so a test that writes nothing sees the defaults and
    // never a file left by an earlier test. std::filesystem::remove on a missing file returns
    // false and does not throw.
    void SetUp() override { fs::remove(folder_ / "custom.ini"); }

    // Binary mode writes the line ends exactly as given, so the CrLf case really puts "\r\n" into
    // the file. The temporary stream is flushed and closed at the end of the statement, before the
    // test reads.
    static void Write(const std::string& content) {
        std::ofstream((folder_ / "custom.ini").string(), std::ios::binary) << content;
    }

    // Static because the static suite hooks and every test's Write share the one folder.
    static fs::path folder_;
};

fs::path CustomIniTest::folder_;

TEST_F(CustomIniTest, PathIsTheOneSet) {
    EXPECT_EQ(CustomIniPath(), (folder_ / "custom.ini").string());
}

// Both locales are tried because on a Japanese locale the string reads take a different key; with
// no file, both must fall back alike. ScopedEnv lives inside the loop, so LC_ALL is restored at
// the end of each pass.
TEST_F(CustomIniTest, WithoutTheFileEveryReaderGivesItsDefault) {
    for (const char* locale : {"en_US.UTF-8", "ja_JP.UTF-8"}) {
        ScopedEnv scoped("LC_ALL", locale);
        EXPECT_EQ(ReadCustomString("app_name", "Tessary Desktop"), "Tessary Desktop");
        EXPECT_EQ(ReadCustomName(), "");
        EXPECT_EQ(ReadOwnerId(), 1);
        EXPECT_EQ(ReadHelpUrl(), DefaultHelpUrl());
        EXPECT_EQ(ReadDefaultAcroToolbar(), 1);
        EXPECT_FALSE(ReadPdfAnnotEnable());
        EXPECT_EQ(ReadDefaultPdfViewer(), 1);
        EXPECT_EQ(ReadCustomInt("timeout", 30), 30);
        EXPECT_EQ(ReadCustomInt("retry_wait", 3), 3);
        EXPECT_EQ(ReadCustomInt("retry_count", 0), 0);
        EXPECT_EQ(ReadCustomInt("pdf_viewer_type", 0), 0);
        EXPECT_EQ(ReadRequestFileKey(), "5D0C7A19E2B4F80a6C3E91D7B25A4F08");
        EXPECT_EQ(ReadEnvelopeKeySeed(), myCrypt::DefaultKeySeed());
    }
    EXPECT_EQ(DefaultHelpUrl().rfind("https://", 0), 0u);
    EXPECT_NE(DefaultHelpUrl().find("/support/link.php"), std::string::npos);
}

// One text case: the file content, the locale, the reader called through a function object, and
// the expected text. The name field becomes the test name's suffix.
struct TextCase {
    const char* name;
    const char* file;
    const char* locale;
    std::function<std::string()> read;
    std::string expected;
};

// Deriving from the fixture gives each parameterised case the same folder and the same removal of
// the file in SetUp.
class CustomIniText : public CustomIniTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(CustomIniText, ReadsTheValue) {
    const TextCase& c = GetParam();
    Write(c.file);
    ScopedEnv locale("LC_ALL", c.locale);
    EXPECT_EQ(c.read(), c.expected);
}

// Shared reader for the app_name cases. Its default is what a case expects when the key that
// counts for its locale is absent.
std::string AppName() {
    return ReadCustomString("app_name", "Tessary Desktop");
}

// The last argument names each test after its case, for example
// Values/CustomIniText.ReadsTheValue/HelpUrlBlanks. Among the cases, a quoted all-blank help_url
// and an empty one both give DefaultHelpUrl, while a quoted trailing blank inside a real address
// is kept. A blank request_file_key and an empty envelope_key_seed likewise fall back to their
// defaults.
INSTANTIATE_TEST_SUITE_P(
    Values, CustomIniText,
    ::testing::Values(
        TextCase{"EnglishPlainKey", "[Custom]\napp_name=My Shelf\n", "en_US.UTF-8", AppName,
                 "My Shelf"},
        // On a Japanese locale only the "_ja" key counts.
        TextCase{"JapaneseIgnoresPlainKey", "[Custom]\napp_name=My Shelf\n", "ja_JP.UTF-8", AppName,
                 "Tessary Desktop"},
        TextCase{"JapaneseKey",
                 "[Custom]\napp_name=My Shelf\napp_name_ja=\xE6\x9C\xAC\xE6\xA3\x9A\n",
                 "ja_JP.UTF-8", AppName, "\xE6\x9C\xAC\xE6\xA3\x9A"},
        TextCase{"EnglishIgnoresJapaneseKey", "[Custom]\napp_name_ja=X\n", "en_US.UTF-8", AppName,
                 "Tessary Desktop"},
        TextCase{"DollarNIsALineFeed", "[Custom]\napp_name=First$nSecond$n$nThird\n", "en_US.UTF-8",
                 AppName, "First\nSecond\n\nThird"},
        TextCase{"DollarNInTheDefault", "", "en_US.UTF-8",
                 [] { return ReadCustomString("app_name", "A$nB"); }, "A\nB"},
        TextCase{"SectionAndKeyIgnoreCase", "[custom]\nAPP_NAME=Upper\n", "en_US.UTF-8", AppName,
                 "Upper"},
        TextCase{"OtherSectionIsNotRead", "[Setting]\napp_name=Elsewhere\n", "en_US.UTF-8", AppName,
                 "Tessary Desktop"},
        TextCase{"CustomName", "[Custom]\nname=Acme\n", "en_US.UTF-8", ReadCustomName, "Acme"},
        // The profile rules take off blanks; quotes keep them.
        TextCase{"CustomNameQuoted", "[Custom]\nname=\" Acme \"\n", "en_US.UTF-8", ReadCustomName,
                 " Acme "},
        TextCase{"HelpUrl", "[Custom]\nhelp_url=https://help.example/x\n", "en_US.UTF-8",
                 ReadHelpUrl, "https://help.example/x"},
        TextCase{"HelpUrlBlanks", "[Custom]\nhelp_url=\"   \"\n", "en_US.UTF-8", ReadHelpUrl,
                 DefaultHelpUrl()},
        TextCase{"HelpUrlEmpty", "[Custom]\nhelp_url=\n", "en_US.UTF-8", ReadHelpUrl,
                 DefaultHelpUrl()},
        TextCase{"HelpUrlKeepsTrailingBlank", "[Custom]\nhelp_url=\"https://help.example/x \"\n",
                 "en_US.UTF-8", ReadHelpUrl, "https://help.example/x "},
        TextCase{"RequestFileKey", "[Custom]\nrequest_file_key=00112233445566778899AABBCCDDEEFF\n",
                 "en_US.UTF-8", ReadRequestFileKey, "00112233445566778899AABBCCDDEEFF"},
        TextCase{"RequestFileKeyBlank", "[Custom]\nrequest_file_key=\"  \"\n", "en_US.UTF-8",
                 ReadRequestFileKey, "5D0C7A19E2B4F80a6C3E91D7B25A4F08"},
        TextCase{"EnvelopeKeySeed", "[Custom]\nenvelope_key_seed=deployment seed 7\n",
                 "en_US.UTF-8", ReadEnvelopeKeySeed, "deployment seed 7"},
        TextCase{"EnvelopeKeySeedEmpty", "[Custom]\nenvelope_key_seed=\n", "en_US.UTF-8",
                 ReadEnvelopeKeySeed, myCrypt::DefaultKeySeed()}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

struct NumberCase {
    const char* name;
    const char* file;
    std::function<int()> read;
    int expected;
};

class CustomIniNumber : public CustomIniTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(CustomIniNumber, ReadsTheValue) {
    const NumberCase& c = GetParam();
    Write(c.file);
    EXPECT_EQ(c.read(), c.expected);
}

// pdf_annot_enable reads true only for 1: both 2 and "yes" give false. The CrLfFile case shows
// that a file with "\r\n" line ends is still read.
INSTANTIATE_TEST_SUITE_P(
    Values, CustomIniNumber,
    ::testing::Values(
        NumberCase{"OwnerId", "[Custom]\nowner_id=42\n", ReadOwnerId, 42},
        NumberCase{"AnnotEnableOne", "[Custom]\npdf_annot_enable=1\n",
                   [] { return int(ReadPdfAnnotEnable()); }, 1},
        NumberCase{"AnnotEnableTwo", "[Custom]\npdf_annot_enable=2\n",
                   [] { return int(ReadPdfAnnotEnable()); }, 0},
        NumberCase{"AnnotEnableText", "[Custom]\npdf_annot_enable=yes\n",
                   [] { return int(ReadPdfAnnotEnable()); }, 0},
        NumberCase{"AcroToolbar", "[Custom]\ndefault_acro_toolbar=0\n", ReadDefaultAcroToolbar, 0},
        NumberCase{"DefaultPdfViewer", "[Custom]\ndefault_pdf_viewer=2\n", ReadDefaultPdfViewer, 2},
        NumberCase{"Timeout", "[Custom]\ntimeout=45\n", [] { return ReadCustomInt("timeout", 30); },
                   45},
        NumberCase{"RetryCount", "[Custom]\nretry_count=4\n",
                   [] { return ReadCustomInt("retry_count", 0); }, 4},
        NumberCase{"CrLfFile", "[Custom]\r\nretry_wait=9\r\n",
                   [] { return ReadCustomInt("retry_wait", 3); }, 9}),
    [](const ::testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.name); });

// Values are read anew on every call.
TEST_F(CustomIniTest, AChangeIsSeenByTheNextRead) {
    // Rewriting the file between two reads shows the value is not cached: the second read must see
    // 6, not 5.
    Write("[Custom]\nowner_id=5\n");
    EXPECT_EQ(ReadOwnerId(), 5);
    Write("[Custom]\nowner_id=6\n");
    EXPECT_EQ(ReadOwnerId(), 6);
}

}  // namespace
