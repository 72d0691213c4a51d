// Source files and lines of code addresses from a module's own file: the DWARF line tables of the
// module's file or of its separate debug file, read with libdw. For the frames of another process,
// whose modules this process has not loaded (this process's own frames get theirs from
// libbacktrace).
#pragma once

#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

struct Dwarf;

namespace platform {

class ModuleLineTable {
public:
    ModuleLineTable() = default;
    ~ModuleLineTable();
    ModuleLineTable(ModuleLineTable&& other) noexcept;
    ModuleLineTable& operator=(ModuleLineTable&&) = delete;
    ModuleLineTable(const ModuleLineTable&) = delete;
    ModuleLineTable& operator=(const ModuleLineTable&) = delete;

    // Opens the file's debugging information; false when it has none that libdw can read.
    bool Open(const std::string& path);
    // The source file and line of a file address (an address of the process less the module's
    // bias); false when the tables do not cover it.
    bool Find(uint64_t fileAddress, std::string& file, uint32_t& line) const;

private:
    UniqueFd fd_;
    Dwarf* dwarf_ = nullptr;
};

}  // namespace platform
