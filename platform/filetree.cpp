// Folder tree removal through descriptors (openat/unlinkat with O_NOFOLLOW).
#include "platform/filetree.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/file.h"
#include "platform/paths.h"
#include "platform/tempdir.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

void Note(int& firstError, int error) {
    if (firstError == 0) firstError = error;
}

// Empties the folder open as `folder` (the descriptor is used up).
void EmptyFolder(UniqueFd folder, int& firstError) {
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(folder.Get()));
    if (!dir) {
        Note(firstError, errno);
        return;
    }
    folder.Release();  // now owned by `dir`
    const int dirFd = ::dirfd(dir.get());
    // The names are collected first: removing entries while reading the folder may make the
    // reader skip some.
    std::vector<std::string> names;
    errno = 0;
    while (struct dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
        errno = 0;
    }
    if (errno != 0) Note(firstError, errno);
    for (const std::string& name : names) {
        if (::unlinkat(dirFd, name.c_str(), 0) == 0) continue;
        if (errno != EISDIR && errno != EPERM) {
            if (errno != ENOENT) Note(firstError, errno);
            continue;
        }
        UniqueFd child(RetryOnInterrupt([&] {
            return ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }));
        if (!child) {
            Note(firstError, errno);
            continue;
        }
        EmptyFolder(std::move(child), firstError);
        if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            Note(firstError, errno);
        }
    }
}

}  // namespace

bool DeleteTree(const std::string& path) {
    std::string fsPath;
    if (!ToFileSystemPath(path, fsPath)) return false;
    if (fsPath.empty()) {
        errno = ENOENT;
        return false;
    }
    struct stat info {};
    if (::lstat(fsPath.c_str(), &info) != 0) return errno == ENOENT;
    if (!S_ISDIR(info.st_mode)) return ::unlink(fsPath.c_str()) == 0;
    UniqueFd folder(RetryOnInterrupt(
        [&] { return ::open(fsPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    int firstError = 0;
    if (!folder) {
        Note(firstError, errno);
    } else {
        EmptyFolder(std::move(folder), firstError);
    }
    if (::rmdir(fsPath.c_str()) != 0 && errno != ENOENT) Note(firstError, errno);
    if (firstError != 0) {
        errno = firstError;
        return false;
    }
    return true;
}

bool ReplaceFileWithCopy(const std::string& source, const std::string& target) {
    std::string fsTarget;
    if (!ToFileSystemPath(target, fsTarget)) return false;
    // Through a link to the file it names, as every other write does.
    if (char* resolved = ::realpath(fsTarget.c_str(), nullptr)) {
        fsTarget = resolved;
        ::free(resolved);
    }
    std::string ansiTarget;
    if (!FromFileSystemPath(fsTarget, ansiTarget)) return false;
    const size_t slash = ansiTarget.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : ansiTarget.substr(0, slash + 1);
    std::string temp;
    if (!CreateTempFile(folder, "rst", temp)) return false;
    std::string fsTemp;
    bool ok = CopyFile(source, temp, false) && ToFileSystemPath(temp, fsTemp) &&
              ::rename(fsTemp.c_str(), fsTarget.c_str()) == 0;
    if (!ok) {
        const int error = errno;
        DeleteFile(temp);
        errno = error;
    }
    return ok;
}

bool ExpandWildcards(const std::string& pattern, std::vector<std::string>& paths) {
    paths.clear();
    std::string fsPattern;
    if (!ToFileSystemPath(pattern, fsPattern)) return false;
    glob_t found{};
    const int result = ::glob(fsPattern.c_str(), 0, nullptr, &found);
    std::unique_ptr<glob_t, void (*)(glob_t*)> release(&found, ::globfree);
    if (result == GLOB_NOMATCH) {
        errno = ENOENT;
        return false;
    }
    if (result != 0) {
        errno = result == GLOB_NOSPACE ? ENOMEM : EIO;
        return false;
    }
    for (size_t i = 0; i < found.gl_pathc; ++i) {
        std::string path;
        if (!FromFileSystemPath(found.gl_pathv[i], path)) return false;
        paths.push_back(path);
    }
    return true;
}

}  // namespace platform
