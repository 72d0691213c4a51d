// Shell and path helpers: the program associated with a document (through a MIME association
// of the test's own), the shell's copy, compacted paths, extensions and unique names.
#include "foundation/util_shell.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>

#include "foundation/errorhandler.h"
#include "tests/support/env.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

using shelftest::ReadFileBytes;
using shelftest::WriteFileBytes;

int32_t ThrownLine(const std::function<void()>& action, int32_t* systemError = nullptr) {
    try {
        action();
    } catch (const VorlaneException& error) {
        EXPECT_EQ(error.code, VorlaneCode::SystemCall);
        if (systemError != nullptr) *systemError = error.systemError;
        return error.locations.empty() ? -1 : error.locations[0].line;
    }
    return 0;
}

using ShellPaths = shelftest::ScratchFolder;

// The desktop's MIME settings are read once per process: this is the only test here that
// asks for them, and it points every folder they come from at its own.
TEST_F(ShellPaths, FindExecutableFollowsTheDocumentsAssociation) {
    const fs::path data = dir_ / "data";
    const fs::path config = dir_ / "config";
    const fs::path viewer = dir_ / "bin" / "shelf-test-viewer";
    WriteFileBytes(data / "mime" / "globs2", "50:application/x-shelftest:*.shelftest\n");
    WriteFileBytes(viewer, "#!/bin/sh\nexit 0\n");
    fs::permissions(viewer, fs::perms::owner_all);
    WriteFileBytes(data / "applications" / "shelf-test-viewer.desktop",
                   "[Desktop Entry]\nType=Application\nName=Shelf test viewer\nExec=" +
                       viewer.string() + " %f\nMimeType=application/x-shelftest;\n");
    WriteFileBytes(config / "mimeapps.list",
                   "[Default Applications]\napplication/x-shelftest=shelf-test-viewer.desktop\n");
    shelftest::ScopedEnvironment env;
    env.Set("XDG_DATA_HOME", data.string());
    env.Set("XDG_DATA_DIRS", (dir_ / "no-system-data").string());
    env.Set("XDG_CONFIG_HOME", config.string());
    env.Set("XDG_CONFIG_DIRS", (dir_ / "no-system-config").string());
    env.Set("GIO_USE_VFS", "local");

    const fs::path document = dir_ / "book.shelftest";
    WriteFileBytes(document, "content");
    EXPECT_EQ(Util::FindExecutable(document.string()), viewer.string());

    const fs::path unknown = dir_ / "other.unassociated";
    WriteFileBytes(unknown, std::string("\x00\x01\x02", 3));
    int32_t error = 0;
    EXPECT_EQ(ThrownLine([&] { Util::FindExecutable(unknown.string()); }, &error), 1906);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(ThrownLine([&] { Util::FindExecutable((dir_ / "missing.shelftest").string()); }),
              1906);
}

TEST_F(ShellPaths, CopiesAFileOverAnExistingOne) {
    WriteFileBytes(dir_ / "a.txt", "new");
    WriteFileBytes(dir_ / "b.txt", "old and longer");
    Util::ShellFileOperation(0, (dir_ / "a.txt").string(), (dir_ / "b.txt").string());
    EXPECT_EQ(ReadFileBytes(dir_ / "b.txt"), "new");
}

TEST_F(ShellPaths, CopiesAFolderTreeWithoutFollowingLinks) {
    WriteFileBytes(dir_ / "src" / "a.txt", "a");
    WriteFileBytes(dir_ / "src" / "sub" / "b.txt", "b");
    WriteFileBytes(dir_ / "outside" / "big.txt", "not to be copied");
    fs::create_directory_symlink(dir_ / "outside", dir_ / "src" / "sub" / "link");
    fs::create_directory_symlink(dir_ / "src", dir_ / "src" / "sub" / "loop");
    Util::ShellFileOperation(0, (dir_ / "src").string(), (dir_ / "dst").string());
    EXPECT_EQ(ReadFileBytes(dir_ / "dst" / "a.txt"), "a");
    EXPECT_EQ(ReadFileBytes(dir_ / "dst" / "sub" / "b.txt"), "b");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "dst" / "sub" / "link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "dst" / "sub" / "loop")));
}

TEST_F(ShellPaths, WildcardsCopyEachMatchIntoTheTargetFolder) {
    WriteFileBytes(dir_ / "src" / "one.txt", "1");
    WriteFileBytes(dir_ / "src" / "two.txt", "2");
    WriteFileBytes(dir_ / "src" / "three.dat", "3");
    WriteFileBytes(dir_ / "src" / "sub.txt" / "inner", "i");
    Util::ShellFileOperation(0, (dir_ / "src" / "*.txt").string(), (dir_ / "dst").string());
    EXPECT_EQ(ReadFileBytes(dir_ / "dst" / "one.txt"), "1");
    EXPECT_EQ(ReadFileBytes(dir_ / "dst" / "two.txt"), "2");
    EXPECT_EQ(ReadFileBytes(dir_ / "dst" / "sub.txt" / "inner"), "i");
    EXPECT_FALSE(fs::exists(dir_ / "dst" / "three.dat"));
}

TEST_F(ShellPaths, CopyFailuresThrow) {
    int32_t error = 0;
    EXPECT_EQ(ThrownLine(
                  [&] {
                      Util::ShellFileOperation(0, (dir_ / "missing").string(),
                                               (dir_ / "x").string());
                  },
                  &error),
              1929);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(ThrownLine([&] {
                  Util::ShellFileOperation(0, (dir_ / "*.none").string(), (dir_ / "x").string());
              }),
              1929);
    WriteFileBytes(dir_ / "a.txt", "a");
    EXPECT_EQ(ThrownLine([&] {
                  Util::ShellFileOperation(0, (dir_ / "a.txt").string(),
                                           (dir_ / "no" / "such" / "folder.txt").string());
              }),
              1929);
}

struct CompactCase {
    const char* path;
    size_t max;
    const char* expected;
};

class CompactPaths : public ::testing::TestWithParam<CompactCase> {};

TEST_P(CompactPaths, FitTheRoomWithTheNameKept) {
    const CompactCase& c = GetParam();
    const std::string result = Util::CompactPath(c.path, c.max);
    EXPECT_EQ(result, c.expected);
    EXPECT_LT(result.size(), c.max);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompactPaths,
    ::testing::Values(
        CompactCase{"/home/user/documents/report.txt", 32, "/home/user/documents/report.txt"},
        CompactCase{"/home/user/documents/report.txt", 31, "/home/user/docum.../report.txt"},
        CompactCase{"/home/user/documents/report.txt", 20, "/home.../report.txt"},
        CompactCase{"/home/user/documents/report.txt", 15, ".../report.txt"},
        CompactCase{"/home/user/documents/report.txt", 14, "...report.txt"},
        CompactCase{"/home/user/very-long-name.txt", 13, "very-long..."},
        CompactCase{"/a/b/c.txt", 3, ".."}, CompactCase{"/a/b/c.txt", 1, ""},
        CompactCase{"", 5, ""},
        CompactCase{"/h\xC3\xA9\xC3\xA9\xC3\xA9/x.txt", 14, "/h\xC3\xA9.../x.txt"},
        CompactCase{"/h\xC3\xA9\xC3\xA9\xC3\xA9/x.txt", 13, "/h.../x.txt"},
        CompactCase{"nameonly-long.txt", 9, "nameo..."}));

TEST(CompactPath, NoRoomEvenForTheZeroThrows) {
    int32_t error = 0;
    EXPECT_EQ(ThrownLine([] { Util::CompactPath("/a", 0); }, &error), 1620);
    EXPECT_EQ(error, EINVAL);
}

TEST(RenameExtension, ReplacesOrAppendsTheLastComponentsExtension) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/d/report.txt", ".bak", "/d/report.bak"},
        {"/d/archive.tar.gz", ".zip", "/d/archive.tar.zip"},
        {"/d.x/name", ".bak", "/d.x/name.bak"},
        {"a", ".abcdefghij", "a.abcdefghij"},
        {"/d/name.", ".txt", "/d/name.txt"},
        {"", ".txt", ""},
    };
    for (const auto& [path, extension, expected] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Util::RenameExtension(path, extension), expected);
    }
}

TEST_F(ShellPaths, UniqueNamesCountUpBeforeTheExtension) {
    const std::string report = (dir_ / "report.txt").string();
    EXPECT_EQ(Util::MakeUniqueFileName(report), report);
    WriteFileBytes(report, "");
    EXPECT_EQ(Util::MakeUniqueFileName(report), (dir_ / "report~0.txt").string());
    WriteFileBytes(dir_ / "report~0.txt", "");
    EXPECT_EQ(Util::MakeUniqueFileName(report), (dir_ / "report~1.txt").string());
    // Folders count as taken, and a name without extension gets the number at its end.
    fs::create_directories(dir_ / "plain");
    fs::create_directories(dir_ / "plain~0");
    EXPECT_EQ(Util::MakeUniqueFileName((dir_ / "plain").string()), (dir_ / "plain~1").string());
}

}  // namespace
