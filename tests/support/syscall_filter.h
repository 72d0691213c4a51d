// Test support: a seccomp filter such as container runtimes install, which makes one system call
// of the calling process (and of everything it starts) fail with a chosen error, or fail only when
// its first argument has one of some flags set (clone's CLONE_PIDFD); or which kills the process
// at that call, as a signal or a crash would at that moment. x86-64 only. Header-only.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace shelftest {

// Installs a filter for good (a filter cannot be taken back: call it in a forked child) that
// answers a call of `number` with `action`: with `flags` 0 every call, otherwise only a call whose
// first argument has one of them. False when it cannot be installed.
inline bool FilterSystemCall(long number, uint32_t action, unsigned long flags = 0) {
    std::vector<sock_filter> code = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(number), 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    if (flags != 0) {
        // The argument's low 32 bits, where clone's flags lie.
        code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, static_cast<uint32_t>(flags), 1, 0));
        code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, action));
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The filter that makes those calls fail with `error`.
inline bool RefuseSystemCall(long number, int error, unsigned long flags = 0) {
    return FilterSystemCall(
        number, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA), flags);
}

// Installs a filter that kills the calling process (SIGSYS, no handler runs) at its first call of
// `number`.
inline bool KillAtSystemCall(long number) {
    return FilterSystemCall(number, SECCOMP_RET_KILL_PROCESS);
}

}  // namespace shelftest
