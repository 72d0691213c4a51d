// Files made whole before they take their name (platform/madefile.h): an unnamed file where the
// file system offers one, the ways it takes a name, the named file that stands in for it
// elsewhere, the attributes it carries over from the file it replaces, the copies that stopped
// writers left, and the file size limit checked before a write.
#include "platform/madefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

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

// The letters of a made file's own name after its prefix: six ASCII letters or digits, as both
// RandomSuffix below and mkostemp make them.
constexpr size_t kOwnSuffixLength = 6;

// ".name." in the folder of `path`: how the names of a made file's own begin.
std::string OwnNamePrefix(const std::string& path) {
    std::string folder;
    std::string name;
    SplitLastComponent(path, folder, name);
    return (folder == "/" ? std::string() : folder) + "/." + name + ".";
}

bool IsAsciiLetterOrDigit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Whether `entry` is a made file's own name for a file whose own names begin with `prefix`
// (".name.", without a folder).
bool IsOwnName(const char* entry, const std::string& prefix) {
    const std::string_view name(entry);
    return name.size() == prefix.size() + kOwnSuffixLength &&
           name.substr(0, prefix.size()) == prefix &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       IsAsciiLetterOrDigit);
}

// The names of the extended attributes of the open file, of every namespace this process may
// see (the access list's "system.posix_acl_access" among them). A file system without extended
// attributes gives none.
bool ListAttributes(int fd, std::vector<std::string>& names) {
    names.clear();
    std::string buffer(1024, '\0');
    ssize_t length;
    for (;;) {
        length = ::flistxattr(fd, buffer.data(), buffer.size());
        if (length >= 0) break;
        if (errno == ENOTSUP) return true;
        if (errno != ERANGE) return false;
        const ssize_t needed = ::flistxattr(fd, nullptr, 0);
        if (needed < 0) return false;
        buffer.resize(static_cast<size_t>(needed) + 1);
    }
    for (size_t at = 0; at < static_cast<size_t>(length);) {
        const size_t end = buffer.find('\0', at);
        names.push_back(buffer.substr(at, end - at));
        at = end + 1;
    }
    return true;
}

// The value of the extended attribute `name` of the open file.
bool ReadAttribute(int fd, const std::string& name, std::string& value) {
    value.resize(4096);
    for (;;) {
        const ssize_t length = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (length >= 0) {
            value.resize(static_cast<size_t>(length));
            return true;
        }
        if (errno != ERANGE) return false;
        const ssize_t needed = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (needed < 0) return false;
        value.resize(static_cast<size_t>(needed) + 1);
    }
}

// Gives the open file `to` the owner, group, mode and extended attributes (the access list among
// them) of the open file `from`, whose status is `info`, and takes from `to` every attribute that
// `from` lacks. The owner comes first, since a change of owner takes away the set-id bits, and
// the mode last, after the access list, whose mask the mode's group bits are: at no moment does
// `to` let anyone do more than `from` does, apart from the set-id bits that the mode gives back.
bool CarryAttributes(int from, int to, const struct stat& info) {
    if (::fchown(to, info.st_uid, info.st_gid) != 0) return false;
    std::vector<std::string> wanted;
    std::vector<std::string> present;
    if (!ListAttributes(from, wanted) || !ListAttributes(to, present)) return false;
    for (const std::string& name : present) {
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() &&
            ::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA) {
            return false;
        }
    }
    std::string value;
    for (const std::string& name : wanted) {
        if (!ReadAttribute(from, name, value) ||
            ::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) {
            return false;
        }
    }
    const mode_t mode = info.st_mode & 07777;
    if (::fchmod(to, mode) != 0) return false;
    // The kernel quietly drops the set-group-id bit for a writer outside the file's group.
    struct stat now {};
    if ((mode & (S_ISUID | S_ISGID)) != 0 &&
        (::fstat(to, &now) != 0 || (now.st_mode & 07777) != mode)) {
        errno = EPERM;
        return false;
    }
    return true;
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

UniqueFd OpenFolderOf(const std::string& path) {
    std::string folder;
    std::string name;
    SplitLastComponent(path, folder, name);
    return UniqueFd(RetryOnInterrupt(
        [&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
}

void RemoveLeftCopies(int folder, const std::string& path, const struct stat& file) {
    if (folder < 0) return;
    std::string folderPath;
    std::string name;
    SplitLastComponent(path, folderPath, name);
    const std::string prefix = "." + name + ".";
    alignas(dirent64) char buffer[16384];
    for (;;) {
        const ssize_t got =
            RetryOnInterrupt([&] { return ::getdents64(folder, buffer, sizeof buffer); });
        if (got <= 0) return;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            if ((entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) ||
                !IsOwnName(entry->d_name, prefix)) {
                continue;
            }
            struct stat info {};
            if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(info.st_mode) && info.st_nlink == 1 && !SameObject(info, file) &&
                ::unlinkat(folder, entry->d_name, 0) != 0) {
                // Another user's copy in a sticky folder: theirs to remove.
            }
        }
    }
}

bool MadeFile::Create(const std::string& path, UniqueFd folder) {
    Discard();
    path_ = path;
    folder_ = folder ? std::move(folder) : OpenFolderOf(path);
    if (g_unnamedFilesTakeNames.load(std::memory_order_relaxed)) {
        std::string folderPath;
        std::string name;
        SplitLastComponent(path, folderPath, name);
        fd_ = UniqueFd(RetryOnInterrupt([&] {
            return folder_ ? ::openat(folder_.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC,
                                      static_cast<mode_t>(kPrivateFileMode))
                           : ::open(folderPath.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC,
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

bool MadeFile::CarryFrom(int original, const struct stat& info) {
    return CarryAttributes(original, fd_.Get(), info);
}

bool MadeFile::Flush() {
    return ::fsync(fd_.Get()) == 0;
}

// The new name is in the folder's entries, which a power cut could still lose (and with them
// bring back the old file, or leave a named copy) until the folder is on its disk too. A folder
// that this process may not read, or a file system that keeps no such flush, goes without: the
// file already stands at its name for every reader, and that is what the write promises.
void MadeFile::FlushFolder() {
    if (folder_ && ::fsync(folder_.Get()) != 0) {
        // See above.
    }
}

// A named file made with the unnamed one's bytes, owner, mode and attributes, which takes its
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
                        CarryAttributes(fd_.Get(), named.Get(), info);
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
            FlushFolder();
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
    if (!PutNewFileInPlace(std::exchange(ownName_, std::string()), path_)) return false;
    FlushFolder();
    return true;
}

bool MadeFile::PutOver() {
    if (!Flush() || !TakeOwnName() || !fd_.Close() ||
        ::rename(ownName_.c_str(), path_.c_str()) != 0) {
        Discard();
        return false;
    }
    ownName_.clear();
    FlushFolder();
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
