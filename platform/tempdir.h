// The process's private temporary folder and exclusive temporary file names.
#pragma once

#include <string>

#include "platform/unique_fd.h"

namespace platform {

// The process's own temporary folder in the ANSI code page, ending with "/": a folder of mode
// 0700 made on first use under $TMPDIR (when it names an absolute folder) or /tmp, made anew
// when it has gone, and removed at exit when it is empty. False when it cannot be made.
bool GetTempFolder(std::string& path);

// Creates a new empty file of mode 0600 in `folder` (ANSI, with or without a trailing "/")
// whose name is the first three characters of `prefix` (whole characters of the ANSI code page),
// four upper-case hex digits and ".tmp", exclusively (never an existing file, never through a
// symbolic link), and gives its path. False when no name is free (EEXIST), the folder is not a
// folder (ENOTDIR, ENOENT) or cannot be written, or the prefix holds a "/" (EINVAL).
bool CreateTempFile(const std::string& folder, const std::string& prefix, std::string& path);

// The same in the open folder `folder`, with `head` (file-system bytes) as the name's start: the
// new file open for writing, its name in `name`.
UniqueFd CreateTempFileAt(int folder, const std::string& head, std::string& name);

}  // namespace platform
