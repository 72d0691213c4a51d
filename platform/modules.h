// What the stack walker reads about a process and the system: the loaded modules (this process's
// through dl_iterate_phdr, another's from /proc/PID/maps and each module's own file), where each
// module's unwind table lies, the module and symbol of a code address, the user's name and the
// kernel's version. How a module's file is opened and read is platform/modulefile.h's.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/debuglines.h"
#include "platform/modulefile.h"
#include "platform/procfs.h"

namespace platform {

// How much symbol information a module's file (or its separate debug file) carries.
enum class ModuleSymbols {
    None,         // no symbol table at all
    Exported,     // only the dynamic symbols that the module exports
    SymbolTable,  // the module's full symbol table, no debugging information
    DebugInfo,    // debugging information (function, file and line)
};

// A module of a process. Its paths are shared: a process may map one file as tens of thousands
// of modules, which then hold one copy of its path between them.
struct LoadedModule {
    SharedPath imagePath;  // the module's file; the program's own file for the program
    uint64_t base = 0;     // where its lowest load segment lies
    uint32_t size = 0;     // bytes from base to the end of its highest load segment
    int32_t error = 0;     // 0 when the module's file could be read, else its error number
    ModuleSymbols symbols = ModuleSymbols::None;
    SharedPath debugFile;     // the file that holds the debugging information, or none
    uint64_t bias = 0;        // load address minus the file's own addresses
    uint64_t ehFrameHdr = 0;  // where the module's unwind search table lies, 0 when it has none
    uint64_t device = 0;      // another process's module: its file's device and inode
    uint64_t inode = 0;

    // The image path, and the debug file's; empty when there is none.
    const std::string& ImagePath() const;
    const std::string& DebugFile() const;
    // The file name without its folder: the end of the image path.
    const char* Name() const;
};

// Every module loaded into this process, the program first.
std::vector<LoadedModule> ListLoadedModules();

// The module that holds the address; null when none does.
const LoadedModule* FindModule(const std::vector<LoadedModule>& modules, uint64_t address);

// The function symbols of one module's file: its full symbol table, else the symbols it exports.
class ModuleSymbolTable {
public:
    // Reads the table of the file; false when it has none that could be read within its bounds.
    bool Load(ElfFile& file);
    // The symbol that holds a file address (an address of the process less the module's bias):
    // its name as the file spells it and its start. False when no symbol holds it.
    bool Find(uint64_t fileAddress, std::string& name, uint64_t& start) const;

private:
    struct Entry {
        uint64_t start;
        uint64_t size;
        uint32_t name;  // offset into names_
    };
    std::vector<Entry> entries_;
    std::string names_;
};

// The modules of another process, and what their files say, for one walk. A module is where
// its file's first load segment (a mapping whose file offset and rights are that segment's) lies,
// with its executable segments where that puts them; it spans its load segments, and other
// mappings of the same file (a process reading its own file) are not part of it. An executable
// mapping that no such module holds (its file unreadable, or laid out like no loaded file) is a
// module of its own: the run of mappings around it (MappingRun), without symbols or unwind table.
// Each distinct file (device and inode) is opened (OpenMappedFile) and read once for the listing,
// and again, checked again, for the symbols and lines of the frames in it.
//
// All of it takes from one ModuleReadBudget: the listing of mappings and modules, the files'
// headers, and what each file's symbols and lines would take (its symbol table, and what libdw
// holds of its debug file: ModuleLineTable::MemoryCost). That last part is set aside for each file
// while the modules are listed, in the order of their addresses, before any frame is known: a
// module whose file finds no room is listed without symbols (BeyondTheBounds) and its frames are
// shown by address, and a module listed with symbols has them read within what was set aside.
class ModuleFileSet {
public:
    explicit ModuleFileSet(uint32_t pid);
    ~ModuleFileSet();
    ModuleFileSet(const ModuleFileSet&) = delete;
    ModuleFileSet& operator=(const ModuleFileSet&) = delete;

    // The process's modules in address order; false (errno) when its map cannot be read, and
    // false with BeyondTheBounds, with the modules below the cut, when the map or its modules do
    // not fit the budget or the bounds of MapBounds.
    bool List(std::vector<LoadedModule>& modules);
    // The symbols and the line tables of a listed module, read on first use (empty tables for a
    // module without symbols).
    const ModuleSymbolTable& Symbols(const LoadedModule& module);
    const ModuleLineTable& Lines(const LoadedModule& module);

private:
    struct File;
    File* FileOf(const LoadedModule& module);
    // Adds the modules of one file; false when they do not fit the budget.
    bool Place(File& file, const std::vector<FileMapping>& mappings, std::span<const size_t> own,
               std::vector<LoadedModule>& modules);
    // Sets aside, file by file in the modules' order, what their symbols and lines will take.
    void ProvideForSymbols(std::vector<LoadedModule>& modules);

    uint32_t pid_;
    ModuleReadBudget budget_;
    std::map<std::pair<uint64_t, uint64_t>, std::unique_ptr<File>> files_;
};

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
