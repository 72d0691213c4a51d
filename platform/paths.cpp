/*
 * Resolves folders and recodes paths. RecodePath converts a path between the ANSI code page and
 * UTF-8 by decoding it to a wide string and encoding that in the target page. HomeFolder,
 * XdgFolder and DesktopFolder find folders in the file system's encoding from environment
 * variables, the password database and the user's user-dirs.dirs. GetSpecialFolder picks the
 * folder of a kind, trims trailing slashes, creates it on request, and only then recodes it to the
 * ANSI code page.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/codepage.h"
#include "platform/filerules.h"

namespace platform {

namespace {

// A path between the ANSI code page and the file system's UTF-8, in the direction asked for;
// nothing to do when the ANSI code page is UTF-8 itself.
bool RecodePath(const std::string& path, bool toFileSystem, std::string& out) {
    const uint32_t codePage = AnsiCodePage();
    // An empty path is returned as is, without calling the conversion functions.
    if (codePage == CodePageUtf8 || path.empty()) {
        out = path;
        return true;
    }
    // Both directions go through UTF-8, so only the ANSI side of each conversion changes.
    const uint32_t from = toFileSystem ? codePage : CodePageUtf8;
    const uint32_t to = toFileSystem ? CodePageUtf8 : codePage;
    std::wstring wide;
    if (!MultiByteToWide(from, path.data(), path.size(), wide)) return false;
    return WideToMultiByte(to, wide.data(), wide.size(), out);
}

}  // namespace

bool ToFileSystemPath(const std::string& ansiPath, std::string& out) {
    return RecodePath(ansiPath, true, out);
}

bool FromFileSystemPath(const std::string& fileSystemPath, std::string& out) {
    return RecodePath(fileSystemPath, false, out);
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system sets no limit, so the buffer then falls back to 16384
    // bytes.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // getpwuid_r can return 0 with `found` null when the user has no entry, so both must be
    // checked; a relative pw_dir is rejected.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return std::string();
}

namespace {

// An XDG base folder variable: used only when it holds an absolute path.
std::string XdgFolder(const char* variable, const char* fallbackBelowHome) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') return value;
    std::string home = HomeFolder();
    if (home.empty()) return std::string();
    return home + "/" + fallbackBelowHome;
}

// The desktop as the user's XDG folder list names it: a line XDG_DESKTOP_DIR="$HOME/..." or
// XDG_DESKTOP_DIR="/...".
std::string DesktopFolder() {
    std::string home = HomeFolder();
    std::string config = XdgFolder("XDG_CONFIG_HOME", ".config");
    if (!config.empty()) {
        std::ifstream list(config + "/user-dirs.dirs");
        std::string line;
        const std::string key = "XDG_DESKTOP_DIR=";
        while (std::getline(list, line)) {
            size_t start = line.find_first_not_of(" \t");
            // Lines that do not start with the key after leading blanks are skipped, such as
            // comment lines starting with "#".
            if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
            std::string value = line.substr(start + key.size());
            // Trailing CR and spaces are stripped first, so a quoted value at the end of a CRLF
            // line still loses its quotes.
            while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) {
                value.pop_back();
            }
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            // "$HOME" is expanded only as a whole first component: "$HOME/Work" becomes home +
            // "/Work", but "$HOMEX" stays as written and then fails the absolute check.
            if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
                if (home.empty()) break;
                value = home + value.substr(5);
            }
            if (!value.empty() && value[0] == '/') return value;
            // Only the first matching line counts; a relative or empty value falls back to
            // ~/Desktop.
            break;
        }
    }
    if (home.empty()) return std::string();
    return home + "/Desktop";
}

// Creates the folder and its missing parents; the new folders get `mode`.
bool CreateFolderWithParents(const std::string& path, mode_t mode) {
    std::string failed;
    if (!CreateFolders(path, mode, failed)) return false;
    struct stat info {};
    // stat follows links, so a link to a folder is accepted; anything else at the path fails with
    // ENOTDIR.
    if (::stat(path.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

}  // namespace

bool GetSpecialFolder(SpecialFolder kind, bool create, std::string& path) {
    std::string folder;
    mode_t mode = 0700;
    switch (kind) {
        case SpecialFolder::RoamingAppData:
            folder = XdgFolder("XDG_CONFIG_HOME", ".config");
            break;
        case SpecialFolder::LocalAppData:
            folder = XdgFolder("XDG_DATA_HOME", ".local/share");
            break;
        case SpecialFolder::CommonAppData:
            folder = "/var/lib";
            mode = 0755;
            break;
        case SpecialFolder::System:
            folder = "/usr/lib";
            mode = 0755;
            break;
        case SpecialFolder::ProgramFiles:
            folder = "/opt";
            mode = 0755;
            break;
        case SpecialFolder::Desktop:
            folder = DesktopFolder();
            mode = 0755;
            break;
    }
    if (folder.empty()) {
        errno = ENOENT;
        return false;
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (create && !CreateFolderWithParents(folder, mode)) return false;
    return FromFileSystemPath(folder, path);
}

}  // namespace platform
