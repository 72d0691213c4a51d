// System facts from the environment, the password database, /proc and statvfs.
#include "platform/sysinfo.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/file.h"
#include "platform/filetree.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

// A field of /proc/mounts with its octal escapes ("\040" for a blank, ...) undone.
std::string UnescapeMountField(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // A backslash is decoded only when three octal digits follow and the first is at most 3,
        // so the byte stays within 0 to 255. For example, "\040" gives 4*8 = 32, a blank. A
        // backslash near the end of the field, or one followed by other characters, is copied as
        // it is.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            // This skips the three digits; the loop's own ++i then steps past the last one.
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

}  // namespace

bool GetEnvironmentValue(const std::string& name, std::string& value) {
    const char* found = ::getenv(name.c_str());
    if (found == nullptr) {
        errno = ENOENT;
        return false;
    }
    value = found;
    return true;
}

bool SetEnvironmentValue(const std::string& name, const std::string& value) {
    if (name.empty() || name.find('=') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool GetEffectiveUserName(std::string& name) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no size, and then 1024 bytes are used.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 1024);
    for (;;) {
        struct passwd entry {};
        struct passwd* result = nullptr;
        const int error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result);
        // On ERANGE the buffer is doubled and the call is retried. Once the buffer reaches 1 MiB,
        // ERANGE is returned in errno instead.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0) {
            errno = error;
            return false;
        }
        if (result == nullptr) {
            errno = ENOENT;  // the user has no entry in the password database
            return false;
        }
        // The name still has to pass FromFileSystemPath, which can fail.
        return FromFileSystemPath(entry.pw_name, name);
    }
}

bool GetAvailableMemory(uint64_t& bytes) {
    std::ifstream in("/proc/meminfo");
    if (!in) {
        errno = ENOENT;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 tests for the prefix only. substr(13) then skips the 13 characters
        // of "MemAvailable:".
        if (line.rfind("MemAvailable:", 0) != 0) continue;
        std::istringstream fields(line.substr(13));
        uint64_t kibibytes = 0;
        if (!(fields >> kibibytes)) break;
        // The value is in KiB, so "MemAvailable: 2048 kB" gives 2048 * 1024 = 2097152 bytes. A
        // line without a number ends the search with ENODATA.
        bytes = kibibytes * 1024;
        return true;
    }
    errno = ENODATA;
    return false;
}

bool GetBlockDeviceMountPoints(std::vector<std::string>& mountPoints) {
    mountPoints.clear();
    std::ifstream in("/proc/mounts");
    if (!in) {
        errno = ENOENT;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string source, target;
        if (!(fields >> source >> target)) continue;
        struct stat info {};
        const std::string device = UnescapeMountField(source);
        // Only sources that stat as block device nodes are kept; sources that are not device paths
        // fail stat and are skipped.
        if (::stat(device.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) continue;
        std::string mountPoint;
        if (!FromFileSystemPath(UnescapeMountField(target), mountPoint)) continue;
        bool known = false;
        // The linear scan drops repeated mount points, keeping the order in which each first
        // appears.
        for (const std::string& seen : mountPoints) known = known || seen == mountPoint;
        if (!known) mountPoints.push_back(mountPoint);
    }
    // True even when no mount point was found, leaving the list empty.
    return true;
}

bool GetDiskSpace(const std::string& path, uint64_t& available, uint64_t& total) {
    std::string fsPath;
    if (!ToFileSystemPath(path, fsPath)) return false;
    struct statvfs info {};
    if (RetryOnInterrupt([&] { return ::statvfs(fsPath.c_str(), &info); }) != 0) return false;
    // f_bavail counts the blocks open to unprivileged users, and f_blocks counts all blocks. Both
    // are in units of f_frsize.
    available = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    total = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
    return true;
}

uint64_t GetFolderSize(const std::string& folder) {
    uint64_t total = 0;
    TreeFailure failure;
    // The failure report is never looked at, so the total covers only the entries the callback
    // received.
    ListTree(
        folder,
        [&](const TreeEntry& entry) {
            total += entry.size;
            return 0;
        },
        failure);
    return total;
}

bool GetDescriptorPath(int fd, std::string& path) {
    if (fd < 0) {
        errno = EBADF;
        return false;
    }
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::vector<char> buffer(4096);
    for (;;) {
        // readlink neither terminates nor reports truncation. A length equal to the buffer size
        // may therefore be cut off, and the buffer is doubled and the read retried.
        const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
        if (length < 0) {
            // A missing /proc/self/fd entry means the descriptor is not open.
            if (errno == ENOENT) errno = EBADF;  // no such descriptor
            return false;
        }
        if (static_cast<size_t>(length) < buffer.size()) {
            return FromFileSystemPath(std::string(buffer.data(), static_cast<size_t>(length)),
                                      path);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace platform
