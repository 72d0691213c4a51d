#include "platform/modules.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/module.h"
#include "platform/procfs.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

// Where separate debug files are installed, found by the module's build id.
constexpr const char* BuildIdFolder = "/usr/lib/debug/.build-id/";

// Bounds for what is read from a module's file: section tables and names are small.
constexpr uint64_t MaxSectionNames = 1 << 20;
constexpr uint64_t MaxNoteBytes = 1 << 16;
// A symbol table and its names: the largest libraries carry a few MiB of each.
constexpr uint64_t MaxSymbolBytes = 256ull << 20;

struct RawModule {
    std::string path;
    uint64_t base;
    uint64_t end;
    uint64_t bias;
    uint64_t ehFrameHdr;
};

int CollectModule(dl_phdr_info* info, size_t, void* data) {
    auto* modules = static_cast<std::vector<RawModule>*>(data);
    uint64_t low = UINT64_MAX;
    uint64_t high = 0;
    uint64_t ehFrameHdr = 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_GNU_EH_FRAME) ehFrameHdr = info->dlpi_addr + segment.p_vaddr;
        if (segment.p_type != PT_LOAD) continue;
        low = std::min<uint64_t>(low, segment.p_vaddr);
        high = std::max<uint64_t>(high, segment.p_vaddr + segment.p_memsz);
    }
    if (low > high) return 0;  // nothing loaded from this object
    try {
        modules->push_back(RawModule{info->dlpi_name != nullptr ? info->dlpi_name : "",
                                     info->dlpi_addr + low, info->dlpi_addr + high, info->dlpi_addr,
                                     ehFrameHdr});
    } catch (...) {
        return 1;  // out of memory: stop with what was collected
    }
    return 0;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReadAt(int fd, void* buffer, size_t count, uint64_t offset) {
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t got = RetryOnInterrupt(
            [&] { return pread(fd, out + done, count - done, static_cast<off_t>(offset + done)); });
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

bool FileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A 64-bit ELF file opened for reading, its header checked against the file's size.
struct ElfFile {
    UniqueFd fd;
    uint64_t size = 0;
    Elf64_Ehdr header{};
    bool valid = false;  // false for a file that is not 64-bit ELF

    // 0, or the error number of opening the file.
    int Open(const std::string& path) {
        fd.Reset(RetryOnInterrupt([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
        if (!fd) return errno;
        struct stat info;
        if (fstat(fd.Get(), &info) != 0) return errno;
        size = static_cast<uint64_t>(info.st_size);
        valid = ReadAt(fd.Get(), &header, sizeof header, 0) &&
                std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
                header.e_ident[EI_CLASS] == ELFCLASS64;
        return 0;
    }

    // Whether `count` records of `each` bytes from `offset` lie inside the file.
    bool Fits(uint64_t offset, uint64_t count, uint64_t each) const {
        return offset <= size && (each == 0 || count <= (size - offset) / each);
    }

    // The bytes of a section, at most `limit` of them; false when they do not fit.
    bool ReadSection(const Elf64_Shdr& section, uint64_t limit, std::string& bytes) const {
        if (section.sh_type == SHT_NOBITS || section.sh_size > limit ||
            !Fits(section.sh_offset, section.sh_size, 1)) {
            return false;
        }
        bytes.assign(section.sh_size, '\0');
        return ReadAt(fd.Get(), bytes.data(), bytes.size(), section.sh_offset);
    }

    // The section table and the names of the sections.
    bool ReadSections(std::vector<Elf64_Shdr>& sections, std::string& names) const {
        if (!valid || header.e_shentsize != sizeof(Elf64_Shdr) ||
            header.e_shstrndx >= header.e_shnum ||
            !Fits(header.e_shoff, header.e_shnum, sizeof(Elf64_Shdr))) {
            return false;
        }
        sections.resize(header.e_shnum);
        return ReadAt(fd.Get(), sections.data(), sections.size() * sizeof(Elf64_Shdr),
                      header.e_shoff) &&
               ReadSection(sections[header.e_shstrndx], MaxSectionNames, names);
    }

    bool ReadSegments(std::vector<Elf64_Phdr>& segments) const {
        if (!valid || header.e_phentsize != sizeof(Elf64_Phdr) ||
            !Fits(header.e_phoff, header.e_phnum, sizeof(Elf64_Phdr))) {
            return false;
        }
        segments.resize(header.e_phnum);
        return ReadAt(fd.Get(), segments.data(), segments.size() * sizeof(Elf64_Phdr),
                      header.e_phoff);
    }
};

const char* SectionName(const std::string& names, const Elf64_Shdr& section) {
    return section.sh_name < names.size() ? names.c_str() + section.sh_name : "";
}

// Reads the section table of a 64-bit ELF file: which symbol information it carries and its
// build id. Returns 0 or the error number of opening the file; a file that is not ELF or whose
// tables do not fit inside it counts as carrying no symbols.
int32_t ProbeModuleFile(const std::string& path, LoadedModule& module) {
    ElfFile file;
    if (const int error = file.Open(path)) return error;
    std::string buildId;
    bool debugInfo = false, symtab = false, dynsym = false;

    std::vector<Elf64_Shdr> sections;
    std::string names;
    if (file.ReadSections(sections, names)) {
        for (const Elf64_Shdr& section : sections) {
            const char* name = SectionName(names, section);
            if (std::strcmp(name, ".debug_info") == 0) debugInfo = true;
            if (std::strcmp(name, ".symtab") == 0) symtab = true;
            if (std::strcmp(name, ".dynsym") == 0) dynsym = true;
            std::string note;
            if (section.sh_type == SHT_NOTE && std::strcmp(name, ".note.gnu.build-id") == 0 &&
                file.ReadSection(section, MaxNoteBytes, note) &&
                note.size() >= sizeof(Elf64_Nhdr)) {
                Elf64_Nhdr noteHeader;
                std::memcpy(&noteHeader, note.data(), sizeof noteHeader);
                uint64_t descStart =
                    sizeof noteHeader + ((uint64_t{noteHeader.n_namesz} + 3) & ~3ull);
                if (noteHeader.n_type == NT_GNU_BUILD_ID && descStart <= note.size() &&
                    noteHeader.n_descsz <= note.size() - descStart) {
                    buildId = note.substr(descStart, noteHeader.n_descsz);
                }
            }
        }
    }
    file.fd.Reset();

    if (debugInfo) {
        module.symbols = ModuleSymbols::DebugInfo;
        module.debugFile = path;
        return 0;
    }
    if (buildId.size() >= 2) {
        std::string hex;
        char digits[3];
        for (size_t i = 0; i < buildId.size(); ++i) {
            std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(buildId[i]));
            hex += digits;
            if (i == 0) hex += '/';
        }
        std::string debugFile = BuildIdFolder + hex + ".debug";
        if (FileExists(debugFile)) {
            module.symbols = ModuleSymbols::DebugInfo;
            module.debugFile = debugFile;
            return 0;
        }
    }
    module.symbols = symtab   ? ModuleSymbols::SymbolTable
                     : dynsym ? ModuleSymbols::Exported
                              : ModuleSymbols::None;
    return 0;
}

// The bias and the unwind table of a module of another process, from the module's file: the
// loaded segment that holds the file offset `mappedOffset` lies at `mappedAt`.
void ReadLoadLayout(const std::string& path, uint64_t mappedAt, uint64_t mappedOffset,
                    LoadedModule& module) {
    ElfFile file;
    std::vector<Elf64_Phdr> segments;
    if (file.Open(path) != 0 || !file.ReadSegments(segments)) return;
    constexpr uint64_t PageMask = 0xFFF;
    bool placed = false;
    for (const Elf64_Phdr& segment : segments) {
        if (segment.p_type != PT_LOAD || placed) continue;
        if ((segment.p_offset & ~PageMask) <= mappedOffset &&
            mappedOffset < segment.p_offset + segment.p_filesz) {
            module.bias = mappedAt - (segment.p_vaddr - segment.p_offset + mappedOffset);
            placed = true;
        }
    }
    if (!placed) return;
    for (const Elf64_Phdr& segment : segments) {
        if (segment.p_type == PT_GNU_EH_FRAME) module.ehFrameHdr = module.bias + segment.p_vaddr;
    }
}

}  // namespace

std::vector<LoadedModule> ListLoadedModules() {
    std::vector<RawModule> raw;
    dl_iterate_phdr(CollectModule, &raw);
    std::vector<LoadedModule> modules;
    modules.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        LoadedModule module;
        // The program itself comes first, without a name of its own.
        module.imagePath = raw[i].path;
        if (i == 0 && module.imagePath.empty()) GetModuleFileName(nullptr, module.imagePath);
        module.name = BaseName(module.imagePath);
        module.base = raw[i].base;
        module.bias = raw[i].bias;
        module.ehFrameHdr = raw[i].ehFrameHdr;
        uint64_t size = raw[i].end - raw[i].base;
        module.size = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
        module.error =
            module.imagePath.empty() ? ENOENT : ProbeModuleFile(module.imagePath, module);
        modules.push_back(std::move(module));
    }
    return modules;
}

const LoadedModule* FindModule(const std::vector<LoadedModule>& modules, uint64_t address) {
    for (const LoadedModule& module : modules) {
        if (address >= module.base && address - module.base < module.size) return &module;
    }
    return nullptr;
}

bool ListProcessModules(uint32_t pid, std::vector<LoadedModule>& modules) {
    std::vector<MappedModule> mapped;
    if (!ListMappedModules(pid, mapped)) return false;
    modules.clear();
    modules.reserve(mapped.size());
    for (const MappedModule& entry : mapped) {
        LoadedModule module;
        module.imagePath = entry.path;
        module.name = BaseName(entry.path);
        module.base = entry.base;
        const uint64_t size = entry.end - entry.base;
        module.size = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
        module.error = ProbeModuleFile(entry.path, module);
        if (module.error == 0) ReadLoadLayout(entry.path, entry.base, entry.baseOffset, module);
        modules.push_back(std::move(module));
    }
    return true;
}

bool ModuleSymbolTable::Load(const std::string& path) {
    entries_.clear();
    names_.clear();
    ElfFile file;
    std::vector<Elf64_Shdr> sections;
    std::string sectionNames;
    if (file.Open(path) != 0 || !file.ReadSections(sections, sectionNames)) return false;
    const Elf64_Shdr* table = nullptr;
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type == SHT_SYMTAB) table = &section;
    }
    for (const Elf64_Shdr& section : sections) {
        if (table == nullptr && section.sh_type == SHT_DYNSYM) table = &section;
    }
    std::string symbols;
    if (table == nullptr || table->sh_link >= sections.size() ||
        table->sh_entsize != sizeof(Elf64_Sym) ||
        !file.ReadSection(*table, MaxSymbolBytes, symbols) ||
        !file.ReadSection(sections[table->sh_link], MaxSymbolBytes, names_)) {
        return false;
    }
    for (size_t offset = 0; offset + sizeof(Elf64_Sym) <= symbols.size();
         offset += sizeof(Elf64_Sym)) {
        Elf64_Sym symbol;
        std::memcpy(&symbol, symbols.data() + offset, sizeof symbol);
        const unsigned type = ELF64_ST_TYPE(symbol.st_info);
        if ((type != STT_FUNC && type != STT_GNU_IFUNC) || symbol.st_shndx == SHN_UNDEF ||
            symbol.st_value == 0 || symbol.st_name >= names_.size()) {
            continue;
        }
        entries_.push_back(Entry{symbol.st_value, symbol.st_size, symbol.st_name});
    }
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& a, const Entry& b) { return a.start < b.start; });
    return !entries_.empty();
}

bool ModuleSymbolTable::Find(uint64_t fileAddress, std::string& name, uint64_t& start) const {
    auto after =
        std::upper_bound(entries_.begin(), entries_.end(), fileAddress,
                         [](uint64_t address, const Entry& e) { return address < e.start; });
    // Of the few symbols that start nearest before the address (aliases share a start), the
    // first that holds it.
    for (int looked = 0; after != entries_.begin() && looked < 8; ++looked) {
        const Entry& entry = *--after;
        if (fileAddress - entry.start < std::max<uint64_t>(entry.size, 1)) {
            name = names_.c_str() + entry.name;
            start = entry.start;
            return true;
        }
    }
    return false;
}

bool LookupSymbol(uint64_t address, std::string& symbolName, uint64_t& symbolAddress) {
    Dl_info info;
    symbolName.clear();
    symbolAddress = 0;
    if (dladdr(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), &info) == 0) return false;
    if (info.dli_sname != nullptr) symbolName = info.dli_sname;
    symbolAddress = reinterpret_cast<uintptr_t>(info.dli_saddr);
    return true;
}

std::string CurrentUserName() {
    uid_t uid = geteuid();
    std::vector<char> buffer(16384);
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        return found->pw_name;
    }
    return std::to_string(uid);
}

bool GetKernelVersion(KernelVersion& version) {
    struct utsname names;
    if (uname(&names) != 0) return false;
    version = KernelVersion();
    version.release = names.release;
    version.build = names.version;
    std::sscanf(names.release, "%d.%d.%d", &version.major, &version.minor, &version.patch);
    return true;
}

}  // namespace platform
