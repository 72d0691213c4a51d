// Temporary files and folders owned by objects, and backup copies that undo what was not
// committed without ever losing the good copy.
#include "foundation/util_temp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "foundation/errorhandler.h"
#include "foundation/util.h"
#include "foundation/util_string.h"
#include "platform/unique_fd.h"
#include "tests/support/other_user.h"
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

// A folder its owner may not write to keeps its files; root may write anywhere, so the owner
// here is a user whom the modes bind, who runs the destructor.
TEST_F(TempObjects, DirThatCannotBeDeletedLeavesTheDestructorNormal) {
    const fs::path tree = dir_ / "tree";
    WriteFileBytes(tree / "locked" / "a.txt", "a");
    for (const fs::path& p : {tree, tree / "locked", tree / "locked" / "a.txt"}) {
        ASSERT_TRUE(shelftest::GiveToModeBoundUser(p));
    }
    fs::permissions(tree / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const shelftest::ChildEnd end = shelftest::RunAsModeBoundUser([&] {
        { Util::TempDir owner(tree.string()); }
        return true;
    });
    EXPECT_EQ(end.exitCode, 0) << end.Describe();
    EXPECT_TRUE(fs::exists(tree / "locked" / "a.txt"));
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

// Another user owns the protected file and its folder. While the changes run, that user puts a
// link to a private file in the file's place: the restore must not write the backup there.
TEST_F(TempObjects, ARestoreNeverWritesThroughALinkPutInTheFilesPlace) {
    SHELF_REQUIRE_ROOT("the file and its folder are another user's");
    const fs::path folder = dir_ / "data";
    const fs::path file = folder / "settings.ini";
    const fs::path secret = dir_ / "outside" / "secret.txt";
    WriteFileBytes(file, "original");
    WriteFileBytes(secret, "secret");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    ASSERT_TRUE(shelftest::GiveToOtherUser(folder));
    ASSERT_TRUE(shelftest::GiveToOtherUser(file));
    std::string backup;
    {
        Util::BackupFile guard(file.string());
        backup = guard.GetBackupPath();
        const shelftest::ChildEnd swapped = shelftest::RunAsOtherUser([&] {
            return ::unlink(file.c_str()) == 0 && ::symlink(secret.c_str(), file.c_str()) == 0;
        });
        ASSERT_EQ(swapped.exitCode, 0) << swapped.Describe();
    }
    struct stat st {};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(ReadFileBytes(secret), "secret");
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_TRUE(fs::is_symlink(file));
    // The refused restore keeps the good copy.
    ASSERT_TRUE(fs::exists(backup));
    EXPECT_EQ(ReadFileBytes(backup), "original");
    fs::remove(backup);
}

TEST_F(TempObjects, ARestoredFileGetsBackItsOwnerGroupAndMode) {
    SHELF_REQUIRE_ROOT("the file is another user's, whom only root gives it back");
    const fs::path file = dir_ / "settings.ini";
    WriteFileBytes(file, "original");
    ASSERT_TRUE(shelftest::GiveToOtherUser(file));
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    {
        Util::BackupFile guard(file.string());
        WriteFileBytes(file, "changed");
        ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(ReadFileBytes(file), "original");
    EXPECT_EQ(st.st_uid, shelftest::OtherUid);
    EXPECT_EQ(st.st_gid, shelftest::OtherGid);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Ways a restore can fail: the file's folder takes no new file (read-only; root writes anyway,
// so a user whom the modes bind owns the file and runs the backup), or the folder is gone when
// the restore runs (moved away, a file in its place).
struct RestoreFailure {
    const char* name;
    bool byModeBoundUser;
    std::function<void(const fs::path& folder)> breakFolder;
    std::function<void(const fs::path& folder)> mendFolder;
    const char* changedFileInside;  // where the changed file is found afterwards
};

class FailedRestore : public shelftest::ScratchFolder,
                      public ::testing::WithParamInterface<RestoreFailure> {};

// Makes the changes under a backup that cannot restore them; the backup's path.
std::string ChangeUnderBackup(const RestoreFailure& c, const fs::path& folder,
                              const fs::path& file) {
    Util::BackupFile guard(file.string());
    WriteFileBytes(file, "changed");
    c.breakFolder(folder);
    return guard.GetBackupPath();
}

TEST_P(FailedRestore, KeepsTheBackupAndLeavesTheFileWhole) {
    const RestoreFailure& c = GetParam();
    const fs::path folder = dir_ / "data";
    const fs::path file = folder / "settings.ini";
    WriteFileBytes(file, "original");
    std::string backup;
    if (c.byModeBoundUser) {
        ASSERT_TRUE(shelftest::GiveToModeBoundUser(folder));
        ASSERT_TRUE(shelftest::GiveToModeBoundUser(file));
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        const shelftest::ChildEnd end = shelftest::RunAsModeBoundUser([&] {
            const std::string made = ChangeUnderBackup(c, folder, file);
            return ::write(pipe[1], made.data(), made.size()) == static_cast<ssize_t>(made.size());
        });
        ::close(pipe[1]);
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(pipe[0], buffer, sizeof buffer)) > 0) backup.append(buffer, got);
        ::close(pipe[0]);
        ASSERT_EQ(end.exitCode, 0) << end.Describe();
    } else {
        backup = ChangeUnderBackup(c, folder, file);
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
    // The temporary folder of the child that made the backup.
    if (c.byModeBoundUser) fs::remove(fs::path(backup).parent_path());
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
    // Three characters of the prefix, never half of one: the path handed back is the file made.
    const std::string wideJapanese =
        Util::ToNarrowString(Util::CreateTempFileNameW(L"ab\u65E5\u672C", folder), 0);
    EXPECT_EQ(fs::path(wideJapanese).filename().string().rfind("ab\xE6\x97\xA5", 0), 0u);
    EXPECT_TRUE(fs::is_regular_file(wideJapanese));
    const std::string narrowJapanese =
        Util::CreateTempFileName("ab\xE6\x97\xA5\xE6\x9C\xAC", dir_.string());
    EXPECT_EQ(fs::path(narrowJapanese).filename().string().rfind("ab\xE6\x97\xA5", 0), 0u);
    EXPECT_TRUE(fs::is_regular_file(narrowJapanese));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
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
