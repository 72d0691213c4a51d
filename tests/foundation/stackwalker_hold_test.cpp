// Holding another thread of this process for a walk, as a host's threads really behave: threads
// that block the walker's signal for a moment, for good or wait for it as their own, threads
// that do not run, walks in quick succession (one thread again and again, threads walking each
// other), and a thread held inside the allocator. The walk's reports are in stackwalker_test.cpp.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/stackwalker.h"
#include "platform/stackaccess.h"
#include "tests/support/child.h"
#include "tests/support/eventually.h"
#include "tests/support/other_user.h"
#include "tests/support/parked_thread.h"
#include "tests/support/stackwalker_lines.h"

namespace {

using shelftest::FramesOnlyWalker;
using shelftest::ParkedThread;

// Walks the thread; the walk's last line when it fails or reports an error or does not show
// `function` once, else empty. Threads of the ring run it at once: plain searches, since a
// regular expression's construction writes the shared locale's character cache (a race that
// ThreadSanitizer reports inside the C++ library).
std::string WalkFailure(FramesOnlyWalker& walker, uint32_t tid, const std::string& function) {
    walker.lines.clear();
    const bool walked = walker.WalkCallStack(tid);
    size_t errors = 0;
    size_t found = 0;
    for (const std::string& line : walker.lines) {
        if (line.rfind("ERROR: ", 0) == 0) ++errors;
        if (line.find(function) != std::string::npos) ++found;
    }
    if (walked && errors == 0 && found == 1) return "";
    return walker.lines.empty() ? "no line" : walker.lines.back();
}

TEST(StackWalkerOtherThread, OneThreadIsWalkedAThousandTimesInARow) {
    // A walk often comes while the thread still leaves the handler of the walk before, where the
    // walker's signal stays blocked until the handler returns.
    ParkedThread parked;
    FramesOnlyWalker walker;
    int failed = 0;
    std::string firstFailure;
    for (int i = 0; i < 1000; ++i) {
        const std::string failure = WalkFailure(walker, parked.Tid(), "ParkInShelfKnownFunction");
        if (failure.empty()) continue;
        if (failed++ == 0) firstFailure = failure;
    }
    EXPECT_EQ(failed, 0) << firstFailure;
    EXPECT_TRUE(parked.WakeAndJoin());
}

// ThreadSanitizer runs a signal handler only once the thread is in a blocking call, and a wait
// for the walker's own lock (a walk's turn) is none: a thread that waits there would not answer
// before the walker gave up. Under it the threads of the ring take turns of their own, waiting
// in poll; elsewhere they wait for the walker's lock as any host's threads would.
#if defined(__SANITIZE_THREAD__)
constexpr bool RingTakesTurns = true;
#else
constexpr bool RingTakesTurns = false;
#endif

// One thread of the ring: walks the next one `walks` times, then stays to be walked until every
// thread of the ring is done.
struct Ring {
    static constexpr int Threads = 4;
    std::array<std::atomic<uint32_t>, Threads> tids{};
    std::atomic<int> started{0};
    std::atomic<int> turn{0};
    std::atomic<int> done{0};
    std::atomic<int> failed{0};
    std::mutex firstFailureLock;
    std::string firstFailure;
};

__attribute__((noinline)) void WalkTheRingInShelfThread(Ring& ring, int index, int walks) {
    ring.tids[index].store(platform::CurrentThreadId());
    ring.started.fetch_add(1);
    while (ring.started.load() < Ring::Threads) std::this_thread::yield();
    FramesOnlyWalker walker;
    const uint32_t next = ring.tids[(index + 1) % Ring::Threads].load();
    for (int i = 0; i < walks; ++i) {
        while (RingTakesTurns && ring.turn.load() % Ring::Threads != index) ::poll(nullptr, 0, 1);
        const std::string failure = WalkFailure(walker, next, "WalkTheRingInShelfThread");
        ring.turn.fetch_add(1);
        if (failure.empty()) continue;
        if (ring.failed.fetch_add(1) == 0) {
            std::lock_guard<std::mutex> lock(ring.firstFailureLock);
            ring.firstFailure = failure;
        }
    }
    ring.done.fetch_add(1);
    while (ring.done.load() < Ring::Threads) ::poll(nullptr, 0, 1);
    asm volatile("" ::: "memory");
}

TEST(StackWalkerOtherThread, FourThreadsWalkingEachOtherInARingAreWalkedEveryTime) {
    // Each thread is walked while it walks, waits for its turn or leaves a handler.
    constexpr int WalksEach = 100;
    Ring ring;
    std::vector<std::thread> threads;
    for (int i = 0; i < Ring::Threads; ++i) {
        threads.emplace_back([&ring, i] { WalkTheRingInShelfThread(ring, i, WalksEach); });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(ring.failed.load(), 0) << ring.firstFailure;
}

// Blocks every signal for `milliseconds`, then takes them again and waits to be woken.
__attribute__((noinline)) void BlockSignalsForAWhileInShelfFunction(std::atomic<bool>& blocked,
                                                                    int milliseconds, int wake) {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    blocked.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pollfd entry{wake, POLLIN, 0};
    while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
    }
    asm volatile("" ::: "memory");
}

TEST(StackWalkerOtherThread, AThreadThatBlocksTheSignalForAMomentIsWalked) {
    // As a thread does in the C library's short windows (thread creation, fork): the walk waits
    // until the signal is taken again, and only then sends it.
    int wake[2];
    ASSERT_EQ(::pipe(wake), 0);
    std::atomic<bool> blocked{false};
    std::atomic<uint32_t> tid{0};
    std::thread thread([&] {
        tid.store(platform::CurrentThreadId());
        BlockSignalsForAWhileInShelfFunction(blocked, 50, wake[0]);
    });
    ASSERT_TRUE(
        shelftest::Eventually([&blocked] { return blocked.load(); }, std::chrono::milliseconds(1)));
    FramesOnlyWalker walker;
    const std::string failure =
        WalkFailure(walker, tid.load(), "BlockSignalsForAWhileInShelfFunction");
    EXPECT_EQ(::write(wake[1], "x", 1), 1);
    thread.join();
    ::close(wake[0]);
    ::close(wake[1]);
    EXPECT_EQ(failure, "");
}

TEST(StackWalkerOtherThread, AThreadThatKeepsTheSignalBlockedIsRefusedAndSentNothing) {
    // A host thread that reads the walker's signal from a signalfd: the walk waits for it in
    // vain and sends nothing; also when the thread's status lists many supplementary groups
    // before its blocked set.
    struct Case {
        const char* name;
        int groups;
    };
    const Case cases[] = {
        {"a walker with its own groups", 0},
        {"a walker with 400 supplementary groups of 10-digit ids", 400},
    };
    const std::regex expected(
        "first result 1 found 1\n"
        "SigBlk at (\\d+)\n"
        "ERROR: SuspendThread, GetLastError: 1 \\(Address: \\(nil\\)\\)\n"
        "result 0 after (\\d+) ms\n"
        "signalfd read 0\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case, so that the walker with its own groups has run before a skip.
        if (c.groups > 0) SHELF_REQUIRE_ROOT("only root gives a process supplementary groups");
        shelftest::Child helper;
        ASSERT_TRUE(
            helper.Start(SHELF_STACKWALKER_HELPER, {"keeps-signal", std::to_string(c.groups)}));
        const std::string output = helper.ReadAll();
        std::smatch match;
        ASSERT_TRUE(std::regex_match(output, match, expected)) << output;
        if (c.groups > 0) {
            // The blocked set lies past the first page of the status file.
            EXPECT_GT(std::stol(match[1]), 4096) << output;
        }
        // Refused once the time-out for an answer has passed, not before.
        EXPECT_GE(std::stol(match[2]), platform::ThreadAnswerMilliseconds) << output;
    }
}

TEST(StackWalkerOtherThread, AThreadThatCannotBeHeldFailsTheWalk) {
    shelftest::Child other;
    ASSERT_TRUE(other.Start(SHELF_STACKWALKER_HELPER, {"park"}));
    ASSERT_TRUE(other.WaitForLine("parked"));
    ParkedThread blocking(true);
    // A thread that takes signals but does not run: another process holds it stopped under
    // ptrace (the tracer goes first, and its end lets the thread go on).
    ParkedThread stopped;
    shelftest::Child tracer;
    ASSERT_TRUE(
        tracer.Start(SHELF_STACKWALKER_HELPER, {"trace-stop", std::to_string(stopped.Tid())}));
    ASSERT_TRUE(tracer.WaitForLine("stopped"));
    struct Case {
        const char* name;
        uint32_t tid;
        int error;
    };
    const Case cases[] = {
        {"a thread that blocks every signal is not sent the walker's", blocking.Tid(), EPERM},
        {"a thread that does not run does not answer in time", stopped.Tid(), ETIMEDOUT},
        {"a thread of another process is not one of ours", static_cast<uint32_t>(other.Pid()),
         ESRCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FramesOnlyWalker walker;
        EXPECT_FALSE(walker.WalkCallStack(c.tid));
        ASSERT_FALSE(walker.lines.empty());
        EXPECT_EQ(walker.lines.back(), "ERROR: SuspendThread, GetLastError: " +
                                           std::to_string(c.error) + " (Address: (nil))\n");
        EXPECT_TRUE(walker.Matching("\\.cpp \\(").empty());
    }
    tracer.Kill();
    // The walker holds the next thread as before.
    ParkedThread answering;
    FramesOnlyWalker walker;
    ASSERT_TRUE(walker.WalkCallStack(answering.Tid()));
    EXPECT_EQ(walker.Matching("ParkInShelfKnownFunction").size(), 1u);
}

TEST(StackWalkerOtherThread, AHostThreadWaitingForTheWalkersSignalIsNotSentIt) {
    // The walker chooses its signal at its first hold.
    {
        ParkedThread parked;
        FramesOnlyWalker walker;
        ASSERT_TRUE(walker.WalkCallStack(parked.Tid()));
    }
    const int signal = platform::HoldSignal();
    ASSERT_NE(signal, 0);
    // A host thread that takes that signal in sigwaitinfo, as its own.
    std::atomic<uint32_t> tid{0};
    siginfo_t taken{};
    std::thread host([&] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        tid.store(static_cast<uint32_t>(::gettid()));
        while (::sigwaitinfo(&set, &taken) < 0 && errno == EINTR) {
        }
    });
    ASSERT_TRUE(shelftest::Eventually([&tid] {
        if (tid.load() == 0) return false;
        std::string call;
        std::getline(std::ifstream("/proc/self/task/" + std::to_string(tid.load()) + "/syscall"),
                     call);
        return call.rfind(std::to_string(SYS_rt_sigtimedwait) + " ", 0) == 0;
    }));
    FramesOnlyWalker walker;
    const bool walked = walker.WalkCallStack(tid.load());
    // The host's own signal, with a value of its own: the first that its wait takes.
    constexpr int HostValue = 0x5EED;
    EXPECT_EQ(::pthread_sigqueue(host.native_handle(), signal, sigval{HostValue}), 0);
    host.join();
    EXPECT_FALSE(walked);
    ASSERT_FALSE(walker.lines.empty());
    EXPECT_EQ(walker.lines.back(), "ERROR: SuspendThread, GetLastError: " + std::to_string(EPERM) +
                                       " (Address: (nil))\n");
    EXPECT_EQ(taken.si_code, SI_QUEUE);
    EXPECT_EQ(taken.si_value.sival_int, HostValue);
}

TEST(StackWalkerOtherThread, AThreadHeldInsideTheAllocatorIsWalkedWithoutAllocating) {
    // Nothing is allocated while the thread is held: a walk that did would wait for the arena's
    // lock until the hold ran out by itself, and then walk a thread that runs again.
    shelftest::Child helper;
    ASSERT_TRUE(helper.Start(SHELF_STACKWALKER_HELPER, {"held-in-malloc"}));
    std::istringstream output(helper.ReadAll(300000));
    std::string line;
    ASSERT_TRUE(std::getline(output, line));
    const bool oneArena = line == "one arena 1";
    const std::regex cut(
        "ERROR: StackWalk64-Cut-After-4096-Frames!, GetLastError: 0 "
        "\\(Address: 0x[0-9a-f]+\\)");
    const std::regex walk("walk held (\\d+) result 1 frames (\\d+) lock ([01])");
    int walks = 0;
    bool lockHeld = false;
    bool done = false;
    while (std::getline(output, line)) {
        SCOPED_TRACE(line);
        if (line == "done") {
            done = true;
            break;
        }
        // Each walk: the cut line, then its result.
        EXPECT_TRUE(std::regex_match(line, cut));
        ASSERT_TRUE(std::getline(output, line));
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, walk)) << line;
        ++walks;
        // Its reads of memory, all made while the thread was held, ended before the hold would
        // have run out by itself.
        EXPECT_LT(std::stoi(match[1]), platform::ThreadHoldMilliseconds);
        // The frames below the cut are the deep functions', all but the few at the top.
        EXPECT_GE(std::stoi(match[2]), 4000);
        lockHeld = lockHeld || match[3] == "1";
    }
    EXPECT_TRUE(done);
    EXPECT_GT(walks, 0);
    // With one arena, a walk held the thread while it had the arena's lock.
    if (oneArena) {
        EXPECT_TRUE(lockHeld);
    }
}

}  // namespace
