// Test support: the users and groups of a case's world. A case that depends on who is in which
// group writes a user database of its own and binds it over /etc/passwd and /etc/group in its
// private mount namespace, so that the system's lookups (getpwent, getgrgid) answer what the
// case says, whatever the machine's accounts are. Header-only.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>

#include "tests/support/other_user.h"

namespace shelftest {

// The groups of the cases: each user's private group, and groups that are not private in each way
// a group can be shared.
constexpr gid_t TeamGid = 4000;   // the other user and the third both listed
constexpr gid_t EmptyGid = 4001;  // no member at all
constexpr gid_t SoloGid = 4002;   // the other user listed, nobody's primary group
constexpr gid_t CrowdGid = 4003;  // the other user listed, and a fourth user's primary group

// A user whose private group has a second entry of the same gid, as `groupadd -o -g GID` makes,
// that lists the third user: the first entry alone makes it look private.
constexpr uid_t TwinUid = 65531;
constexpr gid_t TwinGid = 65531;

// root, the other user and the third user with their private groups, a fourth user whose primary
// group is "crowd", the user of the twin group, and the groups above.
inline constexpr const char* kCasePasswd =
    "root:x:0:0:root:/root:/bin/sh\n"
    "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
    "third:x:65533:65533:third:/nonexistent:/usr/sbin/nologin\n"
    "fourth:x:65532:4003:fourth:/nonexistent:/usr/sbin/nologin\n"
    "fifth:x:65531:65531:fifth:/nonexistent:/usr/sbin/nologin\n";
inline constexpr const char* kCaseGroup =
    "root:x:0:\n"
    "nogroup:x:65534:\n"
    "third:x:65533:\n"
    "team:x:4000:nobody,third\n"
    "empty:x:4001:\n"
    "solo:x:4002:nobody\n"
    "crowd:x:4003:nobody\n"
    "fifth:x:65531:\n"
    "extra:x:65531:third\n";

// Writes the case's database into `folder` (which the case's users may read) and binds it over
// the system's, in the calling process's mount namespace, which must be its own and private.
inline bool UseCaseUserDatabase(const std::string& folder) {
    bool bound = true;
    for (const auto& [name, text] :
         {std::pair<const char*, const char*>{"passwd", kCasePasswd}, {"group", kCaseGroup}}) {
        const std::string path = folder + "/" + name;
        std::ofstream(path) << text;
        const std::string system = std::string("/etc/") + name;
        bound = bound && ::chmod(path.c_str(), 0644) == 0 &&
                ::mount(path.c_str(), system.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    if (!bound) std::perror("binding the case's user database");
    return bound;
}

}  // namespace shelftest
