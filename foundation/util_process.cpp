// Processes, threads, modules, named objects and privileges of the general utilities, on the
// platform's /proc reader, process handles, loader, lock files and capabilities.
#include "foundation/util_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include "foundation/errorhandler.h"
#include "foundation/util.h"
#include "foundation/util_string.h"
#include "platform/dynlib.h"
#include "platform/namedlock.h"
#include "platform/paths.h"
#include "platform/pidfd.h"
#include "platform/privilege.h"
#include "platform/procfs.h"
#include "platform/syserror.h"

namespace {

// Error locations: fixed numbers that logs and callers match, not lines of this file.
constexpr const char* kSource = "util.cpp";
constexpr int32_t kLineLoadModule = 125;
constexpr int32_t kLineResolveFunction = 128;
constexpr int32_t kLineProcessClass = 267;
constexpr int32_t kLineStartProcess = 718;
constexpr int32_t kLineWaitProcess = 725;
constexpr int32_t kLineFindByName = 811;
constexpr int32_t kLineProcessName = 840;
constexpr int32_t kLineThreadIds = 896;
constexpr int32_t kLineProcessIds = 923;
constexpr int32_t kLineTerminateHandle = 944;
constexpr int32_t kLineTerminateOpen = 956;
constexpr int32_t kLineTerminateById = 957;
constexpr int32_t kLineImageOpen = 987;
constexpr int32_t kLineImageRead = 992;
constexpr int32_t kLinePrivilegeToken = 1126;
constexpr int32_t kLinePrivilegeLookup = 1130;
constexpr int32_t kLinePrivilegeApply = 1140;
constexpr int32_t kLinePrivilegeNotHeld = 1141;
constexpr int32_t kLineModules = 1160;
constexpr int32_t kLineModulePath = 1541;

constexpr int32_t kImagePathStepMs = 50;

// Every failure of this file leaves through here as a VorlaneException of kind SystemCall,
// carrying the error number and the fixed location, so callers tell failures apart by those two
// values alone.
[[noreturn]] void ThrowSystem(int32_t error, int32_t line) {
    VorlaneLib::ThrowError(VorlaneCode::SystemCall, error, kSource, line);
}

// Reads the platform's last error at throw time, so it must come straight after the failing call,
// before anything that could overwrite that error.
[[noreturn]] void ThrowLastError(int32_t line) {
    ThrowSystem(platform::LastError(), line);
}

// A text of the file system in the ANSI code page; unchanged when it cannot be converted.
std::string ToAnsi(const std::string& fileSystemText) {
    std::string ansi;
    // Falls back to the unconverted text instead of failing, so a name the code page cannot hold
    // is still returned rather than lost.
    return platform::FromFileSystemPath(fileSystemText, ansi) ? ansi : fileSystemText;
}

// Sends the kill through the handle; the error number of a failure, or 0.
int32_t Kill(int handle) {
    return platform::KillProcessHandle(handle) ? 0 : platform::LastError();
}

}  // namespace

namespace Util {

// Uses the same location as TerminateProcessById's open, so callers matching that location see
// both failures alike.
platform::UniqueFd OpenProcessForTermination(uint32_t processId) {
    platform::UniqueFd handle;
    if (!platform::OpenProcessHandle(processId, handle)) ThrowLastError(kLineTerminateOpen);
    return handle;
}

void TerminateProcessById(uint32_t processId, bool ignoreErrors) {
    platform::UniqueFd handle;
    // With ignoreErrors a process that cannot be opened, for example one that ended already, is
    // skipped silently and no kill is tried.
    if (!platform::OpenProcessHandle(processId, handle)) {
        if (!ignoreErrors) ThrowLastError(kLineTerminateOpen);
        return;
    }
    const int32_t error = Kill(handle.Get());
    if (error != 0 && !ignoreErrors) ThrowSystem(error, kLineTerminateById);
}

void TerminateProcessHandle(ProcessFd process, bool ignoreErrors) {
    const int32_t error = Kill(process);
    if (error != 0 && !ignoreErrors) ThrowSystem(error, kLineTerminateHandle);
}

void TerminateProcessesByName(const std::string& name, bool ignoreErrors) {
    std::vector<FoundProcess> found;
    Util::FindProcessesByName(name, found);
    // stopAtFailure is !ignoreErrors, so when errors count, the list ends at the first failure in
    // list order and the loop throws it; with ignoreErrors every entry is just dropped.
    for (const std::optional<VorlaneException>& error :
         TerminateFoundProcesses(found, !ignoreErrors)) {
        if (error && !ignoreErrors) throw *error;
    }
}

std::vector<std::optional<VorlaneException>> TerminateFoundProcesses(
    const std::vector<FoundProcess>& found, bool stopAtFailure) {
    // One slot per process; an empty optional means that process was terminated.
    std::vector<std::optional<VorlaneException>> errors(found.size());
    std::vector<platform::UniqueFd> handles(found.size());
    // The processes from `end` on are left alone: the work stopped before them.
    size_t end = found.size();
    // Takes the last error when called, so it must run right after the failing platform call and
    // before any other call.
    const auto fail = [&](size_t index, int32_t line) {
        errors[index] =
            VorlaneLib::MakeError(0, VorlaneCode::SystemCall, platform::LastError(), kSource, line);
        // With failures at index 3 (open) and then at index 1 (kill), end goes 4 and then 2, so
        // index 1 is reported and index 3 is dropped.
        if (stopAtFailure) end = std::min(end, index + 1);
    };
    // Each is checked before any is killed: the check holds once its handle is open, since a
    // handle names one process whatever becomes of its id.
    for (size_t i = 0; i < end; ++i) {
        // The loop condition reads `end` again on every pass, so under stopAtFailure a failed open
        // stops the opening at that process.
        if (!platform::OpenFoundProcess(found[i], handles[i])) fail(i, kLineTerminateOpen);
    }
    for (size_t i = 0; i < end; ++i) {
        // An empty handle marks a process whose open failed; it is skipped here and in the wait.
        if (handles[i] && !platform::SendKill(handles[i].Get())) {
            fail(i, kLineTerminateById);
            // Dropping the handle keeps the wait step from waiting on a process that was never
            // signalled.
            handles[i].Reset();
        }
    }
    // One deadline shared by all, so the whole wait is bounded once, not once per process.
    const auto deadline = platform::KillWaitDeadline();
    for (size_t i = 0; i < end; ++i) {
        if (handles[i] && !platform::WaitKilled(handles[i].Get(), deadline)) {
            fail(i, kLineTerminateById);
        }
    }
    // Cuts off the slots of processes the work never reached, together with any error recorded
    // there before `end` shrank.
    if (end < found.size()) errors.resize(end);
    return errors;
}

void GetProcessIds(std::vector<uint32_t>& ids) {
    ids.clear();
    if (!platform::ListProcessIds(ids, true)) ThrowLastError(kLineProcessIds);
}

void FindProcessesByName(const std::string& name, std::vector<FoundProcess>& found) {
    found.clear();
    // "/usr/bin/foo" and "foo" both give "foo"; a name without "/" is used whole.
    const size_t slash = name.rfind('/');
    std::string target;
    // The name is turned into file system encoding before it is compared with the names the
    // platform reads.
    if (!platform::ToFileSystemPath(slash == std::string::npos ? name : name.substr(slash + 1),
                                    target)) {
        ThrowLastError(kLineFindByName);
    }
    if (!platform::FindProcessesByName(target, found)) ThrowLastError(kLineFindByName);
}

void GetProcessIdsByName(const std::string& name, std::vector<uint32_t>& ids) {
    ids.clear();
    std::vector<FoundProcess> found;
    Util::FindProcessesByName(name, found);
    for (const FoundProcess& process : found) ids.push_back(process.id);
}

std::string GetProcessName(uint32_t processId) {
    if (!platform::ProcessTableAvailable()) ThrowLastError(kLineProcessName);
    // Id 0 and an id with no running process give an empty name; the table check above throws
    // first even for id 0.
    if (processId == 0 || !platform::ProcessIsRunning(processId)) return std::string();
    std::string name = platform::ProcessExecutableName(processId);
    // A kernel thread runs no program; the kernel's own name for it stands in.
    if (name.empty()) name = platform::ProcessCommandName(processId);
    return ToAnsi(name);
}

void GetThreadIds(uint32_t processId, std::vector<uint32_t>& ids) {
    if (!platform::ProcessTableAvailable()) ThrowLastError(kLineThreadIds);
    // Id 0 appends nothing and leaves the list as it was.
    if (processId == 0) return;
    if (!platform::ListThreadIds(processId, ids)) {
        const int32_t error = platform::LastError();
        // ENOENT and ESRCH mean the process ended while its threads were read; that counts as no
        // threads, not as a failure.
        if (error != ENOENT && error != ESRCH) ThrowSystem(error, kLineThreadIds);
    }
}

std::string GetProcessImagePath(uint32_t processId, int32_t timeoutMs) {
    platform::UniqueFd handle;
    // The handle is held across every retry, so the ended check below always asks about the
    // process opened here.
    if (!platform::OpenProcessHandle(processId, handle)) ThrowLastError(kLineImageOpen);
    int32_t waited = 0;
    for (;;) {
        std::string path;
        if (platform::ReadProcessExecutablePath(processId, path)) {
            // The id names the opened process only while it runs: after its end the id may
            // already belong to another program.
            if (!platform::ProcessHandleEnded(handle.Get())) return ToAnsi(path);
            // Makes a timeout after this read report ESRCH instead of a stale error from an
            // earlier call.
            platform::SetLastError(ESRCH);
        }
        // With timeoutMs 120 the path is read at waited 0, 50, 100 and 150, and the fourth failure
        // throws; with 0 there is one read.
        if (waited >= timeoutMs) ThrowLastError(kLineImageRead);
        waited += kImagePathStepMs;
        std::this_thread::sleep_for(std::chrono::milliseconds(kImagePathStepMs));
    }
}

std::vector<ModuleItem> GetProcessModules(uint32_t processId) {
    std::vector<platform::MappedModule> mapped;
    if (!platform::ListMappedModules(processId, mapped)) ThrowLastError(kLineModules);
    std::vector<ModuleItem> modules;
    modules.reserve(mapped.size());
    for (const platform::MappedModule& module : mapped) {
        modules.emplace_back(module.base, ToAnsi(module.path));
    }
    return modules;
}

int32_t StartProcess(const std::string& program, const std::string& arguments,
                     const StartupInfo* /*startupInfo*/, ProcessInformation* processInfo, bool wait,
                     uint32_t /*creationFlags*/) {
    // Built before anything is tried, so every failure below reports this command line as added
    // information.
    const std::string commandLine = QuoteSpaces(program) + " " + arguments;
    const auto fail = [&](int32_t error) {
        VorlaneLib::ThrowError(VorlaneCode::SystemCall, error, kSource, kLineStartProcess,
                               {VorlaneError::AddInfo(L"", ToWideString(commandLine, 0))});
    };
    std::vector<std::string> words = platform::SplitCommandLine(commandLine);
    // A command line that splits into no words is reported as ENOENT.
    if (words.empty()) fail(ENOENT);
    // The first word names the program; the rest are its arguments, given to the spawn as they
    // are, with no shell between.
    const std::string file = words.front();
    words.erase(words.begin());
    std::unique_ptr<platform::ChildProcess> child;
    if (!platform::SpawnProcess(file, words, nullptr, child)) fail(platform::LastError());
    if (processInfo != nullptr) {
        // A copy of the handle held since the start: by id, a child that the host's own
        // handling collected could have left its id to another process.
        const uint32_t id = static_cast<uint32_t>(child->Id());
        platform::UniqueFd handle;
        // A handle the child already holds is duplicated; without one, the process is opened by
        // its id.
        if (child->Handle() >= 0 ? !platform::DuplicateProcessHandle(child->Handle(), handle)
                                 : !platform::OpenProcessHandle(id, handle))
            fail(platform::LastError());
        processInfo->process = std::move(handle);
        processInfo->processId = id;
        processInfo->threadId = id;
    }
    int32_t exitCode = 0;
    // Without wait nothing is waited for and the exit code stays 0.
    const bool waited = !wait || child->Wait(exitCode);
    // The error is taken before the child is moved, so nothing can overwrite it in between.
    const int32_t error = waited ? 0 : platform::LastError();
    // The child goes to the caller even when the wait failed, so it can still be waited for or
    // collected.
    if (processInfo != nullptr) processInfo->child = std::move(child);
    if (!waited) ThrowSystem(error, kLineWaitProcess);
    return wait ? exitCode : 0;
}

std::string GetModuleFilePath(platform::ModuleHandle module) {
    std::string path;
    if (!platform::GetModuleFileName(module, path)) ThrowLastError(kLineModulePath);
    return path;
}

platform::ModuleHandle GetModuleFromAddress(const void* address) {
    return platform::AllocationBaseOf(address);
}

void* GetProcAddress(const std::string& moduleName, const char* functionName,
                     platform::ModuleHandle* module) {
    std::string fileName;
    if (!platform::ToFileSystemPath(moduleName, fileName)) ThrowLastError(kLineLoadModule);
    // Cleared first so that a failed open that sets no error number can be told apart and reported
    // as ENOENT.
    platform::SetLastError(0);
    platform::DynLibHandle library = platform::DynLibOpen(fileName);
    if (library == nullptr) {
        const int32_t error = platform::LastError();
        ThrowSystem(error != 0 ? error : ENOENT, kLineLoadModule);
    }
    // An ordinal is a small number in the name's place; ELF objects export by name only.
    const bool ordinal = reinterpret_cast<uintptr_t>(functionName) < 0x10000;
    void* function = ordinal ? nullptr : platform::DynLibSymbol(library, functionName);
    if (function == nullptr) ThrowSystem(ENOENT, kLineResolveFunction);
    // The library is not closed here, so the returned function stays loaded.
    if (module != nullptr) *module = platform::DynLibBase(library);
    return function;
}

platform::UniqueFd CreateNamedMutex(const std::string& name) {
    platform::UniqueFd handle;
    bool created = false;
    // On failure the empty handle is returned and the platform's last error is left as it was.
    if (!platform::OpenNamedObject(platform::NamedKind::Mutex, name, nullptr, handle, created)) {
        return platform::UniqueFd();
    }
    // As the platform it stands for, an opened (not created) mutex leaves "already exists".
    platform::SetLastError(created ? 0 : EEXIST);
    return handle;
}

bool MutexExists(const std::string& name) {
    return platform::NamedObjectExists(platform::NamedKind::Mutex, name);
}

void SetNamedEvent(const std::string& name, bool set) {
    platform::UniqueFd handle;
    bool created = false;
    // A failure to create or open is dropped: this function reports nothing.
    if (!platform::OpenNamedObject(platform::NamedKind::Event, name, &set, handle, created)) {
        return;
    }
    // The creator's handle keeps the event alive until this process ends.
    if (created) handle.Release();
}

bool IsEventSet(const std::string& name) {
    bool signalled = false;
    // A missing event is false, whatever the signalled flag holds.
    return platform::NamedObjectExists(platform::NamedKind::Event, name, &signalled) && signalled;
}

void EnablePrivilege(ProcessFd process, const std::string& privilegeName, bool enable) {
    uint32_t pid = 0;
    // The handle is turned into its process id only so it can be compared with this process's id.
    if (!platform::ProcessIdOfHandle(process, pid)) ThrowLastError(kLinePrivilegeToken);
    // Capabilities can only be changed by the process itself.
    if (pid != platform::CurrentProcessId()) ThrowSystem(EPERM, kLinePrivilegeToken);
    // The step that failed picks the error location, so callers can tell an unknown name from one
    // that is not permitted.
    platform::CapabilityStep failed = platform::CapabilityStep::None;
    if (platform::SetCapability(privilegeName, enable, failed)) return;
    const int32_t error = platform::LastError();
    // Every case throws through a function that never returns, so no case falls through into the
    // next.
    switch (failed) {
        case platform::CapabilityStep::Lookup:
            ThrowSystem(error, kLinePrivilegeLookup);
        case platform::CapabilityStep::NotPermitted:
            ThrowSystem(error, kLinePrivilegeNotHeld);
        case platform::CapabilityStep::Apply:
            ThrowSystem(error, kLinePrivilegeApply);
        default:
            ThrowSystem(error, kLinePrivilegeToken);
    }
}

bool IsUserAdmin() {
    return platform::IsAdministrator();
}

bool Is64BitSystem() {
    return platform::Is64BitSystem();
}

bool Is64BitProcess(ProcessFd process) {
    // On a 32-bit system the answer is false without looking at the handle, so even an invalid
    // handle does not throw there.
    if (!platform::Is64BitSystem()) return false;
    uint32_t pid = 0;
    if (!platform::ProcessIdOfHandle(process, pid)) ThrowLastError(kLineProcessClass);
    int elfClass = 0;
    if (!platform::ReadProcessElfClass(pid, elfClass)) ThrowLastError(kLineProcessClass);
    // In the ELF header, class 2 marks a 64-bit object.
    return elfClass == 2;
}

}  // namespace Util
