// The lock that a writer of a shared file holds from reading the file to renaming its new copy
// over it, so that writers in different processes do not lose each other's changes. The file
// itself cannot carry the lock (the rename puts another file in its place), so the lock is an
// exclusive flock on a lock file beside it: the file's name with ".lock" added (config.ini ->
// config.ini.lock). Every program that writes such a file takes part by locking that name the
// same way, a shell script for instance with `flock config.ini.lock ...`. Readers take no lock:
// the rename lets them see the old file or the new one, never a mix.
#pragma once

#include <string>

#include "platform/unique_fd.h"

namespace platform {

// Takes the lock of the file at `fsPath` (file system encoding), waiting while another writer
// holds it; the lock is held until `lock` is closed. A link at `fsPath` is followed to the file
// it names, since that file is the one replaced and its folder the one that takes the copy.
//
// The lock file stays in place once made (removing it would let one writer lock the removed
// file while the next one locks a new file of the same name). It is made without following a
// link, readable and writable by the file's owner and by each of group and others that may
// write the file, in the file's group where its maker may give it that group, and owned by the
// file's owner when made by root, so that every writer of the file can open it and no one who
// may only read the file can hold up its writers.
//
// - When the lock file cannot be made because its folder takes no new file (no write
//   permission, a read-only file system), the writer can only rewrite the file in place, if at
//   all: the lock is then taken on the file itself, which such writers share, and on nothing
//   when the file does not exist either (its creation then fails on its own).
// - A path that names a folder or anything else but a regular file fails with EISDIR or EINVAL
//   before any lock file is made.
// - A lock file that is a link, not a regular file, or one this process may not open fails the
//   call with that error (ELOOP, EINVAL or EISDIR, EACCES): a write must not go ahead
//   unprotected while other writers rely on the lock.
bool LockForReplace(const std::string& fsPath, UniqueFd& lock);

// The file that a write of `fsPath` replaces: the file a link there names (links resolved all
// the way), or the path itself when nothing, or a dangling link, is there.
std::string ReplacedFilePath(const std::string& fsPath);

}  // namespace platform
