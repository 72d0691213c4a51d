// The system's user database as the trust rule (platform/trusted_path.h) asks it whether a group
// is one user's alone: every user and every group entry, read through the system's own lookups
// (the name service switch), once, and kept while the files behind them are unchanged.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

// A copy of the users (id, name, primary group) and of every group entry (id, members) that the
// system enumerates (setpwent/getpwent, setgrent/getgrent), read whole or not at all.
class UserDatabase {
public:
    // The database as it is now: the copy kept from an earlier read while /etc/passwd,
    // /etc/group and /etc/nsswitch.conf are the same files, of the same size and times, and the
    // switch takes users and groups only from those files (and systemd's own); otherwise read
    // now. Null (errno) when it cannot be read whole: EMFILE, ENFILE or ENOMEM when this process
    // had no descriptor or memory left, any other error (or none) when the enumeration was cut
    // short.
    static std::shared_ptr<const UserDatabase> Current();

    // Whether `group` is the private group of `owner`: some entry of the database has that gid;
    // every member listed in every entry with that gid (a second entry of the same gid, as
    // `groupadd -o` makes, counts as much as the first) is the owner's name, a name that no other
    // user's entry carries; no user but the owner has it as primary group; and the owner is in
    // it, as listed member or by primary group. A user the database does not list has none.
    bool IsPrivateGroup(uid_t owner, gid_t group) const;

private:
    // The users that have one name or one primary group: the first, and whether there are more.
    struct Users {
        uid_t first = 0;
        bool several = false;
        void Add(uid_t uid) {
            if (uid != first) several = true;
        }
    };

    bool ReadUsers();
    bool ReadGroups();

    std::unordered_map<uid_t, std::string> nameOf_;  // the first name listed for each user
    std::unordered_map<std::string, Users> byName_;
    std::unordered_map<gid_t, Users> byPrimaryGroup_;
    std::unordered_map<gid_t, std::vector<std::string>> members_;  // of all entries of the gid
};

}  // namespace platform
