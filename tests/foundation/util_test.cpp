// General utilities: versions, path operations, file listings, special and module folders,
// temporary file names.
#include "foundation/util.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include "foundation/errorhandler.h"
#include "tests/support/env.h"

namespace fs = std::filesystem;

namespace {

// Runs the action and requires it to throw a VorlaneException of kind 0 that carries the given
// code and system error and exactly one location, which must name util.cpp and the given line. A
// normal return is reported through ADD_FAILURE. An exception of any other type is not caught
// here, so it fails the test through gtest.
void ExpectUtilError(const std::function<void()>& action, uint32_t code, int32_t systemError,
                     int32_t line) {
    try {
        action();
        ADD_FAILURE() << "no error thrown";
    } catch (const VorlaneException& error) {
        EXPECT_EQ(error.kind, 0);
        EXPECT_EQ(error.code, code);
        EXPECT_EQ(error.systemError, systemError);
        // ASSERT returns only from this helper, so a list of the wrong size stops it before
        // locations[0] is read.
        ASSERT_EQ(error.locations.size(), 1u);
        EXPECT_EQ(error.locations[0].file, L"util.cpp");
        EXPECT_EQ(error.locations[0].line, line);
    }
}

// Gives each test its own folder under the system temporary folder, named with the process id and
// the test name, so concurrent processes and different tests never share one. Environment changes
// made through SetEnv are undone in TearDown.
class Scratch : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("util_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run that had the same process id and test name, so
        // every test starts with an empty folder.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // Puts back HOME and the XDG variables before the folder they pointed into is removed.
        env_.Restore();
        fs::remove_all(dir_);
    }
    void SetEnv(const std::string& name, const std::string& value) { env_.Set(name, value); }
    // Joins a name under the per-test folder; Path("config/home") gives "<dir_>/config/home".
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
    shelftest::ScopedEnvironment env_;
};

// Reads like atoi but saturates. Leading blanks and tabs are skipped, one sign is allowed, and
// reading stops at the first non-digit. A value past the int32 range clamps to INT32_MAX or
// INT32_MIN instead of wrapping. "- 5" gives 0 because the sign must be followed directly by a
// digit.
TEST(ParseDecimal, ReadsAsAtoiAndSaturates) {
    const struct {
        const char* text;
        int32_t expected;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"42", 42},
        {"  \t-17x", -17},
        {"+8080", 8080},
        {"12 34", 12},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-99999999999999999999", INT32_MIN},
        {"- 5", 0},
    };
    // Streaming the text names the input that failed.
    for (const auto& c : cases) EXPECT_EQ(Util::ParseDecimal(c.text), c.expected) << c.text;
}

// Splits the text at dots and reads each field like ParseDecimal. An empty or non-numeric field
// gives 0, fields after the fourth are ignored, and missing fields stay 0. For " 7.x9" the first
// field " 7" gives 7, and "x9" gives 0 because reading stops at the x.
TEST(Version, ReadFromText) {
    struct Case {
        const char* text;
        int32_t parts[4];
    } cases[] = {
        {"1.2", {1, 2, 0, 0}},
        {"", {0, 0, 0, 0}},
        {"1..3", {1, 0, 3, 0}},
        {"1.2.3.4.5", {1, 2, 3, 4}},
        {"a.b", {0, 0, 0, 0}},
        {" 7.x9", {7, 0, 0, 0}},
        {"10.-2.+3.4", {10, -2, 3, 4}},
        {"1.2.", {1, 2, 0, 0}},
        {"99999999999.1", {INT32_MAX, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Util::Version v(c.text);
        EXPECT_EQ(v.major, c.parts[0]);
        EXPECT_EQ(v.minor, c.parts[1]);
        EXPECT_EQ(v.build, c.parts[2]);
        EXPECT_EQ(v.revision, c.parts[3]);
    }
}

TEST(Version, ComparedPartByPartAsNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"1.10.0.0", "1.9.9.9", 1}, {"1.2.3.4", "1.2.3.4", 0}, {"2.0.0.0", "10.0.0.0", -1},
        {"1.2", "1.2.0.0", 0},      {"1.2.3.5", "1.2.3.4", 1}, {"-1", "0", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(Util::CompareVersion(Util::Version(c.a), Util::Version(c.b)), c.expected);
        // Swapping the operands must flip the sign, so each case checks both directions.
        EXPECT_EQ(Util::CompareVersion(Util::Version(c.b), Util::Version(c.a)), -c.expected);
    }
}

// AddBackslash appends "/" unless the text already ends with one, and leaves empty text empty.
// QuoteSpaces adds double quotes only around text that contains a space. RemoveFileSpec drops the
// last component together with its separator but keeps a lone root "/". A bare name with no
// separator gives "", and "/a/b/" loses only its trailing "/".
TEST(PathText, AddBackslashQuoteSpacesRemoveFileSpec) {
    struct Case {
        const char* path;
        const char* withSlash;
        const char* quoted;
        const char* withoutLast;
    } cases[] = {
        {"", "", "", ""},
        {"/", "/", "/", "/"},
        {"/a", "/a/", "/a", "/"},
        {"/a/b.txt", "/a/b.txt/", "/a/b.txt", "/a"},
        {"/a/b/", "/a/b/", "/a/b/", "/a/b"},
        {"name", "name/", "name", ""},
        {"dir/name", "dir/name/", "dir/name", "dir"},
        {"/Program Files/x", "/Program Files/x/", "\"/Program Files/x\"", "/Program Files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Util::AddBackslash(c.path), c.withSlash);
        EXPECT_EQ(Util::QuoteSpaces(c.path), c.quoted);
        EXPECT_EQ(Util::RemoveFileSpec(c.path), c.withoutLast);
    }
    // Long texts are quoted too: a path of any length stays one argument.
    const std::string longText(300, 'a');
    EXPECT_EQ(Util::QuoteSpaces(longText + " b"), "\"" + longText + " b\"");
    EXPECT_EQ(Util::AddBackslash(longText), longText + "/");
}

// The result keeps a trailing "/". Both the root and "/top" give "/", and a relative name with no
// separator gives "".
TEST_F(Scratch, ParentFolder) {
    fs::create_directories(dir_ / "a" / "b");
    const std::string base = dir_.string();
    struct Case {
        std::string path;
        std::string expected;
    } cases[] = {
        {"/", "/"},
        {base + "/a/file.txt", base + "/a/"},
        {base + "/a/b/", base + "/a/"},  // an existing folder with its "/"
        {base + "/a/b", base + "/a/"},
        {base + "/a/missing/", base + "/a/missing/"},  // not a folder: only the "/" goes
        {"/top", "/"},
        {"relative", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Util::GetParentFolder(c.path), c.expected);
    }
    // Two levels above a module's folder, as the data folders are found.
    EXPECT_EQ(Util::GetParentFolder(Util::GetParentFolder(base + "/a/b/")), base + "/");
}

// Hidden files are listed and folders are not, so the empty folder adds nothing. With and without
// a trailing "/" the listed paths are identical and never hold a doubled separator. With true the
// list is emptied first, so "stale" disappears and a missing folder leaves the list empty without
// throwing. With false the new paths are appended after "kept".
TEST_F(Scratch, ListFilesDepthFirstWithoutFolders) {
    fs::create_directories(dir_ / "sub" / "deeper");
    fs::create_directories(dir_ / "empty");
    std::ofstream(dir_ / "a.txt") << "a";
    std::ofstream(dir_ / ".hidden") << "h";
    std::ofstream(dir_ / "sub" / "b.txt") << "b";
    std::ofstream(dir_ / "sub" / "deeper" / "c.txt") << "c";
    const std::string base = dir_.string();
    const std::vector<std::string> expected = {base + "/.hidden", base + "/a.txt",
                                               base + "/sub/b.txt", base + "/sub/deeper/c.txt"};
    for (const std::string& folder : {base, base + "/"}) {
        SCOPED_TRACE(folder);
        std::vector<std::string> files = {"stale"};
        Util::ListFiles(folder, files, true);
        // Each folder's files stand together, after the files met before the folder.
        const auto sub = std::find(files.begin(), files.end(), base + "/sub/b.txt");
        ASSERT_NE(sub, files.end());
        std::vector<std::string> sorted = files;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, expected);
        const auto deeper = std::find(files.begin(), files.end(), base + "/sub/deeper/c.txt");
        EXPECT_EQ(std::abs(std::distance(sub, deeper)), 1);
    }
    std::vector<std::string> files = {"kept"};
    Util::ListFiles(base + "/sub/deeper", files, false);
    EXPECT_EQ(files, (std::vector<std::string>{"kept", base + "/sub/deeper/c.txt"}));
    Util::ListFiles(base + "/missing", files, true);
    EXPECT_TRUE(files.empty());
}

// The links "loop" and "up" point to folders and would make the walk endless. Neither is entered
// or listed. A link to a file is listed under the link's own path.
TEST_F(Scratch, ListFilesDoesNotFollowLinksToFolders) {
    fs::create_directories(dir_ / "tree" / "sub");
    std::ofstream(dir_ / "tree" / "sub" / "f.txt") << "f";
    std::ofstream(dir_ / "outside.txt") << "o";
    fs::create_directory_symlink(dir_ / "tree", dir_ / "tree" / "sub" / "loop");
    fs::create_directory_symlink(dir_, dir_ / "tree" / "up");
    fs::create_symlink(dir_ / "outside.txt", dir_ / "tree" / "file-link");
    std::vector<std::string> files;
    Util::ListFiles((dir_ / "tree").string(), files, true);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{(dir_ / "tree" / "file-link").string(),
                                               (dir_ / "tree" / "sub" / "f.txt").string()}));
}

// With the Western European code page the names of Japanese characters come out as "??": the
// listing still walks into such a folder by its name on disk and hands each file over once.
TEST_F(Scratch, ListFilesWalksByTheNamesOnDisk) {
    const shelftest::ScopedEnv codePage("SHELF_ACP", "1252");
    fs::create_directories(dir_ / "tree" / "日本");
    std::ofstream(dir_ / "tree" / "日本" / "inner.txt") << "i";
    std::ofstream(dir_ / "tree" / "日本.txt") << "j";
    std::ofstream(dir_ / "tree" / "??.txt") << "q";
    const std::string base = (dir_ / "tree").string();
    std::vector<std::string> files;
    Util::ListFiles(base, files, true);
    std::sort(files.begin(), files.end());
    // The literal is split so that its three characters are never read as a trigraph by compilers
    // that still replace them.
    EXPECT_EQ(files, (std::vector<std::string>{base + "/??.txt", base + "/??.txt",
                                               base + "/?"
                                                      "?/inner.txt"}));
}

// Roaming data follows XDG_CONFIG_HOME and local data follows XDG_DATA_HOME, and both folders are
// created when missing. Common data and system give fixed paths. The desktop lies under HOME, and
// the unknown id 99 also gives the desktop.
TEST_F(Scratch, SpecialFoldersAreCreated) {
    SetEnv("HOME", dir_.string());
    SetEnv("XDG_CONFIG_HOME", Path("config/home"));
    SetEnv("XDG_DATA_HOME", Path("data/home"));
    EXPECT_EQ(Util::GetSpecialFolderPath(Util::SpecialFolderRoamingAppData), Path("config/home"));
    EXPECT_EQ(Util::GetSpecialFolderPath(Util::SpecialFolderLocalAppData), Path("data/home"));
    EXPECT_TRUE(fs::is_directory(Path("config/home")));
    EXPECT_TRUE(fs::is_directory(Path("data/home")));
    EXPECT_EQ(Util::GetSpecialFolderPath(Util::SpecialFolderCommonAppData), "/var/lib");
    EXPECT_EQ(Util::GetSpecialFolderPath(Util::SpecialFolderSystem), "/usr/lib");
    EXPECT_EQ(Util::GetSpecialFolderPath(Util::SpecialFolderDesktop), Path("Desktop"));
    EXPECT_EQ(Util::GetSpecialFolderPath(99), Path("Desktop"));
    EXPECT_TRUE(fs::is_directory(Path("Desktop")));
}

TEST_F(Scratch, SpecialFolderThatCannotBeMade) {
    std::ofstream(dir_ / "file") << "x";
    SetEnv("XDG_CONFIG_HOME", Path("file/config"));
    // The ENOTDIR shows that id 0 reaches XDG_CONFIG_HOME, whose path runs through a regular file,
    // so the folder cannot be made.
    ExpectUtilError([] { Util::GetSpecialFolderPath(0); }, VorlaneCode::HResult, ENOTDIR, 1777);
}

// A null module and the current module both resolve to the running program's folder, as read from
// /proc/self/exe. The relative name is appended unchanged, including any subfolders. The address 8
// is not a module and throws SystemCall with EINVAL.
TEST(ModulePath, FolderOfTheProgramOrModule) {
    const std::string program = fs::read_symlink("/proc/self/exe").string();
    // The +1 keeps the trailing "/", so the expected folder ends with "/".
    const std::string folder = program.substr(0, program.rfind('/') + 1);
    EXPECT_EQ(Util::GetModuleRelativePath(nullptr, "custom.ini"), folder + "custom.ini");
    EXPECT_EQ(Util::GetModuleRelativePath(platform::CurrentModule(), ""), folder);
    EXPECT_EQ(Util::GetModuleRelativePath(nullptr, "_WARNINGLOG/x"), folder + "_WARNINGLOG/x");
    ExpectUtilError([] { Util::GetModuleRelativePath(reinterpret_cast<const void*>(8), "x"); },
                    VorlaneCode::SystemCall, EINVAL, 1541);
}

// Each call creates an empty .tmp file whose name starts with the first three characters of the
// prefix: "abcdef" gives "abc". A shorter prefix such as "TS" is kept whole.
TEST_F(Scratch, TemporaryFileNames) {
    // No folder, or a folder that does not exist: the private temporary folder.
    const std::string first = Util::CreateTempFileName("abcdef", "");
    const std::string second = Util::CreateTempFileName("abcdef", Path("missing"));
    for (const std::string& path : {first, second}) {
        SCOPED_TRACE(path);
        const fs::path p(path);
        EXPECT_TRUE(fs::is_regular_file(p));
        EXPECT_EQ(fs::file_size(p), 0u);
        EXPECT_EQ(p.filename().string().substr(0, 3), "abc");
        EXPECT_EQ(p.extension().string(), ".tmp");
        struct stat info {};
        ASSERT_EQ(::stat(p.parent_path().c_str(), &info), 0);
        // The mask drops the file-type bits, leaving only the permissions, which must be
        // owner-only.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    EXPECT_NE(first, second);
    // An empty folder and a missing folder lead to the same private folder, and the missing one is
    // not created.
    EXPECT_EQ(fs::path(first).parent_path(), fs::path(second).parent_path());
    EXPECT_FALSE(fs::exists(Path("missing")));
    // These files lie outside dir_, so TearDown would not remove them.
    fs::remove(first);
    fs::remove(second);
    // An existing folder is used.
    const std::string here = Util::CreateTempFileName("TS", dir_.string());
    EXPECT_EQ(fs::path(here).parent_path(), dir_);
    EXPECT_EQ(fs::path(here).filename().string().substr(0, 2), "TS");
    // A file where the folder should be.
    std::ofstream(dir_ / "plain") << "x";
    ExpectUtilError([&] { Util::CreateTempFileName("VLS", Path("plain")); },
                    VorlaneCode::SystemCall, ENOTDIR, 1662);
}

}  // namespace
