// Process handles: a process file descriptor (pidfd) names one process for as long as it is
// open, so a process id that is reused after the process ended never reaches another program.
// Finding processes by name or id is in platform/procfs.h.
#pragma once

#include <cstdint>

#include "platform/unique_fd.h"

namespace platform {

// Opens a handle on the process with that id. False (errno: ESRCH for no such process, EINVAL
// for 0 or an id beyond the kernel's range) when it cannot be opened.
bool OpenProcessHandle(uint32_t pid, UniqueFd& handle);

// True once the process has ended (a zombie has ended), or when the handle is not a process.
bool ProcessHandleEnded(int handle);

// Ends the process with SIGKILL and waits, up to a few seconds, until it has ended; a process
// stuck in the kernel ends later by itself. False (errno) when the signal cannot be sent: ESRCH
// for a process that has already ended, EPERM for one this process may not signal.
bool KillProcessHandle(int handle);

// Waits without time limit until the process ends. False (errno) when the wait fails.
bool WaitProcessHandle(int handle);

// The id of the process a handle names. False (ESRCH) once that process has been collected,
// (EBADF) for a descriptor that is not a process handle.
bool ProcessIdOfHandle(int handle, uint32_t& pid);

// This process's id.
uint32_t CurrentProcessId();

}  // namespace platform
