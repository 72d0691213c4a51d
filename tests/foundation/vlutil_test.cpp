// Product folders and files below the special folders, protected values, installed versions,
// the language folder and resource texts beside a module, and the alertbox launcher (started
// from the fixed product folder name beside this test program).
#include "foundation/vlutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/crypt.h"
#include "foundation/errorhandler.h"
#include "foundation/hash.h"
#include "foundation/util.h"
#include "tests/support/env.h"
#include "tests/support/other_user.h"
#include "tests/support/service.h"

namespace {

namespace fs = std::filesystem;

const std::string CommonProduct = "/var/lib/vorlane";

void ExpectError(const VorlaneException& error, uint32_t code, const wchar_t* file, int32_t line) {
    EXPECT_EQ(error.code, code);
    ASSERT_FALSE(error.locations.empty());
    EXPECT_EQ(error.locations[0].file, file);
    EXPECT_EQ(error.locations[0].line, line);
}

// ---------------------------------------------------------------------------------------------
// Product folders and files

TEST(ProductFolder, LocalFolderAndFileAreMadeOnlyWhenAsked) {
    shelftest::TempDir home("vlutil");
    // The data folder itself is missing too: it is made along the way.
    shelftest::ScopedEnv data("XDG_DATA_HOME", home.Path() + "/share");
    const std::string folder = home.Path() + "/share/vorlane";
    const std::string file = folder + "/settins.ini";

    EXPECT_EQ(VlUtil::GetProductFolder(1, false), folder);
    EXPECT_EQ(VlUtil::GetProductFilePath(1, false), file);
    EXPECT_FALSE(fs::exists(folder));

    EXPECT_EQ(VlUtil::GetProductFilePath(1, true), file);
    ASSERT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(fs::file_size(file), 0u);
    // An existing file keeps its content.
    shelftest::WriteFileText(file, "[a]\nb=c\n");
    EXPECT_EQ(VlUtil::GetProductFilePath(1, true), file);
    EXPECT_EQ(shelftest::ReadFileText(file), "[a]\nb=c\n");
    EXPECT_EQ(VlUtil::GetProductFolder(1, true), folder);
}

// A regular file named like the product folder blocks the folder step, so the failure comes from
// the folder creation inside winfile.cpp and carries EEXIST rather than any error from making the
// file.
TEST(ProductFolder, AFileInTheWayIsAnError) {
    shelftest::TempDir home("vlutil");
    shelftest::ScopedEnv data("XDG_DATA_HOME", home.Path());
    shelftest::WriteFileText(home.File("vorlane"), "not a folder");
    try {
        VlUtil::GetProductFilePath(1, true);
        ADD_FAILURE() << "file made below a file";
    } catch (const VorlaneException& error) {
        ExpectError(error, VorlaneCode::SystemCall, L"winfile.cpp", 277);
        EXPECT_EQ(error.systemError, EEXIST);
    }
}

// An empty string in a case means the kind has no folder or no file. Kinds 6 and 0xFFFFFFFF show
// that kinds past the known ones give empty strings for both and do not throw.
TEST(ProductFolder, CommonPathsAndKindsOutsideTheTables) {
    struct Case {
        uint32_t kind;
        std::string folder;
        std::string file;
    };
    const Case cases[] = {
        {0, CommonProduct, CommonProduct + "/settins.ini"},
        {2, CommonProduct + "/shelfcore", ""},
        {3, "", CommonProduct + "/shelfcore/alertbox"},
        {4, "", CommonProduct + "/shelfcore/shared.ini"},
        {5, CommonProduct + "/dlc", ""},
        {6, "", ""},
        {0xFFFFFFFFu, "", ""},
    };
    // SCOPED_TRACE tags each failure with the kind, because the loop body is the same for every
    // case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(VlUtil::GetProductFolder(c.kind, false), c.folder);
        EXPECT_EQ(VlUtil::GetProductFilePath(c.kind, false), c.file);
    }
    // The program's folder is never made by asking for its files.
    const bool hadFolder = fs::exists(CommonProduct + "/shelfcore");
    // These calls ask for creation and run without root, so they must neither throw nor make the
    // program folder. Comparing with hadFolder keeps the check valid whether or not the machine
    // already has that folder.
    VlUtil::GetProductFilePath(3, true);
    VlUtil::GetProductFilePath(4, true);
    EXPECT_EQ(fs::exists(CommonProduct + "/shelfcore"), hadFolder);
}

// ---------------------------------------------------------------------------------------------
// Protected values

const std::string Key = "00112233445566778899aabbccddeeff";

// Splits at every colon and keeps empty fields between colons: ":xy" gives {"", "xy"}. A trailing
// colon adds no empty field, because getline stops at the end of the stream: "a:" gives {"a"}.
std::vector<std::string> Fields(const std::string& text) {
    std::vector<std::string> fields;
    std::stringstream in(text);
    for (std::string field; std::getline(in, field, ':');) fields.push_back(field);
    return fields;
}

TEST(ProtectedValue, FormatOfTheText) {
    const BinaryData plain(std::string("hello"));
    const std::string text = VlUtil::EncryptValue(Key, plain);
    // 28 characters of digest, 8 of salt, 8 of ciphertext.
    EXPECT_EQ(text.size(), 46u) << text;
    // Base64 pads to groups of four characters. The 20-byte SHA-1 digest takes 28 characters, the
    // 4-byte salt 8, and the 5 encrypted bytes of "hello" 8. With the two colons that makes the 46
    // checked above.
    const std::vector<std::string> fields = Fields(text);
    ASSERT_EQ(fields.size(), 3u);
    // The digest is taken over the plain value, not the ciphertext, so a wrong key or damaged
    // bytes show up when the decrypted result is hashed and compared.
    EXPECT_TRUE(Util::Base64Decode(fields[0]) == Util::ComputeHash(plain, CALG_SHA1));
    const BinaryData salt = Util::Base64Decode(fields[1]);
    ASSERT_EQ(salt.Size(), 4u);
    // The third field is the value under RC4 with the salt read least significant byte first.
    const uint32_t saltNumber = uint32_t(salt.Data()[0]) | uint32_t(salt.Data()[1]) << 8 |
                                uint32_t(salt.Data()[2]) << 16 | uint32_t(salt.Data()[3]) << 24;
    // Rebuilds the cipher independently from the hex-decoded key and the little-endian salt
    // number. This pins the exact format, not just the round trip through VlUtil.
    EXPECT_TRUE(RC4(Util::HexDecode(Key), saltNumber).Decrypt(Util::Base64Decode(fields[2])) ==
                plain);
}

TEST(ProtectedValue, RoundTripsWithAFreshSaltEachTime) {
    // The cases are the empty value, one byte, 1000 NUL bytes, and a value holding a non-ASCII
    // character, a colon and a quote. The colon does no harm because the value is encrypted before
    // the fields are joined.
    for (const std::string& value : {std::string(), std::string("x"), std::string(1000, '\0'),
                                     std::string("p\xC3\xA4ss:w\"ord")}) {
        SCOPED_TRACE(value.size());
        const BinaryData plain(value);
        const std::string first = VlUtil::EncryptValue(Key, plain);
        const std::string second = VlUtil::EncryptValue(Key, plain);
        // Two encryptions of the same value differ, which shows that each call draws its own salt.
        EXPECT_NE(first, second);
        EXPECT_EQ(VlUtil::DecryptValue(Key, first).ToString(), value);
        EXPECT_EQ(VlUtil::DecryptValue(Key, second).ToString(), value);
        // Fields after the third are ignored.
        EXPECT_EQ(VlUtil::DecryptValue(Key, first + ":extra").ToString(), value);
    }
}

TEST(ProtectedValue, WrongKeysAndDamagedTextsAreRefused) {
    const std::string text = VlUtil::EncryptValue(Key, BinaryData(std::string("secret value")));
    const std::vector<std::string> fields = Fields(text);
    // Swapping one character between 'A' and 'B' keeps the field valid Base64 of the same length
    // but changes the decoded bytes. The check must therefore catch the damage by content, not by
    // parsing.
    std::string damagedCipher = fields[2];
    damagedCipher[0] = damagedCipher[0] == 'A' ? 'B' : 'A';
    std::string damagedSalt = fields[1];
    damagedSalt[1] = damagedSalt[1] == 'A' ? 'B' : 'A';
    struct Case {
        const char* name;
        std::string key;
        std::string text;
        int32_t line;
    };
    // Two raise points share the cases. Texts that split into three fields but fail the digest
    // comparison (including a wrong key, and an undecodable "x" digest) end at one place. Texts
    // without three fields end at the other. "A separator first" joins salt and cipher, so the
    // text has only two fields.
    const Case cases[] = {
        {"another key", "ffeeddccbbaa99887766554433221100", text, 198},
        {"a damaged ciphertext", Key, fields[0] + ":" + fields[1] + ":" + damagedCipher, 198},
        {"a damaged salt", Key, fields[0] + ":" + damagedSalt + ":" + fields[2], 198},
        {"a missing digest", Key, "x:" + fields[1] + ":" + fields[2], 198},
        {"two fields", Key, "a:b", 188},
        {"no field separator", Key, "abc", 188},
        {"a separator first", Key, ":" + fields[1] + fields[2], 188},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            VlUtil::DecryptValue(c.key, c.text);
            ADD_FAILURE() << "accepted";
        } catch (const VorlaneException& error) {
            ExpectError(error, VorlaneCode::ProtectedValue, L"vlutil.cpp", c.line);
            // No system error: a refusal is a check of the data, not a failed system call.
            EXPECT_EQ(error.systemError, 0);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Installed versions (product file 0 lives in the common folder: the test needs that folder to
// be free and writable, and removes what it made)

TEST(InstalledVersion, PartsOfTheVersionValue) {
    SHELF_REQUIRE_ROOT("the common folder lies in /var/lib, which only root may write");
    // Skipping when the folder exists keeps the cleanup below from deleting a real installation.
    if (fs::exists(CommonProduct)) GTEST_SKIP() << CommonProduct << " exists on this machine";
    // The destructor runs on every way out of the test, including a failed ASSERT that returns
    // early. It removes the whole common folder the test created.
    struct Remove {
        ~Remove() {
            std::error_code ignored;
            fs::remove_all(CommonProduct, ignored);
        }
    } remove;
    // Kind 0 with creation makes the common folder and an empty settings file, which the sections
    // are then written into.
    const std::string file = VlUtil::GetProductFilePath(0, true);
    shelftest::WriteFileText(
        file, "[Viewer]\nVersion=2.22.11.2\n[Old]\nVersion=3.x\n[Blank]\nVersion=\n");
    struct Case {
        std::string section;
        std::string text;
        std::vector<int32_t> parts;
    };
    // Section names match regardless of case. A version part that is not a number becomes 0, so
    // "3.x" gives {3, 0}. A blank value and a missing section both give an empty text and no
    // parts.
    const Case cases[] = {{"Viewer", "2.22.11.2", {2, 22, 11, 2}},
                          {"viewer", "2.22.11.2", {2, 22, 11, 2}},
                          {"Old", "3.x", {3, 0}},
                          {"Blank", "", {}},
                          {"Missing", "", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        EXPECT_EQ(VlUtil::GetInstalledVersion(c.section), c.text);
        EXPECT_EQ(VlUtil::GetInstalledVersionParts(c.section), c.parts);
    }
}

// ---------------------------------------------------------------------------------------------
// Language folders and resource texts beside this program

TEST(Language, FolderOfTheLocaleElseEnglishAndItsTexts) {
    // The locale folder names are appended directly to this path, so for the comparisons below to
    // hold, the module's folder must come back ending in a separator.
    const std::string programFolder = Util::GetModuleRelativePath(platform::CurrentModule(), "");
    const std::string japanese = programFolder + "1041";
    const std::string english = programFolder + "1033";
    // Skipping when either folder already exists keeps the cleanup from removing folders this test
    // did not make.
    if (fs::exists(japanese) || fs::exists(english))
        GTEST_SKIP() << "language folders exist beside the test program";
    struct Remove {
        std::string a, b;
        ~Remove() {
            std::error_code ignored;
            fs::remove_all(a, ignored);
            fs::remove_all(b, ignored);
        }
    } remove{japanese, english};
    shelftest::ScopedEnvironment env;
    // LC_ALL and LC_MESSAGES would take precedence over LANG, so both are unset to let LANG alone
    // choose the language.
    env.Unset("LC_ALL");
    env.Unset("LC_MESSAGES");
    env.Set("LANG", "ja_JP.UTF-8");

    // No "1041" folder: the English one, whether it exists or not.
    EXPECT_EQ(VlUtil::GetLanguageFolder(platform::CurrentModule()), english);
    // With no resource file at all, a lookup gives an empty text instead of throwing.
    EXPECT_EQ(VlUtil::GetResourceString(L"Title", platform::CurrentModule()), L"");
    fs::create_directory(english);
    shelftest::WriteFileText(english + "/resource.ini",
                             "[String]\nTitle=Library\nQuoted=\" spaced \"\n");
    EXPECT_EQ(VlUtil::GetResourceString(L"Title", platform::CurrentModule()), L"Library");
    // Keys are looked up regardless of case. Surrounding double quotes are stripped from the
    // value, but the blanks inside them are kept.
    EXPECT_EQ(VlUtil::GetResourceString(L"title", platform::CurrentModule()), L"Library");
    EXPECT_EQ(VlUtil::GetResourceString(L"Quoted", platform::CurrentModule()), L" spaced ");
    EXPECT_EQ(VlUtil::GetResourceString(L"Absent", platform::CurrentModule()), L"");

    fs::create_directory(japanese);
    shelftest::WriteFileText(japanese + "/resource.ini",
                             "[String]\nTitle=\xE3\x83\xA9\xE3\x82\xA4\xE3\x83\x96\n");
    // Once the folder for the locale exists, it wins over English. Its UTF-8 value must come back
    // as the wide literal below.
    EXPECT_EQ(VlUtil::GetLanguageFolder(platform::CurrentModule()), japanese);
    EXPECT_EQ(VlUtil::GetResourceString(L"Title", platform::CurrentModule()),
              L"\u30E9\u30A4\u30D6");
    env.Set("LANG", "C");
    // A locale without a folder of its own falls back to the English folder.
    EXPECT_EQ(VlUtil::GetLanguageFolder(platform::CurrentModule()), english);
}

// ---------------------------------------------------------------------------------------------
// The alertbox launcher. The tests start the program from the fixed product folder name beside
// this test program (the fallback), where the build puts a stand-in that records its arguments.

struct Recorded {
    // Stays false when no process id could be read, either because no record appeared within the
    // wait or because it was empty.
    bool present = false;
    int pid = 0;
    std::vector<std::string> arguments;
};

// Waits (at most 10 seconds) for the stand-in's record and reads it.
Recorded WaitForRecord(const std::string& path) {
    // The record holds the process id, then each argument as a decimal length, one separator byte,
    // the raw bytes and one more byte. The explicit lengths let blanks, newlines and NULs inside
    // arguments come back exactly.
    Recorded record;
    // At most 1000 waits of 10 ms each, which is the 10 seconds promised above.
    for (int i = 0; i < 1000 && !fs::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(path, std::ios::binary);
    if (!(in >> record.pid)) return record;
    record.present = true;
    in.get();
    for (size_t length = 0; in >> length;) {
        in.get();
        std::string argument(length, '\0');
        in.read(argument.data(), std::streamsize(length));
        in.get();
        record.arguments.push_back(argument);
    }
    return record;
}

// True once the process is gone from the process table (collected, not a zombie), within 10 s.
bool Collected(int pid) {
    // A zombie keeps its /proc entry. The entry disappears only after the parent has waited for
    // the child, so this shows this process reaps the launched program.
    for (int i = 0; i < 1000; ++i) {
        if (!fs::exists("/proc/" + std::to_string(pid))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(AlertBox, TextsReachTheProgramAsSeparateArgumentsUnchanged) {
    // Kind 3's installed path is tried before the folder beside the test, so an installed program
    // would receive the call and write no record.
    if (fs::exists(VlUtil::GetProductFilePath(3, false)))
        GTEST_SKIP() << "an installed alertbox would be started instead";
    shelftest::TempDir dir("alertbox");
    const std::string recordPath = dir.File("arguments");
    // SHELF_ARGV_RECORD names the file where the started program writes its process id and
    // arguments.
    shelftest::ScopedEnv record("SHELF_ARGV_RECORD", recordPath);
    struct Case {
        const char* name;
        int32_t owner;
        std::string message;
        std::string caption;
        int32_t style;
    };
    const Case cases[] = {
        {"a message with a blank and no caption", 0, "Disk full", "", 48},
        {"double quotes and blanks", 12345, "say \"hi\"  to \\\" them", "A \"caption\" here", 36},
        {"empty texts stay empty arguments", -1, "", "", 0},
        {"characters a shell or a command line would act on", 7,
         "$(touch x) `id` ; | & > < * ? \\ \n\t end", "-m", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the old record makes WaitForRecord wait for this call's record instead of
        // reading the previous case's.
        fs::remove(recordPath);
        VlUtil::ShowAlertBox(c.owner, c.message, c.caption, c.style, platform::CurrentModule());
        const Recorded recorded = WaitForRecord(recordPath);
        ASSERT_TRUE(recorded.present);
        // Every value must arrive as its own argv entry, exactly as given. Owner and style are
        // passed in decimal, empty texts stay empty entries, and a caption of "-m" is not taken as
        // an option.
        const std::vector<std::string> expected = {
            "-p", std::to_string(c.owner), "-m", c.message, "-c", c.caption,
            "-t", std::to_string(c.style)};
        EXPECT_EQ(recorded.arguments, expected);
        // Not waited for, but collected once it ended.
        EXPECT_TRUE(Collected(recorded.pid));
    }
}

TEST(AlertBox, WithoutFallbackAMissingProgramIsAnError) {
    const std::string program = VlUtil::GetProductFilePath(3, false);
    if (fs::exists(program)) GTEST_SKIP() << "alertbox is installed on this machine";
    try {
        // A null module gives no folder to fall back to. With no installed program either,
        // starting fails with ENOENT, raised in util.cpp.
        VlUtil::ShowAlertBox(0, "text", "caption", 0, nullptr);
        ADD_FAILURE() << "started without a program";
    } catch (const VorlaneException& error) {
        ExpectError(error, VorlaneCode::SystemCall, L"util.cpp", 684);
        EXPECT_EQ(error.systemError, ENOENT);
    }
}

}  // namespace
