// Process handles: a process file descriptor (pidfd) names one process for as long as it is
// open, so a process id that is reused after the process ended never reaches another program.
// Finding processes by name or id is in platform/procfs.h.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>

#include "platform/deadline.h"
#include "platform/procfs.h"
#include "platform/unique_fd.h"

namespace platform {

// Opens a handle on the process with that id. False (errno: ESRCH for no such process, EINVAL
// for 0 or an id beyond the kernel's range) when it cannot be opened.
bool OpenProcessHandle(uint32_t pid, UniqueFd& handle);

// A second handle on the process that `handle` names (a child's handle held since its start, for
// a caller that keeps its own). False (errno) when no descriptor is left.
bool DuplicateProcessHandle(int handle, UniqueFd& copy);

// True once the process has ended (a zombie has ended), or when the handle is not a process.
bool ProcessHandleEnded(int handle);

// Opens a handle on a process that a lookup by name found, only while its id still names that
// process: not ended, started at the time the lookup saw, and running the program of that name.
// False (errno): ESRCH when the process has ended, its id now belongs to another process, or it
// has since replaced its program by another; as OpenProcessHandle otherwise.
bool OpenFoundProcess(const FoundProcess& found, UniqueFd& handle);

// Ends the process with SIGKILL and waits, up to a few seconds, until it has ended. False
// (errno) when the signal cannot be sent: ESRCH for a process that has already ended, EPERM for
// one this process may not signal; ETIMEDOUT when the process still runs after the wait (one
// that ignores the signal, as the first process of a PID namespace does for its own members, or
// one stuck in the kernel).
bool KillProcessHandle(int handle);

// The two halves of KillProcessHandle, for ending several processes at once: send every kill,
// then wait for every end against one deadline (KillWaitDeadline, taken after the kills).
// SendKill fails as KillProcessHandle's signal; WaitKilled with ETIMEDOUT at the deadline. The
// wait serves any process's end, killed or not.
bool SendKill(int handle);
Deadline KillWaitDeadline();
bool WaitKilled(int handle, Deadline deadline);

// Waits without time limit until the process ends. False (errno) when the wait fails.
bool WaitProcessHandle(int handle);

// Signals the process through its handle only: an id that another process has taken since is
// never signalled. False (errno) when the signal cannot be sent (ESRCH: it has been collected).
bool SignalProcessHandle(int handle, int signal);

// Takes the exit status of a child of this process that has ended (its handle polled as ended,
// or, without a handle, waited for by id): `exitCode` is its exit status, or 128 + the signal
// that ended it. False with ECHILD when the status is gone: the host's own handling of SIGCHLD
// (a handler that collects any child, or SIGCHLD ignored) took it first. `handle` may be -1
// where the system has no process descriptors; the child is then waited for by its id.
bool CollectChild(pid_t pid, int handle, int32_t& exitCode);

// Takes the child's exit status if it has ended by now, as CollectChild; false with EAGAIN while
// it runs.
bool CollectChildIfEnded(pid_t pid, int handle, int32_t& exitCode);

// The id of the process a handle names. False (ESRCH) once that process has been collected,
// (EBADF) for a descriptor that is not a process handle.
bool ProcessIdOfHandle(int handle, uint32_t& pid);

// This process's id.
uint32_t CurrentProcessId();

}  // namespace platform
