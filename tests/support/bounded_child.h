// Runs a piece of test code in a child process under a CPU-time limit, so that a regression to
// quadratic work shows as a killed child (SIGXCPU) instead of a suite that hangs, and, where
// asked, under a limit of its address space, so that work that takes far more memory than it
// should fails in the child instead of exhausting the machine. The limits are generous, an order
// of magnitude above what the work costs: they catch a change of complexity, never a slow machine.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <string>

namespace shelftest {

struct ChildEnd {
    bool exited = false;
    int exitCode = -1;
    int signal = 0;
    // The child's largest resident set, the pages it shares with the test after the fork included.
    long peakKiB = 0;
    // How a child ended, from the status its wait gave.
    static ChildEnd FromStatus(int status) {
        ChildEnd end;
        end.exited = WIFEXITED(status);
        end.exitCode = end.exited ? WEXITSTATUS(status) : -1;
        end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return end;
    }
    std::string Describe() const {
        return exited ? "exit code " + std::to_string(exitCode)
                      : "killed by signal " + std::to_string(signal) +
                            (signal == SIGXCPU ? " (CPU-time limit reached)" : "");
    }
};

// Whether this build runs under a sanitizer that reserves terabytes of address space for its
// shadow memory and checks every access: work there costs several times what it costs
// otherwise.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool UnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool UnderSanitizer = true;
#else
constexpr bool UnderSanitizer = false;
#endif
#else
constexpr bool UnderSanitizer = false;
#endif

// Under such a sanitizer an address-space limit would stop the child before it starts, and only
// the peak resident set tells how much memory the work took.
constexpr bool AddressSpaceLimitApplies = !UnderSanitizer;

// `work` returns true when its checks hold; the child exits 0 then, 1 otherwise. With
// `addressSpaceBytes` not 0 the child's address space is limited to that many bytes (where
// AddressSpaceLimitApplies); the child's peak resident set comes back in every build.
inline ChildEnd RunBounded(unsigned seconds, size_t addressSpaceBytes,
                           const std::function<bool()>& work) {
    ChildEnd end;
    const pid_t pid = ::fork();
    if (pid < 0) return end;
    if (pid == 0) {
        struct rlimit limit {
            seconds, seconds + 1
        };
        ::setrlimit(RLIMIT_CPU, &limit);
        if (addressSpaceBytes != 0 && AddressSpaceLimitApplies) {
            struct rlimit space {
                addressSpaceBytes, addressSpaceBytes
            };
            ::setrlimit(RLIMIT_AS, &space);
        }
        bool ok = false;
        try {
            ok = work();
        } catch (...) {
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0) {
    }
    end = ChildEnd::FromStatus(status);
    end.peakKiB = usage.ru_maxrss;
    return end;
}

inline ChildEnd RunWithCpuLimit(unsigned seconds, const std::function<bool()>& work) {
    return RunBounded(seconds, 0, work);
}

}  // namespace shelftest
