#include "foundation/stackwalker.h"

#include <boost/stacktrace.hpp>
#include <iterator>
#include <vector>

#include "foundation/util_string.h"
#include "platform/debugout.h"
#include "platform/module.h"
#include "platform/modules.h"

namespace {

// What the symbol report shows as the symbol handler's options: lines are loaded, and failures
// never stop the process with a question.
constexpr int32_t SymbolOptions = 0x210;

// Where separate debug files are installed: always part of the search.
constexpr const char* SystemDebugFolder = "/usr/lib/debug";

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

const void* AsPointer(uint64_t address) {
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
}

}  // namespace

struct StackWalker::ModuleTable {
    std::vector<platform::LoadedModule> modules;

    const platform::LoadedModule* Find(uint64_t address) const {
        for (const auto& module : modules) {
            if (address >= module.base && address - module.base < module.size) return &module;
        }
        return nullptr;
    }
};

StackWalker::StackWalker(int32_t options, const char* symbolPath)
    : modules_(std::make_unique<ModuleTable>()), options_(options) {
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

std::string StackWalker::SearchPath() const {
    if ((options_ & SymBuildPath) == 0) return std::string();
    std::string path;
    if (hasSymbolPath_) path += symbolPath_ + ";";
    std::string program;
    platform::GetModuleFileName(nullptr, program);
    const size_t slash = program.rfind('/');
    if (slash != std::string::npos && slash > 0) path += program.substr(0, slash) + ";";
    path += SystemDebugFolder;
    path += ";";
    return path;
}

bool StackWalker::InitSymbols() {
    if (modulesLoaded_) return true;
    const std::string path = SearchPath();
    const std::string user = platform::CurrentUserName();
    ReportSymbolInit(path.c_str(), SymbolOptions, user.c_str());

    modules_->modules = platform::ListLoadedModules();
    for (const auto& module : modules_->modules) {
        const char* type = module.error != 0 ? "-unknown-" : SymbolTypeText(SymbolTypeOf(module));
        // Version resources live in PE images; the ELF modules of this process carry none.
        const uint64_t fileVersion = 0;
        ReportModule(module.imagePath.c_str(), module.name.c_str(), module.base, module.size,
                     static_cast<uint32_t>(module.error), type, module.debugFile.c_str(),
                     fileVersion);
    }
    modulesLoaded_ = !modules_->modules.empty();
    return modulesLoaded_;
}

bool StackWalker::WalkCallStack() {
    try {
        if (!modulesLoaded_) InitSymbols();
        // The first frame is this function itself.
        const boost::stacktrace::stacktrace trace;
        if (trace.empty()) {
            ReportError("backtrace", 0, 0);
            return false;
        }
        FrameInfo frame;
        for (size_t i = 0; i < trace.size(); ++i) {
            const boost::stacktrace::frame& entry = trace[i];
            frame = FrameInfo();
            frame.address = reinterpret_cast<uintptr_t>(entry.address());
            if (frame.address != 0) {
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
                if (const platform::LoadedModule* module = modules_->Find(frame.address)) {
                    frame.moduleName = module->name;
                    frame.imageBase = module->base;
                    frame.loadedImageName = module->imagePath;
                    frame.symbolType = SymbolTypeText(SymbolTypeOf(*module));
                }
            }
            ReportFrame(i == 0 ? FirstFrame : NextFrame, frame);
        }
        ReportFrame(LastFrame, frame);
        return true;
    } catch (...) {
        // A report that cannot be built (memory) ends the walk; nothing is thrown to the caller.
        return false;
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
