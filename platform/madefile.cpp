// Files made whole before they take their name (platform/madefile.h): an unnamed file where the
// file system offers one, the ways it takes a name, the named file that stands in for it
// elsewhere, and the file size limit checked before a write.
#include "platform/madefile.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/filemode.h"
#include "platform/filerules.h"
#include "platform/random.h"

namespace platform {

namespace {

// False for good once an unnamed file of this process could take no name at all (no /proc, and
// no right to name a file through its descriptor): its later files are then named from the start
// instead of being copied into a named file each time.
std::atomic<bool> g_unnamedFilesTakeNames{true};

// A name of its own is tried again when someone made a file of that name first; that can only go
// on while someone keeps guessing the next random name.
constexpr int kOwnNameTries = 100;

// The file system offers no unnamed file there: EOPNOTSUPP or EINVAL from a file system without
// them, EISDIR from a kernel that does not know O_TMPFILE and opens the folder itself.
bool UnnamedNotOffered(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// ".name." in the folder of `path`: how the names of a made file's own begin.
std::string OwnNamePrefix(const std::string& path) {
    std::string folder;
    std::string name;
    SplitLastComponent(path, folder, name);
    return (folder == "/" ? std::string() : folder) + "/." + name + ".";
}

// Six letters or digits that no one else can tell beforehand, so that no one can make the name
// first on purpose: a number drawn once from the kernel's generator, with a count, through a
// mixing function. A name that someone made first after all only costs another try.
std::string RandomSuffix() {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static const uint64_t seed = [] {
        uint64_t drawn = 0;
        if (FillRandomBytes(&drawn, sizeof drawn) != 0) {
            drawn =
                static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        }
        return drawn;
    }();
    static std::atomic<uint64_t> count{0};
    // splitmix64's finaliser.
    uint64_t bits = seed + 0x9E3779B97F4A7C15ull * (count.fetch_add(1) + 1);
    bits = (bits ^ (bits >> 30)) * 0xBF58476D1CE4E5B9ull;
    bits = (bits ^ (bits >> 27)) * 0x94D049BB133111EBull;
    bits ^= bits >> 31;
    std::string suffix;
    for (int i = 0; i < 6; ++i, bits /= sizeof kLetters - 1) {
        suffix += kLetters[bits % (sizeof kLetters - 1)];
    }
    return suffix;
}

// Gives the unnamed file open at `fd` the name `name`, only while nothing is there (EEXIST).
// `unnamable` tells that neither way of naming it serves this process: no /proc, and no right to
// name a file through its descriptor alone (CAP_DAC_READ_SEARCH).
bool LinkUnnamed(int fd, const std::string& name, bool& unnamable) {
    unnamable = false;
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    // With /proc there, ENOENT is the folder's: it is gone.
    if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return false;
    if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    unnamable = errno == ENOENT || errno == EPERM;
    return false;
}

}  // namespace

bool FitsFileSizeLimit(uint64_t size) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        size <= limit.rlim_cur) {
        return true;
    }
    errno = EFBIG;
    return false;
}

bool MadeFile::Create(const std::string& path) {
    Discard();
    path_ = path;
    if (g_unnamedFilesTakeNames.load(std::memory_order_relaxed)) {
        std::string folder;
        std::string name;
        SplitLastComponent(path, folder, name);
        fd_ = UniqueFd(RetryOnInterrupt([&] {
            return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC,
                          static_cast<mode_t>(kPrivateFileMode));
        }));
        if (fd_) return true;
        if (!UnnamedNotOffered(errno)) return false;
    }
    std::string name = OwnNamePrefix(path_) + "XXXXXX";
    fd_ = UniqueFd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd_) return false;
    ownName_ = std::move(name);
    return true;
}

bool MadeFile::Flush() {
    return ::fsync(fd_.Get()) == 0;
}

// A named file made with the unnamed one's bytes, mode and (for root) owner, which takes its
// place, for a process whose unnamed files can take no name.
bool MadeFile::BecomeNamed() {
    g_unnamedFilesTakeNames.store(false, std::memory_order_relaxed);
    struct stat info {};
    if (::fstat(fd_.Get(), &info) != 0) return false;
    std::string name = OwnNamePrefix(path_) + "XXXXXX";
    UniqueFd named(::mkostemp(name.data(), O_CLOEXEC));
    if (!named) return false;
    ownName_ = std::move(name);
    const bool copied = ::lseek(fd_.Get(), 0, SEEK_SET) == 0 && CopyBytes(fd_.Get(), named.Get()) &&
                        ::fchmod(named.Get(), info.st_mode & 07777) == 0;
    if (copied && ::geteuid() == 0) {
        if (::fchown(named.Get(), info.st_uid, info.st_gid) != 0) {
            // Its writer then owns it, as for any file root makes; its content is what matters.
        }
    }
    fd_ = std::move(named);
    return copied && Flush();
}

// An unnamed file takes a name of its own beside the final name, for the rename over it.
bool MadeFile::TakeOwnName() {
    if (!ownName_.empty()) return true;
    const std::string prefix = OwnNamePrefix(path_);
    for (int attempt = 0; attempt < kOwnNameTries; ++attempt) {
        std::string name = prefix + RandomSuffix();
        bool unnamable = false;
        if (LinkUnnamed(fd_.Get(), name, unnamable)) {
            ownName_ = std::move(name);
            return true;
        }
        if (unnamable) return BecomeNamed();
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

bool MadeFile::PutAtFreeName() {
    if (!Flush()) {
        Discard();
        return false;
    }
    if (ownName_.empty()) {
        bool unnamable = false;
        if (LinkUnnamed(fd_.Get(), path_, unnamable)) {
            // Every byte is on its disk: the close has nothing left to report.
            fd_.Reset();
            return true;
        }
        if (!unnamable || !BecomeNamed()) {
            Discard();
            return false;
        }
    }
    if (!fd_.Close()) {
        Discard();
        return false;
    }
    return PutNewFileInPlace(std::exchange(ownName_, std::string()), path_);
}

bool MadeFile::PutOver() {
    if (!Flush() || !TakeOwnName() || !fd_.Close() ||
        ::rename(ownName_.c_str(), path_.c_str()) != 0) {
        Discard();
        return false;
    }
    ownName_.clear();
    return true;
}

void MadeFile::Discard() {
    const int error = errno;
    fd_.Reset();
    if (!ownName_.empty()) ::unlink(ownName_.c_str());
    ownName_.clear();
    errno = error;
}

bool PutNewFileInPlace(const std::string& made, const std::string& fsPath) {
    if (::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, fsPath.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // A file system that cannot rename without replacing: a second link to the made file takes
    // the name just as surely, and only while it is free.
    const bool linked =
        (errno == EINVAL || errno == ENOSYS) && ::link(made.c_str(), fsPath.c_str()) == 0;
    const int error = errno;
    ::unlink(made.c_str());
    errno = error;
    return linked;
}

}  // namespace platform
