// Process handles on pidfd_open, pidfd_send_signal and poll; the process id behind a handle
// from /proc/self/fdinfo; the check that a process found by name is still the one found.
#include "platform/pidfd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/deadline.h"

namespace platform {

namespace {

// glibc 2.36 declares the pidfd calls without C linkage for C++; the system calls are plain.
int PidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int PidfdSendSignal(int handle, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0));
}

// How long a kill waits for the process to be gone. SIGKILL ends a process at its next return
// from the kernel; only a process stuck in an uninterruptible wait takes longer, and one that
// the kernel keeps from the signal never ends.
constexpr int kKillWaitMs = 5000;

// Polls the handle for the process's end until `deadline` (none: without time limit); 1 ended,
// 0 time-out, -1 failure (errno).
int PollEnd(int handle, const Deadline* deadline) {
    pollfd entry{handle, POLLIN, 0};
    const int result =
        deadline != nullptr ? PollUntil(&entry, 1, *deadline) : PollForever(&entry, 1);
    if (result < 0) return -1;
    if (result == 0) return 0;
    if ((entry.revents & POLLNVAL) != 0) {
        errno = EBADF;
        return -1;
    }
    return 1;
}

// The exit code of a child's end as the wait reports it: the exit status, or 128 + the signal.
int32_t ExitCodeOf(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return info.si_status;
    return 128 + info.si_status;
}

// waitid for the one child, by its handle where there is one: by id, a child that the host's
// handling collected could have left its id to another child of the host's, whose end this
// wait would then take. A child that ends quietly (platform/spawn.h) is waited for as any.
bool Collect(pid_t pid, int handle, int flags, int32_t& exitCode) {
    siginfo_t info{};
    const idtype_t type = handle >= 0 ? P_PIDFD : P_PID;
    const id_t id = static_cast<id_t>(handle >= 0 ? handle : pid);
    if (RetryOnInterrupt([&] { return ::waitid(type, id, &info, WEXITED | __WALL | flags); }) != 0)
        return false;
    if (info.si_pid == 0) {
        errno = EAGAIN;
        return false;
    }
    exitCode = ExitCodeOf(info);
    return true;
}

}  // namespace

bool OpenProcessHandle(uint32_t pid, UniqueFd& handle) {
    if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) {
        errno = EINVAL;
        return false;
    }
    const int fd = PidfdOpen(static_cast<pid_t>(pid));
    if (fd < 0) return false;
    handle.Reset(fd);
    return true;
}

bool DuplicateProcessHandle(int handle, UniqueFd& copy) {
    copy.Reset(::fcntl(handle, F_DUPFD_CLOEXEC, 0));
    return copy.Valid();
}

bool ProcessHandleEnded(int handle) {
    const Deadline now = std::chrono::steady_clock::now();
    return PollEnd(handle, &now) != 0;
}

bool OpenFoundProcess(const FoundProcess& found, UniqueFd& handle) {
    UniqueFd opened;
    if (!OpenProcessHandle(found.id, opened)) return false;
    uint64_t startTime = 0;
    const bool same = ReadProcessStartTime(found.id, startTime) && startTime == found.startTime &&
                      ProcessExecutableName(found.id) == found.name;
    // What /proc showed under the id was the opened process's as long as that has not ended
    // since: an id is not given to another process before the end of its owner is collected.
    if (!same || ProcessHandleEnded(opened.Get())) {
        errno = ESRCH;
        return false;
    }
    handle = std::move(opened);
    return true;
}

bool SendKill(int handle) {
    const Deadline now = std::chrono::steady_clock::now();
    const int state = PollEnd(handle, &now);
    if (state < 0) return false;
    if (state > 0) {
        errno = ESRCH;
        return false;
    }
    return PidfdSendSignal(handle, SIGKILL) == 0;
}

Deadline KillWaitDeadline() {
    return DeadlineIn(std::chrono::milliseconds(kKillWaitMs));
}

bool WaitKilled(int handle, Deadline deadline) {
    const int state = PollEnd(handle, &deadline);
    if (state == 0) errno = ETIMEDOUT;
    return state > 0;
}

bool KillProcessHandle(int handle) {
    // Waiting for the end makes the kill complete for the caller: a process it looks up next
    // is no longer listed as running.
    return SendKill(handle) && WaitKilled(handle, KillWaitDeadline());
}

bool WaitProcessHandle(int handle) {
    return PollEnd(handle, nullptr) > 0;
}

bool SignalProcessHandle(int handle, int signal) {
    return PidfdSendSignal(handle, signal) == 0;
}

bool CollectChildIfEnded(pid_t pid, int handle, int32_t& exitCode) {
    return Collect(pid, handle, WNOHANG, exitCode);
}

bool CollectChild(pid_t pid, int handle, int32_t& exitCode) {
    return Collect(pid, handle, 0, exitCode);
}

bool ProcessIdOfHandle(int handle, uint32_t& pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", handle);
    UniqueFd info(RetryOnInterrupt([&] { return ::open(path, O_RDONLY | O_CLOEXEC); }));
    if (!info) return false;
    char text[1024];
    const ssize_t n = RetryOnInterrupt([&] { return ::read(info.Get(), text, sizeof text - 1); });
    if (n < 0) return false;
    text[n] = '\0';
    long value = 0;
    const char* field = std::strstr(text, "\nPid:");
    const bool found = field != nullptr && std::sscanf(field, "\nPid: %ld", &value) == 1;
    if (!found) {
        errno = EBADF;
        return false;
    }
    if (value <= 0) {
        errno = ESRCH;
        return false;
    }
    pid = static_cast<uint32_t>(value);
    return true;
}

uint32_t CurrentProcessId() {
    return static_cast<uint32_t>(::getpid());
}

}  // namespace platform
