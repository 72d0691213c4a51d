// Moving without replacing, backups and restores, file size and file times through the Linux
// calls (renameat2, ftruncate, statx, futimens). Paths are ANSI texts, converted to the file
// system's encoding and opened by platform/filerules.h's rules.
#include "platform/fileops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/filerules.h"
#include "platform/tempdir.h"
#include "platform/time.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

uint64_t ToFileTime(int64_t seconds, uint32_t nanoseconds) {
    return FileTimeUnixEpoch + static_cast<uint64_t>(seconds) * FileTimeTicksPerSecond +
           nanoseconds / 100;
}

timespec ToTimespec(uint64_t fileTime) {
    const int64_t ticks = static_cast<int64_t>(fileTime - FileTimeUnixEpoch);
    int64_t seconds = ticks / static_cast<int64_t>(FileTimeTicksPerSecond);
    int64_t rest = ticks % static_cast<int64_t>(FileTimeTicksPerSecond);
    if (rest < 0) {
        rest += FileTimeTicksPerSecond;
        --seconds;
    }
    timespec t{};
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>(rest * 100);
    return t;
}

}  // namespace

bool MoveNoReplace(const std::string& from, const std::string& to) {
    std::string fsFrom;
    std::string fsTo;
    return FileSystemPathOf(from, fsFrom) && FileSystemPathOf(to, fsTo) &&
           ::renameat2(AT_FDCWD, fsFrom.c_str(), AT_FDCWD, fsTo.c_str(), RENAME_NOREPLACE) == 0;
}

bool BackUpFile(const std::string& path, const std::string& backup, FileIdentity& identity) {
    std::string fsPath;
    std::string fsBackup;
    if (!FileSystemPathOf(path, fsPath) || !FileSystemPathOf(backup, fsBackup)) return false;
    struct stat linkInfo {};
    if (::lstat(WithoutTrailingSlashes(fsPath).c_str(), &linkInfo) != 0) return false;
    struct stat info {};
    const UniqueFd in = OpenRegular(AT_FDCWD, fsPath, O_RDONLY, 0, info);
    if (!in) return false;
    struct stat backupInfo {};
    UniqueFd out = OpenRegular(AT_FDCWD, fsBackup, O_WRONLY | O_NOFOLLOW, 0, backupInfo);
    if (!out || !WriteCopy(in.Get(), info, out.Get(), false) || !out.Close()) return false;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.owner = info.st_uid;
    identity.group = info.st_gid;
    identity.mode = info.st_mode & 07777;
    identity.throughLink = S_ISLNK(linkInfo.st_mode);
    return true;
}

namespace {

// True when `name` in the open folder is still the recorded file; a missing name counts
// (`missing` tells), anything else fails with ESTALE.
bool StillTheFile(int folder, const std::string& name, const FileIdentity& identity,
                  bool& missing) {
    struct stat info {};
    missing = false;
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        missing = errno == ENOENT;
        return missing;
    }
    if (S_ISREG(info.st_mode) && info.st_dev == identity.device && info.st_ino == identity.inode) {
        return true;
    }
    errno = ESTALE;
    return false;
}

}  // namespace

bool RestoreFile(const std::string& backup, const std::string& path, const FileIdentity& identity) {
    std::string fsPath;
    std::string fsBackup;
    if (!FileSystemPathOf(path, fsPath) || !FileSystemPathOf(backup, fsBackup)) return false;
    fsPath = WithoutTrailingSlashes(fsPath);
    struct stat linkInfo {};
    if (::lstat(fsPath.c_str(), &linkInfo) == 0 && S_ISLNK(linkInfo.st_mode)) {
        // A link that was not there when the backup was made leads wherever its maker likes.
        if (!identity.throughLink) {
            errno = ESTALE;
            return false;
        }
        char* resolved = ::realpath(fsPath.c_str(), nullptr);
        if (resolved == nullptr) return false;
        fsPath = resolved;
        ::free(resolved);
    }
    std::string folderPath;
    std::string name;
    SplitLastComponent(fsPath, folderPath, name);
    const UniqueFd folder(RetryOnInterrupt(
        [&] { return ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!folder) return false;
    bool missing = false;
    if (!StillTheFile(folder.Get(), name, identity, missing)) return false;
    struct stat backupInfo {};
    const UniqueFd in = OpenRegular(AT_FDCWD, fsBackup, O_RDONLY | O_NOFOLLOW, 0, backupInfo);
    if (!in) return false;
    std::string tempName;
    UniqueFd out = CreateTempFileAt(folder.Get(), "rst", tempName);
    if (!out) return false;
    // The copy gets the file's owner and group first: a change of owner clears set-id bits.
    bool ok = WriteCopy(in.Get(), backupInfo, out.Get(), false) &&
              ::fchown(out.Get(), identity.owner, identity.group) == 0 &&
              ::fchmod(out.Get(), identity.mode) == 0 && out.Close();
    // Checked again just before the rename: a rename never writes through a link, so whatever
    // comes between is replaced itself, never what it leads to.
    ok = ok && StillTheFile(folder.Get(), name, identity, missing) &&
         ::renameat2(folder.Get(), tempName.c_str(), folder.Get(), name.c_str(),
                     missing ? RENAME_NOREPLACE : 0) == 0;
    if (!ok) {
        const int error = errno;
        ::unlinkat(folder.Get(), tempName.c_str(), 0);
        errno = error;
    }
    return ok;
}

bool SetFileSize(FileHandle handle, uint64_t size) {
    return RetryOnInterrupt([&] { return ::ftruncate(handle, static_cast<off_t>(size)); }) == 0;
}

bool GetFileTimes(FileHandle handle, uint64_t& creation, uint64_t& access, uint64_t& write) {
    struct statx st {};
    if (::statx(handle, "", AT_EMPTY_PATH, STATX_BTIME | STATX_ATIME | STATX_MTIME | STATX_CTIME,
                &st) != 0) {
        return false;
    }
    // File systems that record no birth time give the last status change in its place.
    const statx_timestamp& born = (st.stx_mask & STATX_BTIME) != 0 ? st.stx_btime : st.stx_ctime;
    creation = ToFileTime(born.tv_sec, born.tv_nsec);
    access = ToFileTime(st.stx_atime.tv_sec, st.stx_atime.tv_nsec);
    write = ToFileTime(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
    return true;
}

bool SetFileTimes(FileHandle handle, const uint64_t* access, const uint64_t* write) {
    timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_nsec = UTIME_OMIT;
    if (access != nullptr) times[0] = ToTimespec(*access);
    if (write != nullptr) times[1] = ToTimespec(*write);
    return ::futimens(handle, times) == 0;
}

}  // namespace platform
