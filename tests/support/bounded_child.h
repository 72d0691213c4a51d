// Runs a piece of test code in a child process under a CPU-time limit, so that a regression to
// quadratic work shows as a killed child (SIGXCPU) instead of a suite that hangs. The limits are
// generous, an order of magnitude above what the work costs: they catch a change of complexity,
// never a slow machine.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace shelftest {

struct ChildEnd {
    bool exited = false;
    int exitCode = -1;
    int signal = 0;
    std::string Describe() const {
        return exited ? "exit code " + std::to_string(exitCode)
                      : "killed by signal " + std::to_string(signal) +
                            (signal == SIGXCPU ? " (CPU-time limit reached)" : "");
    }
};

// `work` returns true when its checks hold; the child exits 0 then, 1 otherwise.
inline ChildEnd RunWithCpuLimit(unsigned seconds, const std::function<bool()>& work) {
    ChildEnd end;
    const pid_t pid = ::fork();
    if (pid < 0) return end;
    if (pid == 0) {
        struct rlimit limit {
            seconds, seconds + 1
        };
        ::setrlimit(RLIMIT_CPU, &limit);
        bool ok = false;
        try {
            ok = work();
        } catch (...) {
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    end.exited = WIFEXITED(status);
    end.exitCode = end.exited ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return end;
}

}  // namespace shelftest
