// The user database for platform/user_database.h: one enumeration of the users and one of the
// groups through the name service switch, held by a lock against the library's other threads
// (the enumeration's position is the system's, one for the process), and the copy kept with the
// identity, size and times of the files it came from.
#include "platform/user_database.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <sstream>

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

// The files whose change may change what the enumerations give.
constexpr std::array<const char*, 3> kSourceFiles = {"/etc/passwd", "/etc/group",
                                                     "/etc/nsswitch.conf"};

// What a file was when the database was read: a file replaced, rewritten in place or touched is
// another. A file that is not there is all zeros, with its error.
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

using SourceState = std::array<FileState, kSourceFiles.size()>;

SourceState StateOfSources() {
    SourceState state{};
    for (size_t i = 0; i < kSourceFiles.size(); ++i) {
        struct stat info {};
        if (::stat(kSourceFiles[i], &info) != 0) {
            state[i].error = errno;
            continue;
        }
        state[i] = FileState{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim, 0};
    }
    return state;
}

// Whether the switch takes `database` only from the files watched here ("files"), or from
// systemd's own users (the service accounts it makes for itself, which name no one's group): a
// copy of what other sources give (a directory server) may be out of date with the files
// unchanged, and is read again at each check.
bool FromWatchedFilesOnly(const std::string& switchText, const char* database) {
    std::istringstream lines(switchText);
    std::string line;
    const std::string key = std::string(database) + ":";
    bool found = false;
    while (std::getline(lines, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string word;
        if (!(words >> word) || word != key) continue;
        found = true;
        bool inAction = false;
        while (words >> word) {
            // "[NOTFOUND=return]" and the like say what to do, not where to look.
            if (inAction || word[0] == '[') {
                inAction = word.back() != ']';
                continue;
            }
            if (word != "files" && word != "systemd") return false;
        }
    }
    return found;
}

bool KeptWhileFilesUnchanged() {
    std::ifstream in("/etc/nsswitch.conf");
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    return FromWatchedFilesOnly(text.str(), "passwd") && FromWatchedFilesOnly(text.str(), "group");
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

// The enumerations are the process's one each; the lookups of this library's other threads wait.
std::mutex& EnumerationLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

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
        });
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
        {
            std::lock_guard<std::mutex> lock(EnumerationLock());
            if (!database->ReadUsers() || !database->ReadGroups()) return nullptr;
        }
        std::lock_guard<std::mutex> lock(keptLock);
        if (KeptWhileFilesUnchanged()) {
            kept = database;
            keptState = state;
        } else {
            kept.reset();
        }
        return database;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
}

bool UserDatabase::IsPrivateGroup(uid_t owner, gid_t group) const {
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
