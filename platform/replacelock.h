// The locks of a shared file that several programs read and write.
//
// - The writers' lock: an exclusive flock on the file itself, which a writer holds from reading
//   the file to putting its new content in place, so that writers in different processes never
//   lose each other's changes. Everyone who may read the file can take part, and there is no
//   second file that someone else could make first, give the wrong modes or keep private. A
//   rename puts a new file in the locked one's place, so a writer that gets the lock checks that
//   the name still names the file it locked, and locks again when it does not. Every program
//   that changes such a file takes part by locking the file the same way for its whole read,
//   change and write, a shell script for instance with `flock config.ini ...`.
// - The readers' lock: a record lock over the whole file (an open file description's lock,
//   F_OFD_SETLK), shared by readers while they read, and held exclusively by a writer while it
//   rewrites the file in place, so that no reader sees half a file. A new copy renamed over the
//   file changes no byte a reader reads: such writes take no record lock, and readers and they
//   never wait for each other. The two kinds of lock are independent of each other.
//
// Every wait for a lock here ends at a deadline: neither lock has a timed form, so it is tried
// without blocking, again and again after short pauses that grow, until it is free or the
// deadline has passed (ETIMEDOUT). Anyone who may open the file can hold a lock on it: the
// writers' lock delays a write, and a shared record lock a write in place, up to its deadline and
// then fails it; an exclusive record lock, which needs the right to write the file, does the same
// to reads. No one can do more: the file is never changed without the locks, and no wait goes
// past the deadline. A file that lies beside the file (an older writer's "config.ini.lock", say)
// plays no part.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <string>

#include "platform/deadline.h"
#include "platform/unique_fd.h"

namespace platform {

// A lock held through a descriptor: a flock, or a record lock over the whole file. It is let go
// explicitly before the descriptor is closed: a child that the process forked meanwhile shares
// the open file, and without the explicit release would keep the lock for as long as it keeps the
// descriptor. Move-only.
class HeldLock {
public:
    enum class Kind { kFlock, kRecord };

    HeldLock() = default;
    explicit HeldLock(UniqueFd fd, Kind kind = Kind::kFlock) : fd_(std::move(fd)), kind_(kind) {}
    ~HeldLock() { Release(); }
    HeldLock(HeldLock&& other) noexcept = default;
    HeldLock& operator=(HeldLock&& other) noexcept;
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    int Get() const { return fd_.Get(); }
    explicit operator bool() const { return fd_.Valid(); }

    // Lets the lock go and closes the descriptor; errno stays as it was.
    void Release();

    // Lets the lock go and closes the descriptor, reporting whether the close succeeded (errno
    // set when not): a file written through it must know.
    bool Close();

private:
    UniqueFd fd_;
    Kind kind_ = Kind::kFlock;
};

// Takes the flock `operation` (LOCK_EX or LOCK_SH) on `fd`, trying until `deadline`. False with
// ETIMEDOUT when someone else still held it then, or with flock's own error. A signal neither
// ends the wait early nor makes it longer.
bool LockBefore(int fd, int operation, Deadline deadline);

// The same for the record lock `type` (F_RDLCK, on a descriptor open for reading, or F_WRLCK, on
// one open for writing) over the whole file, owned by the open file description.
bool LockRecordBefore(int fd, short type, Deadline deadline);

// The file a writer holds, locked.
struct LockedFile {
    HeldLock lock;        // the writers' lock, through a descriptor open for reading; empty
                          // when no file is there
    std::string target;   // the file the path named when it was locked (ReplacedFilePath)
    struct stat info {};  // its status then
};

// Takes the writers' lock of the file at `fsPath` (file system encoding), waiting while someone
// else holds it, up to `deadline` (then false with ETIMEDOUT). A link at `fsPath` is followed to
// the file it names, since that file is the one replaced and its folder the one that takes the
// copy. When the lock is taken the path still names the locked file; the lock is held until
// `locked.lock` is released.
//
// - When no file is there, the call succeeds with no lock: a writer then makes the file whole
//   and gives it the path's name only if the path is still free (platform/madefile.h), and
//   locks again when another writer made it first.
// - A path that names a folder or anything else but a regular file fails with EISDIR or EINVAL,
//   a file the writer may not read with EACCES, a link whose target is gone with ELOOP.
// - A file that keeps being replaced until the deadline, by writers that get the lock first or
//   by someone who does not take it, fails the call with ETIMEDOUT.
//
// `target`, where given, is ReplacedFilePath(fsPath) as the caller has just found it; the first
// turn then takes it instead of resolving the path again (whether it still names the locked
// file is checked all the same).
bool LockForReplace(const std::string& fsPath, Deadline deadline, LockedFile& locked,
                    std::string target = std::string());

// The file that a write of `fsPath` replaces: the file a link there names (links resolved all
// the way), or the path itself when nothing, or a dangling link, is there.
std::string ReplacedFilePath(const std::string& fsPath);

}  // namespace platform
