// Test support: the hosts that load the library as real programs are, for the code that starts
// children and waits: one that ignores SIGCHLD, one whose SIGCHLD handler collects any child (a
// common daemon pattern), one with a thread that collects every kind of child, those that end
// without a signal too (__WALL, as an init program does), one with a periodic 2 ms timer signal
// (profilers, timers). Each case
// runs in a forked child of the test, bounded by wall-clock time as well as processor time, so
// that a wait that never ends fails the case instead of hanging the suite. Header-only.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/bounded_child.h"

namespace shelftest {

enum class HostKind {
    kPlain,               // default handling of every signal
    kIgnoresChildren,     // SIGCHLD set to SIG_IGN: the system keeps no exit status of a child
    kCollectsAnyChild,    // a SIGCHLD handler looping waitpid(-1, WNOHANG)
    kCollectsEveryChild,  // a thread looping waitpid(-1, __WALL): clone children too
    kTimerEvery2ms,       // a SIGALRM handler run every 2 ms by an interval timer
};

inline const char* HostKindName(HostKind kind) {
    switch (kind) {
        case HostKind::kPlain:
            return "a plain host";
        case HostKind::kIgnoresChildren:
            return "a host that ignores SIGCHLD";
        case HostKind::kCollectsAnyChild:
            return "a host that collects any child";
        case HostKind::kCollectsEveryChild:
            return "a host that collects every kind of child";
        case HostKind::kTimerEvery2ms:
            return "a host with a 2 ms timer signal";
    }
    return "";
}

// What the hosts' handlers did, for the cases that look.
inline std::atomic<int> g_hostCollected{0};
inline std::atomic<int> g_hostTicks{0};
// Called by the collecting handler with each child it collected (async-signal-safe code only).
inline void (*g_onHostCollected)(pid_t) = nullptr;

inline void CollectAnyChild(int) {
    const int saved = errno;
    for (;;) {
        const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
        if (pid <= 0) break;
        ++g_hostCollected;
        if (g_onHostCollected != nullptr) g_onHostCollected(pid);
    }
    errno = saved;
}

inline void CountTick(int) {
    ++g_hostTicks;
}

// Makes the calling process (a forked child of the test) such a host.
inline bool BecomeHost(HostKind kind) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    switch (kind) {
        case HostKind::kPlain:
            return true;
        case HostKind::kIgnoresChildren:
            action.sa_handler = SIG_IGN;
            return ::sigaction(SIGCHLD, &action, nullptr) == 0;
        case HostKind::kCollectsEveryChild:
            std::thread([] {
                for (;;) {
                    const pid_t pid = ::waitpid(-1, nullptr, __WALL);
                    if (pid <= 0) {
                        ::usleep(1000);  // no child yet
                        continue;
                    }
                    ++g_hostCollected;
                    if (g_onHostCollected != nullptr) g_onHostCollected(pid);
                }
            }).detach();
            return true;
        case HostKind::kCollectsAnyChild:
            action.sa_handler = CollectAnyChild;
            action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
            return ::sigaction(SIGCHLD, &action, nullptr) == 0;
        case HostKind::kTimerEvery2ms: {
            action.sa_handler = CountTick;
            action.sa_flags = SA_RESTART;
            struct itimerval every {
                {0, 2000}, { 0, 2000 }
            };
            return ::sigaction(SIGALRM, &action, nullptr) == 0 &&
                   ::setitimer(ITIMER_REAL, &every, nullptr) == 0;
        }
    }
    return false;
}

// How a case run by RunWithin ended.
struct WithinEnd {
    bool timedOut = false;  // killed at the wall-clock bound
    ChildEnd end;
    bool Held() const { return !timedOut && end.exited && end.exitCode == 0; }
    std::string Describe() const {
        return timedOut ? "still running at its wall-clock bound" : end.Describe();
    }
};

// Runs `work` in a forked child (a host of `kind`), which is killed after `seconds` of
// wall-clock time or of processor time; the case holds when `work` returned true in time.
inline WithinEnd RunWithin(unsigned seconds, HostKind kind, const std::function<bool()>& work) {
    WithinEnd result;
    const pid_t pid = ::fork();
    if (pid < 0) return result;
    if (pid == 0) {
        struct rlimit limit {
            seconds, seconds + 1
        };
        ::setrlimit(RLIMIT_CPU, &limit);
        bool ok = false;
        try {
            ok = BecomeHost(kind) && work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the case threw: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "the case threw\n");
        }
        ::_exit(ok ? 0 : 1);
    }
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd entry{handle, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) > 0) break;
    }
    if (handle >= 0) ::close(handle);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.end = ChildEnd::FromStatus(status);
    return result;
}

}  // namespace shelftest
