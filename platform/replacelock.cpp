// The writers' lock of a shared file: an exclusive flock on the lock file beside it, made when
// missing with the permissions of the file's writers, and the bounded wait that every flock of
// the profile files goes through.
#include "platform/replacelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/filemode.h"
#include "platform/filerules.h"

namespace platform {

namespace {

constexpr char kLockSuffix[] = ".lock";

// Another program that removes the lock file between this one's open and its create makes the
// two steps start again; that can only go on while someone keeps removing it.
constexpr int kOpenAttempts = 100;

// The pauses between tries of a lock that someone holds: short at first, since a writer holds it
// for a few milliseconds, then longer, so that a lock held for a whole ten-second bound costs
// some five thousand tries of a microsecond each, not a busy loop. The longest pause is also the
// longest a waiter may sleep past the moment the lock is let go: a waiter that tries seldom
// rarely finds the lock free between two writes of a program that writes in a loop.
constexpr std::chrono::microseconds kFirstPause{250};
constexpr std::chrono::microseconds kLongestPause{2000};

// Read and write for the owner, and for the group and for others where they may write the file.
mode_t LockModeFor(mode_t fileMode) {
    mode_t mode = S_IRUSR | S_IWUSR;
    if ((fileMode & S_IWGRP) != 0) mode |= S_IRGRP | S_IWGRP;
    if ((fileMode & S_IWOTH) != 0) mode |= S_IROTH | S_IWOTH;
    return mode;
}

bool HoldExclusive(UniqueFd fd, Deadline deadline, HeldLock& lock) {
    if (!LockBefore(fd.Get(), LOCK_EX, deadline)) return false;
    lock = HeldLock(std::move(fd));
    return true;
}

// For a folder that takes no lock file: the file itself, which every writer there rewrites in
// place and so keeps, carries the lock. A file that is not there has nothing to protect.
bool LockFileItself(const std::string& target, Deadline deadline, HeldLock& lock) {
    lock.Release();
    struct stat info {};
    UniqueFd fd = OpenRegular(AT_FDCWD, target, O_RDONLY | O_NOFOLLOW, 0, info);
    if (!fd) return errno == ENOENT;
    return HoldExclusive(std::move(fd), deadline, lock);
}

// A lock file just made gets the mode of the file's writers whatever the umask, and the file's
// owner and group: root's lock file must stay usable by the file's own writers.
void ShareLikeFile(int fd, mode_t mode, const struct stat* fileInfo) {
    if (::fchmod(fd, mode) != 0) {
        // It keeps the mode it was made with, less the umask: still the owner's.
    }
    if (fileInfo == nullptr) return;
    const uid_t owner = ::geteuid() == 0 ? fileInfo->st_uid : static_cast<uid_t>(-1);
    if (::fchown(fd, owner, fileInfo->st_gid) != 0) {
        // Only root may give a file away, and others only to a group of their own; the lock
        // file then stays the writer's.
    }
}

}  // namespace

HeldLock& HeldLock::operator=(HeldLock&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = std::move(other.fd_);
    }
    return *this;
}

void HeldLock::Release() {
    if (!fd_) return;
    const int error = errno;
    // Only a descriptor that is not open fails here; closing it lets go of the lock anyway.
    ::flock(fd_.Get(), LOCK_UN);
    fd_.Reset();
    errno = error;
}

bool LockBefore(int fd, int operation, Deadline deadline) {
    std::chrono::microseconds pause = kFirstPause;
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return false;
        const Deadline now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            errno = ETIMEDOUT;
            return false;
        }
        SleepUntil(std::min<Deadline>(now + pause, deadline));
        pause = std::min(pause * 2, kLongestPause);
    }
}

std::string ReplacedFilePath(const std::string& fsPath) {
    std::string target = fsPath;
    if (char* resolved = ::realpath(fsPath.c_str(), nullptr)) {
        target = resolved;
        ::free(resolved);
    }
    return target;
}

bool LockForReplace(const std::string& fsPath, Deadline deadline, HeldLock& lock) {
    lock.Release();
    const std::string target = ReplacedFilePath(fsPath);
    const std::string lockPath = target + kLockSuffix;
    struct stat fileInfo {};
    const bool fileExists = ::stat(target.c_str(), &fileInfo) == 0;
    // Only a regular file is written; nothing is made beside a folder or a device.
    if (fileExists && !S_ISREG(fileInfo.st_mode)) {
        errno = S_ISDIR(fileInfo.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    // A new file is made private to its owner; its lock file follows it.
    const mode_t mode = LockModeFor(fileExists ? fileInfo.st_mode : kPrivateFileMode);
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        struct stat info {};
        UniqueFd fd = OpenRegular(AT_FDCWD, lockPath, O_RDONLY | O_NOFOLLOW, 0, info);
        if (fd) return HoldExclusive(std::move(fd), deadline, lock);
        if (errno != ENOENT) return false;
        fd = OpenRegular(AT_FDCWD, lockPath, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode, info);
        if (fd) {
            ShareLikeFile(fd.Get(), mode, fileExists ? &fileInfo : nullptr);
            return HoldExclusive(std::move(fd), deadline, lock);
        }
        if (errno == EACCES || errno == EPERM || errno == EROFS) {
            return LockFileItself(target, deadline, lock);
        }
        if (errno != EEXIST) return false;
    }
    errno = EAGAIN;
    return false;
}

}  // namespace platform
