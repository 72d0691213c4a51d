#include "platform/filemode.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/filerules.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace platform {

bool MakeExecutableForOwner(const std::string& path) {
    std::string fsPath;
    if (!ToFileSystemPath(path, fsPath)) return false;
    struct stat info {};
    const UniqueFd fd = OpenRegular(AT_FDCWD, fsPath, O_RDONLY | O_NOFOLLOW, 0, info);
    if (!fd) {
        if (errno == EISDIR || errno == EINVAL) errno = EACCES;  // not a regular file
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
