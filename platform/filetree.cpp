// The one tree walker (by descriptor: openat/fstatat/unlinkat/mkdirat/symlinkat through the open
// folder) and the walks built on it: list, delete, copy and secure.
#include "platform/filetree.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <utility>

#include "platform/filerules.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The walk under way: where it records its first failure and whether that ends it.
struct Walk {
    TreeFailure& failure;
    bool stopAtFirst = true;

    // Records the failure when it is the first; false, so a visit can return it.
    bool Fail(TreeStep step, int error, const std::string& path, const std::string& target = {}) {
        if (failure.step == TreeStep::None) {
            failure.step = step;
            failure.error = error;
            failure.path = path;
            failure.target = target;
        }
        return false;
    }
    bool Failed() const { return failure.step != TreeStep::None; }
};

// The ANSI path of `name` (file-system bytes) inside the folder of ANSI path `folder`: for
// messages only, never opened.
std::string Join(const std::string& folder, const std::string& name) {
    std::string ansi;
    if (!FromFileSystemPath(name, ansi)) ansi = name;
    if (folder.empty() || folder.back() == '/') return folder + ansi;
    return folder + "/" + ansi;
}

// The names in the open folder, "." and ".." left out, read whole before anything in it changes
// (removing entries while reading a folder may make the reader skip some). The folder is read
// through a copy of the descriptor, so `folder` stays open; its rights are not asked again (a
// secure walk may just have taken the right to read it away).
bool ReadNames(int folder, std::vector<std::string>& names) {
    UniqueFd own(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!own || ::lseek(own.Get(), 0, SEEK_SET) != 0) return false;
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(own.Get()));
    if (!dir) return false;
    own.Release();  // now owned by `dir`
    errno = 0;
    while (struct dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
        errno = 0;
    }
    return errno == 0;
}

// The walker: hands every entry of the open folder to `visit(name, ansiPath)`, by its real
// name. A folder that cannot be read fails the walk (OpenFolder); with `stopAtFirst` so does
// the first failed visit. False when anything failed.
template <typename Visit>
bool ForEachEntry(Walk& walk, int folder, const std::string& path, Visit visit) {
    std::vector<std::string> names;
    if (!ReadNames(folder, names)) return walk.Fail(TreeStep::OpenFolder, errno, path);
    bool ok = true;
    for (const std::string& name : names) {
        if (visit(name, Join(path, name))) continue;
        ok = false;
        if (walk.stopAtFirst) break;
    }
    return ok;
}

// Opens the folder that holds the last component of `fsPath` (links before it are the
// caller's and are followed) and gives that component's name.
UniqueFd OpenHoldingFolder(const std::string& fsPath, std::string& name) {
    std::string folder;
    SplitLastComponent(fsPath, folder, name);
    return UniqueFd(RetryOnInterrupt(
        [&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
}

// List -----------------------------------------------------------------------------------------

void ListFolder(Walk& walk, int folder, const std::string& path,
                const std::function<void(const TreeEntry&)>& visit) {
    ForEachEntry(walk, folder, path, [&](const std::string& name, const std::string& entryPath) {
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
        TreeEntry entry{entryPath};
        entry.folder = S_ISDIR(info.st_mode);
        entry.regular = S_ISREG(info.st_mode);
        if (entry.regular) entry.size = static_cast<uint64_t>(info.st_size);
        if (S_ISLNK(info.st_mode)) {
            struct stat target {};
            entry.linkToFolder =
                ::fstatat(folder, name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode);
        }
        visit(entry);
        if (!entry.folder) return true;
        const UniqueFd child = OpenFolder(folder, name);
        if (!child) return false;
        ListFolder(walk, child.Get(), entryPath, visit);
        return true;
    });
}

// Delete ---------------------------------------------------------------------------------------

bool DeleteEntry(Walk& walk, int folder, const std::string& name, const std::string& path) {
    if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) return true;
    const int unlinkError = errno;
    if (unlinkError != EISDIR && unlinkError != EPERM) {
        return walk.Fail(TreeStep::RemoveFile, unlinkError, path);
    }
    UniqueFd child = OpenFolder(folder, name);
    if (!child) {
        // Gone, or turned into a link (removed as a link) since it was unlinked as a folder.
        if (errno == ENOENT) return true;
        if (errno == ELOOP && ::unlinkat(folder, name.c_str(), 0) == 0) return true;
        if (errno == ENOTDIR) return walk.Fail(TreeStep::RemoveFile, unlinkError, path);
        return walk.Fail(TreeStep::RemoveFolder, errno, path);
    }
    const bool emptied = ForEachEntry(walk, child.Get(), path,
                                      [&](const std::string& entry, const std::string& entryPath) {
                                          return DeleteEntry(walk, child.Get(), entry, entryPath);
                                      });
    if (!emptied && walk.stopAtFirst) return false;
    child.Reset();
    if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return emptied;
    return walk.Fail(TreeStep::RemoveFolder, errno, path);
}

// Copy -----------------------------------------------------------------------------------------

struct CopyWalk : Walk {
    // The folders this copy made or filled: never walked as part of the source, so a copy never
    // copies itself, whatever is moved where while it runs.
    std::set<std::pair<dev_t, ino_t>> made;
};

// One entry of the copy: the source entry `name` in `source`, to `targetName` in `target`.
bool CopyEntry(CopyWalk& walk, int source, const std::string& name, const std::string& path,
               int target, const std::string& targetName, const std::string& targetPath);

// Makes room for a new entry `name` in `target`: whatever is there and is not a folder goes.
bool ClearPlace(int target, const std::string& name, int& error) {
    struct stat info {};
    if (::fstatat(target, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return true;
    if (S_ISDIR(info.st_mode)) {
        error = EISDIR;
        return false;
    }
    if (::unlinkat(target, name.c_str(), 0) == 0 || errno == ENOENT) return true;
    error = errno;
    return false;
}

bool CopyLink(CopyWalk& walk, int source, const std::string& name, const std::string& path,
              int target, const std::string& targetName, const std::string& targetPath) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = ::readlinkat(source, name.c_str(), buffer.data(), buffer.size());
        if (length < 0) return walk.Fail(TreeStep::CopyLink, errno, path, targetPath);
        if (static_cast<size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<size_t>(length));
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    const std::string text(buffer.begin(), buffer.end());
    int error = 0;
    if (!ClearPlace(target, targetName, error)) {
        return walk.Fail(TreeStep::CopyLink, error, path, targetPath);
    }
    if (::symlinkat(text.c_str(), target, targetName.c_str()) != 0) {
        return walk.Fail(TreeStep::CopyLink, errno, path, targetPath);
    }
    return true;
}

bool CopyFileEntry(CopyWalk& walk, int source, const std::string& name, const std::string& path,
                   int target, const std::string& targetName, const std::string& targetPath) {
    auto fail = [&](int error) { return walk.Fail(TreeStep::CopyFile, error, path, targetPath); };
    struct stat sourceInfo {};
    const UniqueFd in = OpenRegular(source, name, O_RDONLY | O_NOFOLLOW, 0, sourceInfo);
    if (!in) return fail(errno);
    // Written in place only when the target is a regular file with no other name: a link, a
    // file that is also elsewhere or a special file is replaced, never written through.
    struct stat targetInfo {};
    if (::fstatat(target, targetName.c_str(), &targetInfo, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(targetInfo.st_mode)) return fail(EISDIR);
        if (S_ISREG(targetInfo.st_mode) && targetInfo.st_nlink == 1) {
            UniqueFd out = OpenRegular(target, targetName, O_WRONLY | O_NOFOLLOW, 0, targetInfo);
            if (out && targetInfo.st_nlink == 1) {
                if (SameObject(targetInfo, sourceInfo)) return fail(EINVAL);
                if (WriteCopy(in.Get(), sourceInfo, out.Get(), false) && out.Close()) return true;
                const int error = errno;
                ::unlinkat(target, targetName.c_str(), 0);
                return fail(error);
            }
            if (!out && errno != ELOOP && errno != EINVAL && errno != ENXIO && errno != ENOENT) {
                return fail(errno);
            }
        }
        if (::unlinkat(target, targetName.c_str(), 0) != 0 && errno != ENOENT) return fail(errno);
    }
    const mode_t mode = sourceInfo.st_mode & 0777;
    struct stat madeInfo {};
    UniqueFd out = OpenRegular(target, targetName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                               mode | S_IWUSR, madeInfo);
    if (!out) return fail(errno);
    if (WriteCopy(in.Get(), sourceInfo, out.Get(), true) && out.Close()) return true;
    const int error = errno;
    ::unlinkat(target, targetName.c_str(), 0);
    return fail(error);
}

// The folder `name` in `target` for a copy: made, or the folder that is there (a link in its
// place is replaced), opened without following a link.
UniqueFd MakeFolder(int target, const std::string& name) {
    if (::mkdirat(target, name.c_str(), 0777) != 0) {
        if (errno != EEXIST) return UniqueFd();
        struct stat info {};
        if (::fstatat(target, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return UniqueFd();
        if (S_ISLNK(info.st_mode)) {
            if (::unlinkat(target, name.c_str(), 0) != 0 ||
                ::mkdirat(target, name.c_str(), 0777) != 0) {
                return UniqueFd();
            }
        } else if (!S_ISDIR(info.st_mode)) {
            errno = ENOTDIR;
            return UniqueFd();
        }
    }
    return OpenFolder(target, name);
}

bool CopyFolder(CopyWalk& walk, int source, const std::string& name, const std::string& path,
                int target, const std::string& targetName, const std::string& targetPath) {
    const UniqueFd from = OpenFolder(source, name);
    if (!from) return walk.Fail(TreeStep::OpenFolder, errno, path, targetPath);
    struct stat fromInfo {};
    if (::fstat(from.Get(), &fromInfo) != 0) {
        return walk.Fail(TreeStep::OpenFolder, errno, path, targetPath);
    }
    if (walk.made.count({fromInfo.st_dev, fromInfo.st_ino}) != 0) {
        return walk.Fail(TreeStep::IntoItself, EINVAL, path, targetPath);
    }
    const UniqueFd to = MakeFolder(target, targetName);
    struct stat toInfo {};
    if (!to || ::fstat(to.Get(), &toInfo) != 0) {
        return walk.Fail(TreeStep::CreateFolder, errno, path, targetPath);
    }
    if (SameObject(toInfo, fromInfo))
        return walk.Fail(TreeStep::IntoItself, EINVAL, path, targetPath);
    walk.made.insert({toInfo.st_dev, toInfo.st_ino});
    return ForEachEntry(walk, from.Get(), path,
                        [&](const std::string& entry, const std::string& entryPath) {
                            return CopyEntry(walk, from.Get(), entry, entryPath, to.Get(), entry,
                                             Join(targetPath, entry));
                        });
}

bool CopyEntry(CopyWalk& walk, int source, const std::string& name, const std::string& path,
               int target, const std::string& targetName, const std::string& targetPath) {
    struct stat info {};
    if (::fstatat(source, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return walk.Fail(TreeStep::CopyFile, errno, path, targetPath);
    }
    if (S_ISLNK(info.st_mode))
        return CopyLink(walk, source, name, path, target, targetName, targetPath);
    if (S_ISDIR(info.st_mode)) {
        return CopyFolder(walk, source, name, path, target, targetName, targetPath);
    }
    // A FIFO, socket or device has no contents to copy; reading one could wait for ever.
    if (!S_ISREG(info.st_mode)) return walk.Fail(TreeStep::CopyFile, EINVAL, path, targetPath);
    return CopyFileEntry(walk, source, name, path, target, targetName, targetPath);
}

// Secure ---------------------------------------------------------------------------------------

struct SecureWalk : Walk {
    const TreeChange& change;
    bool folderLast = false;

    bool Apply(int fd, bool folder, const std::string& path) {
        const int error = change(TreeObject{fd, folder, path});
        return error == 0 || Fail(TreeStep::Change, error, path);
    }
};

bool SecureFolder(SecureWalk& walk, int folder, const std::string& path) {
    if (!walk.folderLast && !walk.Apply(folder, true, path)) return false;
    const bool ok = ForEachEntry(
        walk, folder, path, [&](const std::string& name, const std::string& entryPath) {
            const UniqueFd object = OpenNoFollow(folder, name, O_PATH);
            struct stat info {};
            if (!object || ::fstat(object.Get(), &info) != 0) {
                return errno == ENOENT || walk.Fail(TreeStep::OpenFolder, errno, entryPath);
            }
            // A link is neither followed nor secured: what it leads to is not part of the tree.
            if (S_ISLNK(info.st_mode)) return true;
            if (S_ISDIR(info.st_mode)) {
                // The folder that was opened, not whatever its name leads to by now.
                const UniqueFd child = OpenFolder(object.Get(), ".");
                if (!child) return walk.Fail(TreeStep::OpenFolder, errno, entryPath);
                return SecureFolder(walk, child.Get(), entryPath);
            }
            // Its other names lie outside the tree, maybe: they would change with it.
            if (info.st_nlink > 1) return walk.Fail(TreeStep::SharedFile, EMLINK, entryPath);
            return walk.Apply(object.Get(), false, entryPath);
        });
    if (!ok) return false;
    return !walk.folderLast || walk.Apply(folder, true, path);
}

bool Finish(const Walk& walk) {
    if (!walk.Failed()) return true;
    errno = walk.failure.error;
    return false;
}

}  // namespace

bool DeleteTree(const std::string& path, bool stopAtFirst, TreeFailure& failure) {
    failure = TreeFailure();
    Walk walk{failure, stopAtFirst};
    std::string fsPath;
    if (!FileSystemPathOf(path, fsPath)) {
        walk.Fail(TreeStep::RemoveFolder, errno, path);
        return Finish(walk);
    }
    std::string name;
    const UniqueFd folder = OpenHoldingFolder(WithoutTrailingSlashes(fsPath), name);
    if (name == "." || name == "..") {
        // Not a name of its own: the walk would empty the folder it stands for.
        walk.Fail(TreeStep::RemoveFolder, EINVAL, path);
        return Finish(walk);
    }
    if (!folder) {
        if (errno == ENOENT) return true;
        walk.Fail(TreeStep::OpenFolder, errno, path);
        return Finish(walk);
    }
    DeleteEntry(walk, folder.Get(), name, path);
    return Finish(walk);
}

bool DeleteTree(const std::string& path) {
    TreeFailure failure;
    return DeleteTree(path, false, failure);
}

bool CopyTree(const std::string& source, const std::string& target, TreeFailure& failure) {
    failure = TreeFailure();
    CopyWalk walk{{failure, true}, {}};
    std::string fsSource;
    std::string fsTarget;
    if (!FileSystemPathOf(source, fsSource) || !FileSystemPathOf(target, fsTarget)) {
        walk.Fail(TreeStep::OpenFolder, errno, source, target);
        return Finish(walk);
    }
    fsSource = WithoutTrailingSlashes(fsSource);
    fsTarget = WithoutTrailingSlashes(fsTarget);
    if (IsSameOrInside(fsTarget, fsSource)) {
        walk.Fail(TreeStep::IntoItself, EINVAL, source, target);
        return Finish(walk);
    }
    std::string sourceName;
    std::string targetName;
    const UniqueFd from = OpenHoldingFolder(fsSource, sourceName);
    if (!from) {
        walk.Fail(TreeStep::OpenFolder, errno, source, target);
        return Finish(walk);
    }
    const UniqueFd to = OpenHoldingFolder(fsTarget, targetName);
    if (!to) {
        walk.Fail(TreeStep::OpenFolder, errno, target, target);
        return Finish(walk);
    }
    CopyEntry(walk, from.Get(), sourceName, source, to.Get(), targetName, target);
    return Finish(walk);
}

bool SecureObject(const std::string& path, const TreeChange& change, TreeFailure& failure) {
    failure = TreeFailure();
    SecureWalk walk{{failure, true}, change, false};
    std::string fsPath;
    if (!FileSystemPathOf(path, fsPath)) {
        walk.Fail(TreeStep::OpenFolder, errno, path);
        return Finish(walk);
    }
    const UniqueFd object = OpenNoFollow(AT_FDCWD, WithoutTrailingSlashes(fsPath), O_PATH);
    struct stat info {};
    if (!object || ::fstat(object.Get(), &info) != 0) {
        walk.Fail(TreeStep::OpenFolder, errno, path);
    } else if (S_ISLNK(info.st_mode)) {
        walk.Fail(TreeStep::OpenFolder, ELOOP, path);
    } else {
        walk.Apply(object.Get(), S_ISDIR(info.st_mode), path);
    }
    return Finish(walk);
}

bool SecureTree(const std::string& root, bool folderLast, const TreeChange& change,
                TreeFailure& failure) {
    failure = TreeFailure();
    SecureWalk walk{{failure, true}, change, folderLast};
    std::string fsRoot;
    if (!FileSystemPathOf(root, fsRoot)) {
        walk.Fail(TreeStep::OpenFolder, errno, root);
        return Finish(walk);
    }
    const UniqueFd folder = OpenFolder(AT_FDCWD, WithoutTrailingSlashes(fsRoot));
    if (!folder) {
        walk.Fail(TreeStep::OpenFolder, errno, root);
        return Finish(walk);
    }
    SecureFolder(walk, folder.Get(), root);
    return Finish(walk);
}

bool ListTree(const std::string& root, const std::function<void(const TreeEntry&)>& visit) {
    TreeFailure failure;
    Walk walk{failure, false};
    std::string fsRoot;
    if (!FileSystemPathOf(root, fsRoot)) return false;
    const UniqueFd folder(RetryOnInterrupt(
        [&] { return ::open(fsRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!folder) return false;
    ListFolder(walk, folder.Get(), root, visit);
    return true;
}

bool IsSameOrInsideFolder(const std::string& inner, const std::string& outer) {
    std::string fsInner;
    std::string fsOuter;
    return FileSystemPathOf(inner, fsInner) && FileSystemPathOf(outer, fsOuter) &&
           IsSameOrInside(fsInner, fsOuter);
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
