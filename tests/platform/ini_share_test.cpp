// Profile files that several users write and read, and files that someone made beforehand beside
// them: writers that rename a new copy over the file and writers that rewrite it in place exclude
// each other and every reader, whatever lies beside the file; no file there, whoever made it and
// with whatever modes, refuses a writer who may write the file; a file handed to another user, or
// shared in a sticky folder, stays writable by whoever may write it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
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
using namespace std::chrono_literals;

namespace {

using shelftest::ReadBytes;
using shelftest::TempFolder;
using shelftest::WaitForExit;
using shelftest::WriteBytes;
using shelftest::WriteSetting;
using shelftest::WriteSettingOrError;

// Long enough for any child of these tests to end on a crowded machine.
constexpr std::chrono::milliseconds kChildDeadline = 120s;

using shelftest::ForkAs;
using shelftest::User;
constexpr User kRoot{0, 0};
constexpr User kOtherUser = shelftest::OtherUser;
constexpr User kThirdUser = shelftest::ThirdUser;

int RunAs(const User& user, const std::function<int()>& work) {
    return shelftest::RunAs(user, work, kChildDeadline);
}

std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A folder inside `base` that others reach, with the owner and mode given.
std::string SharedFolder(const TempFolder& base, const std::string& name, const User& owner,
                         mode_t mode) {
    EXPECT_TRUE(shelftest::LetOthersPass(base.Path()));
    const std::string folder = base.Path(name);
    fs::create_directory(folder);
    EXPECT_EQ(::chown(folder.c_str(), owner.uid, owner.gid), 0);
    EXPECT_EQ(::chmod(folder.c_str(), mode), 0);
    return folder;
}

// ---------------------------------------------------------------------------------------------
// Writers of both kinds, and readers, at once

// The second section's lines, which every insertion into the first one moves: a read that mixes
// two states of the file shows there.
std::vector<std::string> TailLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < 20; ++i)
        lines.push_back("t" + std::to_string(i) + "=" + std::string(40, 't'));
    return lines;
}

std::string KeyOf(int writer, int index) {
    return "w" + std::to_string(writer) + "k" + std::to_string(index);
}

// A read of the file's first section is whole when each of its lines is a key that a writer
// wrote with the value it wrote, and of the second when it is the lines the file began with.
bool WholeSetting(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        const size_t k = line.find('k');
        const size_t equals = line.find('=');
        if (line.empty() || line[0] != 'w' || k == std::string::npos ||
            equals == std::string::npos || equals < k ||
            line.substr(k + 1, equals - k - 1) != line.substr(equals + 1)) {
            return false;
        }
    }
    return true;
}

// Readers in one process, `threads` of them, reading until `stop` ends; exit code 0 when every
// read was whole and none failed.
int ReadUntilStopped(const std::string& file, int threads, int stop) {
    std::atomic<bool> reading{true};
    std::atomic<long> whole{0}, torn{0}, failed{0};
    std::vector<std::thread> readers;
    const std::vector<std::string> tail = TailLines();
    for (int t = 0; t < threads; ++t) {
        readers.emplace_back([&] {
            std::vector<std::string> lines;
            while (reading.load()) {
                const bool setting = platform::ReadProfileSection(file, "Setting", lines);
                const bool settingWhole = setting && WholeSetting(lines);
                const bool rest = platform::ReadProfileSection(file, "Tail", lines);
                const bool restWhole = rest && lines == tail;
                if (!setting || !rest) {
                    ++failed;
                } else if (settingWhole && restWhole) {
                    ++whole;
                } else {
                    ++torn;
                }
            }
        });
    }
    pollfd stopped{stop, POLLIN, 0};
    while (platform::RetryOnInterrupt([&] { return ::poll(&stopped, 1, -1); }) != 1) {
    }
    reading.store(false);
    for (std::thread& reader : readers) reader.join();
    std::fprintf(stderr, "reads: %ld whole, %ld of a file half rewritten, %ld failed\n",
                 whole.load(), torn.load(), failed.load());
    return torn.load() == 0 && failed.load() == 0 && whole.load() > 0 ? 0 : 1;
}

struct WriterMix {
    const char* name;
    int byRename;               // writers as root, who may add a file to the folder
    int inPlace;                // writers as the other user, who may not
    bool earlierWriteByRename;  // root wrote the file once before the others start
};

void PrintTo(const WriterMix& mix, std::ostream* out) {
    *out << mix.name;
}

class ProfileWriterMix : public ::testing::TestWithParam<WriterMix> {};

// The folder is root's and takes no new file from the other user, who may write the file
// itself: root's writes rename a new copy over the file, the other user's rewrite it in place.
// A reader with four threads reads all along. No read sees half a file, no write fails, no key
// is lost.
TEST_P(ProfileWriterMix, NoReadSeesHalfAFileAndNoKeyIsLost) {
    SHELF_REQUIRE_ROOT("to act as another user");
    const WriterMix& mix = GetParam();
    constexpr int kKeysEach = shelftest::UnderSanitizer ? 100 : 300;
    const TempFolder base(shelftest::MemoryFolderOrTemp());
    const std::string folder = SharedFolder(base, "fixed", kRoot, 0555);
    const std::string file = folder + "/f.ini";
    std::string content = "[Setting]\n[Tail]\n";
    for (const std::string& line : TailLines()) content += line + "\n";
    WriteBytes(file, content);
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    if (mix.earlierWriteByRename) {
        ASSERT_TRUE(WriteSetting(file, KeyOf(0, 0), "0"));
    }

    int stop[2];
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    const pid_t reader = ForkAs(kOtherUser, [&] {
        ::close(stop[1]);
        return ReadUntilStopped(file, 4, stop[0]);
    });
    ASSERT_GT(reader, 0);
    ::close(stop[0]);
    shelftest::StartingGate gate;
    ASSERT_TRUE(gate.Valid());
    std::vector<pid_t> writers;
    for (int w = 1; w <= mix.byRename + mix.inPlace; ++w) {
        writers.push_back(ForkAs(w <= mix.byRename ? kRoot : kOtherUser, [&, w] {
            ::close(stop[1]);
            if (!gate.Wait()) return 2;
            int failed = 0;
            for (int i = 0; i < kKeysEach; ++i) {
                failed += !WriteSetting(file, KeyOf(w, i), std::to_string(i));
            }
            if (failed != 0) std::fprintf(stderr, "writer %d: %d writes failed\n", w, failed);
            return failed == 0 ? 0 : 1;
        }));
        ASSERT_GT(writers.back(), 0);
    }
    gate.Open();
    for (pid_t writer : writers) {
        EXPECT_EQ(WaitForExit(writer, kChildDeadline), 0) << "every write succeeds";
    }
    ::close(stop[1]);
    EXPECT_EQ(WaitForExit(reader, kChildDeadline), 0) << "every read whole";

    std::vector<std::string> lines;
    ASSERT_TRUE(platform::ReadProfileSection(file, "Setting", lines));
    const std::set<std::string> kept(lines.begin(), lines.end());
    int lost = 0;
    for (int w = 1; w <= mix.byRename + mix.inPlace; ++w) {
        for (int i = 0; i < kKeysEach; ++i) {
            lost += kept.count(KeyOf(w, i) + "=" + std::to_string(i)) == 0;
        }
    }
    EXPECT_EQ(lost, 0) << "of " << (mix.byRename + mix.inPlace) * kKeysEach << " keys";
    ASSERT_TRUE(platform::ReadProfileSection(file, "Tail", lines));
    EXPECT_EQ(lines, TailLines());
    EXPECT_EQ(Entries(folder), std::set<std::string>{"f.ini"}) << "nothing beside the file";
}

INSTANTIATE_TEST_SUITE_P(
    Writers, ProfileWriterMix,
    ::testing::Values(WriterMix{"InPlaceWritersAfterAnEarlierWriteByRename", 0, 4, true},
                      WriterMix{"WritersByRenameAndInPlaceTogether", 2, 2, false}),
    [](const ::testing::TestParamInfo<WriterMix>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Files that changed hands, and files beside them made by someone else

// Root makes a new file in a user's folder, then hands it to that user: from then on the user's
// writes go through, as the file's owner's should.
TEST(ProfileFilesHandedOver, AFileRootMadeAndHandedToAUserIsTheUsersToWrite) {
    SHELF_REQUIRE_ROOT("to act as another user");
    const TempFolder base;
    const std::string folder = SharedFolder(base, "home", kOtherUser, 0755);
    const std::string file = folder + "/f.ini";
    ASSERT_TRUE(WriteSetting(file, "made", "by root"));
    const std::set<std::string> before = Entries(folder);
    ASSERT_EQ(::chown(file.c_str(), kOtherUser.uid, kOtherUser.gid), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);

    for (const char* value : {"one", "two"}) {
        EXPECT_EQ(RunAs(kOtherUser, [&] { return WriteSettingOrError(file, "host", value); }), 0);
    }
    EXPECT_EQ(ReadBytes(file), "[Setting]\nmade=by root\nhost=two\n");
    EXPECT_EQ(Entries(folder), before);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kOtherUser.uid);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

struct StickyShareCase {
    const char* name;
    bool ownersLockFileBeside;  // the owner left a private f.ini.lock, as earlier writes did
};

// A user makes a file in a shared sticky folder and later lets everyone write it. The kernel
// refuses the others a rename over that user's file there; their writes go in place instead,
// and the file stays its owner's, with its mode.
TEST(ProfileFilesHandedOver, AFileEveryoneMayWriteInAStickyFolderTakesEveryonesWrites) {
    SHELF_REQUIRE_ROOT("to act as other users");
    const StickyShareCase cases[] = {
        {"nothing lies beside the file", false},
        {"the owner's private lock file from earlier writes lies beside it", true},
    };
    for (const StickyShareCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder base;
        const std::string folder = SharedFolder(base, "shared", kRoot, 01777);
        const std::string file = folder + "/f.ini";
        ASSERT_EQ(RunAs(kOtherUser,
                        [&] {
                            if (c.ownersLockFileBeside) {
                                const platform::UniqueFd lock(::open(
                                    (file + ".lock").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
                                if (!lock) return 3;
                            }
                            if (!WriteSetting(file, "owner", "kept")) return 4;
                            return ::chmod(file.c_str(), 0666) == 0 ? 0 : 5;
                        }),
                  0);

        EXPECT_EQ(RunAs(kThirdUser, [&] { return WriteSettingOrError(file, "third", "1"); }), 0);
        EXPECT_EQ(RunAs(kRoot, [&] { return WriteSettingOrError(file, "root", "2"); }), 0);
        EXPECT_EQ(ReadBytes(file), "[Setting]\nowner=kept\nthird=1\nroot=2\n");
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, kOtherUser.uid);
        EXPECT_EQ(info.st_mode & 07777, 0666u);
        const std::set<std::string> expected = c.ownersLockFileBeside
                                                   ? std::set<std::string>{"f.ini", "f.ini.lock"}
                                                   : std::set<std::string>{"f.ini"};
        EXPECT_EQ(Entries(folder), expected) << "no copy left behind";
    }
}

struct PlantedCase {
    const char* name;
    // Run as the other user in the shared folder before the owner writes: puts something at
    // `planted` (f.ini.lock), maybe using `elsewhere`.
    std::function<bool(const std::string& planted, const std::string& elsewhere)> plant;
};

// In a sticky folder open to all, another user puts something where a lock file of the owner's
// file could be looked for, before the owner ever writes. None of it holds up or refuses the
// owner's writes, and none of it is followed, opened or changed.
TEST(ProfileFilesHandedOver, WhatAnotherUserPutsBesideTheFileNeitherRefusesNorDelaysAWrite) {
    SHELF_REQUIRE_ROOT("to act as other users");
    const PlantedCase cases[] = {
        {"a private file of theirs",
         [](const std::string& planted, const std::string&) {
             return platform::UniqueFd(::open(planted.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600))
                 .Valid();
         }},
        {"a link to a file of theirs",
         [](const std::string& planted, const std::string& elsewhere) {
             WriteBytes(elsewhere, "theirs\n");
             return ::symlink(elsewhere.c_str(), planted.c_str()) == 0;
         }},
        {"a link to nothing",
         [](const std::string& planted, const std::string& elsewhere) {
             return ::symlink(elsewhere.c_str(), planted.c_str()) == 0;
         }},
        {"a FIFO that nobody reads",
         [](const std::string& planted, const std::string&) {
             return ::mkfifo(planted.c_str(), 0600) == 0;
         }},
        {"a folder", [](const std::string& planted,
                        const std::string&) { return ::mkdir(planted.c_str(), 0700) == 0; }},
    };
    const shelftest::ShortProfileWaits shortWaits(2s);
    for (const PlantedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder base;
        const std::string folder = SharedFolder(base, "shared", kRoot, 01777);
        const std::string file = folder + "/f.ini";
        const std::string planted = file + ".lock";
        const std::string elsewhere = folder + "/theirs";
        ASSERT_EQ(RunAs(kOtherUser, [&] { return c.plant(planted, elsewhere) ? 0 : 1; }), 0);
        struct stat before {};
        ASSERT_EQ(::lstat(planted.c_str(), &before), 0);
        const bool elsewhereThere = fs::exists(elsewhere);

        // A new file by its owner, then a change of it.
        for (const char* value : {"new", "changed"}) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(RunAs(kThirdUser, [&] { return WriteSettingOrError(file, "host", value); }),
                      0);
            EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "the write waited";
        }
        EXPECT_EQ(ReadBytes(file), "[Setting]\nhost=changed\n");
        struct stat after {};
        ASSERT_EQ(::lstat(planted.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_uid, kOtherUser.uid);
        EXPECT_EQ(fs::exists(elsewhere), elsewhereThere);
        if (elsewhereThere) {
            EXPECT_EQ(ReadBytes(elsewhere), "theirs\n");
        }
    }
}

}  // namespace
