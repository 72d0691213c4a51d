/*
 * Implements the system-style file calls on POSIX descriptors. Each path call first converts the
 * caller's path with FileSystemPathOf and fails when that conversion fails. Opens of files go
 * through OpenRegular, which refuses anything but a regular file and fills in a stat of what it
 * opened. CreateFile turns access and disposition into open flags with OpenFlags and ignores share
 * mode, security, attributes and template. DirectoryReader keeps a directory stream and its
 * descriptor in a private State; the descriptor serves fstatat on entries whose type the file
 * system does not report.
 */
#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/filerules.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

// Maps access rights and a disposition to open flags; GENERIC_ALL counts as both read and write.
// For example, GENERIC_READ | GENERIC_WRITE with OPEN_ALWAYS gives O_CLOEXEC | O_RDWR | O_CREAT.
// `ok` turns false for an unknown disposition, or for TRUNCATE_EXISTING without write right.
int OpenFlags(uint32_t access, uint32_t disposition, bool& ok) {
    ok = true;
    const bool read = (access & (GENERIC_READ | GENERIC_ALL)) != 0;
    const bool write = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
    int flags = O_CLOEXEC;
    if (read && write) {
        flags |= O_RDWR;
    } else if (write) {
        flags |= O_WRONLY;
    } else {
        // An access with neither read nor write bit still opens read-only.
        flags |= O_RDONLY;
    }
    switch (disposition) {
        case CREATE_NEW:
            flags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            flags |= O_CREAT | O_TRUNC;
            break;
        case OPEN_EXISTING:
            break;
        case OPEN_ALWAYS:
            flags |= O_CREAT;
            break;
        case TRUNCATE_EXISTING:
            flags |= O_TRUNC;
            if (!write) ok = false;
            break;
        default:
            ok = false;
            break;
    }
    return flags;
}

}  // namespace

FileHandle CreateFile(const std::string& path, uint32_t desiredAccess, uint32_t /*shareMode*/,
                      const SecurityAttributes* /*security*/, uint32_t creationDisposition,
                      uint32_t /*flagsAndAttributes*/, FileHandle /*templateFile*/) {
    bool ok = true;
    int flags = OpenFlags(desiredAccess, creationDisposition, ok);
    if (!ok) {
        // OpenFlags sets no error number itself, so EINVAL is set here for LastError.
        errno = EINVAL;
        return InvalidFileHandle;
    }
    std::string fsPath;
    if (!FileSystemPathOf(path, fsPath)) return InvalidFileHandle;
    struct stat info {};
    // A new file gets 0666 less the umask. Release hands the descriptor to the caller, who must
    // close it with CloseFile.
    return OpenRegular(AT_FDCWD, fsPath, flags, 0666, info).Release();
}

bool CloseFile(FileHandle handle) {
    if (handle < 0) {
        errno = EBADF;
        return false;
    }
    // The UniqueFd takes ownership, so its Close both releases the descriptor and reports the
    // close's result.
    return UniqueFd(handle).Close();
}

bool GetFileSize(FileHandle handle, uint64_t& size) {
    struct stat info {};
    if (::fstat(handle, &info) != 0) return false;
    size = static_cast<uint64_t>(info.st_size);
    return true;
}

bool SetFilePosition(FileHandle handle, int64_t distance, SeekOrigin origin, uint64_t* position) {
    int whence = SEEK_SET;
    if (origin == SeekOrigin::Current) whence = SEEK_CUR;
    if (origin == SeekOrigin::End) whence = SEEK_END;
    off_t result = ::lseek(handle, static_cast<off_t>(distance), whence);
    if (result < 0) return false;
    if (position != nullptr) *position = static_cast<uint64_t>(result);
    return true;
}

namespace {

// One read or write call, repeated while a signal interrupts it; `done` receives the bytes moved.
template <typename Call>
bool MoveBytes(Call call, uint32_t& done) {
    done = 0;
    const ssize_t result = RetryOnInterrupt(call);
    if (result < 0) return false;
    // `count` is a uint32_t, so the bytes moved always fit.
    done = static_cast<uint32_t>(result);
    return true;
}

}  // namespace

bool ReadFile(FileHandle handle, void* buffer, uint32_t count, uint32_t& done) {
    return MoveBytes([&] { return ::read(handle, buffer, count); }, done);
}

bool WriteFile(FileHandle handle, const void* buffer, uint32_t count, uint32_t& done) {
    return MoveBytes([&] { return ::write(handle, buffer, count); }, done);
}

bool CopyFile(const std::string& source, const std::string& target, bool failIfExists) {
    std::string fsSource;
    std::string fsTarget;
    if (!FileSystemPathOf(source, fsSource) || !FileSystemPathOf(target, fsTarget)) return false;
    struct stat sourceInfo {};
    // The source is opened first, because its stat supplies the copy's mode and is needed for the
    // same-file check.
    const UniqueFd in = OpenRegular(AT_FDCWD, fsSource, O_RDONLY, 0, sourceInfo);
    if (!in) return false;
    const mode_t mode = sourceInfo.st_mode & 0777;  // no set-id or sticky bits on a copy
    const int flags = O_WRONLY | O_CREAT | (failIfExists ? O_EXCL : 0);
    struct stat targetInfo {};
    // There is no O_TRUNC here, so a target that turns out to be the source is not emptied before
    // the check below. S_IWUSR keeps a copy of a read-only source writable by its owner, so a
    // later copy can open it again.
    UniqueFd out = OpenRegular(AT_FDCWD, fsTarget, flags, mode | S_IWUSR, targetInfo);
    if (!out) return false;
    if (SameObject(targetInfo, sourceInfo)) {
        // Emptying the target would destroy the source: nothing is touched.
        errno = EINVAL;
        return false;
    }
    bool ok = WriteCopy(in.Get(), sourceInfo, out.Get(), true);
    // A failed close can mean the data never reached the file, so it fails the copy too.
    if (!out.Close()) ok = false;
    if (!ok) {
        // unlink may overwrite errno; the copy's own error is kept for the caller.
        const int error = errno;
        ::unlink(fsTarget.c_str());
        errno = error;
    }
    return ok;
}

bool AppendToFile(const std::string& path, const std::string& data) {
    std::string fsPath;
    if (!FileSystemPathOf(path, fsPath)) return false;
    struct stat info {};
    UniqueFd fd =
        OpenRegular(AT_FDCWD, fsPath, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600, info);
    if (!fd) return false;
    size_t written = 0;
    // A short write is continued from where it stopped. A write of zero bytes sets EIO, so the
    // caller does not see a stale error number.
    while (written < data.size()) {
        const ssize_t put = RetryOnInterrupt(
            [&] { return ::write(fd.Get(), data.data() + written, data.size() - written); });
        if (put <= 0) {
            if (put == 0) errno = EIO;
            return false;
        }
        written += static_cast<size_t>(put);
    }
    // The close's result is returned, since a write error may only show up at that point.
    return fd.Close();
}

bool DeleteFile(const std::string& path) {
    std::string fsPath;
    if (!FileSystemPathOf(path, fsPath)) return false;
    return ::unlink(fsPath.c_str()) == 0;
}

bool PathExists(const std::string& path) {
    std::string fsPath;
    if (!FileSystemPathOf(path, fsPath)) return false;
    struct stat info {};
    return ::stat(fsPath.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& path) {
    std::string fsPath;
    if (!FileSystemPathOf(path, fsPath)) return false;
    struct stat info {};
    if (::stat(fsPath.c_str(), &info) != 0) return false;
    // stat follows links, so a link to a folder passes. ENOTDIR tells LastError why false was
    // returned.
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

bool MayUseFolder(const std::string& path, bool write) {
    std::string fsPath;
    if (!FileSystemPathOf(path, fsPath) || !IsDirectory(path)) return false;
    // AT_EACCESS tests with the effective ids. X_OK covers passing through the folder; W_OK is
    // added for making and removing entries.
    return ::faccessat(AT_FDCWD, fsPath.c_str(), write ? W_OK | X_OK : X_OK, AT_EACCESS) == 0;
}

bool CreateDirectory(const std::string& path, uint32_t mode) {
    std::string fsPath;
    if (!FileSystemPathOf(path, fsPath)) return false;
    return ::mkdir(fsPath.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool CreateFolderPath(const std::string& path, std::string& failed, uint32_t mode) {
    std::string fsPath;
    if (!FileSystemPathOf(path, fsPath)) {
        failed = path;
        return false;
    }
    std::string fsFailed;
    if (CreateFolders(fsPath, static_cast<mode_t>(mode), fsFailed)) return true;
    // The conversion back may change errno, so it is saved first. A failed part that cannot be
    // converted is reported as raw file-system text.
    const int error = errno;
    if (!FromFileSystemPath(fsFailed, failed)) failed = fsFailed;
    errno = error;
    return false;
}

bool RemoveDirectory(const std::string& path) {
    std::string fsPath;
    if (!FileSystemPathOf(path, fsPath)) return false;
    return ::rmdir(fsPath.c_str()) == 0;
}

NodeKind GetNodeKind(const std::string& path) {
    std::string fsPath;
    if (!FileSystemPathOf(path, fsPath)) return NodeKind::Missing;
    struct stat info {};
    // Trailing slashes are stripped because lstat of "link/" would follow the link.
    if (::lstat(WithoutTrailingSlashes(fsPath).c_str(), &info) != 0) return NodeKind::Missing;
    if (S_ISLNK(info.st_mode)) return NodeKind::Link;
    if (S_ISDIR(info.st_mode)) return NodeKind::Folder;
    if (S_ISREG(info.st_mode)) return NodeKind::File;
    return NodeKind::Other;
}

// `fd` belongs to the stream and is kept only for fstatat. `ended` stops readdir from being called
// again after the end or an error.
struct DirectoryReader::State {
    DIR* dir = nullptr;
    int fd = -1;
    bool ended = false;
};

DirectoryReader::DirectoryReader() : state_(std::make_unique<State>()) {}

DirectoryReader::~DirectoryReader() {
    Close();
}

bool DirectoryReader::Open(const std::string& path) {
    Close();
    std::string fsPath;
    if (!ToFileSystemPath(path, fsPath)) return false;
    // An empty path reads the current folder.
    if (fsPath.empty()) fsPath.assign(1, '.');
    UniqueFd fd(RetryOnInterrupt(
        [&] { return ::open(fsPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!fd) return false;
    DIR* dir = ::fdopendir(fd.Get());
    // On failure `fd` still owns the descriptor and closes it.
    if (dir == nullptr) return false;
    // From here the directory stream owns the descriptor and closedir releases it.
    state_->fd = fd.Release();
    state_->dir = dir;
    state_->ended = false;
    return true;
}

bool DirectoryReader::Next(DirectoryEntry& entry) {
    if (state_->dir == nullptr || state_->ended) {
        errno = 0;
        return false;
    }
    // readdir returns null both at the end and on an error; clearing errno lets the caller tell
    // the two apart.
    errno = 0;
    struct dirent* found = ::readdir(state_->dir);
    if (found == nullptr) {
        state_->ended = true;
        return false;
    }
    std::string name = found->d_name;
    entry = DirectoryEntry();
    unsigned char type = found->d_type;
    // Some file systems report no entry type. A no-follow stat fills in folder or link; every
    // other kind stays neither.
    if (type == DT_UNKNOWN) {
        struct stat info {};
        if (::fstatat(state_->fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(info.st_mode)) type = DT_DIR;
            if (S_ISLNK(info.st_mode)) type = DT_LNK;
        }
    }
    entry.isDirectory = type == DT_DIR;
    entry.isLink = type == DT_LNK;
    // A link counts as a folder when its target is one. This fstatat follows the link, so a broken
    // link is not a folder.
    if (entry.isLink) {
        struct stat info {};
        entry.isDirectory =
            ::fstatat(state_->fd, name.c_str(), &info, 0) == 0 && S_ISDIR(info.st_mode);
    }
    // A name that cannot be converted is passed on as it was read.
    if (!FromFileSystemPath(name, entry.name)) entry.name = name;
    return true;
}

void DirectoryReader::Close() {
    // closedir also closes `fd`, so the descriptor is only forgotten here.
    if (state_->dir != nullptr) ::closedir(state_->dir);
    state_->dir = nullptr;
    state_->fd = -1;
    state_->ended = false;
}

}  // namespace platform
