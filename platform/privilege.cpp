// Capabilities through libcap; the machine's word size from uname.
#include "platform/privilege.h"

#include <sys/capability.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace platform {

namespace {

// Lets CapState free the state from cap_get_proc with cap_free on every return path.
struct CapFree {
    void operator()(cap_t caps) const { cap_free(caps); }
};
using CapState = std::unique_ptr<std::remove_pointer_t<cap_t>, CapFree>;

// The Windows privileges that have one capability doing the same.
struct PrivilegeName {
    const char* windows;
    const char* capability;
};
// A name found here is translated; any other name goes to libcap unchanged, so "SeDebugPrivilege"
// and "cap_sys_ptrace" give the same value.
constexpr PrivilegeName kPrivileges[] = {
    {"SeDebugPrivilege", "cap_sys_ptrace"},       {"SeShutdownPrivilege", "cap_sys_boot"},
    {"SeBackupPrivilege", "cap_dac_read_search"}, {"SeRestorePrivilege", "cap_dac_override"},
    {"SeTakeOwnershipPrivilege", "cap_chown"},
};

bool LookupCapability(const std::string& name, cap_value_t& value) {
    std::string capability = name;
    for (const PrivilegeName& privilege : kPrivileges) {
        if (name == privilege.windows) capability = privilege.capability;
    }
    // cap_from_name also reads bare numbers; only names are accepted here.
    if (capability.empty() || (capability[0] >= '0' && capability[0] <= '9') ||
        cap_from_name(capability.c_str(), &value) != 0) {
        // Set here because the empty and digit checks fail without any library call that would set
        // errno.
        errno = EINVAL;
        return false;
    }
    return true;
}

}  // namespace

bool SetCapability(const std::string& name, bool enable, CapabilityStep& failed) {
    failed = CapabilityStep::None;
    CapState state(cap_get_proc());
    if (!state) {
        failed = CapabilityStep::ReadState;
        return false;
    }
    cap_value_t value = 0;
    if (!LookupCapability(name, value)) {
        failed = CapabilityStep::Lookup;
        return false;
    }
    cap_flag_value_t permitted = CAP_CLEAR;
    if (cap_get_flag(state.get(), value, CAP_PERMITTED, &permitted) != 0) {
        failed = CapabilityStep::ReadState;
        return false;
    }
    // Refused up front with EPERM: a capability missing from the permitted set cannot be made
    // effective.
    if (permitted != CAP_SET) {
        failed = CapabilityStep::NotPermitted;
        errno = EPERM;
        return false;
    }
    // Only the effective flag of this one capability changes; the rest of the state is written
    // back as it was read. Both failures report Apply, with errno from whichever call failed.
    if (cap_set_flag(state.get(), CAP_EFFECTIVE, 1, &value, enable ? CAP_SET : CAP_CLEAR) != 0 ||
        cap_set_proc(state.get()) != 0) {
        failed = CapabilityStep::Apply;
        return false;
    }
    return true;
}

bool HasEffectiveCapability(const std::string& name) {
    cap_value_t value = 0;
    // An unknown name, or a state that cannot be read, gives false just as a capability that is
    // not set does.
    if (!LookupCapability(name, value)) return false;
    CapState state(cap_get_proc());
    cap_flag_value_t effective = CAP_CLEAR;
    return state && cap_get_flag(state.get(), value, CAP_EFFECTIVE, &effective) == 0 &&
           effective == CAP_SET;
}

bool IsAdministrator() {
    // Effective id only: a set-user-id root program counts, while capabilities held without root
    // do not.
    return ::geteuid() == 0;
}

// Answers from uname's machine name rather than from how this program was built. A failed uname or
// a machine not in the list gives false.
bool Is64BitSystem() {
    utsname names{};
    if (::uname(&names) != 0) return false;
    static const char* const kMachines[] = {"x86_64",  "aarch64", "arm64",   "ppc64",
                                            "ppc64le", "s390x",   "riscv64", "mips64",
                                            "sparc64", "alpha",   "ia64",    "loongarch64"};
    for (const char* machine : kMachines) {
        if (std::strcmp(names.machine, machine) == 0) return true;
    }
    return false;
}

}  // namespace platform
