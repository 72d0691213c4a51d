#include "platform/modulefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/procfs.h"

namespace platform {

namespace {

// Where separate debug files are installed, found by the module's build id.
constexpr const char* BuildIdFolder = "/usr/lib/debug/.build-id/";

// A loader reads at most 64 KiB of program headers.
constexpr uint64_t MaxSegmentBytes = 64 << 10;
// Section names are short; real files hold a few KiB of them.
constexpr uint64_t MaxSectionNames = 1 << 20;

// Build ids are 20 bytes (SHA-1) or 16 (MD5); nothing real is longer than 64.
constexpr size_t MinBuildId = 2;
constexpr size_t MaxBuildId = 64;

// Whether the status is that of a regular file, and of the one expected when one is given.
bool IsExpectedFile(const struct stat& info, const FileMapping* expected) {
    return S_ISREG(info.st_mode) &&
           (expected == nullptr || (static_cast<uint64_t>(info.st_dev) == expected->device &&
                                    static_cast<uint64_t>(info.st_ino) == expected->inode));
}

// Opens the path for reading only when it names a regular file (the one expected, when given).
// The name is looked up once, with O_PATH, which opens nothing (no FIFO waits, no device acts, no
// event reports an open); that descriptor is checked, and the file it holds is opened through
// /proc/self/fd. Whatever the name is given to in between, the file opened is the one checked.
// `follow` 0 or O_NOFOLLOW says how a final link is taken. 0, or the error number.
int OpenExpectedFile(const char* path, int follow, const FileMapping* expected, UniqueFd& fd) {
    UniqueFd found(RetryOnInterrupt([&] { return ::open(path, O_PATH | O_CLOEXEC | follow); }));
    if (!found) return errno;
    struct stat info;
    if (::fstat(found.Get(), &info) != 0) return errno;
    if (!IsExpectedFile(info, expected)) return NotTheMappedFile;
    char held[32];
    std::snprintf(held, sizeof held, "/proc/self/fd/%d", found.Get());
    // O_NONBLOCK: a file with a lease fails instead of waiting for its holder.
    fd.Reset(RetryOnInterrupt(
        [&] { return ::open(held, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }));
    return fd ? 0 : errno;
}

constexpr std::string_view LinkTimePrefix = ".gnu.debuglto_";

}  // namespace

bool ModuleReadBudget::Take(uint64_t bytes) {
    if (bytes > left_) return false;
    left_ -= bytes;
    return true;
}

int OpenMappedFile(uint32_t pid, const FileMapping& mapping, UniqueFd& fd) {
    char mapped[96];
    std::snprintf(mapped, sizeof mapped, "/proc/%u/map_files/%llx-%llx",
                  pid == 0 ? static_cast<unsigned>(::getpid()) : pid,
                  static_cast<unsigned long long>(mapping.start),
                  static_cast<unsigned long long>(mapping.end));
    const int error = OpenExpectedFile(mapped, 0, &mapping, fd);
    // Refused (no capability), or the mapping is gone: the path, which must not be a link.
    if (error == 0 || error == NotTheMappedFile || !mapping.path) return error;
    return OpenExpectedFile(mapping.path->c_str(), O_NOFOLLOW, &mapping, fd);
}

int OpenRegularFile(const std::string& path, UniqueFd& fd) {
    return OpenExpectedFile(path.c_str(), 0, nullptr, fd);
}

bool IsDebugSection(const char* name, bool& zdebug) {
    std::string_view text(name);
    // libdw also takes the debugging sections of link-time optimisation under this prefix.
    if (text.substr(0, LinkTimePrefix.size()) == LinkTimePrefix) {
        text.remove_prefix(LinkTimePrefix.size());
    }
    zdebug = text.substr(0, 7) == ".zdebug";
    return zdebug || text.substr(0, 6) == ".debug";
}

bool ZdebugExpandedSize(const unsigned char* header, size_t size, uint64_t& expanded) {
    // "ZLIB" and the expanded size, eight bytes big-endian.
    if (size < ZdebugHeaderBytes || std::memcmp(header, "ZLIB", 4) != 0) return false;
    expanded = 0;
    for (size_t i = 4; i < ZdebugHeaderBytes; ++i) expanded = (expanded << 8) | header[i];
    return true;
}

std::string BuildIdDebugPath(const std::string& buildId) {
    if (buildId.size() < MinBuildId || buildId.size() > MaxBuildId) return std::string();
    std::string path = BuildIdFolder;
    char digits[3];
    for (size_t i = 0; i < buildId.size(); ++i) {
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(buildId[i]));
        path += digits;
        if (i == 0) path += '/';
    }
    return path + ".debug";
}

int ElfFile::Adopt(UniqueFd fd, ModuleReadBudget& budget) {
    fd_ = std::move(fd);
    budget_ = &budget;
    struct stat info;
    if (::fstat(fd_.Get(), &info) != 0) return errno;
    size_ = static_cast<uint64_t>(info.st_size);
    if (!ReadAt(&header_, sizeof header_, 0)) return overBounds_ ? BeyondTheBounds : ENOEXEC;
    if (std::memcmp(header_.e_ident, ELFMAG, SELFMAG) != 0 ||
        header_.e_ident[EI_CLASS] != ELFCLASS64) {
        return ENOEXEC;
    }
    return 0;
}

bool ElfFile::ReadAt(void* buffer, size_t count, uint64_t offset) {
    if (!fd_ || offset > size_ || count > size_ - offset) return false;
    if (count > fileLeft_ || !budget_->Take(count)) {
        overBounds_ = true;
        return false;
    }
    fileLeft_ -= count;
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t got = RetryOnInterrupt([&] {
            return ::pread(fd_.Get(), out + done, count - done, static_cast<off_t>(offset + done));
        });
        // A file cut short while it is read ends the read like one that never held the bytes.
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

bool ElfFile::Charge(uint64_t bytes) {
    if (budget_ != nullptr && budget_->Take(bytes)) return true;
    overBounds_ = true;
    return false;
}

bool ElfFile::ReadSegments(std::vector<Elf64_Phdr>& segments) {
    if (header_.e_phentsize != sizeof(Elf64_Phdr) ||
        uint64_t{header_.e_phnum} * sizeof(Elf64_Phdr) > MaxSegmentBytes) {
        return false;
    }
    segments.resize(header_.e_phnum);
    return ReadAt(segments.data(), segments.size() * sizeof(Elf64_Phdr), header_.e_phoff);
}

bool ElfFile::ReadSections(std::vector<Elf64_Shdr>& sections, std::string& names) {
    // A table of more than 65,535 sections (counted in the first entry) is no module's.
    if (header_.e_shentsize != sizeof(Elf64_Shdr) || header_.e_shnum == 0 ||
        header_.e_shstrndx >= header_.e_shnum) {
        return false;
    }
    sections.resize(header_.e_shnum);
    return ReadAt(sections.data(), sections.size() * sizeof(Elf64_Shdr), header_.e_shoff) &&
           ReadSection(sections[header_.e_shstrndx], MaxSectionNames, names);
}

bool ElfFile::ReadSection(const Elf64_Shdr& section, uint64_t limit, std::string& bytes) {
    if (section.sh_type == SHT_NOBITS || section.sh_size > limit || section.sh_offset > size_ ||
        section.sh_size > size_ - section.sh_offset) {
        return false;
    }
    bytes.assign(section.sh_size, '\0');
    return ReadAt(bytes.data(), bytes.size(), section.sh_offset);
}

const char* SectionName(const std::string& names, const Elf64_Shdr& section) {
    return section.sh_name < names.size() ? names.c_str() + section.sh_name : "";
}

}  // namespace platform
