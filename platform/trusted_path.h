// Whether a program that this process is to run could have been chosen or changed by another
// user: its path resolved one name at a time, each folder and link met on the way and the file at
// its end checked for owner and mode, and the file opened as it was checked. How the program is
// then run is the caller's (platform/spawn.h).
#pragma once

#include <string>

#include "platform/unique_fd.h"

namespace platform {

// What a look at a program's path found.
enum class PathTrust {
    kTrusted,   // the program, opened as it was checked
    kMissing,   // nothing there, or nothing that this process may run (not a regular file, no
                // execute permission)
    kRefused,   // found, but another user could have chosen or changed it
    kShortage,  // this process had no descriptor or memory left to look (errno)
};

// Looks at the program that `path` names (an absolute path; a relative one is taken from the
// working folder), and opens it (O_PATH) into `program` when no user but root and this process's
// effective user could have chosen it or could change it, now or between this look and its run:
// - every entry met while the path is resolved belongs to root or to the effective user: each
//   folder from "/" down, each link (the path's own last name, a link that a link leads to, a
//   link in a folder's place), and the file at the end;
// - no one else may write a folder on the way or the file, by its own mode and ACL, wherever it
//   lies: a folder that no one else may search vouches for nothing below it, since a descriptor
//   kept from before it was closed, or a bind mount of what it holds elsewhere, reaches past it.
//   Unless
//   - the folder is sticky (/tmp): no one else can remove or rename an entry of root's or the
//     user's in it, and every entry taken from it is one of theirs; a program taken from it has
//     no other name (a hard link that someone else made there would be theirs in all but owner);
//   - only its group may write it, it has no ACL (read through a descriptor of the walk's own,
//     without /proc where the entry may be read), and that group is its owner's private group:
//     the owner is its only member (as primary group or listed member, in every entry of the
//     group's gid, or by a membership record of systemd's), and no one else has it as primary
//     group. The members are read from the system's user database
//     (platform/user_database.h), at most once a look, which must list the owner among the users
//     it enumerates, else the group counts as shared; where the system takes users or groups
//     from any source but its local files and systemd, no group is anyone's alone.
// The owners and modes are those that the file system reports: a mount that maps owners of its
// own, or an overlay whose lower layer others may write, is judged by what it shows.
// `why` says which entry was refused and why (the owner's uid, who may write it: others, an ACL,
// a group shared, or one whose members could not be read or cannot all be seen). Entries are
// opened relative to the folder that holds them, so what is checked is what is opened; nothing
// is looked up by name again. ELOOP past 40 links.
PathTrust OpenTrustedProgram(const std::string& path, UniqueFd& program, std::string& why);

}  // namespace platform
