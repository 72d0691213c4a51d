// Paths between the callers' ANSI code page and the file system, and the special folders.
#pragma once

#include <string>

namespace platform {

// A path in the ANSI code page converted to the file system's encoding (UTF-8), and back.
// Nothing changes while the ANSI code page is UTF-8. False (error number EINVAL) when the ANSI
// code page is unknown; a character the ANSI code page cannot hold becomes "?".
bool ToFileSystemPath(const std::string& ansiPath, std::string& out);
bool FromFileSystemPath(const std::string& fileSystemPath, std::string& out);

// The user's home folder ($HOME, else the password database's entry), in the file system's
// encoding; empty when neither knows it.
std::string HomeFolder();

enum class SpecialFolder {
    RoamingAppData,  // $XDG_CONFIG_HOME, else ~/.config
    LocalAppData,    // $XDG_DATA_HOME, else ~/.local/share
    CommonAppData,   // /var/lib
    System,          // /usr/lib
    ProgramFiles,    // /opt
    Desktop,         // the XDG desktop folder (user-dirs.dirs), else ~/Desktop
};

// The folder of that kind in the ANSI code page, without a trailing "/". With `create` a
// missing folder is created with its missing parents (the user's own folders with mode 0700,
// the desktop 0755). False when the folder is unknown (no home folder: ENOENT) or cannot be
// created.
bool GetSpecialFolder(SpecialFolder kind, bool create, std::string& path);

}  // namespace platform
