// The one tree walker and the walks built on it: list, delete, copy and secure.
//
// The walker goes by descriptor (openat/fstatat/unlinkat/mkdirat/symlinkat through the open
// folder) and keeps its place on a stack of its own, since a tree can be deeper than the call
// stack. For each folder it is in, the stack holds the open folder and the names read from it,
// never that folder's path: a path is built from the names only when one is handed out (a listed
// entry that the caller asks for, a failure). Full paths at every level would take memory that
// grows with the square of the depth, and another user can make a folder chain as deep as the
// file system lets them inside a tree that is deleted or listed.
#include "platform/filetree.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <set>
#include <utility>

#include "platform/codepage.h"
#include "platform/filerules.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

// A failure's path is reported whole when a system call could take it; a longer one is cut to
// this length.
constexpr size_t kReportedLength = PATH_MAX - 1;
// What stands for the names left out of a path that was cut.
constexpr char kCutMark[] = "...";

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The ANSI form of a name of the file system, for messages and listings only, never opened.
std::string AnsiName(const std::string& name) {
    std::string ansi;
    if (!FromFileSystemPath(name, ansi)) return name;
    return ansi;
}

// Whether a byte continues a UTF-8 character (10xxxxxx): a cut there would split it.
bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Adds a name to an ANSI path, with a "/" unless the path is empty or ends with one.
void AppendName(std::string& path, const std::string& ansiName) {
    if (!path.empty() && path.back() != '/') path += '/';
    path += ansiName;
}

// The length of `path` with names added by AppendName whose lengths, a "/" each included, come
// to `namesLength`.
size_t JoinedLength(const std::string& path, size_t namesLength) {
    if (namesLength == 0) return path.size();
    return path.size() + namesLength - (path.empty() || path.back() == '/' ? 1 : 0);
}

// The names in the open folder, "." and ".." left out, read whole before anything in it changes
// (removing entries while reading a folder may make the reader skip some); with `foldersFirst`
// the folders' names come before the others, each group in the file system's order, and
// `folders` tells how many there are. The folder is read through a copy of the descriptor, so
// `folder` stays open; its rights are not asked again (a secure walk may just have taken the
// right to read it away).
bool ReadNames(int folder, bool foldersFirst, std::vector<std::string>& names, size_t& folders) {
    UniqueFd own(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!own || ::lseek(own.Get(), 0, SEEK_SET) != 0) return false;
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(own.Get()));
    if (!dir) return false;
    own.Release();  // now owned by `dir`
    std::vector<std::string> others;
    errno = 0;
    while (struct dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") {
            errno = 0;
            continue;
        }
        bool isFolder = entry->d_type == DT_DIR;
        if (foldersFirst && entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            isFolder = ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISDIR(info.st_mode);
        }
        (!foldersFirst || isFolder ? names : others).push_back(std::move(name));
        errno = 0;
    }
    if (errno != 0) return false;
    folders = foldersFirst ? names.size() : 0;
    names.insert(names.end(), std::make_move_iterator(others.begin()),
                 std::make_move_iterator(others.end()));
    return true;
}

// Whether an error says that the process ran out of descriptors or memory, rather than that
// something in the tree cannot be read.
bool Exhausted(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

}  // namespace

// One folder that a walk is in.
struct TreeLevel {
    UniqueFd folder;
    UniqueFd target;                 // a copy's folder that the entries go to
    std::vector<std::string> names;  // read whole before anything in it changes
    size_t next = 0;                 // names[next - 1] is the entry in hand
    size_t folders = 0;              // read folders first: how many of the names were folders
    size_t length = 0;               // the length of the folder's path and a "/" in the file system
    bool ok = true;                  // every entry handled so far went well

    const std::string& InHand() const { return names[next - 1]; }
    // Whether the entry in hand was a folder when the names were read folders first.
    bool InHandWasFolder() const { return next <= folders; }
};

// Where a walk stands: the paths of its roots as the caller gave them, the folders it is in, and
// one buffer with the ANSI path of the entries in hand, as far as it was last asked for (a listing
// asks for the paths of many entries of one folder).
class TreePlace {
public:
    TreePlace(std::string root, std::string targetRoot)
        : root_(std::move(root)), targetRoot_(std::move(targetRoot)) {}

    size_t Depth() const { return levels_.size(); }
    TreeLevel& Top() { return levels_.back(); }
    const TreeLevel& Top() const { return levels_.back(); }
    TreeLevel* Parent() { return levels_.size() > 1 ? &levels_[levels_.size() - 2] : nullptr; }

    void Push(TreeLevel level) { levels_.push_back(std::move(level)); }
    void Pop() {
        levels_.pop_back();
        Invalidate(levels_.size());
    }
    // Takes the next entry of the folder on top in hand.
    void Advance() {
        ++levels_.back().next;
        Invalidate(levels_.size() - 1);
    }
    void Clear() {
        levels_.clear();
        Invalidate(0);
    }

    // The ANSI path under the root of the entries in hand of the first `count` levels: with
    // count = Depth() the entry in hand on top, with one less the folder on top.
    std::string Path(size_t count) const {
        if (built_.empty()) {
            text_ = root_;
            built_.push_back(text_.size());
        }
        text_.resize(built_[valid_]);
        built_.resize(valid_ + 1);
        for (; valid_ < count; ++valid_) {
            AppendName(text_, AnsiName(levels_[valid_].InHand()));
            built_.push_back(text_.size());
        }
        return text_.substr(0, built_[count]);
    }

    // The same under the source's or the target's root, whole when it fits in kReportedLength,
    // else cut in its middle to fit: the root, the mark of the cut, and the names that lead to
    // the entry, as many as fit. The entry's own name stays in any case; where the root leaves
    // no room for it, the root is cut too, after one of its folders.
    std::string Reported(size_t count, bool target) const {
        std::string root = target ? targetRoot_ : root_;
        // The names from the entry upwards, as many as fit beside the root, and their length
        // with a "/" each.
        std::vector<std::string> tail;
        size_t tailLength = 0;
        for (size_t level = count; level > 0 && JoinedLength(root, tailLength) <= kReportedLength;
             --level) {
            tail.push_back(AnsiName(levels_[level - 1].InHand()));
            tailLength += tail.back().size() + 1;
        }
        if (count == 0 && root.size() > kReportedLength && root.size() > 1) {
            // The root is the entry: its last name stays.
            const size_t slash = root.rfind('/', root.size() - 2);
            if (slash != std::string::npos) {
                tail.push_back(root.substr(slash + 1));
                tailLength = tail.back().size() + 1;
                root.resize(slash);
            }
        }
        std::string path = root;
        if (JoinedLength(root, tailLength) > kReportedLength) {
            AppendName(path, kCutMark);
            while (tail.size() > 1 && JoinedLength(path, tailLength) > kReportedLength) {
                tailLength -= tail.back().size() + 1;
                tail.pop_back();
            }
            if (JoinedLength(path, tailLength) > kReportedLength) {
                // The mark with its "/" after the last folder of the root that leaves room.
                const size_t taken = tailLength + sizeof kCutMark;
                const size_t slash = taken < kReportedLength
                                         ? root.rfind('/', kReportedLength - taken)
                                         : std::string::npos;
                path =
                    slash == std::string::npos ? kCutMark : root.substr(0, slash) + "/" + kCutMark;
            }
        }
        for (auto name = tail.rbegin(); name != tail.rend(); ++name) AppendName(path, *name);
        // Only a name longer than any the file system holds, in a root the caller gave, gets
        // here too long: its end stays, in UTF-8 from the first whole character on.
        if (path.size() > kReportedLength) {
            size_t start = path.size() - (kReportedLength - (sizeof kCutMark - 1));
            if (AnsiCodePage() == CodePageUtf8) {
                while (start < path.size() && IsContinuationByte(path[start])) ++start;
            }
            path = kCutMark + path.substr(start);
        }
        return path;
    }

private:
    // The entries in hand from level `level` on have changed.
    void Invalidate(size_t level) {
        if (valid_ > level) valid_ = level;
    }

    const std::string root_;
    const std::string targetRoot_;
    std::vector<TreeLevel> levels_;
    mutable std::string text_;
    mutable std::vector<size_t> built_;  // where each level's name ends in text_ (0: the root)
    mutable size_t valid_ = 0;           // how many levels' names in text_ are still in hand
};

bool TreeEntry::Path(std::string& path) const {
    const TreeLevel& top = place->Top();
    if (top.length + top.InHand().size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    path = place->Path(place->Depth());
    return true;
}

namespace {

// The walk under way: its place, where it records its first failure and whether that ends it.
class Walk {
public:
    Walk(TreeFailure& failure, bool stopAtFirst, const std::string& root,
         const std::string& targetRoot = std::string())
        : failure_(failure),
          stopAtFirst_(stopAtFirst),
          copy_(!targetRoot.empty()),
          place_(root, targetRoot) {
        failure_ = TreeFailure();
    }

    // Records a failure at the entry in hand on top (with no folder open yet: at the root) when
    // it is the first; false, so a visit can return it.
    bool Fail(TreeStep step, int error) { return FailAt(step, error, place_.Depth()); }
    // The same at the folder on top.
    bool FailFolder(TreeStep step, int error) { return FailAt(step, error, place_.Depth() - 1); }
    // The same with paths of the caller's.
    bool Fail(TreeStep step, int error, const std::string& path, const std::string& target) {
        if (!Failed()) failure_ = TreeFailure{step, error, path, target};
        return false;
    }
    bool Failed() const { return failure_.step != TreeStep::None; }
    // The walk's result; errno holds the failure's error.
    bool Finish() const {
        if (!Failed()) return true;
        errno = failure_.error;
        return false;
    }

    const TreePlace& Place() const { return place_; }
    // A listing passes a folder that cannot be read over, unless for want of resources.
    void PassUnreadableOver() { passOver_ = true; }
    // A delete takes each folder's folders before its other entries: when a folder below fails,
    // the files of the folders above it are still there.
    void FoldersFirst() { foldersFirst_ = true; }

    // Goes through the tree below the open folder `root`, depth first. `visit(top, name, child)`
    // handles one entry of the folder on top, false after a failure; to go into a folder it opens
    // it into `child`. `leave(done, parent)` ends a folder whose entries are all handled, while it
    // is still on top (`parent` is null for the root), false after a failure. With stopAtFirst
    // the first failure ends the walk at once. True when all went well.
    template <typename Visit, typename Leave>
    bool Run(TreeLevel root, Visit visit, Leave leave) {
        Enter(std::move(root));
        bool ok = true;
        while (place_.Depth() != 0) {
            if (stopAtFirst_ && Failed()) {
                place_.Clear();
                return false;
            }
            TreeLevel& top = place_.Top();
            if (top.next < top.names.size()) {
                place_.Advance();
                TreeLevel child;
                if (!visit(top, top.InHand(), child)) {
                    top.ok = false;
                } else if (child.folder) {
                    child.length = top.length + top.InHand().size() + 1;
                    Enter(std::move(child));
                }
                continue;
            }
            const bool done = leave(top, place_.Parent()) && top.ok;
            place_.Pop();
            if (place_.Depth() == 0) {
                ok = done;
            } else if (!done) {
                place_.Top().ok = false;
            }
        }
        return ok;
    }

private:
    bool FailAt(TreeStep step, int error, size_t count) {
        if (Failed()) return false;
        failure_.step = step;
        failure_.error = error;
        failure_.path = place_.Reported(count, false);
        if (copy_) failure_.target = place_.Reported(count, true);
        return false;
    }

    // Reads the names of a folder and makes it the one on top; a folder that cannot be read is
    // left at once.
    void Enter(TreeLevel level) {
        if (!ReadNames(level.folder.Get(), foldersFirst_, level.names, level.folders)) {
            const int error = errno;
            level.names.clear();
            if (!passOver_ || Exhausted(error)) {
                level.ok = false;
                Fail(TreeStep::OpenFolder, error);
            }
        }
        place_.Push(std::move(level));
    }

    TreeFailure& failure_;
    bool stopAtFirst_;
    bool copy_;
    bool passOver_ = false;
    bool foldersFirst_ = false;
    TreePlace place_;
};

// Opens the folder that holds the last component of `fsPath` (links before it are the
// caller's and are followed) and gives that component's name. A walk only looks up, opens,
// makes and removes that one name in it, so the folder is opened for that alone (O_PATH): like
// rm -rf, a walk needs of it only the right to pass through, not to read it.
UniqueFd OpenHoldingFolder(const std::string& fsPath, std::string& name) {
    std::string folder;
    SplitLastComponent(fsPath, folder, name);
    return UniqueFd(
        RetryOnInterrupt([&] { return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
}

// List -----------------------------------------------------------------------------------------

bool ListEntry(Walk& walk, int folder, const std::string& name, const TreeVisit& visit,
               TreeLevel& child) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone since the folder was read: passed over.
        return !Exhausted(errno) || walk.Fail(TreeStep::OpenFolder, errno);
    }
    TreeEntry entry;
    entry.place = &walk.Place();
    entry.folder = S_ISDIR(info.st_mode);
    entry.regular = S_ISREG(info.st_mode);
    if (entry.regular) entry.size = static_cast<uint64_t>(info.st_size);
    if (S_ISLNK(info.st_mode)) {
        struct stat target {};
        entry.linkToFolder =
            ::fstatat(folder, name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode);
    }
    const int error = visit(entry);
    if (error != 0) return walk.Fail(TreeStep::Change, error);
    if (!entry.folder) return true;
    child.folder = OpenFolder(folder, name);
    return child.folder || !Exhausted(errno) || walk.Fail(TreeStep::OpenFolder, errno);
}

// Delete ---------------------------------------------------------------------------------------

// The first step of removing the entry `name` of `folder`: anything but a folder is removed; a
// folder is removed at once when it is empty, else opened into `child`, to be emptied and then
// removed by RemoveEmptied. Removing it first lets an empty folder go that the caller may not
// read or enter (mode 000 or 0300), as rm -rf does: that needs only the right to write `folder`.
// What the entry is comes from its type when the folder was read, or from fstatat for the walk's
// root (`wasFolder`), not from unlinkat's error: where the caller may not write `folder`,
// unlinkat fails with EACCES for a folder as for a file, and a folder the caller may empty would
// be left full. So any failure to remove a folder but ENOTDIR leads to its opening; one whose
// contents cannot be read then fails there, with its path.
bool RemoveOrOpen(Walk& walk, int folder, const std::string& name, bool wasFolder,
                  TreeLevel& child) {
    if (wasFolder) {
        if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
        // ENOTDIR: turned into a file or a link since it was read, removed as such below.
        if (errno != ENOTDIR) {
            child.folder = OpenFolder(folder, name);
            if (child.folder || errno == ENOENT) return true;
            if (errno != ENOTDIR && errno != ELOOP) {
                return walk.Fail(TreeStep::RemoveFolder, errno);
            }
        }
    }
    if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) return true;
    const int unlinkError = errno;
    if (wasFolder || (unlinkError != EISDIR && unlinkError != EPERM)) {
        return walk.Fail(TreeStep::RemoveFile, unlinkError);
    }
    // Turned into a folder since it was read, maybe (in a sticky folder unlinkat answers EPERM
    // before it looks at the type).
    child.folder = OpenFolder(folder, name);
    if (!child.folder) {
        // Gone, or turned into a link (removed as a link) since it was unlinked as a folder.
        if (errno == ENOENT) return true;
        if (errno == ELOOP && ::unlinkat(folder, name.c_str(), 0) == 0) return true;
        if (errno == ENOTDIR) return walk.Fail(TreeStep::RemoveFile, unlinkError);
        return walk.Fail(TreeStep::RemoveFolder, errno);
    }
    return true;
}

// Removes the folder `name` of `folder` whose entries were all handled (`done`, still on top).
bool RemoveEmptied(Walk& walk, int folder, const std::string& name, TreeLevel& done) {
    done.folder.Reset();
    if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return done.ok;
    return walk.FailFolder(TreeStep::RemoveFolder, errno);
}

// Copy -----------------------------------------------------------------------------------------

// The folders a copy made or filled: never walked as part of the source, so a copy never copies
// itself, whatever is moved where while it runs.
using MadeFolders = std::set<std::pair<dev_t, ino_t>>;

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

bool CopyLink(Walk& walk, int source, const std::string& name, int target,
              const std::string& targetName) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = ::readlinkat(source, name.c_str(), buffer.data(), buffer.size());
        if (length < 0) return walk.Fail(TreeStep::CopyLink, errno);
        if (static_cast<size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<size_t>(length));
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    const std::string text(buffer.begin(), buffer.end());
    int error = 0;
    if (!ClearPlace(target, targetName, error)) return walk.Fail(TreeStep::CopyLink, error);
    if (::symlinkat(text.c_str(), target, targetName.c_str()) != 0) {
        return walk.Fail(TreeStep::CopyLink, errno);
    }
    return true;
}

bool CopyFileEntry(Walk& walk, int source, const std::string& name, int target,
                   const std::string& targetName) {
    auto fail = [&](int error) { return walk.Fail(TreeStep::CopyFile, error); };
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

// Opens the source folder `name` and makes its target `targetName` into `child`, whose entries
// the walk then copies.
bool CopyFolder(Walk& walk, MadeFolders& made, int source, const std::string& name, int target,
                const std::string& targetName, TreeLevel& child) {
    UniqueFd from = OpenFolder(source, name);
    if (!from) return walk.Fail(TreeStep::OpenFolder, errno);
    struct stat fromInfo {};
    if (::fstat(from.Get(), &fromInfo) != 0) return walk.Fail(TreeStep::OpenFolder, errno);
    if (made.count({fromInfo.st_dev, fromInfo.st_ino}) != 0) {
        return walk.Fail(TreeStep::IntoItself, EINVAL);
    }
    UniqueFd to = MakeFolder(target, targetName);
    struct stat toInfo {};
    if (!to || ::fstat(to.Get(), &toInfo) != 0) return walk.Fail(TreeStep::CreateFolder, errno);
    if (SameObject(toInfo, fromInfo)) return walk.Fail(TreeStep::IntoItself, EINVAL);
    made.insert({toInfo.st_dev, toInfo.st_ino});
    child.folder = std::move(from);
    child.target = std::move(to);
    return true;
}

// One entry of the copy: the source entry `name` in `source`, to `targetName` in `target`.
bool CopyEntry(Walk& walk, MadeFolders& made, int source, const std::string& name, int target,
               const std::string& targetName, TreeLevel& child) {
    struct stat info {};
    if (::fstatat(source, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return walk.Fail(TreeStep::CopyFile, errno);
    }
    if (S_ISLNK(info.st_mode)) return CopyLink(walk, source, name, target, targetName);
    if (S_ISDIR(info.st_mode)) {
        return CopyFolder(walk, made, source, name, target, targetName, child);
    }
    // A FIFO, socket or device has no contents to copy; reading one could wait for ever.
    if (!S_ISREG(info.st_mode)) return walk.Fail(TreeStep::CopyFile, EINVAL);
    return CopyFileEntry(walk, source, name, target, targetName);
}

// Secure ---------------------------------------------------------------------------------------

// Applies the caller's change to one object; a failure is recorded at the entry in hand, or with
// `atFolder` at the folder on top.
bool Apply(Walk& walk, const TreeChange& change, int fd, bool folder, bool atFolder = false) {
    const int error = change(TreeObject{fd, folder});
    if (error == 0) return true;
    return atFolder ? walk.FailFolder(TreeStep::Change, error) : walk.Fail(TreeStep::Change, error);
}

bool SecureEntry(Walk& walk, const TreeChange& change, bool folderLast, int folder,
                 const std::string& name, TreeLevel& child) {
    const UniqueFd object = OpenNoFollow(folder, name, O_PATH);
    struct stat info {};
    if (!object || ::fstat(object.Get(), &info) != 0) {
        return errno == ENOENT || walk.Fail(TreeStep::OpenFolder, errno);
    }
    // A link is neither followed nor secured: what it leads to is not part of the tree.
    if (S_ISLNK(info.st_mode)) return true;
    if (S_ISDIR(info.st_mode)) {
        // The folder that was opened, not whatever its name leads to by now.
        child.folder = OpenFolder(object.Get(), ".");
        if (!child.folder) return walk.Fail(TreeStep::OpenFolder, errno);
        return folderLast || Apply(walk, change, child.folder.Get(), true);
    }
    // Its other names lie outside the tree, maybe: they would change with it.
    if (info.st_nlink > 1) return walk.Fail(TreeStep::SharedFile, EMLINK);
    return Apply(walk, change, object.Get(), false);
}

}  // namespace

bool DeleteTree(const std::string& path, bool stopAtFirst, TreeFailure& failure) {
    Walk walk(failure, stopAtFirst, path);
    walk.FoldersFirst();
    std::string fsPath;
    if (!FileSystemPathOf(path, fsPath)) {
        walk.Fail(TreeStep::RemoveFolder, errno);
        return walk.Finish();
    }
    std::string name;
    const UniqueFd folder = OpenHoldingFolder(WithoutTrailingSlashes(fsPath), name);
    if (name == "." || name == "..") {
        // Not a name of its own: the walk would empty the folder it stands for.
        walk.Fail(TreeStep::RemoveFolder, EINVAL);
        return walk.Finish();
    }
    if (!folder) {
        if (errno == ENOENT) return true;
        walk.Fail(TreeStep::OpenFolder, errno);
        return walk.Finish();
    }
    TreeLevel root;
    struct stat info {};
    const bool rootIsFolder =
        ::fstatat(folder.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(info.st_mode);
    if (!RemoveOrOpen(walk, folder.Get(), name, rootIsFolder, root) || !root.folder) {
        return walk.Finish();
    }
    walk.Run(
        std::move(root),
        [&](TreeLevel& top, const std::string& entry, TreeLevel& child) {
            return RemoveOrOpen(walk, top.folder.Get(), entry, top.InHandWasFolder(), child);
        },
        [&](TreeLevel& done, TreeLevel* parent) {
            if (parent == nullptr) return RemoveEmptied(walk, folder.Get(), name, done);
            return RemoveEmptied(walk, parent->folder.Get(), parent->InHand(), done);
        });
    return walk.Finish();
}

bool DeleteTree(const std::string& path) noexcept {
    try {
        TreeFailure failure;
        return DeleteTree(path, false, failure);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
}

bool CopyTree(const std::string& source, const std::string& target, TreeFailure& failure) {
    Walk walk(failure, true, source, target);
    std::string fsSource;
    std::string fsTarget;
    if (!FileSystemPathOf(source, fsSource) || !FileSystemPathOf(target, fsTarget)) {
        walk.Fail(TreeStep::OpenFolder, errno);
        return walk.Finish();
    }
    fsSource = WithoutTrailingSlashes(fsSource);
    fsTarget = WithoutTrailingSlashes(fsTarget);
    if (IsSameOrInside(fsTarget, fsSource)) {
        walk.Fail(TreeStep::IntoItself, EINVAL);
        return walk.Finish();
    }
    std::string sourceName;
    std::string targetName;
    const UniqueFd from = OpenHoldingFolder(fsSource, sourceName);
    if (!from) {
        walk.Fail(TreeStep::OpenFolder, errno);
        return walk.Finish();
    }
    const UniqueFd to = OpenHoldingFolder(fsTarget, targetName);
    if (!to) {
        walk.Fail(TreeStep::OpenFolder, errno, target, target);
        return walk.Finish();
    }
    MadeFolders made;
    TreeLevel root;
    if (!CopyEntry(walk, made, from.Get(), sourceName, to.Get(), targetName, root) ||
        !root.folder) {
        return walk.Finish();
    }
    walk.Run(
        std::move(root),
        [&](TreeLevel& top, const std::string& entry, TreeLevel& child) {
            return CopyEntry(walk, made, top.folder.Get(), entry, top.target.Get(), entry, child);
        },
        [](TreeLevel&, TreeLevel*) { return true; });
    return walk.Finish();
}

bool SecureObject(const std::string& path, const TreeChange& change, TreeFailure& failure) {
    Walk walk(failure, true, path);
    std::string fsPath;
    if (!FileSystemPathOf(path, fsPath)) {
        walk.Fail(TreeStep::OpenFolder, errno);
        return walk.Finish();
    }
    const UniqueFd object = OpenNoFollow(AT_FDCWD, WithoutTrailingSlashes(fsPath), O_PATH);
    struct stat info {};
    if (!object || ::fstat(object.Get(), &info) != 0) {
        walk.Fail(TreeStep::OpenFolder, errno);
    } else if (S_ISLNK(info.st_mode)) {
        walk.Fail(TreeStep::OpenFolder, ELOOP);
    } else {
        Apply(walk, change, object.Get(), S_ISDIR(info.st_mode));
    }
    return walk.Finish();
}

bool SecureTree(const std::string& root, bool folderLast, const TreeChange& change,
                TreeFailure& failure) {
    Walk walk(failure, true, root);
    std::string fsRoot;
    if (!FileSystemPathOf(root, fsRoot)) {
        walk.Fail(TreeStep::OpenFolder, errno);
        return walk.Finish();
    }
    TreeLevel level;
    level.folder = OpenFolder(AT_FDCWD, WithoutTrailingSlashes(fsRoot));
    if (!level.folder) {
        walk.Fail(TreeStep::OpenFolder, errno);
        return walk.Finish();
    }
    if (!folderLast && !Apply(walk, change, level.folder.Get(), true)) return walk.Finish();
    walk.Run(
        std::move(level),
        [&](TreeLevel& top, const std::string& name, TreeLevel& child) {
            return SecureEntry(walk, change, folderLast, top.folder.Get(), name, child);
        },
        [&](TreeLevel& done, TreeLevel*) {
            return !folderLast || Apply(walk, change, done.folder.Get(), true, true);
        });
    return walk.Finish();
}

bool ListTree(const std::string& root, const TreeVisit& visit, TreeFailure& failure) {
    Walk walk(failure, true, root);
    walk.PassUnreadableOver();
    std::string fsRoot;
    // A root that names nothing lists nothing.
    if (!FileSystemPathOf(root, fsRoot)) return true;
    TreeLevel level;
    level.folder = UniqueFd(RetryOnInterrupt(
        [&] { return ::open(fsRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!level.folder) {
        if (Exhausted(errno)) walk.Fail(TreeStep::OpenFolder, errno);
        return walk.Finish();
    }
    level.length = fsRoot.size() + (fsRoot.back() == '/' ? 0 : 1);
    walk.Run(
        std::move(level),
        [&](TreeLevel& top, const std::string& name, TreeLevel& child) {
            return ListEntry(walk, top.folder.Get(), name, visit, child);
        },
        [](TreeLevel&, TreeLevel*) { return true; });
    return walk.Finish();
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
