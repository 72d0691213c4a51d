// Writers of one profile file in several processes: each write holds the writers' lock beside
// the file from its read to its rename, so no write loses another's change, and the lock file
// is made safely and shared with the file's own writers.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ini.h"
#include "platform/unique_fd.h"
#include "tests/support/bounded_child.h"
#include "tests/support/forked.h"
#include "tests/support/other_user.h"
#include "tests/support/profile_write.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using shelftest::Fork;
using shelftest::MemoryFolderOrTemp;
using shelftest::ReadBytes;
using shelftest::TempFolder;
using shelftest::WaitForExit;
using shelftest::WriteBytes;
using shelftest::WriteSetting;
using shelftest::WriteSettingOrError;

class ProfileWriters : public ::testing::Test {
protected:
    std::string File() const { return folder_.Path("config.ini"); }
    std::string LockFile() const { return folder_.Path("config.ini.lock"); }

    TempFolder folder_;
};

TEST_F(ProfileWriters, TwoProcessesWritingDistinctKeysLoseNone) {
    // Under a sanitizer each write of a file of thousands of lines costs some twenty times as
    // much; a quarter of the keys still loses hundreds of them to writers without the lock.
    constexpr int kKeysEach = shelftest::UnderSanitizer ? 500 : 2000;
    const TempFolder folder(MemoryFolderOrTemp());
    const std::string file = folder.Path("config.ini");
    // Both writers start together, released by the end of the pipe they wait on.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> writers;
    for (const char* prefix : {"a", "b"}) {
        writers.push_back(Fork([&, prefix] {
            ::close(gate[1]);
            char start;
            if (platform::RetryOnInterrupt([&] { return ::read(gate[0], &start, 1); }) != 0) {
                return 2;
            }
            int failed = 0;
            for (int i = 0; i < kKeysEach; ++i) {
                failed += !WriteSetting(file, prefix + std::to_string(i), std::to_string(i));
            }
            return failed == 0 ? 0 : 1;
        }));
        ASSERT_GT(writers.back(), 0);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t writer : writers) {
        EXPECT_EQ(WaitForExit(writer, std::chrono::minutes(2)), 0) << "every write succeeds";
    }

    std::vector<std::string> lines;
    ASSERT_TRUE(platform::ReadProfileSection(file, "Setting", lines));
    std::set<std::string> kept(lines.begin(), lines.end());
    int lost = 0;
    for (const char* prefix : {"a", "b"}) {
        for (int i = 0; i < kKeysEach; ++i) {
            lost += kept.count(prefix + std::to_string(i) + "=" + std::to_string(i)) == 0;
        }
    }
    EXPECT_EQ(lost, 0) << "of " << 2 * kKeysEach << " keys";
    EXPECT_EQ(lines.size(), static_cast<size_t>(2 * kKeysEach));
}

// Another program that holds the lock by its name (as `flock config.ini.lock ...` would) keeps a
// write waiting until it lets go; the write then goes on and keeps that program's change.
TEST_F(ProfileWriters, AWriteWaitsWhileAnotherProgramHoldsTheLock) {
    const std::string file = File();
    WriteBytes(file, "[Setting]\nhost=old\n");
    platform::UniqueFd held(::open(LockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.Get(), LOCK_EX), 0);

    const pid_t writer = Fork([&] {
        held.Reset();  // the child's copy of the lock goes; the test's own stays held
        return WriteSettingOrError(file, "timeout", "30");
    });
    ASSERT_GT(writer, 0);
    // The writer cannot finish while the lock is held: give it ample time to show that it waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    EXPECT_EQ(::waitpid(writer, &status, WNOHANG), 0) << "the write did not wait for the lock";
    // The holder's own change, made under the lock, survives the waiting write.
    WriteBytes(file, "[Setting]\nhost=new\n");
    held.Reset();

    EXPECT_EQ(WaitForExit(writer, std::chrono::seconds(30)), 0);
    EXPECT_EQ(ReadBytes(file), "[Setting]\nhost=new\ntimeout=30\n");
}

// Writers that reach one file through a link and through its own path share one lock: the
// one beside the file that the rename replaces.
TEST_F(ProfileWriters, TheLockLiesBesideTheFileALinkNames) {
    const std::string real = folder_.Path("real");
    fs::create_directory(real);
    WriteBytes(real + "/config.ini", "[Setting]\n");
    ASSERT_EQ(::symlink((real + "/config.ini").c_str(), File().c_str()), 0);
    ASSERT_TRUE(WriteSetting(File(), "k", "v"));
    EXPECT_TRUE(fs::is_regular_file(real + "/config.ini.lock"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(LockFile())));
    EXPECT_TRUE(fs::is_symlink(File()));
    EXPECT_EQ(ReadBytes(real + "/config.ini"), "[Setting]\nk=v\n");
}

struct LockModeCase {
    const char* name;
    fs::perms file;
    fs::perms lock;
};

// The lock file can be opened by everyone who may write the file, and by no one else.
TEST_F(ProfileWriters, TheLockFileIsSharedWithTheFilesWriters) {
    using P = fs::perms;
    const LockModeCase cases[] = {
        {"a private file", P::owner_read | P::owner_write, P::owner_read | P::owner_write},
        {"a file its group writes",
         P::owner_read | P::owner_write | P::group_read | P::group_write,
         P::owner_read | P::owner_write | P::group_read | P::group_write},
        {"a file others only read", P::owner_read | P::owner_write | P::group_read | P::others_read,
         P::owner_read | P::owner_write},
        {"a file everyone writes", P::owner_write | P::group_write | P::others_write,
         P::owner_read | P::owner_write | P::group_read | P::group_write | P::others_read |
             P::others_write},
    };
    for (const LockModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(LockFile());
        WriteBytes(File(), "[Setting]\n");
        fs::permissions(File(), c.file);
        // A writer as root gives the lock file to the file's owner and group.
        if (shelftest::RunningAsRoot()) {
            ASSERT_TRUE(shelftest::GiveToOtherUser(File()));
        }
        // The umask of the writer does not narrow the lock file below the file's writers.
        const mode_t previous = ::umask(077);
        const bool written = WriteSetting(File(), "k", "v");
        ::umask(previous);
        ASSERT_TRUE(written);

        struct stat file {}, lock {};
        ASSERT_EQ(::lstat(File().c_str(), &file), 0);
        ASSERT_EQ(::lstat(LockFile().c_str(), &lock), 0);
        EXPECT_TRUE(S_ISREG(lock.st_mode));
        EXPECT_EQ(static_cast<fs::perms>(lock.st_mode & 07777), c.lock);
        EXPECT_EQ(lock.st_uid, file.st_uid);
        EXPECT_EQ(lock.st_gid, file.st_gid);
    }
}

// A new file is private, and so is the lock file made with it.
TEST_F(ProfileWriters, ANewFileGetsAPrivateLockFile) {
    const mode_t previous = ::umask(0);
    const bool written = WriteSetting(File(), "k", "v");
    ::umask(previous);
    ASSERT_TRUE(written);
    EXPECT_EQ(fs::status(LockFile()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadBytes(File()), "[Setting]\nk=v\n");
}

struct PlantedLockCase {
    const char* name;
    std::function<void(const std::string& lockFile, const std::string& elsewhere)> plant;
    int error;
};

// What someone else put where the lock file belongs is not followed, opened to block or written;
// the write fails with the reason and leaves the file as it was.
TEST_F(ProfileWriters, APlantedLockFileIsRefused) {
    const PlantedLockCase cases[] = {
        {"a link to another file",
         [](const std::string& lockFile, const std::string& elsewhere) {
             WriteBytes(elsewhere, "not a lock\n");
             ASSERT_EQ(::symlink(elsewhere.c_str(), lockFile.c_str()), 0);
         },
         ELOOP},
        {"a link to nothing",
         [](const std::string& lockFile, const std::string& elsewhere) {
             ASSERT_EQ(::symlink(elsewhere.c_str(), lockFile.c_str()), 0);
         },
         ELOOP},
        {"a FIFO that nobody reads",
         [](const std::string& lockFile, const std::string&) {
             ASSERT_EQ(::mkfifo(lockFile.c_str(), 0600), 0);
         },
         EINVAL},
        {"a folder",
         [](const std::string& lockFile, const std::string&) { fs::create_directory(lockFile); },
         EISDIR},
    };
    const std::string elsewhere = folder_.Path("elsewhere");
    for (const PlantedLockCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(LockFile());
        fs::remove(elsewhere);
        WriteBytes(File(), "[Setting]\nhost=old\n");
        c.plant(LockFile(), elsewhere);

        // In a child, so that a write that waits on a FIFO cannot hold up the test.
        const pid_t writer = Fork([&] { return WriteSettingOrError(File(), "host", "new"); });
        ASSERT_GT(writer, 0);
        EXPECT_EQ(WaitForExit(writer, std::chrono::seconds(30)), c.error);
        EXPECT_EQ(ReadBytes(File()), "[Setting]\nhost=old\n");
        EXPECT_FALSE(fs::exists(elsewhere) && ReadBytes(elsewhere) != "not a lock\n");
    }
}

// A lock file that the writer may not open (another user's, private to them) fails the write
// with EACCES instead of letting it go on unprotected.
TEST_F(ProfileWriters, ALockFileTheWriterMayNotOpenFailsTheWrite) {
    ASSERT_TRUE(shelftest::RunningAsRoot()) << "the tests run as root, to act as another user";
    // The other user's folder and file: only the lock file, root's and private, is not theirs.
    ASSERT_TRUE(shelftest::LetOthersPass(folder_.Path()));
    const std::string shared = folder_.Path("shared");
    fs::create_directory(shared);
    ASSERT_TRUE(shelftest::GiveToOtherUser(shared));
    const std::string file = shared + "/config.ini";
    WriteBytes(file, "[Setting]\nhost=old\n");
    ASSERT_TRUE(shelftest::GiveToOtherUser(file));
    WriteBytes(file + ".lock", "");
    fs::permissions(file + ".lock", fs::perms::owner_read | fs::perms::owner_write);

    shelftest::ChildEnd end = shelftest::RunAsOtherUser(
        [&] { return WriteSettingOrError(file, "host", "new") == EACCES; });
    EXPECT_TRUE(end.exited && end.exitCode == 0) << end.Describe();
    EXPECT_EQ(ReadBytes(file), "[Setting]\nhost=old\n");

    // Once the lock file is shared with the file's writers, the same write goes through.
    ASSERT_TRUE(shelftest::GiveToOtherUser(file + ".lock"));
    end = shelftest::RunAsOtherUser([&] { return WriteSettingOrError(file, "host", "new") == 0; });
    EXPECT_TRUE(end.exited && end.exitCode == 0) << end.Describe();
    EXPECT_EQ(ReadBytes(file), "[Setting]\nhost=new\n");
}

}  // namespace
