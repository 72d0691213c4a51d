#include "foundation/stackwalker.h"

#include <atomic>
#include <boost/core/demangle.hpp>
#include <boost/stacktrace.hpp>
#include <cerrno>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

#include "foundation/util_string.h"
#include "platform/debuglines.h"
#include "platform/debugout.h"
#include "platform/module.h"
#include "platform/modules.h"
#include "platform/pidfd.h"
#include "platform/procfs.h"
#include "platform/stackaccess.h"
#include "platform/unwind.h"

namespace {

// What the symbol report shows as the symbol handler's options: lines are loaded, and failures
// never stop the process with a question.
constexpr int32_t SymbolOptions = 0x210;

// Where separate debug files are installed: always part of the search.
constexpr const char* SystemDebugFolder = "/usr/lib/debug";

// Room for the frames of a walk, made before a thread is held or stopped. A thread of this
// process that the walk holds may hold the allocator's lock, so nothing is allocated while it
// waits: its walk ends with the cut line after this many frames. Other walks grow the room.
constexpr size_t ReservedFrames = 4096;
constexpr size_t Unlimited = SIZE_MAX;

constexpr const char* SymbolTypeTexts[] = {
    "-nosymbols-", "COFF", "CV", "PDB", "-exported-", "-deferred-", "SYM", "DIA", "Virtual",
};

int32_t SymbolTypeOf(const platform::LoadedModule& module) {
    switch (module.symbols) {
        case platform::ModuleSymbols::SymbolTable:
            return 1;
        case platform::ModuleSymbols::DebugInfo:
            return 3;
        case platform::ModuleSymbols::Exported:
            return 4;
        case platform::ModuleSymbols::None:
            break;
    }
    return 0;
}

// The name in the error line that ends a walk cut at the reserved frames.
std::string CutLine() {
    return Util::FormatString("StackWalk64-Cut-After-%zu-Frames!", ReservedFrames);
}

const void* AsPointer(uint64_t address) {
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
}

// The memory-read function and its parameter of the walk in progress: process-wide, as
// ReadMemory's source. Walks take turns (`walking`), so each walk's reads reach its own function.
std::mutex walking;
std::atomic<StackWalker::ReadProcessMemoryRoutine> storedRead{nullptr};
std::atomic<void*> storedParameter{nullptr};

}  // namespace

struct StackWalker::Walk {
    uint32_t processId = 0;  // the walked process (this one's own id for this process)
    bool ownProcess = true;
    bool listed = false;       // whether `modules` holds this walk's listing
    bool outOfMemory = false;  // the frames were cut short for want of memory
    std::vector<platform::LoadedModule> modules;
    std::vector<platform::UnwoundFrame> frames;
    platform::UnwindEnd end;
    // Another process's module files, each read once per walk, and what they say.
    std::unique_ptr<platform::ModuleFileSet> files;

    static bool Read(uint64_t address, void* buffer, size_t size, void* context) {
        const Walk& walk = *static_cast<const Walk*>(context);
        return StackWalker::ReadMemory(walk.processId, address, buffer, static_cast<uint32_t>(size),
                                       nullptr);
    }

    void Unwind(const platform::MachineRegisters& registers, size_t limit) {
        end = platform::Unwind(registers, modules, &Walk::Read, this, frames, limit);
    }
};

StackWalker::StackWalker(int32_t options, const char* symbolPath, uint32_t processId,
                         int processHandle)
    : processId_(processId), processHandle_(processHandle), options_(options) {
    if (symbolPath != nullptr) {
        symbolPath_ = symbolPath;
        hasSymbolPath_ = true;
        options_ |= SymBuildPath;
    }
}

StackWalker::~StackWalker() = default;

const char* StackWalker::SymbolTypeText(int32_t type) {
    if (type < 0 || type >= static_cast<int32_t>(std::size(SymbolTypeTexts))) return nullptr;
    return SymbolTypeTexts[type];
}

bool StackWalker::OwnProcess() const {
    return processId_ == 0 || processId_ == platform::CurrentProcessId();
}

std::string StackWalker::SearchPath() const {
    if ((options_ & SymBuildPath) == 0) return std::string();
    std::string path;
    if (hasSymbolPath_) path += symbolPath_ + ";";
    std::string program;
    if (OwnProcess()) {
        platform::GetModuleFileName(nullptr, program);
    } else {
        platform::ReadProcessExecutablePath(processId_, program);
    }
    const size_t slash = program.rfind('/');
    if (slash != std::string::npos && slash > 0) path += program.substr(0, slash) + ";";
    path += SystemDebugFolder;
    path += ";";
    return path;
}

void StackWalker::PrepareWalk(Walk& walk) const {
    walk.ownProcess = OwnProcess();
    walk.processId = walk.ownProcess ? platform::CurrentProcessId() : processId_;
    if (!walk.ownProcess) walk.files = std::make_unique<platform::ModuleFileSet>(processId_);
}

bool StackWalker::ListModules(Walk& walk) const {
    walk.listed = true;
    if (walk.ownProcess) {
        walk.modules = platform::ListLoadedModules();
        return true;
    }
    return walk.files->List(walk.modules);
}

bool StackWalker::InitSymbols() {
    Walk walk;
    PrepareWalk(walk);
    return SetUpSymbols(walk);
}

bool StackWalker::SetUpSymbols(Walk& walk) {
    if (modulesLoaded_) return true;
    if (!platform::UnwinderAvailable()) {
        ReportError("Error while initializing dbghelp.dll", 0, 0);
        errno = ENOSYS;
        return false;
    }
    const std::string path = SearchPath();
    const std::string user = platform::CurrentUserName();
    ReportSymbolInit(path.c_str(), SymbolOptions, user.c_str());

    if (!ListModules(walk)) {
        const int error = errno;
        ReportError(Util::FormatString("/proc/%u/maps", processId_).c_str(),
                    static_cast<uint32_t>(error), 0);
    }
    for (const auto& module : walk.modules) {
        const char* type = module.error != 0 ? "-unknown-" : SymbolTypeText(SymbolTypeOf(module));
        // Version resources live in PE images; ELF modules carry none.
        const uint64_t fileVersion = 0;
        ReportModule(module.ImagePath().c_str(), module.Name(), module.base, module.size,
                     static_cast<uint32_t>(module.error), type, module.DebugFile().c_str(),
                     fileVersion);
    }
    modulesLoaded_ = !walk.modules.empty();
    return modulesLoaded_;
}

bool StackWalker::ReadMemory(uint32_t processId, uint64_t address, void* buffer, uint32_t size,
                             uint32_t* bytesRead) {
    if (bytesRead != nullptr) *bytesRead = 0;
    if (const ReadProcessMemoryRoutine read = storedRead.load()) {
        uint32_t count = 0;
        const bool ok = read(processId, address, buffer, size, &count, storedParameter.load());
        if (bytesRead != nullptr) *bytesRead = count;
        return ok;
    }
    if (!platform::ReadProcessMemory(processId, address, buffer, size)) return false;
    if (bytesRead != nullptr) *bytesRead = size;
    return true;
}

bool StackWalker::WalkCallStack(uint32_t thread, const ucontext_t* context,
                                ReadProcessMemoryRoutine readMemory, void* userData) {
    try {
        // The first walk lists the modules once, for its reports and for itself.
        Walk walk;
        PrepareWalk(walk);
        if (!modulesLoaded_) SetUpSymbols(walk);
        if (!platform::UnwinderAvailable()) return false;

        std::lock_guard<std::mutex> turn(walking);
        storedRead.store(readMemory);
        storedParameter.store(userData);
        struct Unstore {
            ~Unstore() {
                storedRead.store(nullptr);
                storedParameter.store(nullptr);
            }
        } unstore;

        if (!walk.listed) ListModules(walk);
        walk.frames.reserve(ReservedFrames);

        platform::MachineRegisters registers;
        if (context != nullptr) {
            platform::RegistersFromContext(*context, registers);
            walk.Unwind(registers, Unlimited);
        } else if (walk.ownProcess && (thread == 0 || thread == platform::CurrentThreadId())) {
            // The first frame is this function itself, which stays on the stack while the
            // frames above it are read.
            platform::TakeOwnRegisters(registers);
            walk.Unwind(registers, Unlimited);
        } else if (walk.ownProcess) {
            if (!platform::WithHeldThread(thread, [&walk](const platform::MachineRegisters& held) {
                    walk.Unwind(held, ReservedFrames);
                })) {
                ReportError("SuspendThread", static_cast<uint32_t>(errno), 0);
                return false;
            }
        } else {
            const char* failedCall = "";
            if (!platform::WithStoppedThread(
                    processId_, thread, processHandle_,
                    [&walk](const platform::MachineRegisters& stopped) {
                        // Memory that runs out while the thread is stopped ends its frames here,
                        // on the tracing thread, which then detaches it as after any walk.
                        try {
                            walk.Unwind(stopped, Unlimited);
                        } catch (const std::bad_alloc&) {
                            walk.outOfMemory = true;
                            walk.end.kind = platform::UnwindEnd::Failed;
                            walk.end.error = ENOMEM;
                            walk.end.address = walk.frames.empty() ? 0 : walk.frames.back().ip;
                        }
                    },
                    failedCall)) {
                const int error = errno;
                // Memory that ran out on the tracing thread ends the walk as it does elsewhere.
                if (error == ENOMEM) failedCall = "StackWalk64";
                ReportError(failedCall, static_cast<uint32_t>(error), 0);
                return false;
            }
        }
        ReportWalk(walk);
        return !walk.outOfMemory;
    } catch (const std::bad_alloc&) {
        ReportOutOfMemory(ENOMEM);
        return false;
    } catch (const std::system_error& error) {
        // A thread that could not be started for the walk: the system's limits on this process.
        ReportOutOfMemory(static_cast<uint32_t>(error.code().value()));
        return false;
    } catch (...) {
        return false;
    }
}

void StackWalker::ReportOutOfMemory(uint32_t error) {
    try {
        // What was taken for the walk is given back by now: the line has room again.
        ReportError("StackWalk64", error, 0);
    } catch (...) {
        // Nothing is thrown to the caller, not even when the line itself cannot be made.
    }
}

void StackWalker::ReportWalk(Walk& walk) {
    // Every frame walked is reported, the one whose step was refused as endless too; the frame
    // that the refused step leads to is not among them.
    const size_t reported = walk.frames.size();
    FrameInfo frame;
    for (size_t i = 0; i < reported; ++i) {
        frame = FrameInfo();
        frame.address = walk.frames[i].ip;
        if (frame.address != 0) {
            const platform::LoadedModule* module =
                platform::FindModule(walk.modules, frame.address);
            if (walk.ownProcess) {
                const boost::stacktrace::frame entry(AsPointer(frame.address));
                const std::string name = entry.name();
                std::string symbolName;
                uint64_t symbolAddress = 0;
                platform::LookupSymbol(frame.address, symbolName, symbolAddress);
                frame.functionName = symbolName.empty() ? name : symbolName;
                frame.undecoratedName = name;
                frame.fullUndecoratedName = name;
                if (symbolAddress != 0 && symbolAddress <= frame.address) {
                    frame.symbolDisplacement = frame.address - symbolAddress;
                }
                frame.lineFileName = entry.source_file();
                frame.lineNumber = static_cast<uint32_t>(entry.source_line());
            } else if (module != nullptr) {
                const platform::ModuleSymbolTable& symbols = walk.files->Symbols(*module);
                const platform::ModuleLineTable& lines = walk.files->Lines(*module);
                // A return address can lie just past its function's end (a call that does not
                // return): the symbol and line are looked up at the call.
                const uint64_t lookup = frame.address - module->bias - (i > 0 ? 1 : 0);
                std::string symbolName;
                uint64_t symbolStart = 0;
                if (symbols.Find(lookup, symbolName, symbolStart)) {
                    frame.functionName = symbolName;
                    frame.undecoratedName = boost::core::demangle(symbolName.c_str());
                    frame.fullUndecoratedName = frame.undecoratedName;
                    frame.symbolDisplacement = frame.address - module->bias - symbolStart;
                }
                lines.Find(lookup, frame.lineFileName, frame.lineNumber);
            }
            if (module != nullptr) {
                frame.moduleName = module->Name();
                frame.imageBase = module->base;
                frame.loadedImageName = module->ImagePath();
                frame.symbolType = SymbolTypeText(SymbolTypeOf(*module));
            }
        }
        ReportFrame(i == 0 ? FirstFrame : NextFrame, frame);
    }
    switch (walk.end.kind) {
        case platform::UnwindEnd::Top:
            ReportFrame(LastFrame, frame);
            errno = 0;
            break;
        case platform::UnwindEnd::Endless:
            ReportError("StackWalk64-Endless-Callstack!", 0, walk.end.address);
            break;
        case platform::UnwindEnd::Cut:
            ReportError(CutLine().c_str(), 0, walk.end.address);
            break;
        case platform::UnwindEnd::Failed:
            ReportError("StackWalk64", static_cast<uint32_t>(walk.end.error), walk.end.address);
            break;
    }
}

void StackWalker::ReportSymbolInit(const char* searchPath, int32_t symOptions,
                                   const char* userName) {
    WriteLine(
        Util::FormatString("SymInit: Symbol-SearchPath: '%s', symOptions: %d, UserName: '%s'\n",
                           searchPath, symOptions, userName)
            .c_str());
    platform::KernelVersion version;
    if (platform::GetKernelVersion(version)) {
        // Suite mask none, product type 1 (a workstation).
        WriteLine(Util::FormatString("OS-Version: %d.%d.%d (%s) 0x%x-0x%x\n", version.major,
                                     version.minor, version.patch, version.release.c_str(), 0u, 1u)
                      .c_str());
    }
}

void StackWalker::ReportModule(const char* imagePath, const char* moduleName, uint64_t baseAddress,
                               uint32_t size, uint32_t result, const char* symType,
                               const char* pdbName, uint64_t fileVersion) {
    if (fileVersion == 0) {
        WriteLine(
            Util::FormatString("%s:%s (%p), size: %d (result: %d), SymType: '%s', PDB: '%s'\n",
                               imagePath, moduleName, AsPointer(baseAddress),
                               static_cast<int>(size), static_cast<int>(result), symType, pdbName)
                .c_str());
        return;
    }
    WriteLine(Util::FormatString("%s:%s (%p), size: %d (result: %d), SymType: '%s', PDB: '%s', "
                                 "fileVersion: %d.%d.%d.%d\n",
                                 imagePath, moduleName, AsPointer(baseAddress),
                                 static_cast<int>(size), static_cast<int>(result), symType, pdbName,
                                 static_cast<int>((fileVersion >> 48) & 0xFFFF),
                                 static_cast<int>((fileVersion >> 32) & 0xFFFF),
                                 static_cast<int>((fileVersion >> 16) & 0xFFFF),
                                 static_cast<int>(fileVersion & 0xFFFF))
                  .c_str());
}

void StackWalker::ReportFrame(int32_t type, const FrameInfo& frame) {
    if (type == LastFrame || frame.address == 0) return;
    std::string name = "(function-name not available)";
    if (!frame.functionName.empty()) name = frame.functionName;
    if (!frame.undecoratedName.empty()) name = frame.undecoratedName;
    if (!frame.fullUndecoratedName.empty()) name = frame.fullUndecoratedName;
    if (!frame.lineFileName.empty()) {
        WriteLine(Util::FormatString("%s (%d): %s\n", frame.lineFileName.c_str(),
                                     static_cast<int>(frame.lineNumber), name.c_str())
                      .c_str());
        return;
    }
    const std::string module =
        frame.moduleName.empty() ? "(module-name not available)" : frame.moduleName;
    WriteLine(Util::FormatString("%p (%s): %s: %s\n", AsPointer(frame.address), module.c_str(),
                                 "(filename not available)", name.c_str())
                  .c_str());
}

void StackWalker::ReportError(const char* name, uint32_t lastError, uint64_t address) {
    WriteLine(Util::FormatString("ERROR: %s, GetLastError: %d (Address: %p)\n", name,
                                 static_cast<int>(lastError), AsPointer(address))
                  .c_str());
}

void StackWalker::WriteLine(const char* text) {
    platform::DebugOutput(text);
}
