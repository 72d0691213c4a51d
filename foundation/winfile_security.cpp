// WinFile's security operations: one file or folder, or a folder tree, secured with the parts of
// an SDDL text. Reading the text is left to foundation/security.cpp, the system calls to
// platform/acl.h.
#include <cerrno>

#include "foundation/errorhandler.h"
#include "foundation/security.h"
#include "foundation/util.h"
#include "foundation/winfile.h"
#include "platform/acl.h"
#include "platform/file.h"
#include "platform/syserror.h"

namespace {

// Published error locations of the security parts: fixed numbers that logs and callers match.
constexpr const char* kSource = "winfile.cpp";
constexpr int32_t kLineOwner = 376;
constexpr int32_t kLineGroup = 379;
constexpr int32_t kLineDacl = 382;
constexpr int32_t kLineSacl = 385;

[[noreturn]] void ThrowPart(int32_t error, int32_t line) {
    VorlaneLib::ThrowError(VorlaneCode::SystemCall, error, kSource, line);
}

void Apply(const std::string& path, const Util::SecurityDescriptorData& descriptor) {
    // The first part's line reports an object that cannot be secured at all.
    const int32_t firstLine = descriptor.hasOwner   ? kLineOwner
                              : descriptor.hasGroup ? kLineGroup
                              : descriptor.hasDacl  ? kLineDacl
                                                    : kLineSacl;
    const platform::NodeKind kind = platform::GetNodeKind(path);
    if (kind == platform::NodeKind::Missing) ThrowPart(platform::LastError(), firstLine);
    if (kind == platform::NodeKind::Link) ThrowPart(ELOOP, firstLine);
    const bool folder = kind == platform::NodeKind::Folder;
    if (descriptor.hasOwner && !platform::SetOwner(path, descriptor.owner)) {
        ThrowPart(platform::LastError(), kLineOwner);
    }
    if (descriptor.hasGroup && !platform::SetGroup(path, descriptor.group)) {
        ThrowPart(platform::LastError(), kLineGroup);
    }
    if (descriptor.hasDacl &&
        !platform::SetAcl(path, descriptor.AccessAcl(folder), descriptor.DefaultAcl(folder))) {
        ThrowPart(platform::LastError(), kLineDacl);
    }
    // Audit entries have no counterpart in this system.
    if (descriptor.hasSacl) ThrowPart(ENOTSUP, kLineSacl);
}

void ApplyTree(const std::string& folder, const Util::SecurityDescriptorData& descriptor,
               bool folderLast) {
    const std::string f = Util::AddBackslash(folder);
    if (!folderLast) Apply(f, descriptor);
    platform::DirectoryReader reader;
    if (reader.Open(f)) {
        platform::DirectoryEntry entry;
        while (reader.Next(entry)) {
            if (entry.name == "." || entry.name == "..") continue;
            // A link is neither followed nor secured: what it leads to is not part of the tree.
            if (entry.isLink) continue;
            if (entry.isDirectory) {
                ApplyTree(f + entry.name, descriptor, folderLast);
            } else {
                Apply(f + entry.name, descriptor);
            }
        }
    }
    if (folderLast) Apply(f, descriptor);
}

}  // namespace

void WinFile::SetSecurity(const std::string& path, const std::string& sddl) {
    Util::SecurityDescriptor descriptor;
    descriptor.Create(sddl);
    Apply(path, *descriptor.Get());
}

void WinFile::SetSecurityRecursive(const std::string& folder, const std::string& sddl,
                                   bool folderLast) {
    Util::SecurityDescriptor descriptor;
    descriptor.Create(sddl);
    ApplyTree(folder, *descriptor.Get(), folderLast);
}
