// The rules that every file open and every tree walk of the platform layer goes through, each in
// one place: a symbolic link is never followed where the caller did not name it (a trailing "/"
// does not make the kernel resolve it either), contents are read and written only in regular
// files (opened without blocking, so a FIFO or a device never hangs the caller), and a copy never
// goes into its own source. Paths here are in the file system's encoding; the ANSI forms of the
// public calls are converted once, by FileSystemPathOf.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/unique_fd.h"

namespace platform {

// The ANSI path in the file system's encoding. False with EINVAL when the ANSI code page is
// unknown, with ENOENT for an empty path (which names nothing).
bool FileSystemPathOf(const std::string& ansiPath, std::string& fsPath);

// The path without the "/" at its end ("/" itself stays), so that a last component that is a
// link is seen as the link, not resolved.
std::string WithoutTrailingSlashes(const std::string& fsPath);

// Splits a path (trailing slashes already gone) into the folder that holds its last component
// and that component's name: "a/b" gives "a" and "b", "b" gives "." and "b", "/b" gives "/"
// and "b", "/" gives "/" and ".".
void SplitLastComponent(const std::string& fsPath, std::string& folder, std::string& name);

// Opens `name` in the open folder `folder` (AT_FDCWD: the current folder) without following a
// symbolic link as its last component (ELOOP for a link; O_PATH opens the link itself); the
// descriptor is close-on-exec.
UniqueFd OpenNoFollow(int folder, const std::string& name, int flags);

// Opens the folder `name` in `folder` for reading without following a link: a link fails with
// ELOOP, anything else that is not a folder with ENOTDIR.
UniqueFd OpenFolder(int folder, const std::string& name);

// Opens `name` in `folder` to read or write its contents (`flags` as for open(2); add O_NOFOLLOW
// to refuse a link). The open does not block, and only a regular file is kept: a folder fails
// with EISDIR, any other kind (FIFO, socket, device) with EINVAL. `info` receives its status.
UniqueFd OpenRegular(int folder, const std::string& name, int flags, mode_t mode,
                     struct stat& info);

// Creates every missing folder along the path with `mode` (less the umask), from the top down.
// What exists is left as it is: a file in the way makes the folder below it fail. A folder that
// someone else makes meanwhile is as good as one made here. False with the part that could not be
// made in `failed`.
bool CreateFolders(const std::string& fsPath, mode_t mode, std::string& failed);

// True when the two statuses are of one object (device and inode).
bool SameObject(const struct stat& a, const struct stat& b);

// True when `inner` is the folder `outer`, or lies below it, by what the paths name on disk
// (device and inode of `inner`'s deepest existing part and each folder above it), so that an
// alias through a link or a bind mount is seen. False when `outer` does not exist.
bool IsSameOrInside(const std::string& inner, const std::string& outer);

// Copies every byte from the current position of `in` to `out`. A write that takes nothing
// fails with EIO.
bool CopyBytes(int in, int out);

// Empties `out`, copies the bytes of `in` (from its start) into it and gives it the access and
// modification times of `sourceInfo`; with `setMode` also its permission bits (never set-id or
// sticky bits), else `out` keeps its own.
bool WriteCopy(int in, const struct stat& sourceInfo, int out, bool setMode);

}  // namespace platform
