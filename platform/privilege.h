// Privileges as Linux capabilities (libcap), and the platform questions: is the user the
// administrator, is the system 64-bit. Which process a caller's handle names is the caller's
// business (platform/pidfd.h).
#pragma once

#include <string>

namespace platform {

// Where SetCapability failed.
enum class CapabilityStep {
    None,
    ReadState,     // the process's capability state could not be read
    Lookup,        // no capability has that name (EINVAL)
    NotPermitted,  // the capability is not in the permitted set (EPERM)
    Apply,         // the new state could not be set
};

// Raises (enable) or lowers the capability in the effective set of the calling thread; threads
// it starts afterwards inherit the state. `name` is a capability name ("cap_sys_ptrace") or a
// Windows privilege name with a plain equivalent: SeDebugPrivilege, SeShutdownPrivilege,
// SeBackupPrivilege, SeRestorePrivilege, SeTakeOwnershipPrivilege. False (errno, `failed`)
// on failure.
bool SetCapability(const std::string& name, bool enable, CapabilityStep& failed);

// Whether the capability is in the calling thread's effective set; false for an unknown name.
bool HasEffectiveCapability(const std::string& name);

// The administrator: effective user id 0.
bool IsAdministrator();

// Whether the running kernel is a 64-bit one (whatever this program was built for).
bool Is64BitSystem();

}  // namespace platform
