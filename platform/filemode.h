// The permission bits of a file that this process has just written, for a program it is about
// to start.
#pragma once

#include <string>

namespace platform {

// Adds the owner's execute permission to a regular file (ANSI path). The path itself is opened
// (never through a symbolic link) and its mode changed through that descriptor. False with the
// error number (ELOOP for a link, EACCES for a file that is not a regular file, ...).
bool MakeExecutableForOwner(const std::string& path);

}  // namespace platform
