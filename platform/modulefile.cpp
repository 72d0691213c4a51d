#include "platform/modulefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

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

// Opens the path only when it names a regular file (the one expected, when given): looked at
// before the open, so that nothing else (a device, whose open can act) is opened, and after it,
// since the name can be given to something else in between. `flags` say how the path is
// followed. 0, or the error number.
int OpenExpectedFile(const std::string& path, int flags, const FileMapping* expected,
                     UniqueFd& fd) {
    struct stat info;
    const int found =
        (flags & O_NOFOLLOW) != 0 ? ::lstat(path.c_str(), &info) : ::stat(path.c_str(), &info);
    if (found != 0) return errno;
    if (!IsExpectedFile(info, expected)) return NotTheMappedFile;
    fd.Reset(RetryOnInterrupt([&] { return ::open(path.c_str(), flags); }));
    if (!fd) return errno;
    if (::fstat(fd.Get(), &info) != 0) {
        const int error = errno;
        fd.Reset();
        return error;
    }
    if (!IsExpectedFile(info, expected)) {
        fd.Reset();
        return NotTheMappedFile;
    }
    return 0;
}

}  // namespace

bool ModuleReadBudget::Take(uint64_t bytes) {
    if (bytes > left_) return false;
    left_ -= bytes;
    return true;
}

int OpenMappedFile(uint32_t pid, const FileMapping& mapping, UniqueFd& fd) {
    // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer, and a file with a lease
    // fails instead of waiting for its holder (both are then turned away).
    char mapped[96];
    std::snprintf(mapped, sizeof mapped, "/proc/%u/map_files/%llx-%llx",
                  pid == 0 ? static_cast<unsigned>(::getpid()) : pid,
                  static_cast<unsigned long long>(mapping.start),
                  static_cast<unsigned long long>(mapping.end));
    const int error = OpenExpectedFile(mapped, O_RDONLY | O_NONBLOCK | O_CLOEXEC, &mapping, fd);
    // Refused (no CAP_SYS_ADMIN), or the mapping is gone: the path, which must not be a link.
    if (error == 0 || error == NotTheMappedFile) return error;
    return OpenExpectedFile(mapping.path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, &mapping,
                            fd);
}

int OpenRegularFile(const std::string& path, UniqueFd& fd) {
    return OpenExpectedFile(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, nullptr, fd);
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
