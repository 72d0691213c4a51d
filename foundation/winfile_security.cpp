// WinFile's security operations: one file or folder, or a folder tree, secured with the parts of
// an SDDL text. Reading the text is left to foundation/security.cpp, the walk to
// platform/filetree.h and the system calls to platform/acl.h.
#include <cerrno>

#include "foundation/errorhandler.h"
#include "foundation/security.h"
#include "foundation/util.h"
#include "foundation/winfile.h"
#include "foundation/winfile_errors.h"
#include "platform/acl.h"
#include "platform/filetree.h"
#include "platform/syserror.h"

namespace {

// Published error locations of the security parts: fixed numbers that logs and callers match.
using winfile_errors::kSource;
constexpr int32_t kLineOwner = 376;
constexpr int32_t kLineGroup = 379;
constexpr int32_t kLineDacl = 382;
constexpr int32_t kLineSacl = 385;

// The line of the first part the text holds: where an object that cannot be secured at all is
// reported.
int32_t FirstPartLine(const Util::SecurityDescriptorData& descriptor) {
    return descriptor.hasOwner   ? kLineOwner
           : descriptor.hasGroup ? kLineGroup
           : descriptor.hasDacl  ? kLineDacl
                                 : kLineSacl;
}

// Applies the parts to the open object; 0, or the error number with the failed part's line in
// `line`.
int Apply(const platform::TreeObject& object, const Util::SecurityDescriptorData& descriptor,
          int32_t& line) {
    if (descriptor.hasOwner && !platform::SetOwner(object.fd, descriptor.owner)) {
        line = kLineOwner;
        return platform::LastError();
    }
    if (descriptor.hasGroup && !platform::SetGroup(object.fd, descriptor.group)) {
        line = kLineGroup;
        return platform::LastError();
    }
    if (descriptor.hasDacl && !platform::SetAcl(object.fd, descriptor.AccessAcl(object.folder),
                                                descriptor.DefaultAcl(object.folder))) {
        line = kLineDacl;
        return platform::LastError();
    }
    // Audit entries have no counterpart in this system.
    if (descriptor.hasSacl) {
        line = kLineSacl;
        return ENOTSUP;
    }
    return 0;
}

// Throws the failure of a walk: a failed part at its line, anything else (an object that cannot
// be secured: missing, a link, a file with other hard links) at the first part's line. A walk
// of a tree names the entry, since the caller cannot know which one it was.
[[noreturn]] void ThrowFailure(const platform::TreeFailure& failure, int32_t partLine,
                               const Util::SecurityDescriptorData& descriptor, bool namePath) {
    const int32_t line =
        failure.step == platform::TreeStep::Change ? partLine : FirstPartLine(descriptor);
    if (!namePath) VorlaneLib::ThrowError(VorlaneCode::SystemCall, failure.error, kSource, line);
    winfile_errors::ThrowForPath(failure.error, line, failure.path);
}

}  // namespace

void WinFile::SetSecurity(const std::string& path, const std::string& sddl) {
    Util::SecurityDescriptor descriptor;
    descriptor.Create(sddl);
    const Util::SecurityDescriptorData& data = *descriptor.Get();
    int32_t line = 0;
    platform::TreeFailure failure;
    if (!platform::SecureObject(
            path, [&](const platform::TreeObject& object) { return Apply(object, data, line); },
            failure)) {
        ThrowFailure(failure, line, data, false);
    }
}

void WinFile::SetSecurityRecursive(const std::string& folder, const std::string& sddl,
                                   bool folderLast) {
    Util::SecurityDescriptor descriptor;
    descriptor.Create(sddl);
    const Util::SecurityDescriptorData& data = *descriptor.Get();
    int32_t line = 0;
    platform::TreeFailure failure;
    if (!platform::SecureTree(
            folder, folderLast,
            [&](const platform::TreeObject& object) { return Apply(object, data, line); },
            failure)) {
        ThrowFailure(failure, line, data, true);
    }
}
