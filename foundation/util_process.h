// Processes, threads, modules, named mutexes and events, and privileges of the general
// utilities. Processes are found through /proc and handled through process handles (pidfds),
// so an id that a new process reuses is never taken for the old one. Failures throw
// VorlaneException (kind 0, 0xE100FFF1, the error number) with a location in "util.cpp";
// functions that do not say so do not throw on their own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/errorhandler.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/procfs.h"
#include "platform/unique_fd.h"

namespace Util {

// A process handle: a process file descriptor (pidfd). Functions borrow the handles they are
// given; a handle they hand out belongs to the caller (close it by dropping the UniqueFd).
using ProcessFd = int;

// Opens a handle on the process with that id, for terminating it or waiting for its end.
// Throws when it cannot be opened (no such process: ESRCH), at the location of
// TerminateProcessById's open.
platform::UniqueFd OpenProcessForTermination(uint32_t processId);

// Terminating is SIGKILL: Linux gives a killed process no exit code of its own choosing (its
// parent sees 128 + 9 = 137, not 0). Each waits, a few seconds at most, until the process has
// ended. With `ignoreErrors` a failure is dropped; otherwise it is thrown.
// ESRCH: the process has ended already; EPERM: it belongs to another user; ETIMEDOUT: it still
// runs after the wait (the kernel keeps the signal from it).
void TerminateProcessById(uint32_t processId, bool ignoreErrors);
void TerminateProcessHandle(ProcessFd process, bool ignoreErrors);
// FindProcessesByName (its failure always thrown), then TerminateFoundProcesses; without
// `ignoreErrors` the first failure in list order ends the work and is thrown.
void TerminateProcessesByName(const std::string& name, bool ignoreErrors);

// A process that a lookup by name found: its id, start time and executable name, which tell it
// from a process that takes the id over after it ended.
using FoundProcess = platform::FoundProcess;

// Replaces the list with every process whose executable name equals the file-name part of
// `name`, as GetProcessIdsByName finds them; throws as GetProcessIdsByName.
void FindProcessesByName(const std::string& name, std::vector<FoundProcess>& found);

// Terminates processes that FindProcessesByName found, in three steps over the list: opens a
// handle on each one that is still the process found (one that has ended, whose id another
// process has taken, or that has replaced its program by another fails with ESRCH at
// TerminateProcessById's open and is left alone), kills every one opened, then waits for them
// all together, a few seconds at most (one still running then fails with ETIMEDOUT). Gives
// each process's failure, in list order, or nothing for one terminated. With `stopAtFailure`
// the first failure in list order ends the work: the processes after it are not killed and
// have no entry of their own.
std::vector<std::optional<VorlaneException>> TerminateFoundProcesses(
    const std::vector<FoundProcess>& found, bool stopAtFailure);

// Replaces the list with the id of every running process (ended ones, zombies, left out).
void GetProcessIds(std::vector<uint32_t>& ids);

// Replaces the list with the id of every process whose executable name equals the file-name
// part of `name` (what follows the last "/"), so a path and a bare name select the same
// processes. A process's executable name is the file name of its program (/proc/PID/exe,
// without a " (deleted)" mark); when that cannot be read (another user's process), the file
// name of its first argument. Names compare case-sensitively, as file names do; kernel threads
// and zombies match no name.
void GetProcessIdsByName(const std::string& name, std::vector<uint32_t>& ids);

// The executable name of that process (as above); a kernel thread gives the kernel's name for
// it; empty when no running process has that id. Here and below, the id of a thread other than
// a process's first names no process.
std::string GetProcessName(uint32_t processId);

// Appends the id of every thread of that process (the first thread's id is the process id);
// nothing for a process that does not exist. The list is not emptied first.
void GetThreadIds(uint32_t processId, std::vector<uint32_t>& ids);

// The full path of the process's program, read again every 50 ms until `timeoutMs` has passed
// (0: one try). Throws when the process cannot be opened or the path cannot be read.
std::string GetProcessImagePath(uint32_t processId, int32_t timeoutMs);

// One module of a process: its load address as the handle, and its file's full path. The
// handle is a 64-bit value: an address does not fit 32 bits here.
using ModuleItem = std::pair<uint64_t, std::string>;

// Every program and shared object mapped into the process (0: this process), in address order.
std::vector<ModuleItem> GetProcessModules(uint32_t processId);

// The start-up record StartProcess accepts; its fields have no meaning on Linux.
struct StartupInfo {
    uint32_t size = sizeof(StartupInfo);
    uint32_t flags = 0;
    uint16_t showWindow = 0;
};

// What StartProcess hands out about the program it started.
struct ProcessInformation {
    platform::UniqueFd process;  // handle on the process
    std::unique_ptr<platform::ChildProcess>
        child;  // the child itself: wait for it, or leave it to be collected
    uint32_t processId = 0;
    uint32_t threadId = 0;  // the first thread; on Linux its id is the process id
};

// Runs the command line QuoteSpaces(program) + " " + arguments, split by the Windows
// command-line rules (the first argument names the program, looked up in PATH when it has no
// "/"), never through a shell. `startupInfo` and `creationFlags` are accepted and ignored. With
// `processInfo` the caller gets the handle. Without `wait` returns 0; with `wait` waits
// without time limit and returns the exit code (128 + signal number for a program ended by a
// signal); where the host's own handling of SIGCHLD took the exit code (a handler that collects
// any child, or SIGCHLD ignored), the wait still ends with the program and throws ECHILD.
int32_t StartProcess(const std::string& program, const std::string& arguments,
                     const StartupInfo* startupInfo, ProcessInformation* processInfo, bool wait,
                     uint32_t creationFlags);

// The full path of a module's file (null: the program).
std::string GetModuleFilePath(platform::ModuleHandle module);

// The start of the module that holds the address (the module handle), else of the memory
// mapping that holds it; null when no mapping holds it.
platform::ModuleHandle GetModuleFromAddress(const void* address);

// Loads the shared object (or takes it when already loaded; it is never unloaded) and resolves
// the function. `module`, when given, gets the module's handle. ELF has no ordinals: a
// `functionName` below 0x10000 (an ordinal) is not found.
void* GetProcAddress(const std::string& moduleName, const char* functionName,
                     platform::ModuleHandle* module);

// Named mutexes and events, shared by every process of this user. A name exists while some
// process holds a handle to it, and ends with the last handle or with its process.
// Creates the mutex, or opens it when it exists; an invalid handle on failure. The caller owns
// the handle.
platform::UniqueFd CreateNamedMutex(const std::string& name);
bool MutexExists(const std::string& name);
// Creates or opens a manual-reset event and sets or resets it. An event this call created is
// held open until the process ends, so the event stays alive.
void SetNamedEvent(const std::string& name, bool set);
// True when the event exists and is set.
bool IsEventSet(const std::string& name);

// Raises (enable) or lowers a capability of the calling thread, for the process handle of this
// process: "cap_sys_ptrace" and the like, or SeDebugPrivilege (cap_sys_ptrace),
// SeShutdownPrivilege (cap_sys_boot), SeBackupPrivilege (cap_dac_read_search),
// SeRestorePrivilege (cap_dac_override), SeTakeOwnershipPrivilege (cap_chown). Throws EPERM for
// another process's handle, EINVAL for an unknown name, EPERM for a capability this process is
// not permitted.
void EnablePrivilege(ProcessFd process, const std::string& privilegeName, bool enable);

// The administrator: effective user id 0.
bool IsUserAdmin();
bool Is64BitSystem();
// Whether the process's program is a 64-bit ELF file; false on a 32-bit system. Throws when
// the program cannot be read.
bool Is64BitProcess(ProcessFd process);

}  // namespace Util
