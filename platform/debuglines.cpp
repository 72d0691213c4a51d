#include "platform/debuglines.h"

#include <elfutils/libdw.h>
#include <fcntl.h>

#include <utility>

namespace platform {

ModuleLineTable::~ModuleLineTable() {
    if (dwarf_ != nullptr) dwarf_end(dwarf_);
}

ModuleLineTable::ModuleLineTable(ModuleLineTable&& other) noexcept
    : fd_(std::move(other.fd_)), dwarf_(std::exchange(other.dwarf_, nullptr)) {}

bool ModuleLineTable::Open(const std::string& path) {
    if (dwarf_ != nullptr) {
        dwarf_end(dwarf_);
        dwarf_ = nullptr;
    }
    fd_.Reset(RetryOnInterrupt([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd_) return false;
    dwarf_ = dwarf_begin(fd_.Get(), DWARF_C_READ);
    return dwarf_ != nullptr;
}

bool ModuleLineTable::Find(uint64_t fileAddress, std::string& file, uint32_t& line) const {
    if (dwarf_ == nullptr) return false;
    Dwarf_Die unit;
    if (dwarf_addrdie(dwarf_, fileAddress, &unit) == nullptr) return false;
    Dwarf_Line* entry = dwarf_getsrc_die(&unit, fileAddress);
    if (entry == nullptr) return false;
    const char* source = dwarf_linesrc(entry, nullptr, nullptr);
    int number = 0;
    if (source == nullptr || dwarf_lineno(entry, &number) != 0 || number <= 0) return false;
    file = source;
    line = static_cast<uint32_t>(number);
    return true;
}

}  // namespace platform
