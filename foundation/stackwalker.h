// Writes the call stack of a thread as text lines: first a report of the symbol set-up (search
// path, options, user, system version), then one line per loaded module, then one line per frame
// with function name and, where debugging information allows, source file and line. Every line
// goes through the virtual WriteLine; a derived class decides where lines end up and can silence
// whole kinds of report by overriding the report operations. Nothing throws.
//
// What the walk's words mean here:
// - process: the walker's process id; 0 (or this process's id) is this process. Its handle is a
//   pidfd that names that process (-1: none; the walk opens its own from the id).
// - thread: a thread id (gettid) of the walked process. In this process, 0 or the calling thread
//   walks from a context taken inside the walk; any other thread is held for the walk: it gets a
//   real-time signal whose handler hands over its registers (its full context) and waits, bounded,
//   until the walk lets it go on (platform/stackaccess.h says which signal and why). A thread
//   that keeps the signal blocked or waits for it as its own, or does not answer within two
//   seconds, fails the walk (below).
//   In another process 0 is its main thread; the thread is stopped under ptrace (PTRACE_SEIZE,
//   PTRACE_INTERRUPT), its registers read and the thread detached; where the system refuses
//   (another user's process, a ptrace policy), the walk fails. A thread is left as it was found:
//   untraced, and stopped only when it was stopped before.
//   A failure to hold or stop the thread is one error line naming the step ("SuspendThread" in
//   this process; "pidfd_open", "PTRACE_SEIZE", "PTRACE_INTERRUPT", "PTRACE_GETREGS" for
//   another) with its errno, and the walk returns false.
// - context: a ucontext_t the caller gives (for instance the one a signal handler received); the
//   walk starts from it and the thread is neither held nor stopped.
// - memory-read function and its parameter: every read of the walked process's memory during the
//   walk (stack, unwind tables) goes through it when one is given; else ReadMemory reads the
//   process's memory with process_vm_readv, which fails on an unmapped address instead of
//   faulting. The function is stored process-wide, as ReadMemory's source; walks of one process
//   take turns, so each walk's reads go through its own function.
//
// Signals, loops and held threads:
// - A signal sent to another process while one of its threads is stopped for a walk is neither
//   lost nor delivered twice. A signal that reaches the thread before the walker's interrupt does
//   stops it on that signal's way (a signal-delivery stop): the walk reads the thread there and
//   hands the signal back with the detach, with what its sender gave it, so that a SIGSTOP still
//   stops the process and a SIGTERM still ends it. Signals that come later are never taken from
//   the thread: they wait in the kernel's queues, merged or queued as they would have been. A
//   process that was stopped (a group stop) stays stopped.
// - The kernel reports the walked thread's stops to every thread of the walking process, as it
//   does a child's: a host that waits for any child (waitpid(-1) in a SIGCHLD handler or in a
//   thread of its own) may see them, as stops of a thread id that is none of its children, and
//   take their reports away. The walk does not need that report: it sees the stop on the thread
//   itself, and the signal that a stop held up goes back with the detach all the same.
// - A host that walks one of its own children is that child's parent and, through the walk's
//   thread, its tracer: while the walk holds the child, the host's wait for it (waitpid on its
//   id as well as for any child, with or without WUNTRACED) may return the walk's trace stop,
//   WIFSTOPPED with WSTOPSIG SIGTRAP (PTRACE_EVENT_STOP in the status's bits above the signal).
//   The child has not stopped for the host and needs nothing from it: the walk lets it go on,
//   and the host waits again; that wait returns the child's own stop or end, as without the walk.
// - A walk that goes round ends with the line "StackWalk64-Endless-Callstack!" (last error 0, the
//   address that the refused step leads to), after every frame walked before that step, the one
//   it was refused from included: a step that leads back to the same frame (the same instruction
//   address and stack pointer), or to a frame whose stack pointer is not above the previous
//   frame's, since each caller lies towards the stack's base; the one exception is the step out of
//   a signal frame, whose interrupted code may run on another stack (sigaltstack). A function that
//   calls itself is no loop: its frames return to the same address from ever higher on the stack,
//   and the walk goes on to its callers.
// - While a thread of this process is held nothing is allocated, since it may be inside the
//   allocator, holding its lock: the walk has room for 4,096 frames, made before the hold, and a
//   deeper stack is cut there. Its first 4,096 frames are reported, then the error line
//   "StackWalk64-Cut-After-4096-Frames!" with last error 0 and the address of the first frame
//   left out. Walks of the calling thread, from a given context and of another process are not
//   cut.
// - Before a thread of this process is sent the walker's signal, its blocked set and the call it
//   waits in are read (/proc/self/task/TID/status, read whole, and syscall). A thread that
//   blocks the signal is sent nothing while it does: it may block it only for a moment (while it
//   leaves the walker's handler after the walk before, or in the C library's short windows that
//   block every signal, such as thread creation and fork), and the walk waits, looking again,
//   until it takes the signal again; then the signal is sent. A thread that still blocks it after
//   two seconds (a host that reads it from a signalfd or takes it with a later sigwait), or that
//   waits for it in sigwaitinfo (at once), would take the walker's signal as one of its own: it
//   is sent nothing, and the walk fails with the SuspendThread line and EPERM (1). A thread that
//   begins to block or wait for the signal just after that look still receives it: the host's
//   wait then gets the walker's signal, and the two-second wait for an answer ends the walk
//   (ETIMEDOUT).
//
// The frames are unwound by libunwind's remote unwinding from the thread's registers (bound at
// run time; without it a walk only reports "Error while initializing dbghelp.dll"). Names, files
// and lines of this process's frames come from Boost.Stacktrace on libbacktrace, which reads each
// module's own file or its separate debug file; those of another process's frames come from the
// symbol table and the DWARF line tables (libdw) of the module's own file or its debug file, at
// the address less the module's load bias (below). No symbol server is asked and nothing is read
// from the current folder.
//
// Another process's modules and the files read for them: a module lies where its file's first
// load segment is mapped (a mapping with that segment's file offset and rights) with its code
// where that puts it; its base is that segment's address, its size spans its load segments (as
// the process's own loader sees them), and its load bias follows from it. Other mappings of the
// same file (a process reading its own debugging information) are not the module. Each distinct
// file (device and inode) is read once per walk, and only the file the process really mapped:
// /proc/PID/map_files/START-END where the system allows it (a walker with CAP_SYS_ADMIN or
// CAP_CHECKPOINT_RESTORE), else the path from /proc/PID/maps, without following a final link.
// The name is only looked up (O_PATH, which opens nothing); what it leads to must be a regular
// file with the mapping's device and inode, and only that very file is then opened for reading
// (through /proc/self/fd, without blocking, never as a controlling terminal). Whatever the
// process's owner puts at the path, also while the walk looks, a FIFO or a device is never
// opened. A module whose file fails this has no symbols (its module line gives the error number,
// 116 when something else is in the file's place: a link, a FIFO, a device, another file) and its
// frames are shown by address; with no unwind table for it the walk may end there. Separate debug
// files are taken only from the system's folder /usr/lib/debug/.build-id, named by the module's
// build id, and only when they are regular files (opened in the same way).
//
// The memory of a walk of another process: all that it reads and builds from that process takes
// at most 256 MiB, at the size it takes in memory: the listing of the mappings (the map is read
// in pieces, at most 512 MiB of it and 1,048,576 lines, and each distinct path is kept once
// however many mappings and modules name it), the modules, the module files' headers and
// section tables, their symbol tables, and the debugging information libdw holds (a compressed
// section at the size it expands to, charged before libdw expands it). Per file at most 65,535
// sections and one build-id note are read, 64 MiB of the file and 64 MiB of debugging
// information. What a module's symbols and lines will take is set aside while the modules are
// listed, in the order of their addresses: a module past the budget or a bound is listed without
// symbols (27) and its frames are shown by address, and a module listed with symbols has them.
// A listing that does not fit is cut, with the error line "/proc/PID/maps" and 27: the modules
// above the cut are missing. A walk that runs out of memory all the same (the system's limits on
// this process) ends with the error line "StackWalk64" and ENOMEM (12), after the frames read so
// far where they can still be reported, or with the error number of a thread that could not be
// started (EAGAIN, 11), and returns false; the thread of another process is detached before,
// running as it was, and nothing is thrown to the caller.
#pragma once

#include <ucontext.h>

#include <cstdint>
#include <memory>
#include <string>

class StackWalker {
public:
    // Option bits. RetrieveFileVersion asks for each module's file version (modules here carry
    // none); SymBuildPath builds the search path shown in the symbol report (set when a symbol
    // path is given). The other bits are accepted and change nothing.
    enum Options : int32_t {
        RetrieveNone = 0,
        RetrieveSymbol = 0x01,
        RetrieveLine = 0x02,
        RetrieveModuleInfo = 0x04,
        RetrieveFileVersion = 0x08,
        SymBuildPath = 0x10,
        SymUseSymSrv = 0x20,
        OptionsAll = 0x3F,
    };

    // Entry types of ReportFrame.
    enum FrameType : int32_t { FirstFrame = 0, NextFrame = 1, LastFrame = 2 };

    // One frame of a walk.
    struct FrameInfo {
        uint64_t address = 0;             // the frame's code address
        std::string functionName;         // symbol name as the module names it
        std::string undecoratedName;      // the function's name
        std::string fullUndecoratedName;  // the function's name with its parameter types
        uint64_t symbolDisplacement = 0;  // address minus the symbol's start
        uint32_t lineDisplacement = 0;
        uint32_t lineNumber = 0;
        std::string lineFileName;          // source file, empty when unknown
        const char* symbolType = nullptr;  // symbol-type text of the module, may be null
        std::string moduleName;
        uint64_t imageBase = 0;
        std::string loadedImageName;
    };

    // The memory-read function: reads `size` bytes at `address` of the process `processId` into
    // `buffer` and stores the count in `bytesRead` (may be null); true when all were read.
    using ReadProcessMemoryRoutine = bool (*)(uint32_t processId, uint64_t address, void* buffer,
                                              uint32_t size, uint32_t* bytesRead, void* userData);

    // The process handle that names none: the walk goes by the process id alone.
    static constexpr int NoProcessHandle = -1;

    // Walks stacks of the process `processId` (0: this process); `processHandle` is a pidfd of
    // that process, kept by the caller, or NoProcessHandle. `symbolPath` (may be null) names
    // extra folders for the search path of the symbol report.
    explicit StackWalker(int32_t options = OptionsAll, const char* symbolPath = nullptr,
                         uint32_t processId = 0, int processHandle = NoProcessHandle);
    virtual ~StackWalker();
    StackWalker(const StackWalker&) = delete;
    StackWalker& operator=(const StackWalker&) = delete;

    // Walks the thread's stack (see above for thread, context and memory-read function) and
    // emits the reports; the symbol and module reports come with the first walk only. True on
    // completion (a step that failed ends the frames with an error line), false when the
    // unwinder could not be bound or the thread's context could not be read.
    bool WalkCallStack(uint32_t thread = 0, const ucontext_t* context = nullptr,
                       ReadProcessMemoryRoutine readMemory = nullptr, void* userData = nullptr);

    // The read of every byte of the walked process's memory during a walk: through the stored
    // memory-read function when one is stored, else straight from the process.
    static bool ReadMemory(uint32_t processId, uint64_t address, void* buffer, uint32_t size,
                           uint32_t* bytesRead);

    // The symbol-type text of a symbol-type number ("-nosymbols-", "COFF", ...); null for a
    // number without one.
    static const char* SymbolTypeText(int32_t type);

protected:
    // Sets up the search path and the module list and emits their reports; called by the first
    // walk. True when the modules are known.
    bool InitSymbols();

    virtual void ReportSymbolInit(const char* searchPath, int32_t symOptions, const char* userName);
    virtual void ReportModule(const char* imagePath, const char* moduleName, uint64_t baseAddress,
                              uint32_t size, uint32_t result, const char* symType,
                              const char* pdbName, uint64_t fileVersion);
    virtual void ReportFrame(int32_t type, const FrameInfo& frame);
    virtual void ReportError(const char* name, uint32_t lastError, uint64_t address);
    // Passes the line to the debugger output.
    virtual void WriteLine(const char* text);

private:
    struct Walk;

    bool OwnProcess() const;
    std::string SearchPath() const;
    // Sets a walk up for the walker's process; lists its modules (once per walk; false, errno,
    // when another process's map cannot be read); emits the symbol and module reports.
    void PrepareWalk(Walk& walk) const;
    bool ListModules(Walk& walk) const;
    bool SetUpSymbols(Walk& walk);
    // Emits the frame reports of a finished walk.
    void ReportWalk(Walk& walk);
    // Ends a walk that ran out of memory (or could not start a thread) with its error line.
    void ReportOutOfMemory(uint32_t error);

    uint32_t processId_;
    int processHandle_;
    bool modulesLoaded_ = false;
    std::string symbolPath_;
    bool hasSymbolPath_ = false;
    int32_t options_;
};
