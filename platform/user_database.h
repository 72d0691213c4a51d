// The system's user database as the trust rule (platform/trusted_path.h) asks it whether a group
// is one user's alone: every user and every group entry, read through the system's own lookups
// (the name service switch) where the switch takes them from local files (and systemd) alone,
// with systemd's membership records, once, and kept while the files behind them are unchanged.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

// A copy of the users (id, name, primary group) and of every group entry (id, name, members)
// that the system enumerates (setpwent/getpwent, setgrent/getgrent), with the members that
// systemd's membership records add, read whole or not at all. Where the name service switch
// takes users or groups from any other source (a directory service, which answers lookups but
// need not list what it knows, and whose every listing is costly), nothing is enumerated: the
// members of a group cannot all be seen, and no group is anyone's alone.
class UserDatabase {
public:
    // The database as it is now: the copy kept from an earlier read while /etc/passwd,
    // /etc/group, /etc/nsswitch.conf and the folders of systemd's user records and services are
    // the same, of the same size and times; otherwise read now. Null (errno) when it cannot be
    // read whole: EMFILE, ENFILE or ENOMEM when this process had no descriptor or memory left,
    // any other error (or none) when the enumeration was cut short or a folder of records could
    // not be read.
    static std::shared_ptr<const UserDatabase> Current();

    // Why not every member of a group can be seen (the source the switch names, or the service
    // that may name members), or empty when every one can: the switch takes users and groups
    // from "files" and "systemd" only, and systemd serves no members that its records here do
    // not say.
    const std::string& Unseen() const { return unseen_; }

    // Whether `group` is the private group of `owner`: every member can be seen; some entry of
    // the database has that gid; every member listed in every entry with that gid (a second entry
    // of the same gid, as `groupadd -o` makes, counts as much as the first), or given to it by a
    // membership record, is the owner's name, a name that no other user's entry carries; no user
    // but the owner has it as primary group; and the owner is in it, as listed member or by
    // primary group. A user the database does not list has none.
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

    bool ReadSwitch();
    bool ReadServices();
    bool ReadUsers();
    bool ReadGroups();
    bool ReadMemberships();

    std::string unseen_;
    bool systemd_ = false;                           // the switch names systemd
    std::unordered_map<uid_t, std::string> nameOf_;  // the first name listed for each user
    std::unordered_map<std::string, Users> byName_;
    std::unordered_map<gid_t, Users> byPrimaryGroup_;
    std::unordered_map<gid_t, std::vector<std::string>> members_;  // of all entries of the gid
    // The users that systemd's membership records make members, by the group's name.
    std::unordered_map<std::string, std::vector<std::string>> recorded_;
};

}  // namespace platform
