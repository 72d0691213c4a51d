// Paths between the ANSI code page and the file system, special folders, the private
// temporary folder and exclusive temporary names, module files.
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/file.h"
#include "platform/module.h"
#include "platform/syserror.h"
#include "platform/tempdir.h"
#include "tests/support/env.h"

namespace fs = std::filesystem;

namespace {

class Paths : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep concurrent runs and different tests from sharing
        // a folder; remove_all first clears whatever an earlier run with the same name left there.
        dir_ = fs::temp_directory_path() /
               ("paths_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    // The environment variables a test changes, put back after it.
    shelftest::ScopedEnvironment env_;
};

TEST_F(Paths, AnsiPathsAreStoredAsUtf8) {
    // SHELF_ACP selects the code page the path functions convert with; env_ puts the old value
    // back after the test.
    env_.Set("SHELF_ACP", "932");
    // "日本.txt" in code page 932.
    const std::string ansiName = "\x93\xfa\x96\x7b.txt";
    const std::string ansiPath = dir_.string() + "/" + ansiName;
    // CreateFile takes the name in the selected code page and creates the file under its UTF-8
    // form, which the exists check below looks for directly.
    platform::FileHandle handle =
        platform::CreateFile(ansiPath, platform::GENERIC_WRITE, 0, nullptr, platform::CREATE_NEW, 0,
                             platform::InvalidFileHandle);
    ASSERT_NE(handle, platform::InvalidFileHandle);
    platform::CloseFile(handle);
    EXPECT_TRUE(fs::exists(dir_ / "\xE6\x97\xA5\xE6\x9C\xAC.txt"));
    EXPECT_TRUE(platform::PathExists(ansiPath));
    // Listing converts each name back, so the directory yields the code-page name rather than the
    // UTF-8 bytes on disk.
    platform::DirectoryReader reader;
    ASSERT_TRUE(reader.Open(dir_.string()));
    std::set<std::string> names;
    platform::DirectoryEntry entry;
    while (reader.Next(entry)) names.insert(entry.name);
    EXPECT_EQ(names.count(ansiName), 1u);
    std::string back;
    ASSERT_TRUE(platform::FromFileSystemPath("\xE6\x97\xA5", back));
    EXPECT_EQ(back, "\x93\xfa");

    env_.Set("SHELF_ACP", "65001");
    std::string same;
    ASSERT_TRUE(platform::ToFileSystemPath("\x93\xfa", same));
    EXPECT_EQ(same, "\x93\xfa");  // nothing is converted while the code page is UTF-8

    // With a code page value the conversion cannot use, PathExists returns false and sets EINVAL
    // even though the file is there.
    env_.Set("SHELF_ACP", "99999");
    EXPECT_FALSE(platform::PathExists(ansiPath));
    EXPECT_EQ(platform::LastError(), EINVAL);
}

TEST_F(Paths, SpecialFoldersFollowXdgAndAreCreated) {
    env_.Set("HOME", dir_.string());
    // The config folder is two levels below anything that exists, so creating it must make its
    // parents too; the stat below checks that the last level has mode 0700.
    env_.Set("XDG_CONFIG_HOME", (dir_ / "cfg" / "deep").string());
    env_.Unset("XDG_DATA_HOME");
    std::string path;
    ASSERT_TRUE(platform::GetSpecialFolder(platform::SpecialFolder::RoamingAppData, true, path));
    EXPECT_EQ(path, (dir_ / "cfg" / "deep").string());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // With XDG_DATA_HOME unset, LocalAppData falls back to HOME/.local/share.
    ASSERT_TRUE(platform::GetSpecialFolder(platform::SpecialFolder::LocalAppData, false, path));
    EXPECT_EQ(path, (dir_ / ".local" / "share").string());
    EXPECT_FALSE(fs::exists(path));  // not asked to create it
    // The shared, system and program folders come back as fixed paths outside HOME.
    ASSERT_TRUE(platform::GetSpecialFolder(platform::SpecialFolder::CommonAppData, true, path));
    EXPECT_EQ(path, "/var/lib");
    ASSERT_TRUE(platform::GetSpecialFolder(platform::SpecialFolder::System, false, path));
    EXPECT_EQ(path, "/usr/lib");
    ASSERT_TRUE(platform::GetSpecialFolder(platform::SpecialFolder::ProgramFiles, false, path));
    EXPECT_EQ(path, "/opt");
    // A relative XDG value is not used.
    env_.Set("XDG_DATA_HOME", "relative/data");
    ASSERT_TRUE(platform::GetSpecialFolder(platform::SpecialFolder::LocalAppData, false, path));
    EXPECT_EQ(path, (dir_ / ".local" / "share").string());
}

TEST_F(Paths, DesktopFromTheUsersFolderList) {
    env_.Set("HOME", dir_.string());
    env_.Set("XDG_CONFIG_HOME", (dir_ / "cfg").string());
    std::string path;
    // Without a user-dirs.dirs file under XDG_CONFIG_HOME, Desktop is HOME/Desktop.
    ASSERT_TRUE(platform::GetSpecialFolder(platform::SpecialFolder::Desktop, false, path));
    EXPECT_EQ(path, (dir_ / "Desktop").string());
    fs::create_directories(dir_ / "cfg");
    // The comment line and the download key are skipped, and $HOME in the quoted desktop value is
    // replaced by HOME, giving dir_/Schreibtisch.
    std::ofstream(dir_ / "cfg" / "user-dirs.dirs")
        << "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
           "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
    ASSERT_TRUE(platform::GetSpecialFolder(platform::SpecialFolder::Desktop, true, path));
    EXPECT_EQ(path, (dir_ / "Schreibtisch").string());
    EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(Paths, AFolderThatCannotBeMadeFails) {
    std::ofstream(dir_ / "file") << "x";
    // A regular file in the middle of the path makes creation fail with ENOTDIR, and the output
    // string keeps its old value.
    env_.Set("XDG_CONFIG_HOME", (dir_ / "file" / "cfg").string());
    std::string path = "unchanged";
    EXPECT_FALSE(platform::GetSpecialFolder(platform::SpecialFolder::RoamingAppData, true, path));
    EXPECT_EQ(platform::LastError(), ENOTDIR);
    EXPECT_EQ(path, "unchanged");
    env_.Unset("HOME");
    env_.Unset("XDG_CONFIG_HOME");
    // Without HOME the password database still knows a home folder.
    EXPECT_FALSE(platform::HomeFolder().empty());
}

TEST_F(Paths, PrivateTemporaryFolder) {
    std::string folder;
    ASSERT_TRUE(platform::GetTempFolder(folder));
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    struct stat info {};
    // lstat does not follow a symbolic link, so the folder entry itself must be a directory owned
    // by the effective user with mode 0700.
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    std::string again;
    ASSERT_TRUE(platform::GetTempFolder(again));
    EXPECT_EQ(again, folder);
    // A folder that has gone, or has been opened to others, is replaced by a new one.
    ::chmod(folder.c_str(), 0777);
    // Once the folder is open to others, the next call hands out a different folder instead of the
    // old one.
    ASSERT_TRUE(platform::GetTempFolder(again));
    EXPECT_NE(again, folder);
    ::rmdir(folder.c_str());
    ASSERT_EQ(::rmdir(again.c_str()), 0);
    std::string third;
    // With the returned folder removed, the next call makes a fresh directory.
    ASSERT_TRUE(platform::GetTempFolder(third));
    EXPECT_TRUE(fs::is_directory(third));
}

TEST_F(Paths, TemporaryNamesAreNewFilesOfTheirOwn) {
    std::set<std::string> names;
    // Each name is the prefix's first three characters, four uppercase hex digits and ".tmp":
    // "VLSextra" gives a name such as VLS1A2F.tmp, 3 + 4 + 4 = 11 characters.
    for (int i = 0; i < 300; ++i) {
        std::string path;
        ASSERT_TRUE(platform::CreateTempFile(dir_.string(), "VLSextra", path));
        const std::string name = fs::path(path).filename().string();
        ASSERT_EQ(name.size(), 11u) << name;
        EXPECT_EQ(name.substr(0, 3), "VLS");
        // find_first_not_of starting at 3 and landing on 7 means positions 3 to 6 are all hex
        // digits.
        EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 3), 7u) << name;
        EXPECT_EQ(name.substr(7), ".tmp");
        EXPECT_EQ(fs::path(path).parent_path(), dir_);
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_size, 0);
        // Each call has created a regular, empty file with mode 0600, and the set check shows that
        // none of the 300 paths repeats.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_TRUE(names.insert(path).second) << path;
    }
    // A short prefix, a folder given with its "/".
    std::string path;
    ASSERT_TRUE(platform::CreateTempFile(dir_.string() + "/", "T", path));
    EXPECT_EQ(fs::path(path).parent_path(), dir_);
    // A one-character prefix gives 1 + 4 + 4 = 9 characters, and the parent check shows that the
    // folder's trailing slash is not doubled.
    EXPECT_EQ(fs::path(path).filename().string().size(), 9u);
}

TEST_F(Paths, TemporaryNameFailures) {
    std::string path = "unchanged";
    // Each failure sets its own errno and leaves the output untouched: a missing folder gives
    // ENOENT, a regular file gives ENOTDIR and a prefix holding a path separator gives EINVAL.
    EXPECT_FALSE(platform::CreateTempFile((dir_ / "missing").string(), "abc", path));
    EXPECT_EQ(platform::LastError(), ENOENT);
    std::ofstream(dir_ / "file") << "x";
    EXPECT_FALSE(platform::CreateTempFile((dir_ / "file").string(), "abc", path));
    EXPECT_EQ(platform::LastError(), ENOTDIR);
    EXPECT_FALSE(platform::CreateTempFile(dir_.string(), "../x", path));
    EXPECT_EQ(platform::LastError(), EINVAL);
    EXPECT_EQ(path, "unchanged");
}

TEST(Modules, ProgramAndCurrentModule) {
    std::string program;
    // A null module names the running program, as the /proc/self/exe link reports it.
    ASSERT_TRUE(platform::GetModuleFileName(nullptr, program));
    EXPECT_EQ(program, fs::read_symlink("/proc/self/exe").string());
    // The platform code is linked into this test program.
    std::string current;
    ASSERT_TRUE(platform::GetModuleFileName(platform::CurrentModule(), current));
    EXPECT_EQ(current, program);
    // An address inside a shared library names that library.
    std::string library;
    // The address of getpid lies inside the C library, so that library's absolute path comes back.
    ASSERT_TRUE(platform::GetModuleFileName(reinterpret_cast<const void*>(&::getpid), library));
    EXPECT_NE(library.find("libc"), std::string::npos) << library;
    EXPECT_EQ(library[0], '/');
    std::string none;
    // An address in no loaded module, such as 16, fails with EINVAL.
    EXPECT_FALSE(platform::GetModuleFileName(reinterpret_cast<const void*>(16), none));
    EXPECT_EQ(platform::LastError(), EINVAL);
}

}  // namespace
