#include "platform/debuglines.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwelf.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>

#include <cstring>
#include <utility>

namespace platform {

namespace {

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The bytes that libdw would hold of the file's debugging sections: compressed ones count at the
// size they expand to. False when a section cannot be read or they pass `limit`.
bool DebugSectionsFit(Elf* elf, uint64_t limit) {
    size_t namesIndex = 0;
    if (elf_getshdrstrndx(elf, &namesIndex) != 0) return false;
    uint64_t total = 0;
    for (Elf_Scn* section = elf_nextscn(elf, nullptr); section != nullptr;
         section = elf_nextscn(elf, section)) {
        GElf_Shdr header;
        if (gelf_getshdr(section, &header) == nullptr) return false;
        const char* name = elf_strptr(elf, namesIndex, header.sh_name);
        if (name == nullptr) return false;
        // libdw also takes the debugging sections of link-time optimisation under this prefix.
        if (StartsWith(name, ".gnu.debuglto_")) name += std::strlen(".gnu.debuglto_");
        if (!StartsWith(name, ".debug") && !StartsWith(name, ".zdebug")) continue;
        uint64_t size = header.sh_size;
        if ((header.sh_flags & SHF_COMPRESSED) != 0) {
            GElf_Chdr compressed;
            if (gelf_getchdr(section, &compressed) == nullptr) return false;
            size = compressed.ch_size;
        } else if (StartsWith(name, ".zdebug")) {
            // "ZLIB" and the expanded size, eight bytes big-endian.
            Elf_Data* data = elf_rawdata(section, nullptr);
            if (data == nullptr || data->d_size < 12 || std::memcmp(data->d_buf, "ZLIB", 4) != 0) {
                return false;
            }
            const auto* bytes = static_cast<const unsigned char*>(data->d_buf) + 4;
            size = 0;
            for (int i = 0; i < 8; ++i) size = (size << 8) | bytes[i];
        }
        if (size > limit - total) return false;
        total += size;
    }
    return true;
}

// Whether any unit is a skeleton, whose split unit libdw would look for by the names it gives.
bool HasSkeletonUnits(Dwarf* dwarf) {
    Dwarf_CU* unit = nullptr;
    Dwarf_Half version = 0;
    uint8_t type = 0;
    while (dwarf_get_units(dwarf, unit, &unit, &version, &type, nullptr, nullptr) == 0) {
        if (type == DW_UT_skeleton) return true;
    }
    return false;
}

}  // namespace

bool ModuleLineTable::Reader::Begin(UniqueFd file, ModuleReadBudget& budget) {
    struct stat info;
    if (::fstat(file.Get(), &info) != 0 || static_cast<uint64_t>(info.st_size) > MaxDebugBytes ||
        !budget.Take(static_cast<uint64_t>(info.st_size))) {
        return false;
    }
    fd = std::move(file);
    // libelf wants to be told its version once before use (elf_begin fails without it).
    static const bool versionSet = (elf_version(EV_CURRENT), true);
    (void)versionSet;
    // Read, not mapped: a file that its owner cuts short while it is read gives a failed read
    // here, where a mapping would stop this process with SIGBUS.
    elf = elf_begin(fd.Get(), ELF_C_READ, nullptr);
    if (elf == nullptr || elf_kind(elf) != ELF_K_ELF || !DebugSectionsFit(elf, MaxDebugBytes)) {
        return false;
    }
    dwarf = dwarf_begin_elf(elf, DWARF_C_READ, nullptr);
    return dwarf != nullptr;
}

void ModuleLineTable::Reader::End() {
    if (dwarf != nullptr) dwarf_end(dwarf);
    if (elf != nullptr) elf_end(elf);
    dwarf = nullptr;
    elf = nullptr;
    fd.Reset();
}

ModuleLineTable::~ModuleLineTable() {
    Close();
}

void ModuleLineTable::Close() {
    // The main file's reader refers to the supplementary one: it goes first.
    main_.End();
    supplement_.End();
}

bool ModuleLineTable::Open(UniqueFd fd, ModuleReadBudget& budget) {
    Close();
    if (!main_.Begin(std::move(fd), budget) || HasSkeletonUnits(main_.dwarf)) {
        Close();
        return false;
    }
    // A supplementary file (shared debugging information) only from the system's debug folder,
    // found by its build id; without it the tables are not read, since libdw would look for it
    // itself, by the name the file gives.
    const char* name = nullptr;
    const void* buildId = nullptr;
    const ssize_t idLength = dwelf_dwarf_gnu_debugaltlink(main_.dwarf, &name, &buildId);
    if (idLength > 0) {
        const std::string path = BuildIdDebugPath(
            std::string(static_cast<const char*>(buildId), static_cast<size_t>(idLength)));
        UniqueFd supplement;
        if (path.empty() || OpenRegularFile(path, supplement) != 0 ||
            !supplement_.Begin(std::move(supplement), budget)) {
            Close();
            return false;
        }
        dwarf_setalt(main_.dwarf, supplement_.dwarf);
    }
    return true;
}

bool ModuleLineTable::Find(uint64_t fileAddress, std::string& file, uint32_t& line) const {
    if (main_.dwarf == nullptr) return false;
    Dwarf_Die unit;
    if (dwarf_addrdie(main_.dwarf, fileAddress, &unit) == nullptr) return false;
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
