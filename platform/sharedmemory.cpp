// Named shared memory over shm_open and mmap, with the block's lifetime kept by open-file-
// description locks on the object itself: byte 0 is held shared by every holder for as long as
// it holds the block, byte 1 is held exclusively for the short moment a process joins or leaves,
// so that joining, finding an abandoned block and removing the last one never overlap.
// The object namespace (/dev/shm) is shared by every user of the machine: a block is joined only
// when it belongs to this user alone, before any lock of it is waited for.
#include "platform/sharedmemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace platform {

namespace {

constexpr off_t HolderByte = 0;
constexpr off_t JoinByte = 1;
// A name that keeps being removed and made again under our feet gives up after this many tries.
constexpr int OpenAttempts = 100;
// A join or a leave holds byte 1 for a few system calls. A process that holds it longer is stuck
// or hostile: waiting for it longer than this fails with EBUSY instead of hanging the caller.
constexpr std::chrono::milliseconds JoinWait{2000};

// Sets (F_RDLCK, F_WRLCK) or drops (F_UNLCK) this descriptor's lock on one byte, at once.
// Returns 0 or the error number (EAGAIN: another holder has it).
int LockByte(int fd, off_t byte, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    if (RetryOnInterrupt([&] { return fcntl(fd, F_OFD_SETLK, &lock); }) == 0) return 0;
    return errno == EACCES ? EAGAIN : errno;
}

// Takes the join byte exclusively, trying again until JoinWait has passed. Returns 0 or the
// error number (EBUSY: another process kept it all that time).
int LockJoinByte(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + JoinWait;
    auto pause = std::chrono::microseconds(100);
    for (;;) {
        const int error = LockByte(fd, JoinByte, F_WRLCK);
        if (error != EAGAIN) return error;
        if (std::chrono::steady_clock::now() >= deadline) return EBUSY;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
}

// An existing object is joined only when it is a plain shared-memory file of this user that
// nobody else may open: one that another user made first under the name (or left open to
// others) could be read, changed or shrunk under our view by that user. EACCES otherwise.
int CheckOwnBlock(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return errno;
    if (!S_ISREG(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
        return EACCES;
    }
    return 0;
}

// True when the name still names the object behind `fd` (a last holder may have removed it
// between our open and our lock).
bool StillNamed(int fd, const std::string& objectName) {
    UniqueFd again(shm_open(objectName.c_str(), O_RDWR | O_CLOEXEC, 0));
    if (!again) return false;
    struct stat mine {
    }, named{};
    if (fstat(fd, &mine) != 0 || fstat(again.Get(), &named) != 0) return false;
    return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

}  // namespace

std::string SharedMemoryObjectName(const std::string& name) {
    std::string result = "/shelf-";
    for (unsigned char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (plain) {
            result.push_back(char(c));
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            result += escaped;
        }
    }
    return result;
}

SharedMemory::~SharedMemory() {
    Close();
}

bool SharedMemory::Open(const std::string& name, uint32_t size, bool& existed, int& error,
                        Stage& stage) {
    Close();
    stage = Stage::Object;
    if (size == 0) {
        error = EINVAL;
        return false;
    }
    const std::string objectName = SharedMemoryObjectName(name);
    for (int attempt = 0; attempt < OpenAttempts; ++attempt) {
        bool created = true;
        UniqueFd fd(shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd && errno == EEXIST) {
            created = false;
            fd = UniqueFd(shm_open(objectName.c_str(), O_RDWR | O_CLOEXEC, 0));
            if (!fd && errno == ENOENT) continue;  // removed meanwhile: try again
        }
        if (!fd) {
            error = errno;
            return false;
        }
        if (!created && (error = CheckOwnBlock(fd.Get())) != 0) return false;
        if ((error = LockJoinByte(fd.Get())) != 0) {
            if (created) shm_unlink(objectName.c_str());
            return false;
        }
        if (!StillNamed(fd.Get(), objectName)) continue;  // closing drops the join lock

        // Under the join lock: an object nobody holds was abandoned by holders that died (or
        // was just made by us); it starts afresh, zero-filled.
        bool fresh = created;
        if (!fresh) {
            const int probe = LockByte(fd.Get(), HolderByte, F_WRLCK);
            if (probe != 0 && probe != EAGAIN) {
                error = probe;
                return false;
            }
            fresh = probe == 0;
        }
        if (fresh && (ftruncate(fd.Get(), 0) != 0 || ftruncate(fd.Get(), off_t(size)) != 0)) {
            error = errno;
            if (created) shm_unlink(objectName.c_str());
            return false;
        }
        // Under the join lock nobody holds the holder byte exclusively: this never waits.
        if ((error = LockByte(fd.Get(), HolderByte, F_RDLCK)) != 0) {
            if (created) shm_unlink(objectName.c_str());
            return false;
        }
        fd_ = std::move(fd);
        objectName_ = objectName;
        opener_ = getpid();
        existed = !fresh;

        stage = Stage::View;
        struct stat info {};
        if (fstat(fd_.Get(), &info) != 0) {
            error = errno;
        } else if (info.st_size < off_t(size)) {
            error = EINVAL;
        } else {
            void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.Get(), 0);
            if (view != MAP_FAILED) {
                view_ = view;
                size_ = size;
                LockByte(fd_.Get(), JoinByte, F_UNLCK);
                return true;
            }
            error = errno;
        }
        // Leave as a holder leaves, so that a block made only for this call goes again.
        Close();
        return false;
    }
    error = EAGAIN;
    return false;
}

void SharedMemory::Close() {
    if (view_ != nullptr) {
        munmap(view_, size_);
        view_ = nullptr;
        size_ = 0;
    }
    if (!fd_) return;
    // A child forked from the holder shares its open file and so its locks: the block is its
    // parent's, and the child's copy only goes.
    if (opener_ == getpid()) {
        // The last holder removes the name; the join lock keeps anyone from joining meanwhile.
        // A join lock that stays taken leaves the name to the next opener, which finds the
        // block abandoned.
        if (LockJoinByte(fd_.Get()) == 0 && LockByte(fd_.Get(), HolderByte, F_WRLCK) == 0) {
            shm_unlink(objectName_.c_str());
        }
        // Dropped here and not by the close: a forked child's copy of the open file would keep
        // them, and with them the block, taken.
        LockByte(fd_.Get(), HolderByte, F_UNLCK);
        LockByte(fd_.Get(), JoinByte, F_UNLCK);
    }
    fd_.Reset();
    objectName_.clear();
    opener_ = 0;
}

}  // namespace platform
