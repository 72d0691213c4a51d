// The locks of a shared file: the writers' exclusive flock on the file itself, taken again while a
// rename has put another file at its name; the readers' record lock; and the bounded wait that
// every lock of the profile files goes through.
#include "platform/replacelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/filerules.h"

namespace platform {

namespace {

// The pauses between tries of a lock that someone holds: short at first, since a writer holds it
// for a few milliseconds, then longer, so that a lock held for a whole ten-second bound costs
// some five thousand tries of a microsecond each, not a busy loop. The longest pause is also the
// longest a waiter may sleep past the moment the lock is let go: a waiter that tries seldom
// rarely finds the lock free between two writes of a program that writes in a loop.
constexpr std::chrono::microseconds kFirstPause{250};
constexpr std::chrono::microseconds kLongestPause{2000};

// Tries `attempt` (true: the lock is taken; false with EWOULDBLOCK, EAGAIN or EACCES: someone
// else holds it; any other errno: it cannot be had) until it succeeds or `deadline` passes.
template <typename Attempt>
bool TryUntil(Attempt attempt, Deadline deadline) {
    std::chrono::microseconds pause = kFirstPause;
    for (;;) {
        if (attempt()) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK && errno != EAGAIN && errno != EACCES) return false;
        const Deadline now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            errno = ETIMEDOUT;
            return false;
        }
        SleepUntil(std::min<Deadline>(now + pause, deadline));
        pause = std::min(pause * 2, kLongestPause);
    }
}

// A record lock of `type` over the whole file, whatever its length now or later.
bool SetRecordLock(int fd, short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 0;
    return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// Whether `locked` is still the file that `fsPath` names (a link followed).
bool StillNamed(const std::string& fsPath, const LockedFile& locked) {
    struct stat now {};
    return locked.lock && ::stat(fsPath.c_str(), &now) == 0 && SameObject(now, locked.info);
}

}  // namespace

HeldLock& HeldLock::operator=(HeldLock&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = std::move(other.fd_);
        kind_ = other.kind_;
    }
    return *this;
}

void HeldLock::Release() {
    if (!fd_) return;
    const int error = errno;
    Close();
    errno = error;
}

bool HeldLock::Close() {
    // Only a descriptor that is not open fails the release; closing it lets go of the lock anyway.
    if (kind_ == Kind::kFlock) {
        ::flock(fd_.Get(), LOCK_UN);
    } else {
        SetRecordLock(fd_.Get(), F_UNLCK);
    }
    return fd_.Close();
}

bool LockBefore(int fd, int operation, Deadline deadline) {
    return TryUntil([&] { return ::flock(fd, operation | LOCK_NB) == 0; }, deadline);
}

bool LockRecordBefore(int fd, short type, Deadline deadline) {
    return TryUntil([&] { return SetRecordLock(fd, type); }, deadline);
}

std::string ReplacedFilePath(const std::string& fsPath) {
    std::string target = fsPath;
    if (char* resolved = ::realpath(fsPath.c_str(), nullptr)) {
        target = resolved;
        ::free(resolved);
    }
    return target;
}

bool LockForReplace(const std::string& fsPath, Deadline deadline, LockedFile& locked,
                    std::string target) {
    locked.lock.Release();
    // Each turn that finds another file at the name goes on to lock that one, until the
    // deadline: another writer may well rename copies over the file faster than this one gets
    // its lock, and only the deadline, not a count of turns, says how long that may last.
    for (;;) {
        locked.target = target.empty() ? ReplacedFilePath(fsPath) : std::move(target);
        target.clear();
        // The file itself, never a link put in its place after the name was resolved; only a
        // regular file is written.
        UniqueFd fd = OpenRegular(AT_FDCWD, locked.target, O_RDONLY | O_NOFOLLOW, 0, locked.info);
        // Nothing there: a success without a lock, for the writer to make the file.
        if (!fd) return errno == ENOENT;
        if (!LockBefore(fd.Get(), LOCK_EX, deadline)) return false;
        locked.lock = HeldLock(std::move(fd));
        // A writer that held the lock before may have renamed its new copy over the file: the
        // lock of the file that is gone from the name protects nothing.
        if (StillNamed(fsPath, locked)) return true;
        locked.lock.Release();
        if (std::chrono::steady_clock::now() >= deadline) {
            errno = ETIMEDOUT;
            return false;
        }
    }
}

}  // namespace platform
