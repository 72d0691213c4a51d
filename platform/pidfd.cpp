// Process handles on pidfd_open, pidfd_send_signal and poll; the process id behind a handle
// from /proc/self/fdinfo.
#include "platform/pidfd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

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
// from the kernel; only a process stuck in an uninterruptible wait takes longer.
constexpr int kKillWaitMs = 5000;

// Polls the handle for the process's end; 1 ended, 0 time-out, -1 failure (errno).
int PollEnd(int handle, int timeoutMs) {
    pollfd entry{handle, POLLIN, 0};
    const int result = RetryOnInterrupt([&] { return ::poll(&entry, 1, timeoutMs); });
    if (result < 0) return -1;
    if (result == 0) return 0;
    if ((entry.revents & POLLNVAL) != 0) {
        errno = EBADF;
        return -1;
    }
    return 1;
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

bool ProcessHandleEnded(int handle) {
    return PollEnd(handle, 0) != 0;
}

bool KillProcessHandle(int handle) {
    const int state = PollEnd(handle, 0);
    if (state < 0) return false;
    if (state > 0) {
        errno = ESRCH;
        return false;
    }
    if (PidfdSendSignal(handle, SIGKILL) != 0) return false;
    // Waiting for the end makes the kill complete for the caller: a process it looks up next
    // is no longer listed as running.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kKillWaitMs);
    while (PollEnd(handle, 50) == 0 && std::chrono::steady_clock::now() < deadline) {
    }
    return true;
}

bool WaitProcessHandle(int handle) {
    return PollEnd(handle, -1) > 0;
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
