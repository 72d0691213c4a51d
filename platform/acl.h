// File ownership and POSIX ACLs (libacl) of one file or folder, held open by the caller (a tree
// walk of platform/filetree.h opens it without following a link). The entries are built by the
// caller (foundation/security.h); this room only hands them to the system.
// Every call that fails returns false and leaves its error number in platform::LastError().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

constexpr uint32_t AclRead = 4;
constexpr uint32_t AclWrite = 2;
constexpr uint32_t AclExecute = 1;

struct AclEntry {
    enum class Tag { UserObj, User, GroupObj, Group, Mask, Other };
    Tag tag = Tag::Other;
    uint32_t id = 0;  // the uid or gid of User and Group
    uint32_t rights = 0;
};

// Changes the owner (uid) or the group (gid) of the open object (an O_PATH descriptor will do).
bool SetOwner(int object, uint32_t uid);
bool SetGroup(int object, uint32_t gid);

// Replaces the access ACL of the open file or folder; for a folder also its default ACL (an
// empty list removes it). A mask entry is added when named entries need one. A symbolic link
// (held open itself) is refused with ELOOP.
bool SetAcl(int object, const std::vector<AclEntry>& access, const std::vector<AclEntry>& defaults);

// The access or default ACL in the short text form ("user::rwx,group::r-x,other::---"), for
// checks; an empty text when it cannot be read.
std::string GetAclText(const std::string& path, bool defaultAcl);

}  // namespace platform
