// The walk of a program's path for platform/trusted_path.h: a resolver of its own, one name at a
// time from "/", that holds the folder it stands in open, so that each entry it checks is the
// entry it goes on from; and the reading of a group's members from the user database.
#include "platform/trusted_path.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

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
// A group that is its owner's alone

enum class Answer { kNo, kYes, kShortage };

// Room for one record of the user database; grown while a lookup answers ERANGE.
class RecordBuffer {
public:
    char* Data() { return bytes_.data(); }
    size_t Size() const { return bytes_.size(); }
    bool Grow() {
        if (bytes_.size() >= kMostBytes) return false;
        bytes_.resize(bytes_.size() * 2);
        return true;
    }

private:
    static constexpr size_t kMostBytes = size_t{1} << 20;
    std::vector<char> bytes_ = std::vector<char>(16384);
};

Answer Failed(int error) {
    errno = error;
    return IsShortage(error) ? Answer::kShortage : Answer::kNo;
}

// Whether `group` is the private group of `owner` (see the header). The enumeration of the users
// is the system's one (setpwent), held by this lock against the library's other threads.
Answer IsPrivateGroup(uid_t owner, gid_t group) {
    RecordBuffer groupRoom;
    struct group groupEntry {};
    struct group* foundGroup = nullptr;
    int error;
    while ((error = ::getgrgid_r(group, &groupEntry, groupRoom.Data(), groupRoom.Size(),
                                 &foundGroup)) == ERANGE &&
           groupRoom.Grow()) {
    }
    if (error != 0 || foundGroup == nullptr) return Failed(error);
    RecordBuffer ownerRoom;
    struct passwd ownerEntry {};
    struct passwd* foundOwner = nullptr;
    while ((error = ::getpwuid_r(owner, &ownerEntry, ownerRoom.Data(), ownerRoom.Size(),
                                 &foundOwner)) == ERANGE &&
           ownerRoom.Grow()) {
    }
    if (error != 0 || foundOwner == nullptr) return Failed(error);
    bool listed = false;
    for (char** member = groupEntry.gr_mem; *member != nullptr; ++member) {
        if (std::strcmp(*member, ownerEntry.pw_name) != 0) return Answer::kNo;
        listed = true;
    }
    // A group without a member (one that a set-group-id program runs with) is no one's own.
    if (!listed && ownerEntry.pw_gid != group) return Answer::kNo;

    static std::mutex enumeration;
    std::lock_guard<std::mutex> lock(enumeration);
    RecordBuffer userRoom;
    struct passwd user {};
    struct passwd* next = nullptr;
    bool ownerSeen = false;
    bool othersHaveIt = false;
    errno = 0;
    ::setpwent();
    for (;;) {
        error = ::getpwent_r(&user, userRoom.Data(), userRoom.Size(), &next);
        if (error == ERANGE && userRoom.Grow()) continue;
        if (error != 0 || next == nullptr) break;
        if (user.pw_uid == owner) ownerSeen = true;
        if (user.pw_gid == group && user.pw_uid != owner) othersHaveIt = true;
    }
    // The list ends with ENOENT; any other error cut it short.
    const bool whole = error == ENOENT;
    const int cut = whole ? errno : error;
    ::endpwent();
    if (othersHaveIt) return Answer::kNo;
    // An enumeration cut short, or one that never met the owner (the database does not list all
    // of its users), may have left out whoever has the group as theirs.
    if (!whole || !ownerSeen) return Failed(cut);
    return Answer::kYes;
}

// Whether the entry `fd` holds has an ACL of its own (an O_PATH descriptor is read through
// /proc). Where that cannot be told, it counts as having one.
Answer HasAcl(int fd) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (::getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0) return Answer::kYes;
    if (errno == ENODATA || errno == ENOTSUP) return Answer::kNo;
    return IsShortage(errno) ? Answer::kShortage : Answer::kYes;
}

// ---------------------------------------------------------------------------------------------
// The walk

// A folder that the walk stands in or passed through, from "/" down.
struct Folder {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    // No one but root and this user can reach what lies in it: it, or a folder above it, is
    // theirs and grants no one else search.
    bool closesWhatItHolds = false;
    // Others may add names to it: a sticky folder that they may write and can reach.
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
                if (!Enter(std::move(entry), info, at)) return verdict_;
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

    // Whether someone besides the owner (root or this user) could change the entry that `fd`
    // holds: writes by its group or by others are harmless when no one else can reach it, or
    // when the group is its owner's own.
    bool OnlyTheOwnerWrites(int fd, const struct stat& info, const std::string& what) {
        const mode_t writers = info.st_mode & (S_IWGRP | S_IWOTH);
        if (writers == 0) return true;
        const bool unreachable = !folders_.empty() && folders_.back().closesWhatItHolds;
        // A file with another name may be reached through that name.
        if (unreachable && (S_ISDIR(info.st_mode) || info.st_nlink == 1)) return true;
        if (writers == S_IWGRP) {
            // An ACL may let named users write through the group's bits.
            Answer own = HasAcl(fd);
            if (own == Answer::kNo) {
                own = IsPrivateGroup(info.st_uid, info.st_gid);
            } else if (own == Answer::kYes) {
                own = Answer::kNo;
            }
            if (own == Answer::kYes) return true;
            if (own == Answer::kShortage) {
                verdict_ = PathTrust::kShortage;
                return false;
            }
            Refuse(what + ": its group (gid " + std::to_string(info.st_gid) +
                   ") may write it, and that group is not its owner's alone");
            return false;
        }
        Refuse(what + ": others may write it");
        return false;
    }

    // Takes the folder `entry` as the one the walk stands in, when it passes the rule.
    bool Enter(UniqueFd entry, const struct stat& info, const std::string& at) {
        if (!TrustedOwner(info.st_uid)) {
            Refuse("the folder " + at + ": " + Whose(info.st_uid));
            return false;
        }
        if ((info.st_mode & S_ISVTX) == 0 &&
            !OnlyTheOwnerWrites(entry.Get(), info, "the folder " + at))
            return false;
        const bool above = !folders_.empty() && folders_.back().closesWhatItHolds;
        const bool stickyOpen =
            (info.st_mode & S_ISVTX) != 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        folders_.push_back(Folder{at, info.st_dev, info.st_ino,
                                  above || (info.st_mode & (S_IXGRP | S_IXOTH)) == 0,
                                  stickyOpen && !above});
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
        return Enter(std::move(root), info, "/");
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
            return Refuse(at + ": it has another name, which others may have made in its sticky "
                               "folder");
        }
        if (!OnlyTheOwnerWrites(entry.Get(), info, at)) return verdict_;
        program_ = std::move(entry);
        return PathTrust::kTrusted;
    }

    UniqueFd& program_;
    std::string& why_;
    PathTrust verdict_ = PathTrust::kRefused;
    std::vector<Folder> folders_;
    UniqueFd here_;                     // the last folder of folders_
    std::vector<std::string> pending_;  // the names still to be walked, the next one last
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
