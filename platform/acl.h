// File ownership and POSIX ACLs (libacl) of one file or folder, named by a path. The entries are
// built by the caller (foundation/security.h); this room only hands them to the system.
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

// What a path names, without following a symbolic link at its end.
enum class NodeKind { Missing, File, Folder, Link, Other };
NodeKind GetNodeKind(const std::string& path);

// Changes the owner (uid) or the group (gid) of the object the path names; a symbolic link
// at the end of the path is changed itself, never followed.
bool SetOwner(const std::string& path, uint32_t uid);
bool SetGroup(const std::string& path, uint32_t gid);

// Replaces the access ACL of the file or folder; for a folder also its default ACL (an empty
// list removes it). A mask entry is added when named entries need one. The object is opened
// without following a symbolic link at the end of the path (ELOOP for a link).
bool SetAcl(const std::string& path, const std::vector<AclEntry>& access,
            const std::vector<AclEntry>& defaults);

// The access or default ACL in the short text form ("user::rwx,group::r-x,other::---"), for
// checks; an empty text when it cannot be read.
std::string GetAclText(const std::string& path, bool defaultAcl);

}  // namespace platform
