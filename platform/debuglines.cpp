#include "platform/debuglines.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwelf.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace platform {

namespace {

// libelf and libdw tell a failed allocation like any other failure, or not at all (a section they
// cannot expand is left out): the allocator's errno, cleared before the call, tells it apart. Out
// of memory, the walk ends as it does where our own allocations fail.
void ThrowWhenOutOfMemory() {
    if (errno == ENOMEM) throw std::bad_alloc();
}

// Calls visit(section, header, zdebug) for each of the file's debugging sections (zdebug: one
// of the ".zdebug" form); false when the section table cannot be read or `visit` returns false.
template <typename Visit>
bool ForEachDebugSection(Elf* elf, Visit&& visit) {
    size_t namesIndex = 0;
    if (elf_getshdrstrndx(elf, &namesIndex) != 0) return false;
    for (Elf_Scn* section = elf_nextscn(elf, nullptr); section != nullptr;
         section = elf_nextscn(elf, section)) {
        GElf_Shdr header;
        if (gelf_getshdr(section, &header) == nullptr) return false;
        const char* name = elf_strptr(elf, namesIndex, header.sh_name);
        if (name == nullptr) return false;
        bool zdebug = false;
        if (IsDebugSection(name, zdebug) && !visit(section, header, zdebug)) return false;
    }
    return true;
}

// The sizes of the file's debugging sections as libdw would hold them: `total` of them all (each
// compressed one at the size it expands to) and `expanded` of the compressed ones alone. False
// when a section cannot be read. Reading a compressed section's header keeps the section in
// libelf, so the size checked here is the one it expands to.
bool DebugSectionSizes(Elf* elf, uint64_t& total, uint64_t& expanded) {
    total = 0;
    expanded = 0;
    return ForEachDebugSection(elf, [&](Elf_Scn* section, const GElf_Shdr& header, bool zdebug) {
        uint64_t size = header.sh_size;
        bool compressed = true;
        if ((header.sh_flags & SHF_COMPRESSED) != 0) {
            GElf_Chdr compression;
            if (gelf_getchdr(section, &compression) == nullptr) return false;
            size = compression.ch_size;
        } else if (zdebug) {
            Elf_Data* data = elf_rawdata(section, nullptr);
            if (data == nullptr ||
                !ZdebugExpandedSize(static_cast<const unsigned char*>(data->d_buf), data->d_size,
                                    size)) {
                return false;
            }
        } else {
            compressed = false;
        }
        // Sums that wrap are no real file's: they are refused as too large.
        if (size > UINT64_MAX / 4 - total) return false;
        total += size;
        if (compressed) expanded += size;
        return true;
    });
}

// Expands the compressed debugging sections before libdw does (it takes them as they are then),
// so that an expansion that fails for want of memory is told from one that fails on bad bytes,
// which is left to libdw to leave out.
void ExpandDebugSections(Elf* elf) {
    ForEachDebugSection(elf, [](Elf_Scn* section, const GElf_Shdr& header, bool zdebug) {
        errno = 0;
        if ((header.sh_flags & SHF_COMPRESSED) != 0) {
            if (elf_compress(section, 0, 0) < 0) ThrowWhenOutOfMemory();
        } else if (zdebug) {
            if (elf_compress_gnu(section, 0, 0) < 0) ThrowWhenOutOfMemory();
        }
        return true;
    });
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
    errno = 0;
    elf = elf_begin(fd.Get(), ELF_C_READ, nullptr);
    if (elf == nullptr) ThrowWhenOutOfMemory();
    uint64_t total = 0;
    uint64_t expanded = 0;
    // libdw expands every compressed section when it begins: what they expand to is charged
    // before it does, beside the file's bytes charged above (MemoryCost).
    if (elf == nullptr || elf_kind(elf) != ELF_K_ELF || !DebugSectionSizes(elf, total, expanded) ||
        total > MaxDebugBytes || !budget.Take(expanded)) {
        return false;
    }
    ExpandDebugSections(elf);
    errno = 0;
    dwarf = dwarf_begin_elf(elf, DWARF_C_READ, nullptr);
    if (dwarf == nullptr) ThrowWhenOutOfMemory();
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
    errno = 0;
    if (dwarf_addrdie(main_.dwarf, fileAddress, &unit) == nullptr) {
        ThrowWhenOutOfMemory();
        return false;
    }
    Dwarf_Line* entry = dwarf_getsrc_die(&unit, fileAddress);
    if (entry == nullptr) {
        ThrowWhenOutOfMemory();
        return false;
    }
    const char* source = dwarf_linesrc(entry, nullptr, nullptr);
    int number = 0;
    if (source == nullptr || dwarf_lineno(entry, &number) != 0 || number <= 0) return false;
    file = source;
    line = static_cast<uint32_t>(number);
    return true;
}

}  // namespace platform
