#include "platform/filemode.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace platform {

bool MakeExecutableForOwner(const std::string& path) {
    std::string fsPath;
    if (!ToFileSystemPath(path, fsPath)) return false;
    UniqueFd fd(RetryOnInterrupt(
        [&] { return ::open(fsPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!fd) return false;
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) return false;
    if (!S_ISREG(info.st_mode)) {
        errno = EACCES;
        return false;
    }
    return ::fchmod(fd.Get(), (info.st_mode & 07777) | S_IXUSR) == 0;
}

bool CreatePrivateFile(const std::string& path) {
    std::string fsPath;
    if (!ToFileSystemPath(path, fsPath)) return false;
    UniqueFd fd(RetryOnInterrupt([&] {
        return ::open(fsPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      kPrivateFileMode);
    }));
    if (fd.Valid()) return fd.Close();
    // Something is there already (a file, or a link that SQLite will follow as it always did).
    return errno == EEXIST;
}

}  // namespace platform
