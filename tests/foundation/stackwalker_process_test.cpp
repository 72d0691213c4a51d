// The stack walker on another process: its threads stopped under ptrace from outside, walked
// with its modules and its own symbol and line tables, and left as they were found (untraced,
// stopped only when they were stopped before); the signals sent to it during walks, which all
// arrive once; what a host's wait for a child of its own sees of a walk of that child; and a
// process the system will not let us trace.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/stackwalker.h"
#include "platform/pidfd.h"
#include "platform/procfs.h"
#include "platform/stackaccess.h"
#include "tests/support/child.h"
#include "tests/support/eventually.h"
#include "tests/support/other_user.h"
#include "tests/support/signal_stream.h"
#include "tests/support/stackwalker_lines.h"

namespace {

using shelftest::CollectingWalker;
using shelftest::FramesOnlyWalker;

using shelftest::SendToThread;
using shelftest::StatusField;

void ExpectRunningAndUntraced(pid_t pid) {
    EXPECT_EQ(StatusField(pid, "TracerPid"), "\t0");
    // Back in its wait (detaching wakes it for a moment), not stopped ("T") or traced ("t").
    EXPECT_TRUE(shelftest::Eventually([pid] {
        return StatusField(pid, "State").substr(0, 2) == "\tS";
    })) << StatusField(pid, "State");
}

TEST(StackWalkerOtherProcess, AChildWaitingInAKnownFunctionIsWalkedFromOutside) {
    shelftest::Child child;
    ASSERT_TRUE(child.Start(SHELF_STACKWALKER_HELPER, {"park"}));
    ASSERT_TRUE(child.WaitForLine("parked"));
    const pid_t pid = child.Pid();
    // The helper's second thread, by the name it gave itself (a sanitizer may run threads of
    // its own in the helper).
    std::vector<uint32_t> tids;
    ASSERT_TRUE(platform::ListThreadIds(static_cast<uint32_t>(pid), tids));
    uint32_t second = 0;
    for (uint32_t tid : tids) {
        std::string name;
        std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) +
                                   "/comm"),
                     name);
        if (name == "parked-thread") second = tid;
    }
    ASSERT_NE(second, 0u);
    platform::UniqueFd handle;
    ASSERT_TRUE(platform::OpenProcessHandle(static_cast<uint32_t>(pid), handle));

    struct Case {
        const char* name;
        uint32_t thread;
        int handle;
        const char* function;
    };
    const Case cases[] = {
        {"its main thread, as thread 0", 0, StackWalker::NoProcessHandle,
         "ParkInShelfHelperFunction\\(\\)"},
        {"its main thread, by id, with the caller's handle", static_cast<uint32_t>(pid),
         handle.Get(), "ParkInShelfHelperFunction\\(\\)"},
        {"its second thread, by id", second, StackWalker::NoProcessHandle,
         "ParkInShelfHelperThread\\(std::atomic<unsigned int>\\*, int\\)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CollectingWalker walker(StackWalker::OptionsAll, nullptr, static_cast<uint32_t>(pid),
                                c.handle);
        ASSERT_TRUE(walker.WalkCallStack(c.thread));
        // Its modules from its map, the helper program among them.
        EXPECT_EQ(walker
                      .Matching("/foundation_stackwalker_helper:foundation_stackwalker_helper "
                                "\\(0x[0-9a-f]+\\), size: [1-9]\\d* \\(result: 0\\), ")
                      .size(),
                  1u);
        EXPECT_EQ(walker.Matching(":libc\\.so\\.6 \\(0x[0-9a-f]+\\), size: ").size(), 1u);
        // Its frames, named from the helper's own symbol table, with file and line from its
        // line tables.
        EXPECT_EQ(
            walker
                .Matching(
                    std::string(
                        "^tests/foundation/helpers/stackwalker_helper\\.cpp \\([1-9]\\d*\\): .*") +
                    c.function + "\n")
                .size(),
            1u);
        EXPECT_TRUE(walker.Matching("^ERROR: ").empty());
        ExpectRunningAndUntraced(pid);
    }
}

TEST(StackWalkerOtherProcess, AStoppedChildIsWalkedAndStaysStoppedAsItWas) {
    shelftest::Child child;
    ASSERT_TRUE(child.Start(SHELF_STACKWALKER_HELPER, {"park"}));
    ASSERT_TRUE(child.WaitForLine("parked"));
    const pid_t pid = child.Pid();
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(
        shelftest::Eventually([pid] { return StatusField(pid, "State").substr(0, 2) == "\tT"; }));
    FramesOnlyWalker walker(StackWalker::OptionsAll, nullptr, static_cast<uint32_t>(pid));
    ASSERT_TRUE(walker.WalkCallStack(0));
    EXPECT_EQ(walker.Matching("ParkInShelfHelperFunction\\(\\)\n").size(), 1u);
    EXPECT_TRUE(walker.Matching("^ERROR: ").empty());
    EXPECT_EQ(StatusField(pid, "TracerPid"), "\t0");
    // Detaching wakes the thread, which goes straight back into the stop it was in.
    EXPECT_TRUE(
        shelftest::Eventually([pid] { return StatusField(pid, "State").substr(0, 2) == "\tT"; }));
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    EXPECT_TRUE(
        shelftest::Eventually([pid] { return StatusField(pid, "State").substr(0, 2) == "\tS"; }));
}

// Sends a SIGSTOP to the process on the first read of the walk's memory, while the walk holds it.
struct StopDuringWalk {
    pid_t pid = 0;
    std::atomic<bool> sent{false};
};

bool StoppingRead(uint32_t processId, uint64_t address, void* buffer, uint32_t size,
                  uint32_t* bytesRead, void* parameter) {
    auto* stop = static_cast<StopDuringWalk*>(parameter);
    if (!stop->sent.exchange(true)) ::kill(stop->pid, SIGSTOP);
    if (!platform::ReadProcessMemory(processId, address, buffer, size)) return false;
    *bytesRead = size;
    return true;
}

TEST(StackWalkerOtherProcess, SignalsSentDuringWalksAllArriveOnce) {
    // While thousands of queued signals come in, the walks keep finding the thread on its way to
    // one of them: each must reach it once, none lost, none twice.
    shelftest::Child child;
    ASSERT_TRUE(child.Start(SHELF_STACKWALKER_HELPER, {"count-signals"}));
    ASSERT_TRUE(child.WaitForLine("counting"));
    const pid_t pid = child.Pid();
    const uint32_t main = static_cast<uint32_t>(pid);
    shelftest::SignalStream stream(pid, main, SIGRTMIN + 3);
    // Half way, a SIGSTOP comes during a walk: the process stops, and the walks after it find
    // it stopped and leave it so.
    constexpr int Walks = 100;
    StopDuringWalk stop;
    stop.pid = pid;
    int walked = 0;
    FramesOnlyWalker walker(StackWalker::OptionsAll, nullptr, main);
    for (int i = 0; i < Walks; ++i) {
        walker.lines.clear();
        const bool stopping = i == Walks / 2;
        if (walker.WalkCallStack(0, nullptr, stopping ? StoppingRead : nullptr,
                                 stopping ? &stop : nullptr) &&
            walker.Matching("^ERROR: ").empty()) {
            ++walked;
        }
    }
    const long sent = stream.Stop();
    EXPECT_EQ(walked, Walks);
    EXPECT_GT(sent, 1000);
    EXPECT_TRUE(stop.sent.load());
    EXPECT_TRUE(shelftest::Eventually([pid] {
        return StatusField(pid, "State").substr(0, 2) == "\tT";
    })) << StatusField(pid, "State");
    EXPECT_EQ(StatusField(pid, "TracerPid"), "\t0");
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    // Delivered after every counted one: a real-time signal of a higher number comes later.
    ASSERT_TRUE(shelftest::Eventually([&] { return SendToThread(pid, main, SIGRTMIN + 4); }));
    EXPECT_EQ(child.ReadAll(), "received " + std::to_string(sent) + "\n");
}

TEST(StackWalkerOtherProcess, AHostThatWaitsForAnyChildLosesNeitherWalksNorSignals) {
    // The kernel reports the walked thread's stops to every thread of the walking process: the
    // host's wait takes them, and with them the number of a signal that a stop held up.
    struct Case {
        const char* name;
        const char* host;
    };
    const Case cases[] = {
        {"a host whose SIGCHLD handler takes any child", "sigchld-handler"},
        {"a host with a thread blocked in waitpid(-1)", "waiting-thread"},
    };
    constexpr int Walks = 10;
    const std::regex summary("walked (\\d+) of (\\d+) sent (\\d+) host saw (\\d+) stops\n$");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The walked process is not the host's child: the host's wait cannot take its end.
        shelftest::Child target;
        ASSERT_TRUE(target.Start(SHELF_STACKWALKER_HELPER, {"count-signals"}));
        ASSERT_TRUE(target.WaitForLine("counting"));
        const pid_t pid = target.Pid();
        shelftest::Child host;
        ASSERT_TRUE(
            host.Start(SHELF_STACKWALKER_HELPER,
                       {"any-child-host", c.host, std::to_string(pid), std::to_string(Walks)}));
        const std::string output = host.ReadAll(120000);
        std::smatch match;
        ASSERT_TRUE(std::regex_search(output, match, summary)) << output;
        // Every walk succeeded, and the host's wait did take stops of them.
        EXPECT_EQ(match[1], match[2]) << output;
        EXPECT_GE(std::stoi(match[2]), Walks) << output;
        EXPECT_GT(std::stol(match[4]), 0) << output;
        EXPECT_GT(std::stol(match[3]), 1000) << output;
        ExpectRunningAndUntraced(pid);
        // Delivered after every counted one: a real-time signal of a higher number comes later.
        ASSERT_TRUE(shelftest::Eventually(
            [&] { return SendToThread(pid, static_cast<uint32_t>(pid), SIGRTMIN + 4); }));
        EXPECT_EQ(target.ReadAll(), "received " + match[3].str() + "\n");
    }
}

TEST(StackWalkerOtherProcess, AHostThatWalksItsOwnChildWaitsForItAgainAfterTheWalksStop) {
    // While the walk holds the child, the host's wait for that child by its id returns the
    // walk's stop (SIGTRAP); the host waits again, and that wait returns the child's own end.
    shelftest::Child host;
    ASSERT_TRUE(host.Start(SHELF_STACKWALKER_HELPER, {"own-child-host", "50"}));
    const std::string output = host.ReadAll(120000);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(
        output, match,
        std::regex("walked (\\d+) of (\\d+) trap stops (\\d+) other stops (\\d+) end (.*)\n$")))
        << output;
    EXPECT_EQ(match[1], match[2]) << output;
    EXPECT_GE(std::stoi(match[2]), 1) << output;
    EXPECT_GE(std::stol(match[3]), 1) << output;
    EXPECT_EQ(match[4], "0") << output;
    EXPECT_EQ(match[5], "exit 7") << output;
}

TEST(StackWalkerOtherProcess, AProcessTheSystemWillNotLetUsTraceFailsCleanly) {
    SHELF_REQUIRE_ROOT("the walker runs as another user");
    // The walker runs as another user; the walked process is root's.
    shelftest::Child target;
    ASSERT_TRUE(target.Start(SHELF_STACKWALKER_HELPER, {"park"}));
    ASSERT_TRUE(target.WaitForLine("parked"));
    shelftest::ProgramCopies copies(SHELF_STACKWALKER_HELPER);
    const std::string walkerProgram = copies.Copy("stackwalker_helper");
    ASSERT_TRUE(shelftest::LetOthersPass(copies.Folder()));
    shelftest::Child walker;
    ASSERT_TRUE(walker.Start(
        shelftest::SetprivProgram(),
        shelftest::OtherUserCommand(walkerProgram, {"walk", std::to_string(target.Pid()), "0"})));
    const std::string output = walker.ReadAll();
    EXPECT_NE(output.find("ERROR: PTRACE_SEIZE, GetLastError: 1 (Address: (nil))\nresult 0\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("(filename not available)"), std::string::npos) << output;
    ExpectRunningAndUntraced(target.Pid());
}

}  // namespace
