// The process table as /proc shows it: process and thread ids, executable names and paths,
// command lines, the modules mapped into a process and the ELF class of its program.
// Handles to processes (pidfds) are in platform/pidfd.h; texts here are in the file system's
// encoding, converting them is the caller's business. A process id here is the id of a
// process (a thread-group leader): the id of one of its other threads names no process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Whether /proc can be read at all.
bool ProcessTableAvailable();

// Appends the id of every process that /proc lists, in directory order. With `skipEnded` a
// process that has ended but is not yet collected (a zombie) is left out. False (errno) when
// /proc cannot be read.
bool ListProcessIds(std::vector<uint32_t>& ids, bool skipEnded);

// A process as a lookup by name found it. Its id alone may name another process by the time
// the finder acts (the process ended and the id was given again); the start time and the name
// tell the process found from that one, and from the same process after it ran another program.
struct FoundProcess {
    uint32_t id = 0;
    uint64_t startTime = 0;  // clock ticks after boot, as ReadProcessStartTime gives it
    std::string name;        // its executable name when it was found
};

// Appends, in /proc's order, every process whose executable name (see ProcessExecutableName)
// is exactly `name`. False (errno) when /proc cannot be read.
bool FindProcessesByName(const std::string& name, std::vector<FoundProcess>& found);

// When the process started, in clock ticks after boot (/proc/PID/stat). False (errno) when it
// cannot be read (no such process: ENOENT).
bool ReadProcessStartTime(uint32_t pid, uint64_t& startTime);

// A process's executable name: the file name of /proc/PID/exe without the " (deleted)" mark;
// when that link cannot be read (another user's process), the file name of its first argument.
// Empty for a process that has neither (a kernel thread, a zombie) or that does not exist.
std::string ProcessExecutableName(uint32_t pid);

// The name the kernel keeps for a process (/proc/PID/comm); empty when it has none.
std::string ProcessCommandName(uint32_t pid);

// True while a process of that id exists and has not ended (a zombie has ended).
bool ProcessIsRunning(uint32_t pid);

// Appends the id of every thread of the process. False (errno) when the process's thread list
// cannot be read; ENOENT and ESRCH mean there is no such process.
bool ListThreadIds(uint32_t pid, std::vector<uint32_t>& ids);

// The full path of the process's program (/proc/PID/exe) without the " (deleted)" mark.
// False (errno) when the link cannot be read.
bool ReadProcessExecutablePath(uint32_t pid, std::string& path);

// The arguments the process was started with (/proc/PID/cmdline; pid 0 is this process).
// False (errno) when they cannot be read.
bool ReadProcessArguments(uint32_t pid, std::vector<std::string>& arguments);

// A file that is mapped into a process with some executable part: a program or shared object.
struct MappedModule {
    uint64_t base = 0;        // where its mappings begin
    std::string path;         // full path, without the " (deleted)" mark
    uint64_t end = 0;         // where its mappings end
    uint64_t baseOffset = 0;  // the file offset that is mapped at `base`
};

// The modules of a process (pid 0 is this process) in address order: for each executable
// mapping of a file, the run of that file's mappings around it (see MappingRun), so that another
// mapping of the same file elsewhere (a program reading its own file) is not part of it. False
// (errno) when its map cannot be read; EFBIG when it passes the bounds of MapBounds.
bool ListMappedModules(uint32_t pid, std::vector<MappedModule>& modules);

// A path that many mappings (and the modules made of them) name: kept once.
using SharedPath = std::shared_ptr<const std::string>;

// One mapping of a file into a process, as a line of /proc/PID/maps shows it.
struct FileMapping {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t offset = 0;  // the file offset mapped at `start`
    bool readable = false;
    bool writable = false;
    bool executable = false;
    uint64_t device = 0;  // the file's device, in the form of stat's st_dev
    uint64_t inode = 0;
    // Full path, without the " (deleted)" mark. The mappings of one listing that name the same
    // path share one copy: equal paths are the same pointer.
    SharedPath path;
};

// What one reading of a process's map may cost. Its owner decides the lines' number and length
// (a process may map one file tens of thousands of times under a path of 4,096 bytes), so the map
// is read in pieces and never held whole, and reading stops at the first bound reached.
struct MapBounds {
    // About twice the text of the largest map that the system's default limit of 65,530 mappings
    // allows (each line with a path of 4,096 bytes), and sixteen times that many lines.
    static constexpr uint64_t MaxBytes = 512ull << 20;
    static constexpr uint64_t MaxLines = 1ull << 20;

    uint64_t bytes = MaxBytes;  // of the map's text read
    uint64_t lines = MaxLines;  // of the map's lines read
    // What the listing may take in memory: its entries, and each distinct path once.
    uint64_t memoryBytes = 256ull << 20;
};

// A process's mappings of files, in address order, as one reading of its map found them.
struct FileMappings {
    std::vector<FileMapping> mappings;
    uint64_t memoryBytes = 0;  // what it takes in memory (entries and distinct paths)
    // A bound ended the reading: the mappings above the last one listed are missing.
    bool cut = false;
};

// Every mapping of a file (a path that begins with "/") of a process (pid 0 is this process),
// in address order, within the bounds. False (errno) when its map cannot be read.
bool ListFileMappings(uint32_t pid, FileMappings& listing, const MapBounds& bounds = MapBounds());

// The mappings around mappings[index] (in address order) that continue it as one loaded file
// would: the same file, each beginning where the one before ends, at rising file offsets.
// Gives the indexes of the first and the last.
void MappingRun(const std::vector<FileMapping>& mappings, size_t index, size_t& first,
                size_t& last);

// The start of the mapping of this process that holds the address; false when none does.
bool FindMappingStart(uint64_t address, uint64_t& start);

// The ELF class of a file's header: 1 for 32-bit, 2 for 64-bit. False (errno; ENOEXEC for a
// file that is not ELF) when it cannot be read.
bool ReadElfClass(const std::string& path, int& elfClass);

// The ELF class of a process's program (/proc/PID/exe), as ReadElfClass.
bool ReadProcessElfClass(uint32_t pid, int& elfClass);

}  // namespace platform
