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
    const int fd = ::open(fsPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0;
    if (ok && !S_ISREG(info.st_mode)) {
        errno = EACCES;
        ok = false;
    }
    if (ok && ::fchmod(fd, (info.st_mode & 07777) | S_IXUSR) != 0) ok = false;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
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
