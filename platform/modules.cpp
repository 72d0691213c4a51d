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
#include <span>
#include <tuple>

#include "platform/module.h"
#include "platform/procfs.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

// A loaded file has a few load segments; more than this is no module's layout.
constexpr size_t MaxLoadSegments = 64;
// A build-id note is a few dozen bytes.
constexpr uint64_t MaxNoteBytes = 4096;
// A supplementary file's link: a path and a build id.
constexpr uint64_t MaxAltLinkBytes = 8192;
// A symbol table and its names: the largest libraries carry a few MiB of each.
constexpr uint64_t MaxSymbolBytes = ElfFile::FileBytes;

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

uint32_t ClampedSize(uint64_t size) {
    return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

// The table a module's symbols are read from: its full symbol table, else its dynamic one; null
// when it has neither.
const Elf64_Shdr* SymbolTableSection(const std::vector<Elf64_Shdr>& sections) {
    const Elf64_Shdr* table = nullptr;
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type == SHT_SYMTAB) table = &section;
    }
    for (const Elf64_Shdr& section : sections) {
        if (table == nullptr && section.sh_type == SHT_DYNSYM) table = &section;
    }
    return table;
}

// What a module's section table says of its symbols, and what reading them would take.
struct SymbolProbe {
    bool debugInfo = false;
    bool symtab = false;
    bool dynsym = false;
    std::string buildId;    // raw bytes, empty when the file names none
    std::string altLinkId;  // the build id of the supplementary file it names, raw bytes
    // What ModuleSymbolTable::Load takes of the file: its header, section table and names, its
    // symbol table with the names of its symbols, and the sorted table built from it.
    uint64_t symbolBytes = 0;
    // What libdw holds of the file (ModuleLineTable::MemoryCost), and whether its debugging
    // sections are within the bounds of one file (ModuleLineTable::MaxDebugBytes).
    uint64_t lineBytes = 0;
    bool linesFit = false;
};

// Adds a debugging section's size in memory (a compressed one's from its header) to `total`, and
// to `expanded` when it is compressed; false when its header cannot be read or the sizes pass the
// bound of one file.
bool AddDebugSection(ElfFile& file, const Elf64_Shdr& section, bool zdebug, uint64_t& total,
                     uint64_t& expanded) {
    uint64_t size = section.sh_size;
    bool compressed = true;
    if ((section.sh_flags & SHF_COMPRESSED) != 0) {
        Elf64_Chdr header;
        if (!file.ReadAt(&header, sizeof header, section.sh_offset)) return false;
        size = header.ch_size;
    } else if (zdebug) {
        unsigned char header[ZdebugHeaderBytes];
        if (!file.ReadAt(header, sizeof header, section.sh_offset) ||
            !ZdebugExpandedSize(header, sizeof header, size)) {
            return false;
        }
    } else {
        compressed = false;
    }
    if (size > ModuleLineTable::MaxDebugBytes - total) return false;
    total += size;
    if (compressed) expanded += size;
    return true;
}

// Reads the section table; of the build-id notes and supplementary links only the first is read.
void ProbeSections(ElfFile& file, SymbolProbe& probe) {
    std::vector<Elf64_Shdr> sections;
    std::string names;
    if (!file.ReadSections(sections, names)) return;
    bool noteRead = false;
    bool altLinkRead = false;
    bool debugFits = true;
    uint64_t debugBytes = 0;
    uint64_t expandedBytes = 0;
    for (const Elf64_Shdr& section : sections) {
        const char* name = SectionName(names, section);
        if (std::strcmp(name, ".debug_info") == 0) probe.debugInfo = true;
        if (std::strcmp(name, ".symtab") == 0) probe.symtab = true;
        if (std::strcmp(name, ".dynsym") == 0) probe.dynsym = true;
        bool zdebug = false;
        if (debugFits && IsDebugSection(name, zdebug)) {
            debugFits = AddDebugSection(file, section, zdebug, debugBytes, expandedBytes);
        }
        std::string bytes;
        if (!altLinkRead && std::strcmp(name, ".gnu_debugaltlink") == 0) {
            altLinkRead = true;
            // The supplementary file's name, its end, then its build id.
            const size_t end = file.ReadSection(section, MaxAltLinkBytes, bytes)
                                   ? bytes.find('\0')
                                   : std::string::npos;
            if (end != std::string::npos) probe.altLinkId = bytes.substr(end + 1);
        }
        if (noteRead || section.sh_type != SHT_NOTE ||
            std::strcmp(name, ".note.gnu.build-id") != 0) {
            continue;
        }
        noteRead = true;
        if (!file.ReadSection(section, MaxNoteBytes, bytes) || bytes.size() < sizeof(Elf64_Nhdr)) {
            continue;
        }
        Elf64_Nhdr noteHeader;
        std::memcpy(&noteHeader, bytes.data(), sizeof noteHeader);
        const uint64_t descStart =
            sizeof noteHeader + ((uint64_t{noteHeader.n_namesz} + 3) & ~3ull);
        if (noteHeader.n_type == NT_GNU_BUILD_ID && descStart <= bytes.size() &&
            noteHeader.n_descsz <= bytes.size() - descStart) {
            probe.buildId = bytes.substr(descStart, noteHeader.n_descsz);
        }
    }
    probe.symbolBytes = sizeof(Elf64_Ehdr) + sections.size() * sizeof(Elf64_Shdr) + names.size();
    const Elf64_Shdr* table = SymbolTableSection(sections);
    if (table != nullptr && table->sh_link < sections.size()) {
        probe.symbolBytes += 2 * table->sh_size + sections[table->sh_link].sh_size;
    }
    probe.lineBytes = ModuleLineTable::MemoryCost(file.Size(), expandedBytes);
    probe.linesFit = debugFits && file.Size() <= ModuleLineTable::MaxDebugBytes;
}

// What a module's own tables give when no debugging information is read for it.
ModuleSymbols TableSymbols(const SymbolProbe& probe) {
    return probe.symtab   ? ModuleSymbols::SymbolTable
           : probe.dynsym ? ModuleSymbols::Exported
                          : ModuleSymbols::None;
}

// Opens the system's separate debug file (or supplementary file) for a build id and reads its
// header; its identity comes back when asked for. 0, or the error number.
int OpenBuildIdFile(const std::string& buildId, ModuleReadBudget& budget, ElfFile& file,
                    struct stat* identity) {
    const std::string path = BuildIdDebugPath(buildId);
    if (path.empty()) return ENOENT;
    UniqueFd fd;
    if (const int error = OpenRegularFile(path, fd)) return error;
    if (identity != nullptr && ::fstat(fd.Get(), identity) != 0) return errno;
    return file.Adopt(std::move(fd), budget);
}

// The symbol information of one of this process's own module files, whose frames get their
// names elsewhere: only the kind is told. Returns 0 or the error number of opening the file; a
// file that is not ELF, or whose tables do not fit inside it or the bounds, counts as carrying no
// symbols.
int32_t ProbeOwnModuleFile(const std::string& path, LoadedModule& module) {
    UniqueFd fd;
    if (const int error = OpenRegularFile(path, fd)) return error;
    ModuleReadBudget budget(ElfFile::FileBytes);
    ElfFile file;
    SymbolProbe probe;
    const int error = file.Adopt(std::move(fd), budget);
    if (error != 0 && error != ENOEXEC) return error;
    if (error == 0) ProbeSections(file, probe);
    module.symbols = TableSymbols(probe);
    ElfFile debug;
    ModuleReadBudget debugBudget(ElfFile::FileBytes);
    if (probe.debugInfo) {
        module.symbols = ModuleSymbols::DebugInfo;
        module.debugFile = module.imagePath;
    } else if (OpenBuildIdFile(probe.buildId, debugBudget, debug, nullptr) == 0) {
        module.symbols = ModuleSymbols::DebugInfo;
        module.debugFile = std::make_shared<const std::string>(BuildIdDebugPath(probe.buildId));
    }
    return 0;
}

uint64_t PageDown(uint64_t value) {
    static const uint64_t mask = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) - 1;
    return value & ~mask;
}

bool SameRights(const FileMapping& mapping, const Elf64_Phdr& segment) {
    return mapping.readable == ((segment.p_flags & PF_R) != 0) &&
           mapping.writable == ((segment.p_flags & PF_W) != 0) &&
           mapping.executable == ((segment.p_flags & PF_X) != 0);
}

const std::string& NoPath() {
    static const std::string none;
    return none;
}

}  // namespace

const std::string& LoadedModule::ImagePath() const {
    return imagePath ? *imagePath : NoPath();
}

const std::string& LoadedModule::DebugFile() const {
    return debugFile ? *debugFile : NoPath();
}

const char* LoadedModule::Name() const {
    const std::string& path = ImagePath();
    const size_t slash = path.rfind('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

std::vector<LoadedModule> ListLoadedModules() {
    std::vector<RawModule> raw;
    dl_iterate_phdr(CollectModule, &raw);
    std::vector<LoadedModule> modules;
    modules.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        LoadedModule module;
        // The program itself comes first, without a name of its own.
        std::string path = raw[i].path;
        if (i == 0 && path.empty()) GetModuleFileName(nullptr, path);
        module.imagePath = std::make_shared<const std::string>(std::move(path));
        module.base = raw[i].base;
        module.bias = raw[i].bias;
        module.ehFrameHdr = raw[i].ehFrameHdr;
        module.size = ClampedSize(raw[i].end - raw[i].base);
        module.error =
            module.ImagePath().empty() ? ENOENT : ProbeOwnModuleFile(module.ImagePath(), module);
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

bool ModuleSymbolTable::Load(ElfFile& file) {
    entries_.clear();
    names_.clear();
    std::vector<Elf64_Shdr> sections;
    std::string sectionNames;
    if (!file.ReadSections(sections, sectionNames)) return false;
    const Elf64_Shdr* table = SymbolTableSection(sections);
    std::string symbols;
    if (table == nullptr || table->sh_link >= sections.size() ||
        table->sh_entsize != sizeof(Elf64_Sym) ||
        !file.ReadSection(*table, MaxSymbolBytes, symbols) ||
        !file.ReadSection(sections[table->sh_link], MaxSymbolBytes, names_)) {
        names_.clear();
        return false;
    }
    const auto visit = [&](auto&& take) {
        for (size_t offset = 0; offset + sizeof(Elf64_Sym) <= symbols.size();
             offset += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, symbols.data() + offset, sizeof symbol);
            const unsigned type = ELF64_ST_TYPE(symbol.st_info);
            if ((type != STT_FUNC && type != STT_GNU_IFUNC) || symbol.st_shndx == SHN_UNDEF ||
                symbol.st_value == 0 || symbol.st_name >= names_.size()) {
                continue;
            }
            take(symbol);
        }
    };
    // The sorted table is made at its size, charged as memory built from the file (no larger
    // than the symbol table read, entry for entry).
    static_assert(sizeof(Entry) <= sizeof(Elf64_Sym));
    size_t count = 0;
    visit([&count](const Elf64_Sym&) { ++count; });
    if (!file.Charge(count * sizeof(Entry))) {
        names_.clear();
        return false;
    }
    entries_.reserve(count);
    visit([this](const Elf64_Sym& symbol) {
        entries_.push_back(Entry{symbol.st_value, symbol.st_size, symbol.st_name});
    });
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

// What the listing read from one distinct file of another process's modules.
struct ModuleFileSet::File {
    FileMapping mapping;            // one of its mappings, through which it is opened
    int32_t error = 0;              // 0 when it was read, else why not
    std::vector<Elf64_Phdr> loads;  // its load segments, in address order
    uint64_t ehFrameHdr = 0;        // the file address of its unwind search table, 0: none
    LoadedModule symbolFacts;       // symbols and debugFile as its sections say
    struct stat debugIdentity {};   // the separate debug file, as checked by the listing

    // What its symbols and lines will take, and what was set aside for them.
    uint64_t symbolBytes = 0;
    uint64_t lineBytes = 0;
    bool provided = false;
    ModuleReadBudget allowance{0};

    bool symbolsRead = false;
    ModuleSymbolTable symbolTable;
    bool linesOpened = false;
    ModuleLineTable lineTable;

    // Reads its load layout and what its sections say of its symbols.
    void Read(uint32_t pid, ModuleReadBudget& budget) {
        UniqueFd fd;
        error = OpenMappedFile(pid, mapping, fd);
        if (error != 0) return;
        ElfFile file;
        error = file.Adopt(std::move(fd), budget);
        if (error == ENOEXEC) error = 0;  // a file that is not ELF: no layout, no symbols
        if (error != 0) return;
        std::vector<Elf64_Phdr> segments;
        if (file.ReadSegments(segments)) {
            for (const Elf64_Phdr& segment : segments) {
                if (segment.p_type == PT_LOAD) loads.push_back(segment);
                if (segment.p_type == PT_GNU_EH_FRAME) ehFrameHdr = segment.p_vaddr;
            }
        }
        std::sort(loads.begin(), loads.end(),
                  [](const Elf64_Phdr& a, const Elf64_Phdr& b) { return a.p_vaddr < b.p_vaddr; });
        if (loads.size() > MaxLoadSegments) loads.clear();
        SymbolProbe probe;
        ProbeSections(file, probe);
        // Past a bound the module keeps its layout (its frames unwind) but gets no symbols.
        if (file.OverBounds()) {
            error = BeyondTheBounds;
            return;
        }
        ChooseDebugFile(probe, budget);
    }

    // Where its lines come from, and what its symbols and lines will take: its own file when it
    // holds debugging information, else the system's separate debug file for its build id
    // (opened and checked; its identity is kept for the later open). A debug file past the bounds
    // of one file, or whose supplementary file is not in the system's debug folder, gives no
    // lines: the module keeps its symbol table.
    void ChooseDebugFile(const SymbolProbe& own, ModuleReadBudget& budget) {
        symbolFacts.symbols = TableSymbols(own);
        symbolBytes = own.symbolBytes;
        SymbolProbe separate;
        if (!own.debugInfo) {
            ElfFile file;
            if (OpenBuildIdFile(own.buildId, budget, file, &debugIdentity) != 0) return;
            ProbeSections(file, separate);
        }
        const SymbolProbe& debug = own.debugInfo ? own : separate;
        uint64_t lines = debug.lineBytes;
        if (!debug.linesFit) return;
        if (!debug.altLinkId.empty()) {
            ElfFile file;
            SymbolProbe supplement;
            if (OpenBuildIdFile(debug.altLinkId, budget, file, nullptr) != 0) return;
            ProbeSections(file, supplement);
            if (!supplement.linesFit) return;
            lines += supplement.lineBytes;
        }
        symbolFacts.symbols = ModuleSymbols::DebugInfo;
        lineBytes = lines;
        if (own.debugInfo) {
            symbolFacts.debugFile = mapping.path;
        } else {
            symbolFacts.debugFile =
                std::make_shared<const std::string>(BuildIdDebugPath(own.buildId));
            // Its symbol table is read first, its own file's when that fails.
            symbolBytes += separate.symbolBytes;
        }
    }

    // The file that holds its debugging information, opened and checked again: the separate
    // debug file as the listing found it, else its own file.
    int OpenDebugFile(uint32_t pid, UniqueFd& fd) const {
        if (symbolFacts.debugFile == nullptr || symbolFacts.debugFile == mapping.path) {
            return OpenMappedFile(pid, mapping, fd);
        }
        if (const int error = OpenRegularFile(*symbolFacts.debugFile, fd)) return error;
        struct stat info;
        if (::fstat(fd.Get(), &info) != 0 || info.st_dev != debugIdentity.st_dev ||
            info.st_ino != debugIdentity.st_ino) {
            fd.Reset();
            return NotTheMappedFile;
        }
        return 0;
    }
};

namespace {

// What the listing charges for each module: its entry, and as much again for the room the list
// keeps while it grows and is put in order.
constexpr uint64_t ModuleEntryBytes = 2 * sizeof(LoadedModule);

}  // namespace

ModuleFileSet::ModuleFileSet(uint32_t pid) : pid_(pid) {}

ModuleFileSet::~ModuleFileSet() = default;

bool ModuleFileSet::List(std::vector<LoadedModule>& modules) {
    modules.clear();
    FileMappings listing;
    MapBounds bounds;
    bounds.memoryBytes = budget_.Left();
    if (!ListFileMappings(pid_, listing, bounds)) return false;
    budget_.Take(listing.memoryBytes);  // within what was left, by the bound
    bool cut = listing.cut;
    const std::vector<FileMapping>& mappings = listing.mappings;
    // The mappings in the order of their files (device and inode), each file's in address order.
    std::vector<size_t> order;
    if (budget_.Take(mappings.size() * sizeof(size_t))) {
        order.resize(mappings.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        const auto key = [&mappings](size_t i) {
            return std::tuple(mappings[i].device, mappings[i].inode, i);
        };
        std::sort(order.begin(), order.end(),
                  [&key](size_t a, size_t b) { return key(a) < key(b); });
    } else {
        cut = true;
    }
    for (size_t first = 0; first < order.size() && !cut;) {
        const FileMapping& at = mappings[order[first]];
        size_t end = first;
        while (end < order.size() && mappings[order[end]].device == at.device &&
               mappings[order[end]].inode == at.inode) {
            ++end;
        }
        const std::span<const size_t> own(order.data() + first, end - first);
        first = end;
        const auto executable =
            std::find_if(own.begin(), own.end(), [&](size_t i) { return mappings[i].executable; });
        if (executable == own.end()) continue;  // a data file, not a module
        std::unique_ptr<File>& file = files_[{at.device, at.inode}];
        if (!file) {
            // The file's record and its place in the table of files.
            if (!budget_.Take(sizeof(File) + 128)) {
                files_.erase({at.device, at.inode});
                cut = true;
                break;
            }
            file = std::make_unique<File>();
            file->mapping = mappings[*executable];
            file->Read(pid_, budget_);
        }
        cut = !Place(*file, mappings, own, modules);
    }
    std::sort(modules.begin(), modules.end(),
              [](const LoadedModule& a, const LoadedModule& b) { return a.base < b.base; });
    ProvideForSymbols(modules);
    if (cut) errno = BeyondTheBounds;
    return !cut;
}

void ModuleFileSet::ProvideForSymbols(std::vector<LoadedModule>& modules) {
    for (LoadedModule& module : modules) {
        if (module.error != 0 || module.symbols == ModuleSymbols::None) continue;
        File* file = FileOf(module);
        if (file == nullptr) continue;
        if (!file->provided) {
            file->provided = true;
            const uint64_t need = file->symbolBytes + file->lineBytes;
            if (budget_.Take(need)) {
                file->allowance = ModuleReadBudget(need);
            } else {
                file->error = BeyondTheBounds;
            }
        }
        if (file->error != 0) {
            module.error = file->error;
            module.symbols = ModuleSymbols::None;
            module.debugFile.reset();
        }
    }
}

bool ModuleFileSet::Place(File& file, const std::vector<FileMapping>& mappings,
                          std::span<const size_t> own, std::vector<LoadedModule>& modules) {
    // The mapping of this file that holds an address, at the file offset given; null when none.
    const auto mappingAt = [&](uint64_t address, uint64_t offset) -> const FileMapping* {
        auto after = std::upper_bound(own.begin(), own.end(), address,
                                      [&](uint64_t a, size_t i) { return a < mappings[i].start; });
        if (after == own.begin()) return nullptr;
        const FileMapping& mapping = mappings[*--after];
        if (address >= mapping.end || mapping.offset + (address - mapping.start) != offset) {
            return nullptr;
        }
        return &mapping;
    };
    const size_t placedFrom = modules.size();
    if (!file.loads.empty()) {
        const Elf64_Phdr& first = file.loads.front();
        uint64_t end = 0;
        for (const Elf64_Phdr& segment : file.loads) {
            end = std::max(end, segment.p_vaddr + segment.p_memsz);
        }
        for (const size_t i : own) {
            const FileMapping& mapping = mappings[i];
            const uint64_t firstOffset = PageDown(first.p_offset);
            if (!SameRights(mapping, first) || firstOffset < mapping.offset ||
                firstOffset - mapping.offset >= mapping.end - mapping.start) {
                continue;
            }
            const uint64_t bias =
                mapping.start + (firstOffset - mapping.offset) - PageDown(first.p_vaddr);
            // Its code must lie where this placement puts it, executable.
            bool hasCode = false;
            bool codeInPlace = true;
            for (const Elf64_Phdr& segment : file.loads) {
                if ((segment.p_flags & PF_X) == 0) continue;
                hasCode = true;
                const FileMapping* code =
                    mappingAt(bias + PageDown(segment.p_vaddr), PageDown(segment.p_offset));
                if (code == nullptr || !code->executable) codeInPlace = false;
            }
            if (!hasCode || !codeInPlace) continue;
            if (!budget_.Take(ModuleEntryBytes)) return false;
            LoadedModule module = file.symbolFacts;
            module.error = file.error;
            module.imagePath = mapping.path;
            module.base = bias + first.p_vaddr;
            module.size = ClampedSize(end - first.p_vaddr);
            module.bias = bias;
            module.ehFrameHdr = file.ehFrameHdr != 0 ? bias + file.ehFrameHdr : 0;
            module.device = mapping.device;
            module.inode = mapping.inode;
            modules.push_back(std::move(module));
        }
    }
    // Executable mappings that no placed module holds: each run of them is a module without
    // symbols, whose frames are shown by address. The placed ones follow their mappings' order,
    // so by base.
    const auto placed = modules.begin() + static_cast<ptrdiff_t>(placedFrom);
    const auto placedEnd = modules.end();
    const auto held = [placed, placedEnd](uint64_t at) {
        auto after = std::upper_bound(
            placed, placedEnd, at,
            [](uint64_t address, const LoadedModule& module) { return address < module.base; });
        if (after == placed) return false;
        --after;
        return at - after->base < after->size;
    };
    std::vector<LoadedModule> unplaced;
    bool fits = true;
    uint64_t runEnd = 0;  // the end of the last run made: its mappings are its module already
    for (const size_t i : own) {
        if (!mappings[i].executable || mappings[i].start < runEnd || held(mappings[i].start)) {
            continue;
        }
        if (!budget_.Take(ModuleEntryBytes)) {
            fits = false;
            break;
        }
        size_t first = 0;
        size_t last = 0;
        MappingRun(mappings, i, first, last);
        LoadedModule module;
        module.imagePath = mappings[i].path;
        module.base = mappings[first].start;
        module.size = ClampedSize(mappings[last].end - module.base);
        runEnd = mappings[last].end;
        module.error = file.error;
        module.device = mappings[i].device;
        module.inode = mappings[i].inode;
        unplaced.push_back(std::move(module));
    }
    modules.insert(modules.end(), std::make_move_iterator(unplaced.begin()),
                   std::make_move_iterator(unplaced.end()));
    return fits;
}

ModuleFileSet::File* ModuleFileSet::FileOf(const LoadedModule& module) {
    const auto found = files_.find({module.device, module.inode});
    return found == files_.end() ? nullptr : found->second.get();
}

const ModuleSymbolTable& ModuleFileSet::Symbols(const LoadedModule& module) {
    static const ModuleSymbolTable none;
    File* file = FileOf(module);
    if (file == nullptr || module.symbols == ModuleSymbols::None) return none;
    if (!file->symbolsRead) {
        file->symbolsRead = true;
        // The separate debug file, when there is one, holds the full symbol table too.
        UniqueFd fd;
        ElfFile debug;
        const bool separate = module.debugFile != nullptr && module.debugFile != file->mapping.path;
        if (!separate || file->OpenDebugFile(pid_, fd) != 0 ||
            debug.Adopt(std::move(fd), file->allowance) != 0 || !file->symbolTable.Load(debug)) {
            ElfFile own;
            if (OpenMappedFile(pid_, file->mapping, fd) == 0 &&
                own.Adopt(std::move(fd), file->allowance) == 0) {
                file->symbolTable.Load(own);
            }
        }
    }
    return file->symbolTable;
}

const ModuleLineTable& ModuleFileSet::Lines(const LoadedModule& module) {
    static const ModuleLineTable none;
    File* file = FileOf(module);
    if (file == nullptr || module.debugFile == nullptr) return none;
    if (!file->linesOpened) {
        file->linesOpened = true;
        UniqueFd fd;
        if (file->OpenDebugFile(pid_, fd) == 0) {
            file->lineTable.Open(std::move(fd), file->allowance);
        }
    }
    return file->lineTable;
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
