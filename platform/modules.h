// What the stack walker reads about the running process and the system: the loaded modules
// (the program and its shared objects, through dl_iterate_phdr), the module and symbol of a code
// address, the user's name and the kernel's version.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// How much symbol information a module's file (or its separate debug file) carries.
enum class ModuleSymbols {
    None,         // no symbol table at all
    Exported,     // only the dynamic symbols that the module exports
    SymbolTable,  // the module's full symbol table, no debugging information
    DebugInfo,    // debugging information (function, file and line)
};

struct LoadedModule {
    std::string imagePath;  // the module's file; the program's own file for the program
    std::string name;       // the file name without its folder
    uint64_t base = 0;      // lowest address of the module's loaded segments
    uint32_t size = 0;      // bytes from base to the end of its highest segment
    int32_t error = 0;      // 0 when the module's file could be read, else its error number
    ModuleSymbols symbols = ModuleSymbols::None;
    std::string debugFile;  // the file that holds the debugging information, or empty
};

// Every module loaded into this process, the program first.
std::vector<LoadedModule> ListLoadedModules();

// The symbol that holds a code address: its name as the dynamic linker knows it (empty when
// the module does not export it) and its start address. False when no module holds the address.
bool LookupSymbol(uint64_t address, std::string& symbolName, uint64_t& symbolAddress);

// The name of the user the process runs as; the user id as a number when it has no name.
std::string CurrentUserName();

struct KernelVersion {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
    std::string release;  // the release text, such as "6.1.0-13-amd64"
    std::string build;    // the build text of the kernel
};

// The running kernel's version (uname); false when the system does not tell.
bool GetKernelVersion(KernelVersion& version);

}  // namespace platform
