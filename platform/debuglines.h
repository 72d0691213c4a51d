// Source files and lines of code addresses from a module's own file: the DWARF line tables of the
// module's file or of its separate debug file, read with libdw. For the frames of another process,
// whose modules this process has not loaded (this process's own frames get theirs from
// libbacktrace). The file may be another user's: libdw gets it only within bounds (its size and
// the size its debugging sections expand to, before libdw reads them), and never with a way to
// open further files by names the file gives (a supplementary file outside the system's debug
// folder, split units), since such a name could be a FIFO or a file of that user's choosing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/modulefile.h"
#include "platform/unique_fd.h"

struct Dwarf;
struct Elf;

namespace platform {

class ModuleLineTable {
public:
    // The largest debugging information handed to libdw, per file: its file, and its debugging
    // sections at the size they take in memory.
    static constexpr uint64_t MaxDebugBytes = 64ull << 20;

    // What libdw holds in memory of a file of `fileBytes` whose compressed debugging sections
    // expand to `expandedBytes`: the bytes it reads of the file, at most all of them, and the
    // expanded sections beside them. Open charges it for each file it hands to libdw.
    static constexpr uint64_t MemoryCost(uint64_t fileBytes, uint64_t expandedBytes) {
        return fileBytes + expandedBytes;
    }

    ModuleLineTable() = default;
    ~ModuleLineTable();
    ModuleLineTable(const ModuleLineTable&) = delete;
    ModuleLineTable& operator=(const ModuleLineTable&) = delete;

    // Opens the debugging information of a file opened and checked by the caller, charging what
    // libdw may read to the budget; false when it has none that may be read. Throws
    // std::bad_alloc when memory runs out in libelf or libdw.
    bool Open(UniqueFd fd, ModuleReadBudget& budget);
    // The source file and line of a file address (an address of the process less the module's
    // bias); false when the tables do not cover it. Throws std::bad_alloc as Open does.
    bool Find(uint64_t fileAddress, std::string& file, uint32_t& line) const;

private:
    // One file as libdw reads it.
    struct Reader {
        UniqueFd fd;
        Elf* elf = nullptr;
        Dwarf* dwarf = nullptr;
        bool Begin(UniqueFd file, ModuleReadBudget& budget);
        void End();
    };
    void Close();

    Reader main_;
    Reader supplement_;  // the file that the main one's .gnu_debugaltlink names
};

}  // namespace platform
