// Test support: another local user. The cases where someone else on the machine attacks (a folder
// they own inside a tree, a name they create first) run the test as root and the attacker as uid
// and gid 65534 (nobody), so that the code under test meets a real owner and real permissions;
// run by anyone else, they are skipped. Code runs as that user in a forked child, or a program is
// started through setpriv. Header-only.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bounded_child.h"
#include "tests/support/forked.h"

namespace shelftest {

constexpr uid_t OtherUid = 65534;
constexpr gid_t OtherGid = 65534;

// A third user, where a case needs two users besides root (a writer and someone who holds up
// its writes): an id that no account on the machine has.
constexpr uid_t ThirdUid = 65533;
constexpr gid_t ThirdGid = 65533;

inline bool RunningAsRoot() {
    return ::geteuid() == 0;
}

// The first line of a case that needs root (to act as another user, mount a file system, trace
// another user's process). Run by anyone else, the case is skipped with `why`, and ctest counts
// it as skipped, not passed; `sudo bash scripts/test` runs it.
#define SHELF_REQUIRE_ROOT(why)                                                      \
    do {                                                                             \
        if (!::shelftest::RunningAsRoot()) GTEST_SKIP() << "needs root: " << (why); \
    } while (0)

// Turns the calling process (a forked child) into that user for good, with no supplementary
// groups. False when it cannot (only root can switch users).
inline bool BecomeUser(uid_t uid, gid_t gid) {
    return ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 &&
           ::setresuid(uid, uid, uid) == 0;
}

// A user that a forked child runs as.
struct User {
    uid_t uid;
    gid_t gid;
};
constexpr User OtherUser{OtherUid, OtherGid};
constexpr User ThirdUser{ThirdUid, ThirdGid};
inline User TheTestsOwnUser() {
    return User{::geteuid(), ::getegid()};
}

// A forked child that runs `work` as `user` (the test's own user stays), exiting with its result;
// 250 when it could not become that user.
inline pid_t ForkAs(const User& user, const std::function<int()>& work) {
    return Fork([&] {
        if (user.uid != ::geteuid() && !BecomeUser(user.uid, user.gid)) return 250;
        return work();
    });
}

// The same, waited for: the child's exit code, or -1 when it had not ended by `bound` (it is
// killed then).
inline int RunAs(const User& user, const std::function<int()>& work,
                 std::chrono::milliseconds bound) {
    const pid_t pid = ForkAs(user, work);
    return pid < 0 ? -1 : WaitForExit(pid, bound);
}

inline bool BecomeOtherUser() {
    return BecomeUser(OtherUid, OtherGid);
}

// Runs `work` in a forked child as the other user (no supplementary groups); the child exits 0
// when `work` returns true. Only root can switch users: as anyone else the child exits 2 at once.
inline ChildEnd RunAsOtherUser(const std::function<bool()>& work, unsigned cpuSeconds = 60) {
    return RunWithCpuLimit(cpuSeconds, [&work]() {
        if (!BecomeOtherUser()) ::_exit(2);
        return work();
    });
}

// The argument list that starts `program` as the other user (for a Child or posix_spawn).
inline std::vector<std::string> OtherUserCommand(const std::string& program,
                                                 const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> all{"--reuid=65534", "--regid=65534", "--clear-groups", program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}
inline const char* SetprivProgram() {
    return "/usr/bin/setpriv";
}

// Hands a file or folder to the other user (owner and group), without following a link.
inline bool GiveToOtherUser(const std::filesystem::path& path) {
    return ::lchown(path.c_str(), OtherUid, OtherGid) == 0;
}
// The user whom a folder's mode must stop, for the cases of a folder its owner may not read or
// write: root passes over modes, so as root the folder is handed to the other user, who then acts
// on it; anyone else is stopped by the modes of their own folders and acts as themselves, so that
// such a case needs no root.
inline bool GiveToModeBoundUser(const std::filesystem::path& path) {
    return !RunningAsRoot() || GiveToOtherUser(path);
}
inline ChildEnd RunAsModeBoundUser(const std::function<bool()>& work, unsigned cpuSeconds = 60) {
    return RunWithCpuLimit(cpuSeconds, [&work]() {
        if (RunningAsRoot() && !BecomeOtherUser()) ::_exit(2);
        return work();
    });
}

// Lets the other user pass through a folder of the test's own (a TempFolder is 0700), so that it
// can reach the folder it was given inside.
inline bool LetOthersPass(const std::filesystem::path& folder) {
    return ::chmod(folder.c_str(), 0711) == 0;
}

}  // namespace shelftest
