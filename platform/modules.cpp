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
#include "platform/unique_fd.h"

namespace platform {

namespace {

// Where separate debug files are installed, found by the module's build id.
constexpr const char* BuildIdFolder = "/usr/lib/debug/.build-id/";

// Bounds for what is read from a module's file: section tables and names are small.
constexpr uint64_t MaxSectionNames = 1 << 20;
constexpr uint64_t MaxNoteBytes = 1 << 16;

struct RawModule {
    std::string path;
    uint64_t base;
    uint64_t end;
};

int CollectModule(dl_phdr_info* info, size_t, void* data) {
    auto* modules = static_cast<std::vector<RawModule>*>(data);
    uint64_t low = UINT64_MAX;
    uint64_t high = 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        low = std::min<uint64_t>(low, segment.p_vaddr);
        high = std::max<uint64_t>(high, segment.p_vaddr + segment.p_memsz);
    }
    if (low > high) return 0;  // nothing loaded from this object
    try {
        modules->push_back(RawModule{info->dlpi_name != nullptr ? info->dlpi_name : "",
                                     info->dlpi_addr + low, info->dlpi_addr + high});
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

// Reads the section table of a 64-bit ELF file: which symbol information it carries and its
// build id. Returns 0 or the error number of opening the file; a file that is not ELF or whose
// tables do not fit inside it counts as carrying no symbols.
int32_t ProbeModuleFile(const std::string& path, LoadedModule& module) {
    UniqueFd owner(RetryOnInterrupt([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!owner) return errno;
    const int fd = owner.Get();
    struct stat info;
    if (fstat(fd, &info) != 0) return errno;
    const uint64_t fileSize = static_cast<uint64_t>(info.st_size);
    std::string buildId;
    bool debugInfo = false, symtab = false, dynsym = false;

    Elf64_Ehdr header;
    if (ReadAt(fd, &header, sizeof header, 0) &&
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
        header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_shentsize == sizeof(Elf64_Shdr) &&
        header.e_shstrndx < header.e_shnum && header.e_shoff < fileSize &&
        header.e_shnum <= (fileSize - header.e_shoff) / sizeof(Elf64_Shdr)) {
        std::vector<Elf64_Shdr> sections(header.e_shnum);
        Elf64_Shdr& names = sections[header.e_shstrndx];
        if (ReadAt(fd, sections.data(), sections.size() * sizeof(Elf64_Shdr), header.e_shoff) &&
            names.sh_size <= MaxSectionNames && names.sh_offset <= fileSize &&
            names.sh_size <= fileSize - names.sh_offset) {
            std::string table(names.sh_size, '\0');
            if (ReadAt(fd, table.data(), table.size(), names.sh_offset)) {
                for (const Elf64_Shdr& section : sections) {
                    if (section.sh_name >= table.size()) continue;
                    const char* name = table.c_str() + section.sh_name;
                    if (std::strcmp(name, ".debug_info") == 0) debugInfo = true;
                    if (std::strcmp(name, ".symtab") == 0) symtab = true;
                    if (std::strcmp(name, ".dynsym") == 0) dynsym = true;
                    if (section.sh_type == SHT_NOTE && section.sh_size <= MaxNoteBytes &&
                        section.sh_offset <= fileSize &&
                        section.sh_size <= fileSize - section.sh_offset &&
                        std::strcmp(name, ".note.gnu.build-id") == 0) {
                        std::string note(section.sh_size, '\0');
                        if (ReadAt(fd, note.data(), note.size(), section.sh_offset) &&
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
            }
        }
    }
    owner.Reset();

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
        uint64_t size = raw[i].end - raw[i].base;
        module.size = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
        module.error =
            module.imagePath.empty() ? ENOENT : ProbeModuleFile(module.imagePath, module);
        modules.push_back(std::move(module));
    }
    return modules;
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
