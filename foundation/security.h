// Security descriptors: our own reader of the SDDL text form into a descriptor of owner, group
// and access entries, and the ACL entries it gives a file or folder. Applying them to files is
// left to WinFile::SetSecurity (foundation/winfile.h) and platform/acl.h.
//
// What the text may hold: owner "O:" and group "G:" (SY and BA stand for root, S-1-22-1-UID a
// user, S-1-22-2-GID a group); a DACL "D:" with the flags P, AI, AR and allow entries
// (A;flags;rights;;;account), flags ID, IO and OI with CI (both: a folder's default ACL reaches
// new files and folders alike), rights FA/GA, FR/GR, FW/GW, FX/GX or a mask of one to eight hex
// digits after "0x", accounts WD (everyone), CO (the file's owner), CG (the file's group), SY
// (uid 0), BA (gid 0), S-1-22-1-UID, S-1-22-2-GID and the numeric forms of the aliases; a SACL
// "S:", which is read but cannot be applied. Blanks may stand before a part's tag, after its
// colon, after the ACL flags, between entries, and in an entry before a field or the closing
// ")". No accepted text grants more than it says: a mask that holds only part of what a
// permission bit gives (append without write, ...), OI or CI alone, a blank anywhere else (inside
// a tag, an account, the ACL flags or a field, or after a field's text), a deny entry, an unknown
// account, right or flag, an object entry, NO_ACCESS_CONTROL and an empty text are refused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/acl.h"

namespace Util {

// The descriptor that an SDDL text describes.
struct SecurityDescriptorData {
    // Who an access entry is for.
    enum class Who { Everyone, Owner, OwningGroup, User, Group };
    struct Entry {
        Who who = Who::Everyone;
        uint32_t id = 0;              // the uid or gid of User and Group
        uint32_t rights = 0;          // platform::AclRead, AclWrite, AclExecute
        bool inheritFiles = false;    // OI
        bool inheritFolders = false;  // CI
        bool inheritOnly = false;     // IO: for what is created inside only
    };

    bool hasOwner = false;
    uint32_t owner = 0;
    bool hasGroup = false;
    uint32_t group = 0;
    bool hasDacl = false;
    std::vector<Entry> dacl;
    bool hasSacl = false;

    // The access ACL of a file or folder, and for a folder its default ACL (empty: none).
    // Everyone's rights reach every entry, as everyone includes the owner and the groups; read
    // on a folder also gives the right to pass through it.
    std::vector<platform::AclEntry> AccessAcl(bool folder) const;
    std::vector<platform::AclEntry> DefaultAcl(bool folder) const;
};

class SecurityDescriptor {
public:
    SecurityDescriptor() = default;
    virtual ~SecurityDescriptor() = default;
    SecurityDescriptor(const SecurityDescriptor&) = delete;
    SecurityDescriptor& operator=(const SecurityDescriptor&) = delete;

    // Frees the current descriptor, then reads the text. A text that cannot be read or
    // represented throws 0xE100FFF1 (EINVAL) at security line 32 with the reason as a detail
    // line, and leaves the object empty.
    void Create(const std::string& sddl);
    // The descriptor; null when empty.
    const SecurityDescriptorData* Get() const { return descriptor_.get(); }
    void Free() { descriptor_.reset(); }

private:
    std::unique_ptr<SecurityDescriptorData> descriptor_;
};

}  // namespace Util
