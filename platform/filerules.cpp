// The file rules of platform/filerules.h: path conversion, opens that never follow a link or
// block, regular files only, the copy-into-itself test and the byte copy.
#include "platform/filerules.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/paths.h"

namespace platform {

bool FileSystemPathOf(const std::string& ansiPath, std::string& fsPath) {
    if (!ToFileSystemPath(ansiPath, fsPath)) return false;
    if (fsPath.empty()) {
        errno = ENOENT;
        return false;
    }
    return true;
}

std::string WithoutTrailingSlashes(const std::string& fsPath) {
    const size_t last = fsPath.find_last_not_of('/');
    if (last == std::string::npos) return fsPath.empty() ? fsPath : std::string("/");
    return fsPath.substr(0, last + 1);
}

void SplitLastComponent(const std::string& fsPath, std::string& folder, std::string& name) {
    if (fsPath == "/") {
        folder = "/";
        name = ".";
        return;
    }
    const size_t slash = fsPath.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = fsPath;
        return;
    }
    name = fsPath.substr(slash + 1);
    const size_t end = fsPath.find_last_not_of('/', slash);
    folder = end == std::string::npos ? std::string("/") : fsPath.substr(0, end + 1);
}

UniqueFd OpenNoFollow(int folder, const std::string& name, int flags) {
    return UniqueFd(RetryOnInterrupt(
        [&] { return ::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0); }));
}

UniqueFd OpenFolder(int folder, const std::string& name) {
    UniqueFd fd = OpenNoFollow(folder, name, O_RDONLY | O_DIRECTORY);
    if (!fd && errno == ENOTDIR) {
        // O_DIRECTORY answers a link with ENOTDIR; it is told apart here.
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(info.st_mode)) {
            errno = ELOOP;
        } else {
            errno = ENOTDIR;
        }
    }
    return fd;
}

UniqueFd OpenRegular(int folder, const std::string& name, int flags, mode_t mode,
                     struct stat& info) {
    // Without O_NONBLOCK the open of a FIFO waits for its other end, for ever.
    UniqueFd fd(RetryOnInterrupt([&] {
        return ::openat(folder, name.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    }));
    if (!fd) {
        // A FIFO that nobody reads, opened to write, and a socket: no regular file either.
        if (errno == ENXIO) errno = EINVAL;
        return fd;
    }
    if (::fstat(fd.Get(), &info) != 0) return UniqueFd();
    if (!S_ISREG(info.st_mode)) {
        errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return UniqueFd();
    }
    // F_SETFL changes only the flags that it may change (O_APPEND, O_DIRECT, O_NOATIME,
    // O_NONBLOCK): those the caller asked for stay, and O_NONBLOCK goes. No F_GETFL is needed
    // first, which spares every profile read and write a call.
    if (::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return UniqueFd();
    return fd;
}

bool CreateFolders(const std::string& fsPath, mode_t mode, std::string& failed) {
    for (size_t slash = fsPath.find('/', 1);; slash = fsPath.find('/', slash + 1)) {
        const std::string part = slash == std::string::npos ? fsPath : fsPath.substr(0, slash);
        struct stat info {};
        if (!part.empty() && ::stat(part.c_str(), &info) != 0 && ::mkdir(part.c_str(), mode) != 0 &&
            !(errno == EEXIST && ::stat(part.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
            failed = part;
            return false;
        }
        if (slash == std::string::npos) return true;
    }
}

bool SameObject(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool IsSameOrInside(const std::string& inner, const std::string& outer) {
    struct stat outerInfo {};
    if (::stat(outer.c_str(), &outerInfo) != 0) return false;
    // The deepest part of `inner` that exists, as the caller would reach it (links followed:
    // an alias is what this test is for).
    std::string part = WithoutTrailingSlashes(inner);
    UniqueFd at;
    for (;;) {
        at = UniqueFd(RetryOnInterrupt([&] { return ::open(part.c_str(), O_PATH | O_CLOEXEC); }));
        if (at) break;
        std::string folder;
        std::string name;
        SplitLastComponent(part, folder, name);
        if (folder == part) return false;
        part = folder;
    }
    struct stat info {};
    if (::fstat(at.Get(), &info) != 0) return false;
    if (SameObject(info, outerInfo)) return true;
    if (!S_ISDIR(info.st_mode)) {
        // A file: the folders above it are those of the folder that holds it.
        std::string folder;
        std::string name;
        SplitLastComponent(part, folder, name);
        at = UniqueFd(RetryOnInterrupt(
            [&] { return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
        if (!at || ::fstat(at.Get(), &info) != 0) return false;
        if (SameObject(info, outerInfo)) return true;
    }
    // Up through ".." on disk, not through the text: each step is the real parent folder. The
    // root is its own parent; a path is never deeper than PATH_MAX / 2 folders.
    for (int depth = 0; depth < 4096; ++depth) {
        UniqueFd parent(RetryOnInterrupt(
            [&] { return ::openat(at.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
        struct stat parentInfo {};
        if (!parent || ::fstat(parent.Get(), &parentInfo) != 0) return false;
        if (SameObject(parentInfo, info)) return false;
        if (SameObject(parentInfo, outerInfo)) return true;
        at = std::move(parent);
        info = parentInfo;
    }
    return false;
}

bool CopyBytes(int in, int out) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got =
            RetryOnInterrupt([&] { return ::read(in, buffer.data(), buffer.size()); });
        if (got < 0) return false;
        if (got == 0) return true;
        size_t written = 0;
        while (written < static_cast<size_t>(got)) {
            const ssize_t put = RetryOnInterrupt([&] {
                return ::write(out, buffer.data() + written, static_cast<size_t>(got) - written);
            });
            if (put < 0) return false;
            if (put == 0) {
                errno = EIO;
                return false;
            }
            written += static_cast<size_t>(put);
        }
    }
}

bool WriteCopy(int in, const struct stat& sourceInfo, int out, bool setMode) {
    if (::lseek(in, 0, SEEK_SET) < 0 || ::ftruncate(out, 0) != 0 || !CopyBytes(in, out)) {
        return false;
    }
    if (setMode && ::fchmod(out, sourceInfo.st_mode & 0777) != 0) return false;
    const struct timespec times[2] = {sourceInfo.st_atim, sourceInfo.st_mtim};
    ::futimens(out, times);  // the times are kept where the file system allows it
    return true;
}

}  // namespace platform
