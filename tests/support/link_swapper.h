// Test support: the attacker of the tree-walk tests. As the other user (uid 65534) a forked child
// swaps two entries of a folder it owns with renameat2(RENAME_EXCHANGE), over and over: a real
// folder inside the tree and a symbolic link to a folder outside it. A walk that reopens a folder
// by its path while this runs is sent outside its tree. Header-only.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "tests/support/eventually.h"
#include "tests/support/other_user.h"

namespace shelftest {

class LinkSwapper {
public:
    LinkSwapper() = default;
    LinkSwapper(const LinkSwapper&) = delete;
    LinkSwapper& operator=(const LinkSwapper&) = delete;
    ~LinkSwapper() { Stop(); }

    // Starts swapping the entries `a` and `b` (two names in one folder the other user owns).
    // True once the child has swapped them the first time (a bounded wait); false when it could
    // not start or never managed a swap.
    bool Start(const std::filesystem::path& a, const std::filesystem::path& b) {
        Stop();
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return false;
        pid_ = ::fork();
        if (pid_ < 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return false;
        }
        if (pid_ == 0) {
            ::close(ready[0]);
            // A CPU bound in case the test dies without stopping it; the test stops it long before.
            struct rlimit limit {
                120, 121
            };
            ::setrlimit(RLIMIT_CPU, &limit);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(OtherGid, OtherGid, OtherGid) != 0 ||
                ::setresuid(OtherUid, OtherUid, OtherUid) != 0) {
                ::_exit(2);
            }
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            bool told = false;
            for (unsigned long round = 0; round < 2000000000ul; ++round) {
                if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 &&
                    !told) {
                    told = ::write(ready[1], "s", 1) == 1;
                }
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        struct pollfd wait {
            ready[0], POLLIN, 0
        };
        const int bound = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(kStepBound).count());
        char byte = 0;
        const bool started = ::poll(&wait, 1, bound) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (!started) Stop();
        return started;
    }

    // Kills the child and collects it; nothing when none runs.
    void Stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace shelftest
