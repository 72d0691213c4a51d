// Every wait of a profile write or read for a lock ends: another process, another user or a
// reader who holds a lock delays a write only up to the bound and then fails it, a wait for one
// file holds up no write of another, readers of a file rewritten in place never see a mix, and
// children forked during a write keep no lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/ini.h"
#include "platform/unique_fd.h"
#include "tests/support/forked.h"
#include "tests/support/other_user.h"
#include "tests/support/profile_write.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using shelftest::Fork;
using shelftest::ReadBytes;
using shelftest::TempFolder;
using shelftest::WaitForExit;
using shelftest::WriteBytes;
using shelftest::WriteSetting;
using shelftest::WriteSettingOrError;
using Clock = std::chrono::steady_clock;

// The bound the tests of a held lock give the writes and reads of their process, so that each
// need not wait the ten seconds of production; one test waits those.
constexpr std::chrono::milliseconds kTestBound = 400ms;

// Long enough for any write or read of these tests to end, bound or not, on a crowded machine.
constexpr std::chrono::milliseconds kChildDeadline = 60s;

const char kOldIni[] = "[Setting]\nhost=old\n";

// Which user a child runs as: the test's own (root), or another one.
using shelftest::User;
const User kTestUser = shelftest::TheTestsOwnUser();
constexpr User kOtherUser = shelftest::OtherUser;
constexpr User kThirdUser = shelftest::ThirdUser;

// Runs `work` in a child as `user`; its exit code (`work`'s result), or -1 when it did not end
// by the deadline, 250 when it could not become that user.
int RunAs(const User& user, const std::function<int()>& work) {
    return shelftest::RunAs(user, work, kChildDeadline);
}

// Whether this process has `path` open (a thread of it that waits for the lock there has).
bool ProcessHasOpen(const std::string& path) {
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == path) return true;
    }
    return false;
}

// A flock held on a file by another process, as another user where asked, until LetGo.
class HeldElsewhere {
public:
    struct Options {
        int operation = LOCK_EX;
        bool create = false;  // the holder makes the file first (private to it)
        User user = kTestUser;
        // A record lock over the whole file (the readers' lock) instead of a flock: shared for
        // LOCK_SH, exclusive (on a descriptor open for writing) for LOCK_EX.
        bool record = false;
    };

    HeldElsewhere() = default;
    HeldElsewhere(const HeldElsewhere&) = delete;
    HeldElsewhere& operator=(const HeldElsewhere&) = delete;
    ~HeldElsewhere() { LetGo(); }

    // False when the holder could not take the lock.
    bool Hold(const std::string& path, const Options& options) {
        int ready[2];
        int release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return false;
        if (::pipe2(release, O_CLOEXEC) != 0) return false;
        pid_ = Fork([&] {
            ::close(ready[0]);
            ::close(release[1]);
            if (options.user.uid != ::geteuid() &&
                !shelftest::BecomeUser(options.user.uid, options.user.gid)) {
                return 10;
            }
            const bool writing = options.record && options.operation == LOCK_EX;
            const int flags = (writing ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC |
                              (options.create ? O_CREAT | O_EXCL : 0);
            const int fd = ::open(path.c_str(), flags, 0600);
            if (fd < 0) return 11;
            struct flock range {};
            range.l_type = writing ? F_WRLCK : F_RDLCK;
            range.l_whence = SEEK_SET;
            const bool locked = options.record ? ::fcntl(fd, F_OFD_SETLK, &range) == 0
                                               : ::flock(fd, options.operation | LOCK_NB) == 0;
            if (!locked) return 11;
            const char held = 1;
            if (::write(ready[1], &held, 1) != 1) return 12;
            // Held until the test closes its end of the pipe (or ends).
            char byte;
            while (platform::RetryOnInterrupt([&] { return ::read(release[0], &byte, 1); }) > 0) {
            }
            return 0;
        });
        ::close(ready[1]);
        ::close(release[0]);
        release_ = platform::UniqueFd(release[1]);
        const platform::UniqueFd readyEnd(ready[0]);
        pollfd waiting{readyEnd.Get(), POLLIN, 0};
        char held = 0;
        return pid_ > 0 &&
               platform::RetryOnInterrupt([&] { return ::poll(&waiting, 1, 30000); }) == 1 &&
               ::read(readyEnd.Get(), &held, 1) == 1;
    }

    // Lets the lock go; the holder's exit code (0 when it held the lock to the end).
    int LetGo() {
        if (pid_ <= 0) return -1;
        release_.Reset();
        const int code = WaitForExit(pid_, 30s);
        pid_ = -1;
        return code;
    }

private:
    pid_t pid_ = -1;
    platform::UniqueFd release_;
};

class ProfileWaits : public ::testing::Test {
protected:
    // A folder inside the test's own that the other users reach, owned by root with mode 0755:
    // it takes no new file from them.
    static std::string FolderOthersMayOnlyRead(const TempFolder& base) {
        EXPECT_TRUE(shelftest::LetOthersPass(base.Path()));
        const std::string folder = base.Path("fixed");
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        return folder;
    }

    const shelftest::ShortProfileWaits shortWaits_{kTestBound};
    TempFolder folder_;
};

// The production bound, measured once: a write of a.ini whose lock another process holds gives
// up after ten seconds with ETIMEDOUT and leaves a.ini as it was, and while it waits a write of
// b.ini by another thread goes through.
TEST_F(ProfileWaits, AWriteGivesUpAfterTenSecondsAndHoldsUpNoWriteOfAnotherFile) {
    platform::SetProfileWaitBoundForTesting(platform::kProfileWaitBound);
    const std::string a = folder_.Path("a.ini");
    const std::string b = folder_.Path("b.ini");
    WriteBytes(a, kOldIni);
    WriteBytes(b, kOldIni);
    HeldElsewhere holder;
    ASSERT_TRUE(holder.Hold(a, {}));

    std::atomic<bool> aEnded{false};
    int aError = -1;
    Clock::duration aWaited{};
    std::thread writerOfA([&] {
        const auto start = Clock::now();
        aError = WriteSettingOrError(a, "host", "new");
        aWaited = Clock::now() - start;
        aEnded.store(true);
    });
    // The write of a.ini opens the file just before it waits for its lock.
    for (const auto until = Clock::now() + 10s; !ProcessHasOpen(a) && !aEnded.load();) {
        ASSERT_LT(Clock::now(), until) << "the write of a.ini never opened the file";
        std::this_thread::sleep_for(1ms);
    }
    bool aEndedBeforeB = true;
    int bError = -1;
    std::thread writerOfB([&] {
        bError = WriteSettingOrError(b, "host", "new");
        aEndedBeforeB = aEnded.load();
    });
    // The write of a.ini ends by itself; the holder lets go only after that (or after the
    // deadline, so that a write that would wait for ever does not hold up the suite).
    for (const auto until = Clock::now() + 30s; !aEnded.load() && Clock::now() < until;) {
        std::this_thread::sleep_for(10ms);
    }
    const bool aEndedByItself = aEnded.load();
    EXPECT_EQ(holder.LetGo(), 0);
    writerOfA.join();
    writerOfB.join();

    EXPECT_EQ(bError, 0);
    EXPECT_EQ(ReadBytes(b), "[Setting]\nhost=new\n");
    EXPECT_FALSE(aEndedBeforeB) << "the write of b.ini waited for the write of a.ini";
    EXPECT_TRUE(aEndedByItself);
    EXPECT_EQ(aError, ETIMEDOUT);
    EXPECT_GE(aWaited, platform::kProfileWaitBound);
    EXPECT_EQ(ReadBytes(a), kOldIni);
    // Once the lock is free, the same write goes through.
    EXPECT_EQ(WriteSettingOrError(a, "host", "new"), 0);
    EXPECT_EQ(ReadBytes(a), "[Setting]\nhost=new\n");
}

struct StickyHoldCase {
    const char* name;
    std::string held;  // the name the other user locks, beside root's s.ini or the file itself
    bool create;       // that user makes it first
    bool record;       // a shared record lock, else an exclusive flock
    int error;
};

// In a shared folder (mode 1777) another user who may read root's file holds a lock. A lock on
// a file of their own beside it, made before root ever wrote, holds up nothing, and neither does
// a reader's lock on the file, since root's write renames a new copy over it; the writers' lock
// on the file itself holds up root's write only up to the bound, which then fails and changes
// nothing; once the other user lets go, root writes.
TEST_F(ProfileWaits, AnotherUserInAStickyFolderHoldsUpRootsWriteOnlyUpToTheBound) {
    SHELF_REQUIRE_ROOT("to act as another user");
    ASSERT_TRUE(shelftest::LetOthersPass(folder_.Path()));
    const std::string shared = folder_.Path("shared");
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string file = shared + "/s.ini";
    const StickyHoldCase cases[] = {
        {"a lock file of their own beside it", file + ".lock", true, false, 0},
        {"the readers' lock on the file, which no write by rename waits for", file, false, true, 0},
        {"the writers' lock on the file itself", file, false, false, ETIMEDOUT},
    };
    for (const StickyHoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        fs::remove(file + ".lock");
        WriteBytes(file, kOldIni);
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        HeldElsewhere holder;
        ASSERT_TRUE(
            holder.Hold(c.held, {c.record ? LOCK_SH : LOCK_EX, c.create, kOtherUser, c.record}));

        const auto start = Clock::now();
        EXPECT_EQ(RunAs(kTestUser, [&] { return WriteSettingOrError(file, "host", "new"); }),
                  c.error);
        if (c.error != 0) {
            EXPECT_GE(Clock::now() - start, kTestBound);
            EXPECT_EQ(ReadBytes(file), kOldIni);
        }
        EXPECT_EQ(holder.LetGo(), 0);
        EXPECT_EQ(WriteSettingOrError(file, "host", "newer"), 0);
        EXPECT_EQ(ReadBytes(file), "[Setting]\nhost=newer\n");
    }
}

struct ReaderHoldCase {
    const char* name;
    bool held;
    HeldElsewhere::Options hold;
    int writeError;
    int readError;
};

// A folder that takes no new file from the file's writer (a third user): the writer rewrites the
// file in place under the writers' lock and the readers' lock, both on the file itself. A user
// who may only read the file can take either, and so hold up the write, only up to the bound;
// such a user holds up no read. Only someone who may write the file can hold up reads, with the
// readers' lock held exclusively, again up to the bound. The file stays as it was.
TEST_F(ProfileWaits, WhoMayOpenTheFileHoldsUpAnInPlaceWriteOrAReadOnlyUpToTheBound) {
    SHELF_REQUIRE_ROOT("to act as other users");
    const ReaderHoldCase cases[] = {
        {"nobody holds the file", false, {}, 0, 0},
        {"a reader holds its flock exclusively",
         true,
         {LOCK_EX, false, kOtherUser, false},
         ETIMEDOUT,
         0},
        {"a reader holds its flock shared",
         true,
         {LOCK_SH, false, kOtherUser, false},
         ETIMEDOUT,
         0},
        {"a reader holds the readers' lock",
         true,
         {LOCK_SH, false, kOtherUser, true},
         ETIMEDOUT,
         0},
        {"another writer holds the readers' lock exclusively",
         true,
         {LOCK_EX, false, kThirdUser, true},
         ETIMEDOUT,
         ETIMEDOUT},
    };
    const std::string file = FolderOthersMayOnlyRead(folder_) + "/app.ini";
    for (const ReaderHoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(file, kOldIni);
        ASSERT_EQ(::chown(file.c_str(), kThirdUser.uid, kThirdUser.gid), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        HeldElsewhere reader;
        if (c.held) {
            ASSERT_TRUE(reader.Hold(file, c.hold));
        }

        EXPECT_EQ(RunAs(kThirdUser,
                        [&] {
                            std::string value;
                            return platform::ReadProfileString(file, "Setting", "host", value)
                                       ? 0
                                       : errno;
                        }),
                  c.readError);
        const auto start = Clock::now();
        EXPECT_EQ(RunAs(kThirdUser, [&] { return WriteSettingOrError(file, "host", "new"); }),
                  c.writeError);
        if (c.writeError != 0) {
            EXPECT_GE(Clock::now() - start, kTestBound);
            EXPECT_EQ(ReadBytes(file), kOldIni);
        } else {
            EXPECT_EQ(ReadBytes(file), "[Setting]\nhost=new\n");
        }
        // The write went in place: no copy and nothing else beside the file.
        EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(file).parent_path()),
                                fs::directory_iterator()),
                  1);
        reader.LetGo();
    }
}

void IgnoreSignal(int) {}

// Signals that keep coming while a write waits for a held lock neither end its wait early nor
// stretch it past its bound.
TEST_F(ProfileWaits, AWaitKeepsItsDeadlineThroughSignals) {
    const std::string file = folder_.Path("config.ini");
    WriteBytes(file, kOldIni);
    HeldElsewhere holder;
    ASSERT_TRUE(holder.Hold(file, {}));

    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const auto start = Clock::now();
    const pid_t writer = Fork([&] {
        ::close(ready[0]);
        // A handler without SA_RESTART: every signal interrupts whatever call waits.
        struct sigaction action {};
        action.sa_handler = IgnoreSignal;
        ::sigemptyset(&action.sa_mask);
        if (::sigaction(SIGUSR1, &action, nullptr) != 0) return 200;
        ::close(ready[1]);
        return WriteSettingOrError(file, "host", "new");
    });
    ASSERT_GT(writer, 0);
    ::close(ready[1]);
    char byte;
    // The pipe ends (read gives 0) once the child's handler stands.
    ASSERT_EQ(platform::RetryOnInterrupt([&] { return ::read(ready[0], &byte, 1); }), 0);
    ::close(ready[0]);
    std::atomic<bool> sending{true};
    long sent = 0;
    std::thread signals([&] {
        while (sending.load() && ::kill(writer, SIGUSR1) == 0) {
            ++sent;
            std::this_thread::sleep_for(200us);
        }
    });
    const int result = WaitForExit(writer, kChildDeadline);
    sending.store(false);
    signals.join();

    EXPECT_EQ(result, ETIMEDOUT);
    EXPECT_GE(Clock::now() - start, kTestBound);
    EXPECT_GT(sent, 10) << "signals sent while the write waited";
    EXPECT_EQ(ReadBytes(file), kOldIni);
}

// Threads of one process that write a file whose lock another process holds: one waits for the
// lock, the others at the file's gate behind it; each gives up at its own bound, and none waits
// on to the end of another's wait.
TEST_F(ProfileWaits, ThreadsWaitingBehindAHeldLockEachGiveUpAtTheBound) {
    constexpr int kThreads = 4;
    const std::string file = folder_.Path("config.ini");
    WriteBytes(file, kOldIni);
    HeldElsewhere holder;
    ASSERT_TRUE(holder.Hold(file, {}));
    std::vector<int> errors(kThreads, -1);
    std::vector<Clock::duration> waited(kThreads);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            const auto start = Clock::now();
            errors[t] = WriteSettingOrError(file, "host", "new" + std::to_string(t));
            waited[t] = Clock::now() - start;
        });
    }
    for (std::thread& writer : writers) writer.join();
    EXPECT_EQ(holder.LetGo(), 0);
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(errors[t], ETIMEDOUT);
        EXPECT_GE(waited[t], kTestBound);
        // Far below the bounds of all the threads one after another.
        EXPECT_LT(waited[t], kTestBound * kThreads);
    }
    EXPECT_EQ(ReadBytes(file), kOldIni);
}

// The same kind of folder: a file rewritten in place thousands of times, now longer, now
// shorter, while another thread reads it. Every read sees the file as one of the writes left it.
TEST_F(ProfileWaits, ReadersNeverSeeHalfOfAFileRewrittenInPlace) {
    SHELF_REQUIRE_ROOT("to act as another user");
    constexpr int kWrites = 3000;
    const TempFolder base(shelftest::MemoryFolderOrTemp());
    const std::string file = FolderOthersMayOnlyRead(base) + "/app.ini";
    const std::string shortValue = "s";
    const std::string longValue(300, 'l');
    const std::vector<std::string> shortLines{"value=" + shortValue, "tail=end"};
    const std::vector<std::string> longLines{"value=" + longValue, "tail=end"};
    WriteBytes(file, "[Setting]\nvalue=" + longValue + "\ntail=end\n");
    ASSERT_EQ(::chown(file.c_str(), kThirdUser.uid, kThirdUser.gid), 0);

    const int result = RunAs(kThirdUser, [&] {
        std::atomic<bool> writing{true};
        int failedWrites = 0;
        std::thread writer([&] {
            for (int i = 0; i < kWrites; ++i) {
                failedWrites += !WriteSetting(file, "value", i % 2 == 0 ? shortValue : longValue);
            }
            writing.store(false);
        });
        long shortReads = 0, longReads = 0, mixedReads = 0, failedReads = 0;
        std::vector<std::string> lines;
        while (writing.load()) {
            if (!platform::ReadProfileSection(file, "Setting", lines)) {
                ++failedReads;
            } else if (lines == shortLines) {
                ++shortReads;
            } else if (lines == longLines) {
                ++longReads;
            } else {
                ++mixedReads;
            }
        }
        writer.join();
        std::fprintf(stderr,
                     "%d writes in place, %d failed; reads: %ld short, %ld long, %ld of a value "
                     "never written, %ld failed\n",
                     kWrites, failedWrites, shortReads, longReads, mixedReads, failedReads);
        return failedWrites == 0 && failedReads == 0 && mixedReads == 0 && shortReads > 0 &&
                       longReads > 0
                   ? 0
                   : 1;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(file).parent_path()),
                            fs::directory_iterator()),
              1)
        << "the writes went in place";
}

// In a forked child: whether a descriptor that it inherited holds a flock or a record lock (the
// kernel lists the locks of an open file in its fdinfo). Only calls that a child of a threaded
// process may make.
bool InheritedAHeldFlock() {
    char path[48];
    char info[4096];
    for (int fd = 0; fd < 1024; ++fd) {
        // "/proc/self/fdinfo/" and the number, without the formatting functions.
        const char prefix[] = "/proc/self/fdinfo/";
        std::memcpy(path, prefix, sizeof prefix - 1);
        char digits[8];
        int count = 0;
        for (int rest = fd; count == 0 || rest > 0; rest /= 10) digits[count++] = '0' + rest % 10;
        size_t at = sizeof prefix - 1;
        while (count > 0) path[at++] = digits[--count];
        path[at] = '\0';
        const int in = ::open(path, O_RDONLY | O_CLOEXEC);
        if (in < 0) continue;
        const ssize_t got = ::read(in, info, sizeof info - 1);
        ::close(in);
        if (got <= 0) continue;
        info[got] = '\0';
        if (std::strstr(info, "FLOCK") != nullptr || std::strstr(info, "OFDLCK") != nullptr) {
            return true;
        }
    }
    return false;
}

// Whether any descriptor of the process `pid` holds a flock or a record lock now (the fdinfo of
// another process of the same user).
bool HoldsAFlock(pid_t pid) {
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fdinfo";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fds, error)) {
        const std::string info = shelftest::ReadBytes(entry.path());
        if (info.find("FLOCK") != std::string::npos || info.find("OFDLCK") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A host that forks while one of its threads writes a profile file: twenty children at a time
// that do not exec and live on, until one of them was forked while the write held its lock.
// Once the writes have ended, with every child alive, no child holds a lock, the file's lock is
// free, and a write goes through. 0 when all holds; else what went wrong, as the exit code of a
// child running this.
int ForkWhileWriting(const std::string& file) {
    std::atomic<bool> writing{true};
    std::atomic<int> failedWrites{0};
    std::thread writer([&] {
        for (int i = 0; writing.load(); ++i) {
            failedWrites += !WriteSetting(file, "value", std::to_string(i));
        }
    });
    int report[2];
    int release[2];
    if (::pipe(report) != 0 || ::pipe(release) != 0) return 2;
    std::vector<pid_t> children;
    int forkedWhileHeld = 0;
    for (int round = 0; round < 10 && forkedWhileHeld == 0; ++round) {
        int forked = 0;
        for (int i = 0; i < 20; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(release[1]);
                const char seen = InheritedAHeldFlock() ? 'L' : '-';
                if (::write(report[1], &seen, 1) != 1) ::_exit(1);
                char byte;
                while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
                }
                ::_exit(0);
            }
            if (child < 0) break;
            children.push_back(child);
            ++forked;
        }
        for (int i = 0; i < forked; ++i) {
            pollfd waiting{report[0], POLLIN, 0};
            char seen = 0;
            if (platform::RetryOnInterrupt([&] { return ::poll(&waiting, 1, 10000); }) != 1 ||
                ::read(report[0], &seen, 1) != 1) {
                break;
            }
            forkedWhileHeld += seen == 'L';
        }
    }
    writing.store(false);
    writer.join();
    // With every child still alive: none of them holds a lock (the file's, or the lock of a
    // file that a rename replaced), the file's lock is free, and a write goes through.
    int holding = 0;
    for (const pid_t child : children) holding += HoldsAFlock(child);
    platform::UniqueFd fresh(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    const bool lockFree = holding == 0 && fresh && ::flock(fresh.Get(), LOCK_EX | LOCK_NB) == 0;
    fresh.Reset();
    const bool wrote = lockFree && WriteSetting(file, "value", "last");
    ::close(release[1]);
    int unended = 0;
    for (const pid_t child : children) unended += WaitForExit(child, 10s) != 0;
    ::close(release[0]);
    ::close(report[0]);
    ::close(report[1]);
    std::fprintf(stderr, "%zu children, %d of them forked while the lock was held\n",
                 children.size(), forkedWhileHeld);
    if (forkedWhileHeld == 0) return 3;
    if (!lockFree) return 4;
    if (!wrote) return 5;
    if (failedWrites.load() != 0) return 6;
    return unended == 0 ? 0 : 7;
}

struct ForkCase {
    const char* name;
    bool inPlace;
};

// The result codes of ForkWhileWriting: 0, the lock free; 4, a child kept a lock.
TEST_F(ProfileWaits, ChildrenForkedDuringAWriteKeepNoLock) {
    const ForkCase cases[] = {
        {"a folder that takes the new copy", false},
        {"a folder that takes no new file: the file is rewritten in place", true},
    };
    // A file of some thousand lines: each write holds the lock for a while.
    std::string content = "[Setting]\nvalue=0\n[Filler]\n";
    for (int i = 0; i < 5000; ++i) content += "key" + std::to_string(i) + "=some filler text\n";
    for (const ForkCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case, so that the writer by rename has run before a skip.
        if (c.inPlace) SHELF_REQUIRE_ROOT("the file is given to a third user, who writes it");
        const TempFolder base(shelftest::MemoryFolderOrTemp());
        const std::string folder = c.inPlace ? FolderOthersMayOnlyRead(base) : base.Path().string();
        const std::string file = folder + "/config.ini";
        WriteBytes(file, content);
        if (c.inPlace) {
            ASSERT_EQ(::chown(file.c_str(), kThirdUser.uid, kThirdUser.gid), 0);
        }
        EXPECT_EQ(RunAs(c.inPlace ? kThirdUser : kTestUser, [&] { return ForkWhileWriting(file); }),
                  0);
    }
}

}  // namespace
