// The permission bits of files: a file this process has just written made executable for a
// program it is about to start, and files and folders created private to their owner.
#pragma once

#include <string>

namespace platform {

// Adds the owner's execute permission to a regular file (ANSI path). The path itself is opened
// (never through a symbolic link) and its mode changed through that descriptor. False with the
// error number (ELOOP for a link, EACCES for a file that is not a regular file, ...).
bool MakeExecutableForOwner(const std::string& path);

// The mode of what holds secrets or private data: the owner alone reads and writes (and, for a
// folder, enters) it.
constexpr unsigned kPrivateFileMode = 0600;
constexpr unsigned kPrivateFolderMode = 0700;

// Creates an empty file with kPrivateFileMode when nothing is at the path (ANSI), so that a
// program that creates the file itself (SQLite) finds it there, private from the start. An
// existing file is left as it is, its mode included. False with the error number when the
// file is missing and cannot be created.
bool CreatePrivateFile(const std::string& path);

}  // namespace platform
