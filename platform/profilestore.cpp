// The store step of a profile write (platform/profilestore.h): a new file made and named, a copy
// that carries the file's attributes renamed over it, or a rewrite in place that a stop at any
// system call leaves whole.
#include "platform/profilestore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/filemode.h"
#include "platform/filerules.h"
#include "platform/madefile.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

// Writes all of `content` at `offset`; false with errno when any part cannot be written.
bool WriteAllAt(int fd, const std::string& content, off_t offset) {
    size_t written = 0;
    while (written < content.size()) {
        const ssize_t put = RetryOnInterrupt([&] {
            return ::pwrite(fd, content.data() + written, content.size() - written,
                            offset + static_cast<off_t>(written));
        });
        if (put < 0) return false;
        if (put == 0) {
            errno = EIO;
            return false;
        }
        written += static_cast<size_t>(put);
    }
    return true;
}

// Keeps the first error number through the clean-up that follows a failure.
class SavedErrno {
public:
    SavedErrno() : error_(errno) {}
    ~SavedErrno() { errno = error_; }
    SavedErrno(const SavedErrno&) = delete;
    SavedErrno& operator=(const SavedErrno&) = delete;

private:
    int error_;
};

// Whether this process, with its effective ids, may write the file at `path` (EACCES, or the
// reason, when not). The kernel answers, not a reading of the mode bits: an access control list,
// a capability, a read-only mount or an immutable file each count as they do for a real write.
// glibc's faccessat falls back to reading the mode bits where the kernel lacks faccessat2 (before
// 5.8), which an access control list would prove wrong; there, and where a filter refuses the
// call, opening the file for writing asks the kernel the same question without changing it.
bool MayWriteFile(const std::string& path) {
#ifdef SYS_faccessat2
    if (::syscall(SYS_faccessat2, AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return true;
    if (errno != ENOSYS && errno != EPERM) return false;
#endif
    const UniqueFd fd(RetryOnInterrupt(
        [&] { return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    return fd.Valid();
}

// A new file: made private to its owner (it may hold sealed secrets) and whole before it takes
// the path's name, only while nothing is there, so that no reader or writer ever meets it empty
// or half written. When another writer made the file first (or, having made it, removed this
// writer's named copy as one left behind), the write starts again with that file.
Store CreateWholeFile(const std::string& fsPath, const std::string& content) {
    MadeFile made;
    // The owner reads and writes it, whatever the umask took away.
    if (!FitsFileSizeLimit(content.size()) || !made.Create(fsPath) ||
        ::fchmod(made.Get(), kPrivateFileMode) != 0 || !WriteAllAt(made.Get(), content, 0)) {
        return Store::kFailed;
    }
    if (made.PutAtFreeName()) return Store::kDone;
    return errno == EEXIST || errno == ENOENT ? Store::kAgain : Store::kFailed;
}

// Rewrites the locked file in place, for a file that no copy can replace. Readers wait meanwhile:
// the writer holds their lock exclusively from its first byte to its last. The new text goes in
// with one write over the old one, laid out so that a writer stopped before or after any of its
// system calls leaves the old text or the new one, and never a byte that neither holds:
// - a longer text finds its room reserved past the file's end beforehand without a change of the
//   file's size (FALLOC_FL_KEEP_SIZE): a full disk fails the write before it changes a byte, and
//   the one write that lays the text down also makes the file longer. Where the file system
//   reserves no such room the write goes on without; a full disk then stops it half way, and the
//   old text is put back;
// - a shorter text is carried to the old length by spaces at the end of the file, which every
//   reader of the text reads as blanks, and the file is cut to the text's length afterwards. A
//   writer stopped between the two leaves the new text and those spaces; the next write drops
//   them (ini.cpp's Parse), as it gives back room that a stopped writer reserved.
// Only a stop inside that one write can leave a mix: a power cut, or a kill at the very moment
// the kernel copies a text longer than a page, between two of its pages. When a step fails, the
// old text is put back.
Store RewriteInPlace(const LockedFile& locked, const std::string& content,
                     const std::string& oldContent, Deadline deadline) {
    // A write past the file size limit would stop half way, leaving the new text's first part
    // before the old text's rest; so would putting the old text back after a failure.
    if (!FitsFileSizeLimit(std::max(content.size(), oldContent.size()))) return Store::kFailed;
    struct stat info {};
    UniqueFd opened(RetryOnInterrupt(
        [&] { return ::open(locked.target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!opened) return errno == ENOENT ? Store::kAgain : Store::kFailed;
    if (::fstat(opened.Get(), &info) != 0) return Store::kFailed;
    // Someone who does not take the lock put another file at the name since it was locked.
    if (!SameObject(info, locked.info)) return Store::kAgain;
    if (!LockRecordBefore(opened.Get(), F_WRLCK, deadline)) return Store::kFailed;
    HeldLock fd(std::move(opened), HeldLock::Kind::kRecord);
    const off_t newSize = static_cast<off_t>(content.size());
    const off_t oldSize = static_cast<off_t>(oldContent.size());
    if (newSize > oldSize && ::fallocate(fd.Get(), FALLOC_FL_KEEP_SIZE, 0, newSize) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        // Nothing of the old text was touched; room that was reserved in part goes with the cut.
        SavedErrno keep;
        if (::ftruncate(fd.Get(), oldSize) != 0) {
            // The old text stands whole either way.
        }
        return Store::kFailed;
    }
    const bool laidOut =
        newSize < oldSize
            ? WriteAllAt(fd.Get(),
                         content + std::string(static_cast<size_t>(oldSize - newSize), ' '), 0)
            : WriteAllAt(fd.Get(), content, 0);
    // The cut to the text's length also gives back room reserved past it.
    if (!laidOut || ::ftruncate(fd.Get(), newSize) != 0 || ::fsync(fd.Get()) != 0) {
        SavedErrno keep;
        if (WriteAllAt(fd.Get(), oldContent, 0) && ::ftruncate(fd.Get(), oldSize) == 0) {
            ::fsync(fd.Get());
        }
        return Store::kFailed;
    }
    return fd.Close() ? Store::kDone : Store::kFailed;
}

// Where a new copy cannot take the file's place, the writer may still write the file itself:
// a folder that takes no new file from this writer (no permission, a read-only file system), or
// a sticky folder whose kernel refuses a rename over another user's file.
bool InPlaceInstead(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

// How a replacement by a copy ended: renamed over the file; not possible, the write goes in place;
// the copy is gone, the write starts again; or failed (errno).
enum class Copy { kRenamed, kInPlace, kAgain, kFailed };

// Replaces the locked file by a whole copy that carries its owner, group, mode, access list and
// extended attributes. A copy that cannot carry one of them (a writer who may not give it the
// file's owner or group, say) would change it by taking the file's place: the write goes in place
// then, as it does where no copy can be made or renamed over the file.
Copy ReplaceByCopy(const LockedFile& locked, const std::string& content, UniqueFd folder) {
    MadeFile made;
    if (!made.Create(locked.target, std::move(folder))) {
        return InPlaceInstead(errno) ? Copy::kInPlace : Copy::kFailed;
    }
    if (!WriteAllAt(made.Get(), content, 0)) return Copy::kFailed;
    if (!made.CarryFrom(locked.lock.Get(), locked.info)) return Copy::kInPlace;
    if (made.PutOver()) return Copy::kRenamed;
    // Someone removed the file without the lock, another writer made a new one, and that one's
    // writer removed this one's named copy as left behind: the write starts again from its read.
    if (errno == ENOENT) return Copy::kAgain;
    return InPlaceInstead(errno) ? Copy::kInPlace : Copy::kFailed;
}

}  // namespace

Store StoreProfileFile(const std::string& fsPath, const std::string& content,
                       const LockedFile& locked, const std::string& oldContent, Deadline deadline) {
    if (!locked.lock) return CreateWholeFile(fsPath, content);
    const std::string& target = locked.target;
    // A file that the writer may not write is not replaced either, whatever its folder allows:
    // a rename over it would change what its mode or access list keeps from this writer.
    // A file that someone removed meanwhile, without the lock, counts as missing: the write
    // starts again and makes it.
    if (!MayWriteFile(target)) return errno == ENOENT ? Store::kAgain : Store::kFailed;
    if (!FitsFileSizeLimit(content.size())) return Store::kFailed;
    UniqueFd folder = OpenFolderOf(target);
    RemoveLeftCopies(folder.Get(), target, locked.info);
    // A copy would take one name of a file that has more: only the file itself can give them all
    // the new text.
    if (locked.info.st_nlink > 1) return RewriteInPlace(locked, content, oldContent, deadline);
    switch (ReplaceByCopy(locked, content, std::move(folder))) {
        case Copy::kRenamed:
            return Store::kDone;
        case Copy::kInPlace:
            return RewriteInPlace(locked, content, oldContent, deadline);
        case Copy::kAgain:
            return Store::kAgain;
        case Copy::kFailed:
            break;
    }
    return Store::kFailed;
}

}  // namespace platform
