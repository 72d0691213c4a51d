// File ownership and POSIX ACLs through libacl and the *at calls. Entries come built from the
// caller; the object comes open from the caller and is addressed through its descriptor, so a
// link swapped in along the way is never secured in its place.
#include "platform/acl.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace platform {

namespace {

struct AclFree {
    void operator()(void* p) const { acl_free(p); }
};
using AclHolder = std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree>;

acl_tag_t TagOf(AclEntry::Tag tag) {
    switch (tag) {
        case AclEntry::Tag::UserObj:
            return ACL_USER_OBJ;
        case AclEntry::Tag::User:
            return ACL_USER;
        case AclEntry::Tag::GroupObj:
            return ACL_GROUP_OBJ;
        case AclEntry::Tag::Group:
            return ACL_GROUP;
        case AclEntry::Tag::Mask:
            return ACL_MASK;
        case AclEntry::Tag::Other:
            break;
    }
    return ACL_OTHER;
}

// The libacl form of the entries, with a mask computed when named entries need one; null with
// errno set when it cannot be built or is not valid.
AclHolder Build(const std::vector<AclEntry>& entries) {
    AclHolder acl(acl_init(static_cast<int>(entries.size()) + 1));
    if (!acl) return nullptr;
    bool needsMask = false;
    for (const AclEntry& e : entries) {
        acl_t raw = acl.get();
        acl_entry_t entry;
        acl_permset_t permset;
        if (acl_create_entry(&raw, &entry) != 0) return nullptr;
        acl.release();
        acl.reset(raw);
        if (acl_set_tag_type(entry, TagOf(e.tag)) != 0) return nullptr;
        if (e.tag == AclEntry::Tag::User || e.tag == AclEntry::Tag::Group) {
            needsMask = true;
            id_t id = e.id;
            if (acl_set_qualifier(entry, &id) != 0) return nullptr;
        }
        if (acl_get_permset(entry, &permset) != 0 || acl_clear_perms(permset) != 0) return nullptr;
        if ((e.rights & AclRead) != 0) acl_add_perm(permset, ACL_READ);
        if ((e.rights & AclWrite) != 0) acl_add_perm(permset, ACL_WRITE);
        if ((e.rights & AclExecute) != 0) acl_add_perm(permset, ACL_EXECUTE);
    }
    if (needsMask) {
        acl_t raw = acl.get();
        if (acl_calc_mask(&raw) != 0) return nullptr;
        acl.release();
        acl.reset(raw);
    }
    if (acl_valid(acl.get()) != 0) {
        errno = EINVAL;
        return nullptr;
    }
    return acl;
}

std::string FdPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

bool SetOwner(int object, uint32_t uid) {
    return ::fchownat(object, "", uid, static_cast<gid_t>(-1),
                      AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0;
}

bool SetGroup(int object, uint32_t gid) {
    return ::fchownat(object, "", static_cast<uid_t>(-1), gid,
                      AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0;
}

bool SetAcl(int object, const std::vector<AclEntry>& access,
            const std::vector<AclEntry>& defaults) {
    struct stat st;
    if (::fstat(object, &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return false;
    }
    AclHolder accessAcl = Build(access);
    if (!accessAcl) return false;
    AclHolder defaultAcl;
    if (S_ISDIR(st.st_mode) && !defaults.empty()) {
        defaultAcl = Build(defaults);
        if (!defaultAcl) return false;
    }
    // The descriptor's own name in /proc reaches the opened object, whatever the path names now.
    const std::string self = FdPath(object);
    if (acl_set_file(self.c_str(), ACL_TYPE_ACCESS, accessAcl.get()) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        if (defaultAcl) return acl_set_file(self.c_str(), ACL_TYPE_DEFAULT, defaultAcl.get()) == 0;
        return acl_delete_def_file(self.c_str()) == 0;
    }
    return true;
}

std::string GetAclText(const std::string& path, bool defaultAcl) {
    AclHolder acl(acl_get_file(path.c_str(), defaultAcl ? ACL_TYPE_DEFAULT : ACL_TYPE_ACCESS));
    if (!acl) return std::string();
    char* text = acl_to_any_text(acl.get(), nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
    if (text == nullptr) return std::string();
    std::string result(text);
    acl_free(text);
    return result;
}

}  // namespace platform
