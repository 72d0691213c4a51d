// Test support: code run in a forked child whose end the test waits for with a deadline (a child
// that waits for a lock for ever is killed then, instead of holding up the suite), and a folder
// in memory for tests that write a file thousands of times. Header-only.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace shelftest {

// A forked child running `work`; its exit code is what `work` returns.
inline pid_t Fork(const std::function<int()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(work());
    return pid;
}

// The child's exit code once it has ended, or -1 when it was still running at the deadline (it
// is killed then) or did not end normally.
inline int WaitForExit(pid_t pid, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (ended < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Thousands of writes, each flushed to its disk before its rename: what they test is the lock,
// and on a disk that other programs keep busy the flushes alone take from 5 to 30 seconds. A
// file system in memory takes them at once, where the machine has one.
inline std::filesystem::path MemoryFolderOrTemp() {
    struct stat info {};
    if (::stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) &&
        ::access("/dev/shm", W_OK) == 0) {
        return "/dev/shm";
    }
    return std::filesystem::temp_directory_path();
}

}  // namespace shelftest
