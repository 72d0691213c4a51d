// Holding another thread of this process for a walk: the threads that must not or cannot be
// held (they block or wait for the walker's signal, or do not run) and a thread held inside the
// allocator. The walk's reports are in stackwalker_test.cpp.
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
#include "tests/support/parked_thread.h"
#include "tests/support/stackwalker_lines.h"

namespace {

using shelftest::FramesOnlyWalker;
using shelftest::ParkedThread;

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
