// Named shared memory over shm_open and mmap, with the block's lifetime kept by open-file-
// description locks on the object itself: byte 0 is held shared by every holder for as long as
// it holds the block, byte 1 is held exclusively for the short moment a process joins or leaves,
// so that joining, finding an abandoned block and removing the last one never overlap.
#include "platform/sharedmemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {

namespace {

constexpr off_t HolderByte = 0;
constexpr off_t JoinByte = 1;
// A name that keeps being removed and made again under our feet gives up after this many tries.
constexpr int OpenAttempts = 100;

// Sets (F_RDLCK, F_WRLCK) or drops (F_UNLCK) this descriptor's lock on one byte; waits when
// asked to. Returns 0 or the error number (EAGAIN: another holder has it).
int LockByte(int fd, off_t byte, short type, bool wait) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    const int command = wait ? F_OFD_SETLKW : F_OFD_SETLK;
    if (RetryOnInterrupt([&] { return fcntl(fd, command, &lock); }) == 0) return 0;
    return errno == EACCES ? EAGAIN : errno;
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
        if ((error = LockByte(fd.Get(), JoinByte, F_WRLCK, true)) != 0) return false;
        if (!StillNamed(fd.Get(), objectName)) continue;  // closing drops the join lock

        // Under the join lock: an object nobody holds was abandoned by holders that died (or
        // was just made by us); it starts afresh, zero-filled.
        bool fresh = created;
        if (!fresh) {
            const int probe = LockByte(fd.Get(), HolderByte, F_WRLCK, false);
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
        if ((error = LockByte(fd.Get(), HolderByte, F_RDLCK, true)) != 0) {
            if (created) shm_unlink(objectName.c_str());
            return false;
        }
        fd_ = std::move(fd);
        objectName_ = objectName;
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
                LockByte(fd_.Get(), JoinByte, F_UNLCK, false);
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
    // The last holder removes the name; the join lock keeps anyone from joining meanwhile.
    if (LockByte(fd_.Get(), JoinByte, F_WRLCK, true) == 0 &&
        LockByte(fd_.Get(), HolderByte, F_WRLCK, false) == 0)
        shm_unlink(objectName_.c_str());
    fd_.Reset();  // drops both locks
    objectName_.clear();
}

}  // namespace platform
