// Writers of one profile file in several processes: each write holds the writers' lock, an
// exclusive flock on the file itself, from its read to its rename, and locks again when a rename
// put another file at the name meanwhile, so no write loses another's change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ini.h"
#include "platform/unique_fd.h"
#include "tests/support/bounded_child.h"
#include "tests/support/forked.h"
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

    TempFolder folder_;
};

TEST_F(ProfileWriters, TwoProcessesWritingDistinctKeysLoseNone) {
    // Under a sanitizer each write of a file of thousands of lines costs some twenty times as
    // much; a quarter of the keys still loses hundreds of them to writers without the lock.
    constexpr int kKeysEach = shelftest::UnderSanitizer ? 500 : 2000;
    const TempFolder folder(MemoryFolderOrTemp());
    const std::string file = folder.Path("config.ini");
    // Both writers start together.
    shelftest::StartingGate gate;
    ASSERT_TRUE(gate.Valid());
    std::vector<pid_t> writers;
    for (const char* prefix : {"a", "b"}) {
        writers.push_back(Fork([&, prefix] {
            if (!gate.Wait()) return 2;
            int failed = 0;
            for (int i = 0; i < kKeysEach; ++i) {
                failed += !WriteSetting(file, prefix + std::to_string(i), std::to_string(i));
            }
            return failed == 0 ? 0 : 1;
        }));
        ASSERT_GT(writers.back(), 0);
    }
    gate.Open();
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

// Threads of one process that write one file wait for each other at the file's gate: no key is
// lost, and no write fails.
TEST_F(ProfileWriters, ThreadsOfOneProcessWritingOneFileLoseNoKey) {
    constexpr int kThreads = 8;
    constexpr int kKeysEach = shelftest::UnderSanitizer ? 50 : 200;
    const TempFolder folder(MemoryFolderOrTemp());
    const std::string file = folder.Path("config.ini");
    std::atomic<int> failed{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kKeysEach; ++i) {
                failed += !WriteSetting(file, "t" + std::to_string(t) + "k" + std::to_string(i),
                                        std::to_string(i));
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    EXPECT_EQ(failed.load(), 0);
    std::vector<std::string> lines;
    ASSERT_TRUE(platform::ReadProfileSection(file, "Setting", lines));
    EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kKeysEach));
}

// Writers that all find the file missing make it at once: one of them makes it, and each of
// the others writes its key into that file. Round after round, no key is lost.
TEST_F(ProfileWriters, WritersThatAllMakeTheSameNewFileLoseNoKey) {
    constexpr int kWriters = 8;
    constexpr int kRounds = shelftest::UnderSanitizer ? 10 : 40;
    const TempFolder folder(MemoryFolderOrTemp());
    int lost = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::string file = folder.Path("round" + std::to_string(round) + ".ini");
        shelftest::StartingGate gate;
        ASSERT_TRUE(gate.Valid());
        std::vector<pid_t> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.push_back(Fork([&, w] {
                return gate.Wait() ? WriteSettingOrError(file, "w" + std::to_string(w), "1") : 2;
            }));
            ASSERT_GT(writers.back(), 0);
        }
        gate.Open();
        for (pid_t writer : writers) {
            EXPECT_EQ(WaitForExit(writer, std::chrono::minutes(1)), 0) << "every write succeeds";
        }
        std::vector<std::string> lines;
        ASSERT_TRUE(platform::ReadProfileSection(file, "Setting", lines));
        lost += kWriters - static_cast<int>(lines.size());
    }
    EXPECT_EQ(lost, 0) << "of " << kRounds * kWriters << " keys";
    // Each round left its file and nothing else: no copy of a writer that came second.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()),
              kRounds);
}

// Someone who takes no lock removes the file again and again (`rm -f config.ini` every 30 ms)
// while writers in six processes add their keys: a file that is gone when a writer comes to
// it counts as missing, and the write makes it. No write fails.
TEST_F(ProfileWriters, AFileRemovedWithoutTheLockFailsNoWrite) {
    constexpr int kWriters = 6;
    constexpr int kKeysEach = shelftest::UnderSanitizer ? 150 : 500;
    const TempFolder folder(MemoryFolderOrTemp());
    const std::string file = folder.Path("config.ini");
    shelftest::StartingGate gate;
    ASSERT_TRUE(gate.Valid());
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.push_back(Fork([&, w] {
            if (!gate.Wait()) return 2;
            int failed = 0;
            for (int i = 0; i < kKeysEach; ++i) {
                const int error = WriteSettingOrError(
                    file, "w" + std::to_string(w) + "k" + std::to_string(i), "1");
                if (error != 0) {
                    std::fprintf(stderr, "writer %d: write %d failed: %s\n", w, i,
                                 std::strerror(error));
                    ++failed;
                }
            }
            return failed == 0 ? 0 : 1;
        }));
        ASSERT_GT(writers.back(), 0);
    }
    std::atomic<bool> writing{true};
    std::atomic<int> removals{0};
    std::thread remover([&] {
        while (writing.load()) {
            removals += ::unlink(file.c_str()) == 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    });
    gate.Open();
    for (pid_t writer : writers) {
        EXPECT_EQ(WaitForExit(writer, std::chrono::minutes(2)), 0) << "every write succeeds";
    }
    writing.store(false);
    remover.join();
    EXPECT_GT(removals.load(), 0) << "the file was never removed while the writers wrote";
    // Nothing but the file, if the last removal did not take it.
    EXPECT_LE(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1);
}

// Another program that holds the lock on the file (as `flock config.ini ...` would) keeps a
// write waiting until it lets go, though it renames a new copy over the file meanwhile: the
// write then locks the new file and keeps that program's change.
TEST_F(ProfileWriters, AWriteWaitsWhileAnotherProgramHoldsTheLock) {
    const std::string file = File();
    WriteBytes(file, "[Setting]\nhost=old\n");
    platform::UniqueFd held(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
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
    // The holder's own change, made under the lock as a new copy renamed over the file,
    // survives the waiting write.
    WriteBytes(file + ".new", "[Setting]\nhost=new\n");
    ASSERT_EQ(::rename((file + ".new").c_str(), file.c_str()), 0);
    held.Reset();

    EXPECT_EQ(WaitForExit(writer, std::chrono::seconds(30)), 0);
    EXPECT_EQ(ReadBytes(file), "[Setting]\nhost=new\ntimeout=30\n");
}

// Writers that reach one file through a link and through its own path share one lock: the
// file's own, which the link names. Nothing is made beside either.
TEST_F(ProfileWriters, WritersThroughALinkAndThroughTheFilesPathShareOneLock) {
    const std::string real = folder_.Path("real");
    fs::create_directory(real);
    const std::string realFile = real + "/config.ini";
    WriteBytes(realFile, "[Setting]\n");
    ASSERT_EQ(::symlink(realFile.c_str(), File().c_str()), 0);
    platform::UniqueFd held(::open(realFile.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.Get(), LOCK_EX), 0);

    const pid_t writer = Fork([&] {
        held.Reset();
        return WriteSettingOrError(File(), "k", "v");
    });
    ASSERT_GT(writer, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    EXPECT_EQ(::waitpid(writer, &status, WNOHANG), 0) << "the write through the link did not wait";
    held.Reset();
    EXPECT_EQ(WaitForExit(writer, std::chrono::seconds(30)), 0);

    EXPECT_TRUE(fs::is_symlink(File()));
    EXPECT_EQ(ReadBytes(realFile), "[Setting]\nk=v\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(real), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_.Path()), fs::directory_iterator()), 2);
}

}  // namespace
