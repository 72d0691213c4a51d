// The walk of a program's path for platform/trusted_path.h: a resolver of its own, one name at a
// time from "/", that holds the folder it stands in open, so that each entry it checks is the
// entry it goes on from; and the reading of an entry's ACL through descriptors of its own.
#include "platform/trusted_path.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/user_database.h"

namespace platform {

namespace {

// The kernel's own bound on the links one lookup follows.
constexpr int kMaxLinks = 40;

bool TrustedOwner(uid_t owner) {
    return owner == 0 || owner == ::geteuid();
}

std::string Whose(uid_t owner) {
    return "it belongs to uid " + std::to_string(owner) + ", neither root nor this user";
}

bool IsShortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

// ---------------------------------------------------------------------------------------------
// What the walk reads of an entry

enum class Acl { kNone, kPresent, kUnreadable, kShortage };

// Whether the entry `name` in the folder `parent` (an absolute name with -1), which the walk holds
// as `entry`, has an ACL of its own. An O_PATH descriptor cannot read one: the entry is opened
// for reading through its folder, without following a link, and must be the entry held; where it
// may not be read, its descriptor's name in /proc is asked. Where neither serves (a container
// without /proc), it cannot be told.
Acl ReadAcl(int parent, const std::string& name, int entry, const struct stat& info, int& error) {
    constexpr const char* kAccessAcl = "system.posix_acl_access";
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                      (S_ISDIR(info.st_mode) ? O_DIRECTORY : 0);
    UniqueFd readable(RetryOnInterrupt(
        [&] { return ::openat(parent >= 0 ? parent : AT_FDCWD, name.c_str(), flags); }));
    ssize_t size = -1;
    if (readable) {
        struct stat opened {};
        if (::fstat(readable.Get(), &opened) != 0) {
            error = errno;
            return IsShortage(error) ? Acl::kShortage : Acl::kUnreadable;
        }
        if (opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) {
            error = ESTALE;
            return Acl::kUnreadable;
        }
        size = ::fgetxattr(readable.Get(), kAccessAcl, nullptr, 0);
    } else if (IsShortage(errno)) {
        error = errno;
        return Acl::kShortage;
    } else {
        const int unopened = errno;
        const std::string path = "/proc/self/fd/" + std::to_string(entry);
        size = ::getxattr(path.c_str(), kAccessAcl, nullptr, 0);
        // Without /proc, what keeps the entry from being read is the reason.
        if (size < 0 && errno == ENOENT) errno = unopened;
    }
    if (size >= 0) return Acl::kPresent;
    error = errno;
    if (error == ENODATA || error == ENOTSUP) return Acl::kNone;
    return IsShortage(error) ? Acl::kShortage : Acl::kUnreadable;
}

// ---------------------------------------------------------------------------------------------
// The walk

// A folder that the walk stands in or passed through, from "/" down.
struct Folder {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    // Others may add names to it: a sticky folder that they may write.
    bool othersAddNames = false;
};

class Walk {
public:
    Walk(UniqueFd& program, std::string& why) : program_(program), why_(why) {}

    PathTrust Run(const std::string& path) {
        std::string full = path;
        if (full.empty()) return PathTrust::kMissing;
        if (full[0] != '/') {
            char* working = ::getcwd(nullptr, 0);
            if (working == nullptr) return Failed(errno, ".");
            full = std::string(working) + "/" + full;
            ::free(working);
        }
        Push(full);
        if (!EnterRoot()) return verdict_;
        int links = 0;
        while (!pending_.empty()) {
            const std::string name = std::move(pending_.back());
            pending_.pop_back();
            if (name == "..") {
                if (!GoUp()) return verdict_;
                continue;
            }
            const std::string at = Join(name);
            UniqueFd entry(RetryOnInterrupt([&] {
                return ::openat(here_.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            }));
            struct stat info {};
            if (!entry || ::fstat(entry.Get(), &info) != 0) return Failed(errno, at);
            if (S_ISLNK(info.st_mode)) {
                if (!TrustedOwner(info.st_uid))
                    return Refuse("the link " + at + ": " + Whose(info.st_uid));
                if (++links > kMaxLinks) return Failed(ELOOP, at);
                if (!FollowLink(entry, at)) return verdict_;
                continue;
            }
            if (S_ISDIR(info.st_mode)) {
                // A folder where the program was to be is no program.
                if (pending_.empty()) return PathTrust::kMissing;
                if (!Enter(std::move(entry), info, name, at)) return verdict_;
                continue;
            }
            if (!pending_.empty()) return PathTrust::kMissing;  // a file in a folder's place
            return TakeProgram(std::move(entry), info, name, at);
        }
        return PathTrust::kMissing;  // the path ends at "/"
    }

private:
    // Puts the names of `path` before those still to be walked.
    void Push(const std::string& path) {
        std::vector<std::string> names;
        size_t start = 0;
        while (start <= path.size()) {
            size_t end = path.find('/', start);
            if (end == std::string::npos) end = path.size();
            const std::string name = path.substr(start, end - start);
            if (!name.empty() && name != ".") names.push_back(name);
            start = end + 1;
        }
        pending_.insert(pending_.end(), names.rbegin(), names.rend());
    }

    std::string Join(const std::string& name) const {
        const std::string& folder = folders_.back().path;
        return folder == "/" ? "/" + name : folder + "/" + name;
    }

    PathTrust Refuse(const std::string& why) {
        why_ = why;
        verdict_ = PathTrust::kRefused;
        return verdict_;
    }

    // A system call's failure at `at`: a shortage of this process's, an entry that is not there,
    // or a refusal with the system's words.
    PathTrust Failed(int error, const std::string& at) {
        if (IsShortage(error)) {
            verdict_ = PathTrust::kShortage;
        } else if (error == ENOENT || error == ENOTDIR) {
            verdict_ = PathTrust::kMissing;
        } else {
            Refuse(at + ": " + std::strerror(error));
        }
        errno = error;
        return verdict_;
    }

    bool Short(int error) {
        verdict_ = PathTrust::kShortage;
        errno = error;
        return false;
    }

    // The group's verdict from the user database, read at most once a check.
    const UserDatabase* Database(int& error) {
        if (!databaseRead_) {
            databaseRead_ = true;
            database_ = UserDatabase::Current();
            databaseError_ = database_ ? 0 : errno;
        }
        error = databaseError_;
        return database_.get();
    }

    // Whether someone besides the owner (root or this user) could change `info`, the entry
    // `name` of the folder `parent` (-1: "/"), held as `fd`: no one else may write it, or only its
    // group may, and that group is its owner's own. Where it lies does not matter: a folder that
    // no one else may search keeps no one out who holds a descriptor of what lies in it from
    // before, or reaches it through a bind mount elsewhere.
    bool OnlyTheOwnerWrites(int parent, const std::string& name, int fd, const struct stat& info,
                            const std::string& what) {
        const mode_t writers = info.st_mode & (S_IWGRP | S_IWOTH);
        if (writers == 0) return true;
        if (writers != S_IWGRP) {
            Refuse(what + ": others may write it");
            return false;
        }
        // An ACL may let named users and groups write through the group's bits.
        int error = 0;
        switch (ReadAcl(parent, name, fd, info, error)) {
            case Acl::kNone:
                break;
            case Acl::kPresent:
                Refuse(what +
                       ": it has an ACL, which may let users or groups besides its owner "
                       "write it");
                return false;
            case Acl::kUnreadable:
                Refuse(what +
                       ": its group may write it, and its ACL, which may let others write "
                       "it too, could not be read (" +
                       std::strerror(error) + ")");
                return false;
            case Acl::kShortage:
                return Short(error);
        }
        const std::string group = "its group (gid " + std::to_string(info.st_gid) + ")";
        const UserDatabase* database = Database(error);
        if (database == nullptr) {
            if (IsShortage(error)) return Short(error);
            Refuse(what + ": " + group +
                   " may write it, and the user database, which tells whose that group is, could "
                   "not be read whole" +
                   (error != 0 ? " (" + std::string(std::strerror(error)) + ")" : ""));
            return false;
        }
        if (database->IsPrivateGroup(info.st_uid, info.st_gid)) return true;
        if (!database->Unseen().empty()) {
            Refuse(what + ": " + group +
                   " may write it, and not every member of a group can be seen: " +
                   database->Unseen());
            return false;
        }
        Refuse(what + ": " + group + " may write it, and that group is not its owner's alone");
        return false;
    }

    // Takes the folder `entry` (the entry `name` of the folder the walk stands in; -1 and "/" for
    // the root) as the one the walk stands in, when it passes the rule.
    bool Enter(UniqueFd entry, const struct stat& info, const std::string& name,
               const std::string& at) {
        if (!TrustedOwner(info.st_uid)) {
            Refuse("the folder " + at + ": " + Whose(info.st_uid));
            return false;
        }
        const int parent = folders_.empty() ? -1 : here_.Get();
        const bool sticky = (info.st_mode & S_ISVTX) != 0;
        if (!sticky && !OnlyTheOwnerWrites(parent, name, entry.Get(), info, "the folder " + at))
            return false;
        folders_.push_back(Folder{at, info.st_dev, info.st_ino,
                                  sticky && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0});
        here_ = std::move(entry);
        return true;
    }

    bool EnterRoot() {
        UniqueFd root(
            RetryOnInterrupt([] { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
        struct stat info {};
        if (!root || ::fstat(root.Get(), &info) != 0) {
            Failed(errno, "/");
            return false;
        }
        // A walk that comes back to "/" comes back to the root it started from.
        if (!folders_.empty()) {
            const bool same = info.st_dev == folders_[0].device && info.st_ino == folders_[0].inode;
            folders_.resize(1);
            here_ = std::move(root);
            if (!same) Refuse("/: it changed while it was looked at");
            return same;
        }
        folders_.clear();
        return Enter(std::move(root), info, "/", "/");
    }

    // ".." from the folder the walk stands in: the folder it came from, which must still be it.
    bool GoUp() {
        if (folders_.size() == 1) return true;  // "/.." is "/"
        UniqueFd up(RetryOnInterrupt(
            [&] { return ::openat(here_.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
        folders_.pop_back();
        struct stat info {};
        if (!up || ::fstat(up.Get(), &info) != 0) {
            Failed(errno, folders_.back().path);
            return false;
        }
        if (info.st_dev != folders_.back().device || info.st_ino != folders_.back().inode) {
            Refuse(folders_.back().path + ": it changed while it was looked at");
            return false;
        }
        here_ = std::move(up);
        return true;
    }

    // Puts the target of the link `entry` (one of root's or this user's) before the names still
    // to be walked; an absolute target walks on from "/".
    bool FollowLink(const UniqueFd& entry, const std::string& at) {
        char target[PATH_MAX];
        const ssize_t length = ::readlinkat(entry.Get(), "", target, sizeof target);
        if (length < 0 || static_cast<size_t>(length) >= sizeof target) {
            Failed(length < 0 ? errno : ENAMETOOLONG, at);
            return false;
        }
        const std::string text(target, static_cast<size_t>(length));
        if (text.empty()) {
            Failed(ENOENT, at);
            return false;
        }
        Push(text);
        return text[0] != '/' || EnterRoot();
    }

    PathTrust TakeProgram(UniqueFd entry, const struct stat& info, const std::string& name,
                          const std::string& at) {
        if (!S_ISREG(info.st_mode) ||
            ::faccessat(here_.Get(), name.c_str(), X_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
            return PathTrust::kMissing;
        if (!TrustedOwner(info.st_uid)) return Refuse(at + ": " + Whose(info.st_uid));
        // A second name of a program of root's (a hard link, where the kernel's protection of
        // links is off) is as much another user's choice as a symbolic link of theirs, and
        // nothing tells who made it: a folder where others may add names is taken only for a
        // program that has no other.
        if (folders_.back().othersAddNames && info.st_nlink != 1) {
            return Refuse(at +
                          ": it has another name, which others may have made in its sticky "
                          "folder");
        }
        if (!OnlyTheOwnerWrites(here_.Get(), name, entry.Get(), info, at)) return verdict_;
        program_ = std::move(entry);
        return PathTrust::kTrusted;
    }

    UniqueFd& program_;
    std::string& why_;
    PathTrust verdict_ = PathTrust::kRefused;
    std::vector<Folder> folders_;
    UniqueFd here_;                     // the last folder of folders_
    std::vector<std::string> pending_;  // the names still to be walked, the next one last
    bool databaseRead_ = false;
    std::shared_ptr<const UserDatabase> database_;
    int databaseError_ = 0;
};

}  // namespace

PathTrust OpenTrustedProgram(const std::string& path, UniqueFd& program, std::string& why) {
    program.Reset();
    why.clear();
    try {
        Walk walk(program, why);
        return walk.Run(path);
    } catch (const std::bad_alloc&) {
        program.Reset();
        errno = ENOMEM;
        return PathTrust::kShortage;
    }
}

}  // namespace platform
