// Further calls on named files and open files: moving without replacing, backup copies and
// their restore, the size and the times of an open file. The tree walks are
// platform/filetree.h's. Every call that fails returns false and leaves its error number in
// platform::LastError().
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace platform {

// Renames `from` to `to` (renameat2 with RENAME_NOREPLACE): an existing target fails with
// EEXIST and is never replaced; another file system fails with EXDEV.
bool MoveNoReplace(const std::string& from, const std::string& to);

// Who a backed-up file is: the object (device and inode), its owner, group and permission bits,
// and whether the path named it through a symbolic link.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint32_t owner = 0;
    uint32_t group = 0;
    uint32_t mode = 0;
    bool throughLink = false;
};

// Copies the regular file that `path` names (a link is followed and that is recorded) over the
// file `backup` (created already; written without following a link) and records who the file is.
bool BackUpFile(const std::string& path, const std::string& backup, FileIdentity& identity);

// Puts the backup back at `path`: the copy is written to a new file beside the file and renamed
// over it, so the file is at every moment the old one or the whole copy; it gets the recorded
// owner, group and mode. Refused with ESTALE, nothing changed, when the path no longer names the
// recorded file, or names a link where it did not; a file that is gone is made again.
bool RestoreFile(const std::string& backup, const std::string& path, const FileIdentity& identity);

// Sets the size of the open file, cutting or extending it (with zeros).
bool SetFileSize(FileHandle handle, uint64_t size);

// The times of the open file as file-time values (UTC): the birth time where the file system
// records it, else the last status change; the last access; the last write.
bool GetFileTimes(FileHandle handle, uint64_t& creation, uint64_t& access, uint64_t& write);

// Sets the last-access and last-write times of the open file; a null one stays. A creation
// time cannot be set on this system.
bool SetFileTimes(FileHandle handle, const uint64_t* access, const uint64_t* write);

}  // namespace platform
