// The user database for platform/user_database.h: the name service switch read first, and where
// it takes users and groups from local files (and systemd) alone, one enumeration of the users
// and one of the groups, held by a lock against the library's other threads (the enumeration's
// position is the system's, one for the process), with the membership records of systemd's
// folders; the copy kept with the identity, size and times of the files and folders it came
// from.
#include "platform/user_database.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include "platform/unique_fd.h"

namespace platform {

namespace {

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

constexpr const char* kSwitchFile = "/etc/nsswitch.conf";

// The folders where systemd keeps user and group records, membership records among them
// ("USER:GROUP.membership", a member that the group's entry need not list), in the order it
// reads them.
constexpr std::array<const char*, 6> kRecordFolders = {"/etc/userdb",      "/run/userdb",
                                                       "/run/host/userdb", "/usr/local/lib/userdb",
                                                       "/usr/lib/userdb",  "/lib/userdb"};

// The folder of the services that answer systemd's lookups of users, groups and memberships,
// one socket each.
constexpr const char* kServiceFolder = "/run/systemd/userdb";

// The services that add no member that is not seen here: the service manager's dynamic users
// (each in a group of its own, and in no other), the records of the folders above, which are read
// here too, the switch's own sources, which are judged here, and the one that asks all the others
// of the folder, each judged on its own.
constexpr std::array<const char*, 4> kServicesWithoutMembers = {
    "io.systemd.DynamicUser", "io.systemd.DropIn", "io.systemd.NameServiceSwitch",
    "io.systemd.Multiplexer"};

// The files and folders whose change may change what the database holds.
constexpr std::array<const char*, 3 + kRecordFolders.size() + 1> kSources = {
    "/etc/passwd",     "/etc/group",      kSwitchFile,       kRecordFolders[0], kRecordFolders[1],
    kRecordFolders[2], kRecordFolders[3], kRecordFolders[4], kRecordFolders[5], kServiceFolder};

// What a file or folder was when the database was read: one replaced, rewritten in place,
// touched, or with a name added or removed is another. One that is not there is all zeros, with
// its error.
struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    int error = 0;
    bool operator==(const FileState& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec &&
               error == other.error;
    }
};

using SourceState = std::array<FileState, kSources.size()>;

SourceState StateOfSources() {
    SourceState state{};
    for (size_t i = 0; i < kSources.size(); ++i) {
        struct stat info {};
        if (::stat(kSources[i], &info) != 0) {
            state[i].error = errno;
            continue;
        }
        state[i] = FileState{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim, 0};
    }
    return state;
}

bool IsShortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

// The whole text of a file; false (errno) when it cannot be read.
bool ReadText(const char* path, std::string& text) {
    UniqueFd file(RetryOnInterrupt([&] { return ::open(path, O_RDONLY | O_CLOEXEC); }));
    if (!file) return false;
    char piece[4096];
    for (;;) {
        const ssize_t count =
            RetryOnInterrupt([&] { return ::read(file.Get(), piece, sizeof piece); });
        if (count < 0) return false;
        if (count == 0) return true;
        text.append(piece, static_cast<size_t>(count));
    }
}

// The sources that the switch's line names, its actions ("[NOTFOUND=return]", which may hold
// blanks and stand right after a name) left out.
std::vector<std::string> SourcesOf(const std::string& line) {
    std::vector<std::string> sources;
    size_t at = 0;
    while (at < line.size()) {
        const char c = line[at];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++at;
        } else if (c == '[') {
            const size_t close = line.find(']', at);
            at = close == std::string::npos ? line.size() : close + 1;
        } else {
            const size_t start = at;
            while (at < line.size() && line[at] != '[' &&
                   !std::isspace(static_cast<unsigned char>(line[at])))
                ++at;
            sources.push_back(line.substr(start, at - start));
        }
    }
    return sources;
}

bool SameWord(const std::string& a, const char* b) {
    return a.size() == std::strlen(b) && ::strncasecmp(a.c_str(), b, a.size()) == 0;
}

// Runs one of the system's enumerations (of the users or of the groups) from its start to its
// end, handing `take` each entry; false (errno) when it was cut short.
template <typename Entry, typename Next, typename Take>
bool Enumerate(void (*begin)(), Next next, void (*end)(), Take take) {
    RecordBuffer room;
    Entry entry{};
    Entry* found = nullptr;
    int error = 0;
    errno = 0;
    begin();
    for (;;) {
        error = next(&entry, room.Data(), room.Size(), &found);
        if (error == ERANGE && room.Grow()) continue;
        if (error != 0 || found == nullptr) break;
        take(entry);
    }
    // The list ends with ENOENT; any other error cut it short.
    const int cut = error == ENOENT ? 0 : (error != 0 ? error : errno);
    end();
    errno = cut;
    return error == ENOENT;
}

// Hands `take` the name of each entry of `folder`; true when the folder is not there (a system
// without it), false (errno) when it cannot be read.
template <typename Take>
bool EachName(const char* folder, Take take) {
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder), ::closedir);
    if (!listing) return errno == ENOENT || errno == ENOTDIR;
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (entry == nullptr) {
            error = errno;
            break;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..") take(name);
    }
    listing.reset();
    errno = error;
    return error == 0;
}

// The enumerations are the process's one each; the lookups of this library's other threads wait.
std::mutex& EnumerationLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

// Only "files" (the local files, which every listing reads whole) and "systemd" (whose groups
// and memberships are read from its folders here) leave every member of a group in sight. A
// database that the switch does not name takes the C library's default, which may be "compat"
// (the local files, and a directory service wherever they say so).
bool UserDatabase::ReadSwitch() {
    std::string text;
    if (!ReadText(kSwitchFile, text)) {
        if (IsShortage(errno)) return false;
        unseen_ = std::string(kSwitchFile) + " could not be read (" + std::strerror(errno) +
                  "), and the system's default may take users and groups from a directory service";
        return true;
    }
    bool named[2] = {false, false};
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        line = line.substr(0, line.find('#'));
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::vector<std::string> key = SourcesOf(line.substr(0, colon));
        if (key.size() != 1) continue;
        const bool users = SameWord(key[0], "passwd");
        const bool groups = SameWord(key[0], "group");
        const bool atLogin = SameWord(key[0], "initgroups");
        if (!users && !groups && !atLogin) continue;
        const char* what = users ? "users" : groups ? "groups" : "the groups of a login";
        named[0] = named[0] || users;
        named[1] = named[1] || groups;
        for (const std::string& source : SourcesOf(line.substr(colon + 1))) {
            if (source == "systemd") {
                systemd_ = true;
            } else if (source != "files" && unseen_.empty()) {
                unseen_ = std::string(kSwitchFile) + " takes " + what + " from \"" + source +
                          "\", which need not list them all";
            }
        }
    }
    if (unseen_.empty() && !(named[0] && named[1]))
        unseen_ = std::string(kSwitchFile) + " names no source of " +
                  (named[0] ? "groups" : "users") +
                  ", and the system's default may take them from a directory service";
    return true;
}

bool UserDatabase::ReadUsers() {
    return Enumerate<struct passwd>(
        ::setpwent, ::getpwent_r, ::endpwent, [this](const struct passwd& user) {
            nameOf_.try_emplace(user.pw_uid, user.pw_name);
            byName_.try_emplace(user.pw_name, Users{user.pw_uid}).first->second.Add(user.pw_uid);
            byPrimaryGroup_.try_emplace(user.pw_gid, Users{user.pw_uid})
                .first->second.Add(user.pw_uid);
        });
}

bool UserDatabase::ReadGroups() {
    return Enumerate<struct group>(
        ::setgrent, ::getgrent_r, ::endgrent, [this](const struct group& entry) {
            std::vector<std::string>& members = members_[entry.gr_gid];
            for (char** member = entry.gr_mem; *member != nullptr; ++member)
                members.emplace_back(*member);
            if (recorded_.empty()) return;
            const auto records = recorded_.find(entry.gr_name);
            if (records != recorded_.end())
                members.insert(members.end(), records->second.begin(), records->second.end());
        });
}

// A service that may answer memberships of its own makes the members unseen.
bool UserDatabase::ReadServices() {
    return EachName(kServiceFolder, [this](const std::string& name) {
        for (const char* known : kServicesWithoutMembers)
            if (name == known) return;
        if (unseen_.empty())
            unseen_ = "the user database service " + std::string(kServiceFolder) + "/" + name +
                      " may name members of any group";
    });
}

// Each membership record, wherever systemd may read it (a record that a later folder's record of
// the same name hides, or that is empty, is counted as well), makes its user a member of every
// group entry of its group's name, once the groups are read.
bool UserDatabase::ReadMemberships() {
    constexpr std::string_view kSuffix = ".membership";
    for (const char* folder : kRecordFolders) {
        const bool read = EachName(folder, [&](const std::string& name) {
            if (name.size() <= kSuffix.size() ||
                name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
                return;
            const size_t colon = name.find(':');
            if (colon == std::string::npos) return;
            const std::string user = name.substr(0, colon);
            const std::string group =
                name.substr(colon + 1, name.size() - kSuffix.size() - colon - 1);
            recorded_[group].push_back(user);
        });
        if (!read) return false;
    }
    return true;
}

std::shared_ptr<const UserDatabase> UserDatabase::Current() {
    static std::mutex keptLock;
    static std::shared_ptr<const UserDatabase> kept;
    static SourceState keptState{};
    // Taken before the read: a file that changes while it is read is another at the next look.
    const SourceState state = StateOfSources();
    {
        std::lock_guard<std::mutex> lock(keptLock);
        if (kept && keptState == state) return kept;
    }
    try {
        auto database = std::make_shared<UserDatabase>();
        if (!database->ReadSwitch() || (database->systemd_ && !database->ReadServices()))
            return nullptr;
        if (database->unseen_.empty()) {
            if (database->systemd_ && !database->ReadMemberships()) return nullptr;
            std::lock_guard<std::mutex> lock(EnumerationLock());
            if (!database->ReadUsers() || !database->ReadGroups()) return nullptr;
        }
        std::lock_guard<std::mutex> lock(keptLock);
        kept = database;
        keptState = state;
        return database;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
}

bool UserDatabase::IsPrivateGroup(uid_t owner, gid_t group) const {
    if (!unseen_.empty()) return false;
    const auto name = nameOf_.find(owner);
    const auto entries = members_.find(group);
    if (name == nameOf_.end() || entries == members_.end()) return false;
    for (const std::string& member : entries->second) {
        // A second user of the owner's name would be given the group at its own login.
        const auto carriers = byName_.find(member);
        if (member != name->second || carriers == byName_.end() || carriers->second.several ||
            carriers->second.first != owner)
            return false;
    }
    const auto primary = byPrimaryGroup_.find(group);
    const bool othersHaveIt = primary != byPrimaryGroup_.end() &&
                              (primary->second.several || primary->second.first != owner);
    if (othersHaveIt) return false;
    // A group without a member (one that a set-group-id program runs with) is no one's own.
    return !entries->second.empty() || primary != byPrimaryGroup_.end();
}

}  // namespace platform
