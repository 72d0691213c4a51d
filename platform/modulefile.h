// Opening and reading the files of a process's modules for the stack walker. Another user's
// process can name any path for a module it has deleted, and can map files made to be costly:
// each file is opened so that what is read is the very file the process mapped (never a FIFO, a
// device, a link or a file put in its place), and read within bounds, so that no file costs a
// walk more than the bounds allow. What the files mean (modules, symbols, lines) is left to
// platform/modules.h and platform/debuglines.h.
#pragma once

#include <elf.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace platform {

struct FileMapping;

// What one walk may take in memory of what it reads and builds from another process, all
// together: the listing of its mappings and modules, the module files' headers and section
// tables, their symbol tables, and the debugging information libdw holds (compressed sections at
// the size they expand to). Past it, nothing more is read (the modules not yet provided for are
// listed without symbols).
class ModuleReadBudget {
public:
    static constexpr uint64_t WalkBytes = 256ull << 20;

    explicit ModuleReadBudget(uint64_t bytes = WalkBytes) : left_(bytes) {}

    // Takes `bytes` from what is left; false, taking nothing, when fewer are left.
    bool Take(uint64_t bytes);
    uint64_t Left() const { return left_; }

private:
    uint64_t left_;
};

// The error number of a file that is not the one the process mapped: another file, a FIFO, a
// device or a folder in its place.
constexpr int NotTheMappedFile = ESTALE;

// The error number of a file whose reading would pass a bound.
constexpr int BeyondTheBounds = EFBIG;

// Opens the file that a process has mapped at `mapping`: through /proc/PID/map_files, which
// gives the mapped file itself even when its path now names something else (the system lets only
// a reader with CAP_SYS_ADMIN or CAP_CHECKPOINT_RESTORE), else by the mapping's path, without
// following a final link. Either way the name is first only looked up (O_PATH), which opens
// nothing: the descriptor found must be a regular file with the mapping's device and inode, and
// only that very file is then opened for reading, through /proc/self/fd, without blocking and
// never as a controlling terminal. Whatever the name leads to when it is looked up (a FIFO, a
// device, a link, another file) is never opened. 0, or the error number (NotTheMappedFile when
// something else is there).
int OpenMappedFile(uint32_t pid, const FileMapping& mapping, UniqueFd& fd);

// Opens a regular file by a path that may be a link, in the same way: this process's own module
// files and the separate debug files of the system's root-owned debug folder. 0, or the error
// number (NotTheMappedFile for anything but a regular file).
int OpenRegularFile(const std::string& path, UniqueFd& fd);

// Whether a section of that name holds debugging information that libdw reads: ".debug_*",
// ".zdebug_*" (whose bytes begin with "ZLIB" and the size they expand to, `zdebug`), also under
// the prefix ".gnu.debuglto_".
bool IsDebugSection(const char* name, bool& zdebug);

// The size a ".zdebug" section expands to, from its first ZdebugHeaderBytes bytes; false when they
// are no such header.
constexpr size_t ZdebugHeaderBytes = 12;
bool ZdebugExpandedSize(const unsigned char* header, size_t size, uint64_t& expanded);

// The path of the system's separate debug file for a build id (raw bytes): a name made of hex
// digits only, in the root-owned debug folder. Empty for an id too short or too long to be one.
std::string BuildIdDebugPath(const std::string& buildId);

// A 64-bit ELF file opened for reading. Every read lies inside the file, and every byte read is
// charged to the walk's budget and to a bound of its own per file.
class ElfFile {
public:
    static constexpr uint64_t FileBytes = 64ull << 20;

    ElfFile() = default;
    ElfFile(const ElfFile&) = delete;
    ElfFile& operator=(const ElfFile&) = delete;

    // Takes an opened file and reads its header. 0; ENOEXEC for a file that is not 64-bit ELF;
    // BeyondTheBounds when the budget is spent; another error number when it cannot be read.
    int Adopt(UniqueFd fd, ModuleReadBudget& budget);

    uint64_t Size() const { return size_; }
    // Whether a read was refused because it would have passed a bound.
    bool OverBounds() const { return overBounds_; }

    // The program headers (at most a loader's 64 KiB of them).
    bool ReadSegments(std::vector<Elf64_Phdr>& segments);
    // The section table and the names of the sections (at most 65,535 sections and 1 MiB of
    // names).
    bool ReadSections(std::vector<Elf64_Shdr>& sections, std::string& names);
    // The bytes of a section, at most `limit` of them; false when they do not fit.
    bool ReadSection(const Elf64_Shdr& section, uint64_t limit, std::string& bytes);
    // `count` bytes at `offset`; false when they lie outside the file or pass a bound.
    bool ReadAt(void* buffer, size_t count, uint64_t offset);
    // Charges memory built from what was read (a sorted table of its symbols) to the budget;
    // false when it does not fit.
    bool Charge(uint64_t bytes);

private:
    UniqueFd fd_;
    uint64_t size_ = 0;
    Elf64_Ehdr header_{};
    uint64_t fileLeft_ = FileBytes;
    ModuleReadBudget* budget_ = nullptr;
    bool overBounds_ = false;
};

// The name of a section from the table of names; empty when it lies outside.
const char* SectionName(const std::string& names, const Elf64_Shdr& section);

}  // namespace platform
