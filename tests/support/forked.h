// Test support: code run in a forked child whose end the test waits for with a deadline (a child
// that waits for a lock for ever is killed then, instead of holding up the suite), a program run
// that way, children that start their work at one moment, and a folder in memory for tests that
// write a file thousands of times. Header-only.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace shelftest {

// A forked child running `work`; its exit code is what `work` returns.
inline pid_t Fork(const std::function<int()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(work());
    return pid;
}

// The child's wait status once it has ended, or -1 when it was still running at the deadline (it
// is killed then) or could not be waited for.
inline int WaitForStatus(pid_t pid, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) return status;
        if (ended < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The child's exit code once it has ended, or -1 when it was still running at the deadline (it
// is killed then) or did not end normally.
inline int WaitForExit(pid_t pid, std::chrono::milliseconds bound) {
    const int status = WaitForStatus(pid, bound);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In a forked child: becomes the program `arguments[0]` (a path) with the arguments; 127 when it
// cannot start.
inline int ExecProgram(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    return 127;
}

// Runs the program (`arguments[0]` a path), in the folder `folder` where one is given, and waits
// for it up to `bound`: its wait status, or -1 (see WaitForStatus).
inline int RunProgramForStatus(const std::vector<std::string>& arguments,
                               std::chrono::milliseconds bound,
                               const std::string& folder = std::string()) {
    const pid_t pid = Fork([&] {
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) return 126;
        return ExecProgram(arguments);
    });
    return pid < 0 ? -1 : WaitForStatus(pid, bound);
}

// The same, giving its exit code, or -1 when it did not end normally by then.
inline int RunProgram(const std::vector<std::string>& arguments, std::chrono::milliseconds bound,
                      const std::string& folder = std::string()) {
    const int status = RunProgramForStatus(arguments, bound, folder);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Forked children that start their work together: each waits at the gate until the parent opens
// it, so that their work overlaps from its first step. Made before the children are forked.
class StartingGate {
public:
    StartingGate() {
        if (::pipe(ends_) != 0) ends_[0] = ends_[1] = -1;
    }
    ~StartingGate() {
        Open();
        if (ends_[0] >= 0) ::close(ends_[0]);
    }
    StartingGate(const StartingGate&) = delete;
    StartingGate& operator=(const StartingGate&) = delete;

    bool Valid() const { return ends_[0] >= 0; }

    // In a child: waits until the parent opens the gate. False when the gate was never made.
    bool Wait() {
        if (ends_[0] < 0) return false;
        if (ends_[1] >= 0) ::close(ends_[1]);
        char byte;
        ssize_t got;
        do {
            got = ::read(ends_[0], &byte, 1);
        } while (got < 0 && errno == EINTR);
        return got == 0;
    }

    // In the parent: lets every child at the gate go.
    void Open() {
        if (ends_[1] >= 0) ::close(ends_[1]);
        ends_[1] = -1;
    }

private:
    int ends_[2];
};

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
