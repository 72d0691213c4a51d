// Children and waits under the hosts that real programs are: a host that ignores SIGCHLD, one
// whose handler collects any child, one with a 2 ms timer signal. A wait for a started child ends
// when the child ends whoever took its exit code, and says so when the code is gone; every timed
// wait keeps its deadline through the timer's signals; a library loaded by a relative name finds
// its own folder after the host changes its working folder.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/child_reaper.h"
#include "platform/deadline.h"
#include "platform/pidfd.h"
#include "platform/process.h"
#include "platform/spawn.h"
#include "platform/syserror.h"
#include "platform/unique_fd.h"
#include "tests/support/case_name.h"
#include "tests/support/eventually.h"
#include "tests/support/host_kinds.h"
#include "tests/support/other_user.h"
#include "tests/support/service.h"
#include "tests/support/thread_call.h"

namespace fs = std::filesystem;

namespace {

using shelftest::HostKind;

constexpr unsigned kCaseSeconds = 90;

class UnderEveryHost : public ::testing::TestWithParam<HostKind> {};

// The child ends after a moment, so that the host's handling has its chance to take the exit code
// while the wait waits. The code the wait gives is the child's own, or the wait says that it is
// gone; it never hangs and never makes a code up.
TEST_P(UnderEveryHost, AWaitForAChildEndsWithItsCodeOrSaysTheCodeIsGone) {
    const HostKind kind = GetParam();
    const shelftest::WithinEnd run = shelftest::RunWithin(kCaseSeconds, kind, [kind] {
        bool held = true;
        for (int round = 0; round < 5 && held; ++round) {
            std::unique_ptr<platform::ChildProcess> child;
            if (!platform::SpawnProcess("/bin/sh", {"-c", "sleep 0.1; exit 7"}, nullptr, child))
                return false;
            int32_t first = -1;
            const bool waited = child->Wait(first);
            const int32_t error = waited ? 0 : platform::LastError();
            int32_t second = -1;
            const bool again = child->Wait(second);
            std::fprintf(stderr, "%s: %s %d\n", shelftest::HostKindName(kind),
                         waited ? "code" : "error", waited ? first : error);
            const bool codeGone = !waited && error == ECHILD && !again &&
                                  platform::LastError() == ECHILD;
            const bool code = waited && first == 7 && again && second == 7;
            switch (kind) {
                case HostKind::kIgnoresChildren:
                    held = codeGone;
                    break;
                case HostKind::kCollectsAnyChild:
                    held = code || codeGone;
                    break;
                default:
                    held = code;
            }
        }
        return held;
    });
    EXPECT_TRUE(run.Held()) << run.Describe();
}

// A child let go is collected in the background, and the collector ends, whoever takes the
// child's end.
TEST_P(UnderEveryHost, AChildLetGoLeavesNoZombieAndTheCollectorEnds) {
    const shelftest::WithinEnd run = shelftest::RunWithin(kCaseSeconds, GetParam(), [] {
        pid_t pid = 0;
        {
            std::unique_ptr<platform::ChildProcess> child;
            if (!platform::SpawnProcess("/bin/sh", {"-c", "sleep 0.2"}, nullptr, child))
                return false;
            pid = child->Id();
        }
        const bool gone = shelftest::Eventually([pid] {
            return !fs::exists("/proc/" + std::to_string(pid)) && !platform::ChildReaperRunning();
        });
        return gone;
    });
    EXPECT_TRUE(run.Held()) << run.Describe();
}

#if defined(__SANITIZE_ADDRESS__)
// Whether every thread of this process but the caller waits in poll, as the collector's thread
// does while the children it watches run.
bool OtherThreadsWaitInPoll() {
    const std::string self = std::to_string(::gettid());
    std::error_code error;
    bool any = false;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task", error)) {
        const std::string tid = task.path().filename();
        if (tid == self) continue;
        const long call = shelftest::CurrentCall(std::stoi(tid));
        if (call != SYS_poll && call != SYS_ppoll) return false;
        any = true;
    }
    return any && !error;
}
#endif

// A host that forks (without exec) while the collector of children it let go runs: in the forked
// child, a child let go is collected too, and the child ends, its global destructors run.
TEST(ForkedHost, CollectsTheChildrenItLetsGoAndEnds) {
    const shelftest::WithinEnd run = shelftest::RunWithin(kCaseSeconds, HostKind::kPlain, [] {
        std::unique_ptr<platform::ChildProcess> longer;
        if (!platform::SpawnProcess("/bin/sleep", {"30"}, nullptr, longer)) return false;
        const pid_t sleeper = longer->Id();
        longer.reset();
        if (!platform::ChildReaperRunning()) return false;
#if defined(__SANITIZE_ADDRESS__)
        // The C library's allocator makes itself ready for a fork at any moment; this compiler's
        // address sanitizer takes none of its allocator's locks around a fork, so a child forked
        // while the collector's new thread allocates (as it starts) finds a lock held for good,
        // and its own first thread waits for it forever. The checked build forks once the thread
        // waits in poll, holding nothing; the normal build forks at once, wherever it is.
        if (!shelftest::Eventually(OtherThreadsWaitInPoll)) return false;
#endif
        const pid_t caseProcess = ::getpid();
        const pid_t forked = ::fork();
        if (forked == 0) {
            // Killed with the case when the case is killed at its bound, so nothing outlives it.
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != caseProcess) ::_exit(4);
            std::unique_ptr<platform::ChildProcess> child;
            if (!platform::SpawnProcess("/bin/sh", {"-c", "exit 0"}, nullptr, child)) ::_exit(2);
            const pid_t pid = child->Id();
            child.reset();
            const bool collected = shelftest::Eventually(
                [pid] { return !fs::exists("/proc/" + std::to_string(pid)); });
            std::exit(collected ? 0 : 3);  // the global destructors run here
        }
        int status = -1;
        while (::waitpid(forked, &status, 0) < 0 && errno == EINTR) {
        }
        ::kill(sleeper, SIGKILL);
        std::fprintf(stderr, "the forked host ended with status %d\n", status);
        const bool stopped = shelftest::Eventually([] { return !platform::ChildReaperRunning(); });
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 && stopped;
    });
    EXPECT_TRUE(run.Held()) << run.Describe();
}

INSTANTIATE_TEST_SUITE_P(Hosts, UnderEveryHost,
                         ::testing::Values(HostKind::kPlain, HostKind::kIgnoresChildren,
                                           HostKind::kCollectsAnyChild, HostKind::kTimerEvery2ms),
                         [](const auto& info) {
                             return shelftest::CaseName(shelftest::HostKindName(info.param));
                         });

// ---------------------------------------------------------------------------------------------
// Timed waits under a host's timer signal

// A child stopped for good: it never ends by itself.
bool StartStopped(platform::SpawnedChild& child) {
    platform::SpawnPlan plan;
    plan.program = "/bin/sleep";
    plan.arguments = {"sleep", "60"};
    return platform::SpawnChild(plan, child) && child.handle &&
           platform::SignalProcessHandle(child.handle.Get(), SIGSTOP);
}

TEST(TimedWaits, KeepTheirDeadlineThroughATimerSignal) {
    const shelftest::WithinEnd run = shelftest::RunWithin(kCaseSeconds, HostKind::kTimerEvery2ms, [] {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return false;
        platform::UniqueFd reading(ends[0]);
        platform::UniqueFd writing(ends[1]);
        pollfd entry{reading.Get(), POLLIN, 0};
        const int polled =
            platform::PollUntil(&entry, 1, platform::DeadlineIn(std::chrono::milliseconds(300)));

        platform::SpawnedChild stopped;
        if (!StartStopped(stopped)) return false;
        const bool ended = platform::WaitKilled(
            stopped.handle.Get(), platform::DeadlineIn(std::chrono::milliseconds(300)));
        const int32_t waitError = platform::LastError();
        platform::SignalProcessHandle(stopped.handle.Get(), SIGKILL);
        int32_t code = 0;
        const bool collected =
            platform::CollectChild(stopped.pid, stopped.handle.Get(), code) && code == 128 + SIGKILL;
        std::fprintf(stderr, "poll %d; wait %d (%d); ticks %d\n", polled, ended ? 1 : 0,
                     waitError, shelftest::g_hostTicks.load());
        return polled == 0 && !ended && waitError == ETIMEDOUT && collected &&
               shelftest::g_hostTicks > 100;
    });
    EXPECT_TRUE(run.Held()) << run.Describe();
}

// The first process of a PID namespace is shielded from the SIGKILL of the namespace's own
// members: a kill from inside waits its few seconds and fails with ETIMEDOUT, timer or not.
TEST(TimedWaits, AKillThatCannotEndItsProcessGivesUpAtItsDeadlineThroughATimerSignal) {
    SHELF_REQUIRE_ROOT("a PID namespace of the case's own");
    const shelftest::WithinEnd run = shelftest::RunWithin(kCaseSeconds, HostKind::kPlain, [] {
        if (::unshare(CLONE_NEWPID) != 0) return false;
        const pid_t first = ::fork();  // the namespace's first process
        if (first < 0) return false;
        if (first == 0) {
            for (;;) ::pause();
        }
        const pid_t member = ::fork();
        if (member == 0) {
            platform::UniqueFd handle;
            const bool killed = shelftest::BecomeHost(HostKind::kTimerEvery2ms) &&
                                platform::OpenProcessHandle(1, handle) &&
                                platform::KillProcessHandle(handle.Get());
            ::_exit(!killed && platform::LastError() == ETIMEDOUT ? 0 : 1);
        }
        int status = -1;
        while (::waitpid(member, &status, 0) < 0 && errno == EINTR) {
        }
        ::kill(first, SIGKILL);
        ::waitpid(first, nullptr, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    });
    EXPECT_TRUE(run.Held()) << run.Describe();
}

// ---------------------------------------------------------------------------------------------
// Starting

TEST(SpawnChild, StartsWithAHandleOnTheChildAndAsTheShellsExecWould) {
    shelftest::TempDir folder("shelfspawn");
    const std::string notProgram = folder.File("not-a-program");
    std::ofstream(notProgram) << "#!/bin/sh\nexit 0\n";
    ::chmod(notProgram.c_str(), 0644);
    struct Case {
        const char* name;
        std::string program;
        bool searchPath;
        int32_t error;  // 0: it runs
    } cases[] = {
        {"a missing program", folder.File("missing"), false, ENOENT},
        {"a file that may not be run", notProgram, false, EACCES},
        {"a folder", folder.Path(), false, EACCES},
        {"a program found in PATH", "sh", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::SpawnPlan plan;
        plan.program = c.program;
        plan.searchPath = c.searchPath;
        plan.arguments = {c.program, "-c", "exit 5"};
        platform::SpawnedChild child;
        const bool started = platform::SpawnChild(plan, child);
        if (c.error != 0) {
            EXPECT_FALSE(started);
            EXPECT_EQ(errno, c.error);
            continue;
        }
        ASSERT_TRUE(started);
        uint32_t named = 0;
        EXPECT_TRUE(platform::ProcessIdOfHandle(child.handle.Get(), named));
        EXPECT_EQ(named, static_cast<uint32_t>(child.pid));
        ASSERT_TRUE(platform::WaitProcessHandle(child.handle.Get()));
        int32_t code = -1;
        EXPECT_TRUE(platform::CollectChild(child.pid, child.handle.Get(), code));
        EXPECT_EQ(code, 5);
    }
    // A failed start leaves no ended child behind.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(SpawnChild, TheChildRunsWithNoSignalBlockedOrHandledThatTheHostBlocksOrHandles) {
    const shelftest::WithinEnd run = shelftest::RunWithin(kCaseSeconds, HostKind::kPlain, [] {
        struct sigaction handled {};
        handled.sa_handler = [](int) {};
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        if (::sigaction(SIGUSR1, &handled, nullptr) != 0 ||
            ::sigprocmask(SIG_BLOCK, &blocked, nullptr) != 0)
            return false;
        bool held = true;
        for (const char* signal : {"TERM", "USR1"}) {
            std::unique_ptr<platform::ChildProcess> child;
            const std::string script = std::string("kill -") + signal + " $$; exit 0";
            int32_t code = -1;
            held = held && platform::SpawnProcess("/bin/sh", {"-c", script}, nullptr, child) &&
                   child->Wait(code) &&
                   code == 128 + (signal[0] == 'T' ? SIGTERM : SIGUSR1);
        }
        return held;
    });
    EXPECT_TRUE(run.Held()) << run.Describe();
}

// ---------------------------------------------------------------------------------------------
// A library loaded by a relative name

using TextProbe = int (*)(char*, size_t);

TEST(RelativeModule, KeepsItsOwnFolderAfterTheHostChangesItsWorkingFolder) {
    const fs::path probe = SHELF_MODULE_PROBE;
    shelftest::TempDir decoy("shelfdecoy");
    // The same names in the folder the host moves to: the probe's file and a decoder program
    // that a relative name would find there.
    std::ofstream(decoy.File(probe.filename().string())) << "not the probe";
    const std::string decoyDecoder = decoy.File("shelf-image-decoder");
    fs::copy_file("/bin/true", decoyDecoder);
    const shelftest::WithinEnd run = shelftest::RunWithin(kCaseSeconds, HostKind::kPlain, [&] {
        if (::chdir(probe.parent_path().c_str()) != 0) return false;
        const std::string relative = "./" + probe.filename().string();
        void* library = ::dlopen(relative.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return false;
        auto modulePath = reinterpret_cast<TextProbe>(::dlsym(library, "ProbeModulePath"));
        auto decoderPath = reinterpret_cast<TextProbe>(::dlsym(library, "ProbeDecoderProgram"));
        if (modulePath == nullptr || decoderPath == nullptr) return false;
        if (::chdir(decoy.Path().c_str()) != 0) return false;
        char module[PATH_MAX] = {};
        char decoder[PATH_MAX] = {};
        const bool found = modulePath(module, sizeof module) == 1 &&
                           decoderPath(decoder, sizeof decoder) == 1;
        std::fprintf(stderr, "module %s, decoder %s\n", module, decoder);
        return found && fs::path(module) == fs::canonical(probe) &&
               std::string(decoder) == SHELF_IMAGE_DECODER;
    });
    EXPECT_TRUE(run.Held()) << run.Describe();
}

}  // namespace
