// Temporary files and folders owned by objects, and backup copies that undo what was not
// committed without ever losing the good copy.
#include "foundation/util_temp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "foundation/errorhandler.h"
#include "foundation/util.h"
#include "platform/unique_fd.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

using TempObjects = shelftest::ScratchFolder;
using shelftest::ReadFileBytes;
using shelftest::WriteFileBytes;

TEST(TempFolder, IsPrivateAndEndsWithASlash) {
    const std::string folder = Util::GetTempFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(Util::MakeTempPath("name.txt"), folder + "name.txt");
    EXPECT_FALSE(fs::exists(Util::MakeTempPath("name.txt")));  // nothing is created
}

TEST(TempFile, DefaultMakesAnEmptyFileThatGoesWithTheObject) {
    std::string path;
    {
        Util::TempFile file;
        path = file.GetPath();
        ASSERT_TRUE(fs::is_regular_file(path));
        EXPECT_EQ(fs::file_size(path), 0u);
        EXPECT_EQ(fs::path(path).filename().string().rfind("tmp", 0), 0u);
        EXPECT_EQ(fs::path(path).parent_path().string() + "/", Util::GetTempFolder());
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(TempObjects, FileGivenByPathIsDeletedAndAnEmptyPathOwnsNothing) {
    const fs::path path = dir_ / "later.txt";
    {
        Util::TempFile file(path.string());
        EXPECT_FALSE(fs::exists(path));  // nothing is created
        WriteFileBytes(path, "data");
    }
    EXPECT_FALSE(fs::exists(path));
    { Util::TempFile gone((dir_ / "never-made").string()); }  // a missing file is no error
    { Util::TempFile nothing(""); }
    EXPECT_TRUE(fs::exists(dir_));
}

TEST_F(TempObjects, DirGoesWithEverythingInItButNothingItLinksTo) {
    const fs::path tree = dir_ / "tree";
    const fs::path outside = dir_ / "outside";
    WriteFileBytes(outside / "keep.txt", "keep");
    WriteFileBytes(tree / "a.txt", "a");
    WriteFileBytes(tree / "sub" / "deeper" / "b.txt", "b");
    fs::create_directory_symlink(outside, tree / "sub" / "link-to-folder");
    fs::create_symlink(outside / "keep.txt", tree / "link-to-file");
    platform::UniqueFd open(::open((tree / "a.txt").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(open);
    { Util::TempDir owner(tree.string()); }
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_EQ(ReadFileBytes(outside / "keep.txt"), "keep");
}

TEST_F(TempObjects, DirThatCannotBeDeletedLeavesTheDestructorNormal) {
    if (::geteuid() == 0) GTEST_SKIP() << "root deletes from any folder";
    const fs::path tree = dir_ / "tree";
    WriteFileBytes(tree / "locked" / "a.txt", "a");
    fs::permissions(tree / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    { Util::TempDir owner(tree.string()); }
    EXPECT_TRUE(fs::exists(tree / "locked" / "a.txt"));
    fs::permissions(tree / "locked", fs::perms::owner_all);
}

TEST_F(TempObjects, DirOfAMissingOrEmptyPathDoesNothing) {
    { Util::TempDir missing((dir_ / "missing").string()); }
    { Util::TempDir nothing(""); }
    EXPECT_TRUE(fs::exists(dir_));
}

TEST_F(TempObjects, DirGivenAsALinkRemovesOnlyTheLink) {
    WriteFileBytes(dir_ / "real" / "x.txt", "x");
    fs::create_directory_symlink(dir_ / "real", dir_ / "link");
    { Util::TempDir owner((dir_ / "link").string()); }
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "link")));
    EXPECT_EQ(ReadFileBytes(dir_ / "real" / "x.txt"), "x");
}

TEST_F(TempObjects, BackupPutsBackWhatWasNotCommitted) {
    const fs::path file = dir_ / "settings.ini";
    WriteFileBytes(file, "original");
    std::string backup;
    {
        Util::BackupFile guard(file.string());
        backup = guard.GetBackupPath();
        EXPECT_EQ(fs::path(backup).filename().string().rfind("VL", 0), 0u);
        EXPECT_EQ(ReadFileBytes(backup), "original");
        WriteFileBytes(file, "half-changed and longer than before");
    }
    EXPECT_EQ(ReadFileBytes(file), "original");
    EXPECT_FALSE(fs::exists(backup));
}

TEST_F(TempObjects, CommittedChangesStay) {
    const fs::path file = dir_ / "settings.ini";
    WriteFileBytes(file, "original");
    std::string backup;
    {
        Util::BackupFile guard(file.string());
        backup = guard.GetBackupPath();
        WriteFileBytes(file, "changed");
        guard.Commit();
    }
    EXPECT_EQ(ReadFileBytes(file), "changed");
    EXPECT_FALSE(fs::exists(backup));
}

TEST_F(TempObjects, AFileThatDidNotExistIsRemovedAgain) {
    const fs::path file = dir_ / "new.ini";
    std::string backup;
    {
        Util::BackupFile guard(file.string());
        backup = guard.GetBackupPath();
        WriteFileBytes(file, "made during the changes");
    }
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(backup));
}

TEST_F(TempObjects, RestoreThroughALinkKeepsTheLink) {
    const fs::path file = dir_ / "real.ini";
    const fs::path link = dir_ / "link.ini";
    WriteFileBytes(file, "original");
    fs::create_symlink(file, link);
    {
        Util::BackupFile guard(link.string());
        WriteFileBytes(file, "changed");
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFileBytes(file), "original");
}

// Ways a restore can fail: the file's folder takes no new file (read-only; root writes
// anyway), or the folder is gone when the restore runs (moved away, a file in its place).
struct RestoreFailure {
    const char* name;
    bool needsOrdinaryUser;
    std::function<void(const fs::path& folder)> breakFolder;
    std::function<void(const fs::path& folder)> mendFolder;
    const char* changedFileInside;  // where the changed file is found afterwards
};

class FailedRestore : public shelftest::ScratchFolder,
                      public ::testing::WithParamInterface<RestoreFailure> {};

TEST_P(FailedRestore, KeepsTheBackupAndLeavesTheFileWhole) {
    const RestoreFailure& c = GetParam();
    if (c.needsOrdinaryUser && ::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    const fs::path folder = dir_ / "data";
    const fs::path file = folder / "settings.ini";
    WriteFileBytes(file, "original");
    std::string backup;
    {
        Util::BackupFile guard(file.string());
        backup = guard.GetBackupPath();
        WriteFileBytes(file, "changed");
        c.breakFolder(folder);
    }
    c.mendFolder(folder);
    // The file is as the changes left it (not half-written), nothing else is beside it, and the
    // good copy is still there.
    const fs::path changedFolder = dir_ / c.changedFileInside;
    EXPECT_EQ(ReadFileBytes(changedFolder / "settings.ini"), "changed");
    EXPECT_EQ(std::distance(fs::directory_iterator(changedFolder), fs::directory_iterator()), 1);
    ASSERT_TRUE(fs::exists(backup));
    EXPECT_EQ(ReadFileBytes(backup), "original");
    fs::remove(backup);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FailedRestore,
    ::testing::Values(RestoreFailure{"ReadOnlyFolder", true,
                                     [](const fs::path& folder) {
                                         fs::permissions(
                                             folder, fs::perms::owner_read | fs::perms::owner_exec);
                                     },
                                     [](const fs::path& folder) {
                                         fs::permissions(folder, fs::perms::owner_all);
                                     },
                                     "data"},
                      RestoreFailure{"FolderGone", false,
                                     [](const fs::path& folder) {
                                         fs::rename(folder, folder.parent_path() / "moved");
                                         WriteFileBytes(folder, "a file where the folder was");
                                     },
                                     [](const fs::path&) {}, "moved"}),
    [](const ::testing::TestParamInfo<RestoreFailure>& info) { return info.param.name; });

TEST_F(TempObjects, WideTemporaryNames) {
    const std::wstring folder = dir_.wstring();
    const std::wstring path = Util::CreateTempFileNameW(L"abcdef", folder);
    const fs::path made(path);
    EXPECT_EQ(made.parent_path(), dir_);
    EXPECT_EQ(made.filename().string().rfind("abc", 0), 0u);
    EXPECT_TRUE(fs::is_regular_file(made));
    // A folder that does not exist gives the temporary folder, not an error.
    const fs::path elsewhere(Util::CreateTempFileNameW(L"wide", (dir_ / L"missing").wstring()));
    EXPECT_EQ(elsewhere.parent_path().string() + "/", Util::GetTempFolder());
    fs::remove(elsewhere);
    // A folder that is a file cannot take the file.
    try {
        Util::CreateTempFileNameW(L"x", path);
        ADD_FAILURE() << "no error thrown";
    } catch (const VorlaneException& error) {
        ASSERT_EQ(error.locations.size(), 1u);
        EXPECT_EQ(error.locations[0].line, 1675);
    }
}

}  // namespace
