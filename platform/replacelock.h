// The lock that a writer of a shared file holds from reading the file to renaming its new copy
// over it, so that writers in different processes do not lose each other's changes. The file
// itself cannot carry the lock (the rename puts another file in its place), so the lock is an
// exclusive flock on a lock file beside it: the file's name with ".lock" added (config.ini ->
// config.ini.lock). Every program that writes such a file takes part by locking that name the
// same way, a shell script for instance with `flock config.ini.lock ...`. Readers take no lock on
// the lock file: the rename lets them see the old file or the new one, never a mix.
//
// Every wait for a lock here ends at a deadline: flock has no timed form, so the lock is tried
// without blocking, again and again after short pauses that grow, until it is free or the
// deadline has passed (ETIMEDOUT). Anyone who may open the lock file, or the file itself where it
// carries the lock, can hold it: that delays a write up to its deadline and then fails it, and
// can do nothing more (the file is never changed without the lock, and no wait goes past the
// deadline).
#pragma once

#include <chrono>
#include <string>

#include "platform/deadline.h"
#include "platform/unique_fd.h"

namespace platform {

// A flock held through a descriptor. It is let go explicitly (LOCK_UN) before the descriptor is
// closed: a child that the process forked meanwhile shares the open file, and without the
// explicit release would keep the lock for as long as it keeps the descriptor. Move-only.
class HeldLock {
public:
    HeldLock() = default;
    explicit HeldLock(UniqueFd fd) : fd_(std::move(fd)) {}
    ~HeldLock() { Release(); }
    HeldLock(HeldLock&& other) noexcept = default;
    HeldLock& operator=(HeldLock&& other) noexcept;
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    int Get() const { return fd_.Get(); }
    explicit operator bool() const { return fd_.Valid(); }

    // Lets the lock go and closes the descriptor; errno stays as it was.
    void Release();

private:
    UniqueFd fd_;
};

// Takes the flock `operation` (LOCK_EX or LOCK_SH) on `fd`, trying until `deadline`. False with
// ETIMEDOUT when someone else still held it then, or with flock's own error. A signal neither
// ends the wait early nor makes it longer.
bool LockBefore(int fd, int operation, Deadline deadline);

// Takes the lock of the file at `fsPath` (file system encoding), waiting while another writer
// holds it, up to `deadline` (then false with ETIMEDOUT); the lock is held until `lock` is
// released. A link at `fsPath` is followed to the file it names, since that file is the one
// replaced and its folder the one that takes the copy.
//
// The lock file stays in place once made (removing it would let one writer lock the removed
// file while the next one locks a new file of the same name). It is made without following a
// link, readable and writable by the file's owner and by each of group and others that may
// write the file, in the file's group where its maker may give it that group, and owned by the
// file's owner when made by root, so that every writer of the file can open it and no one who
// may only read the file can hold up its writers. Someone who could make the lock file first
// (another user in a shared sticky folder, for instance) can still hold it: up to the deadline.
//
// - When the lock file cannot be made because its folder takes no new file (no write
//   permission, a read-only file system), the writer can only rewrite the file in place, if at
//   all: the lock is then taken on the file itself, which such writers share, and on nothing
//   when the file does not exist either (its creation then fails on its own). Everyone who may
//   read the file can hold that lock, and the profile readers hold it shared while they read
//   (platform/ini.h): up to the deadline, again.
// - A path that names a folder or anything else but a regular file fails with EISDIR or EINVAL
//   before any lock file is made.
// - A lock file that is a link, not a regular file, or one this process may not open fails the
//   call with that error (ELOOP, EINVAL or EISDIR, EACCES): a write must not go ahead
//   unprotected while other writers rely on the lock.
bool LockForReplace(const std::string& fsPath, Deadline deadline, HeldLock& lock);

// The file that a write of `fsPath` replaces: the file a link there names (links resolved all
// the way), or the path itself when nothing, or a dangling link, is there.
std::string ReplacedFilePath(const std::string& fsPath);

}  // namespace platform
