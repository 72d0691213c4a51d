// Test support: which system call a thread of the test's own process waits in, read from the
// system's record of it. Header-only.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace shelftest {

// The number of the system call that the thread `tid` of this process is in now; -1 while it
// runs (the record says "running") or when it is gone.
inline long CurrentCall(pid_t tid) {
    std::ifstream record("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return (record >> number) ? number : -1;
}

}  // namespace shelftest
