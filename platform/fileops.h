// Further calls on named files and open files: moving without replacing, copying a symbolic link
// as a link, canonical paths, the size and the times of an open file. The tree walks built on
// them are WinFile's (foundation/winfile.h). Every call that fails returns false and leaves its
// error number in platform::LastError().
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace platform {

// Renames `from` to `to` (renameat2 with RENAME_NOREPLACE): an existing target fails with
// EEXIST and is never replaced; another file system fails with EXDEV.
bool MoveNoReplace(const std::string& from, const std::string& to);

// Makes `target` a symbolic link with the same contents as the link `source`.
bool CopySymlink(const std::string& source, const std::string& target);

// The absolute path with every link and "." or ".." resolved as far as the path exists; the
// rest is appended as it is. Empty when the current folder cannot be had.
std::string CanonicalPath(const std::string& path);

// Sets the size of the open file, cutting or extending it (with zeros).
bool SetFileSize(FileHandle handle, uint64_t size);

// The times of the open file as file-time values (UTC): the birth time where the file system
// records it, else the last status change; the last access; the last write.
bool GetFileTimes(FileHandle handle, uint64_t& creation, uint64_t& access, uint64_t& write);

// Sets the last-access and last-write times of the open file; a null one stays. A creation
// time cannot be set on this system.
bool SetFileTimes(FileHandle handle, const uint64_t* access, const uint64_t* write);

}  // namespace platform
