// Reading the process table from /proc: one pass over its numeric entries for the lists, the
// per-process files for names, threads and mapped modules.
#include "platform/procfs.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "platform/unique_fd.h"

namespace platform {

namespace {

constexpr std::string_view kDeletedMark = " (deleted)";

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// The id of a numeric /proc entry; false for any other name.
bool ParseId(const char* name, uint32_t& id) {
    if (*name < '1' || *name > '9') return false;
    uint64_t value = 0;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > UINT32_MAX) return false;
    }
    id = static_cast<uint32_t>(value);
    return true;
}

std::string_view FileNamePart(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view WithoutDeletedMark(std::string_view path) {
    if (path.size() > kDeletedMark.size() &&
        path.substr(path.size() - kDeletedMark.size()) == kDeletedMark) {
        path.remove_suffix(kDeletedMark.size());
    }
    return path;
}

// Reads a symbolic link relative to a folder descriptor, growing the buffer until it fits.
bool ReadLinkAt(int dirFd, const char* path, std::string& target) {
    char stackBuffer[512];
    ssize_t length = ::readlinkat(dirFd, path, stackBuffer, sizeof stackBuffer);
    if (length < 0) return false;
    if (static_cast<size_t>(length) < sizeof stackBuffer) {
        target.assign(stackBuffer, static_cast<size_t>(length));
        return true;
    }
    std::vector<char> buffer(sizeof stackBuffer * 2);
    for (;;) {
        length = ::readlinkat(dirFd, path, buffer.data(), buffer.size());
        if (length < 0) return false;
        if (static_cast<size_t>(length) < buffer.size()) {
            target.assign(buffer.data(), static_cast<size_t>(length));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The whole content of a small file relative to a folder descriptor.
bool ReadFileAt(int dirFd, const char* path, std::string& content) {
    UniqueFd fd(RetryOnInterrupt([&] { return ::openat(dirFd, path, O_RDONLY | O_CLOEXEC); }));
    if (!fd) return false;
    content.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = RetryOnInterrupt([&] { return ::read(fd.Get(), buffer, sizeof buffer); });
        if (n < 0) return false;
        if (n == 0) return true;
        content.append(buffer, static_cast<size_t>(n));
    }
}

// The executable name of the process whose /proc entry is `entry` below `procFd`.
std::string ExecutableNameAt(int procFd, const char* entry) {
    char path[64];
    std::snprintf(path, sizeof path, "%s/exe", entry);
    std::string target;
    if (ReadLinkAt(procFd, path, target)) {
        return std::string(FileNamePart(WithoutDeletedMark(target)));
    }
    // Another user's program cannot be read: its first argument names it. A kernel thread and
    // a zombie have no arguments and so no name.
    std::snprintf(path, sizeof path, "%s/cmdline", entry);
    std::string arguments;
    if (!ReadFileAt(procFd, path, arguments) || arguments.empty()) return std::string();
    const std::string_view first(arguments.c_str());
    return std::string(FileNamePart(first));
}

// The fields of /proc/PID/stat after the parenthesised name (which may hold blanks and
// parentheses itself), from the state letter on; false (errno) when unreadable.
bool StatFieldsAt(int procFd, const char* entry, std::string& fields) {
    char path[64];
    std::snprintf(path, sizeof path, "%s/stat", entry);
    std::string stat;
    if (!ReadFileAt(procFd, path, stat)) return false;
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) {
        errno = EIO;
        return false;
    }
    fields = stat.substr(close + 2);
    return true;
}

// The state letter of /proc/PID/stat; 0 when unreadable.
char ProcessStateAt(int procFd, const char* entry) {
    std::string fields;
    return StatFieldsAt(procFd, entry, fields) ? fields[0] : 0;
}

// The start time of /proc/PID/stat: its 22nd field, the 20th after the name.
bool StartTimeAt(int procFd, const char* entry, uint64_t& startTime) {
    std::string fields;
    if (!StatFieldsAt(procFd, entry, fields)) return false;
    unsigned long long value = 0;
    if (std::sscanf(fields.c_str(),
                    "%*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s "
                    "%*s %*s %*s %*s %llu",
                    &value) != 1) {
        errno = EIO;
        return false;
    }
    startTime = value;
    return true;
}

bool IsEndedState(char state) {
    return state == 'Z' || state == 'X' || state == 'x';
}

DirPtr OpenProc() {
    return DirPtr(::opendir("/proc"));
}

std::string EntryName(uint32_t pid) {
    return std::to_string(pid);
}

// /proc/ID resolves the id of every thread, not only of a process: threads are left out of the
// listing, not out of lookups. Only a thread-group leader, whose Tgid is its own id, is a
// process; for another thread's id errno is ENOENT, as for an id that nothing has.
bool IsProcess(uint32_t pid) {
    std::string status;
    if (!ReadFileAt(AT_FDCWD, ("/proc/" + EntryName(pid) + "/status").c_str(), status)) {
        return false;
    }
    const size_t field = status.find("\nTgid:");
    unsigned long tgid = 0;
    if (field == std::string::npos ||
        std::sscanf(status.c_str() + field, "\nTgid: %lu", &tgid) != 1 || tgid != pid) {
        errno = ENOENT;
        return false;
    }
    return true;
}

}  // namespace

bool ProcessTableAvailable() {
    return ::access("/proc/self/stat", R_OK) == 0;
}

namespace {

// Calls visit(procFd, entryName, id) for every process entry of /proc; false (errno) when /proc
// cannot be read.
template <typename Visit>
bool ForEachProcess(Visit&& visit) {
    DirPtr proc = OpenProc();
    if (!proc) return false;
    const int procFd = ::dirfd(proc.get());
    errno = 0;
    while (const dirent* entry = ::readdir(proc.get())) {
        uint32_t id = 0;
        if (ParseId(entry->d_name, id)) visit(procFd, entry->d_name, id);
        errno = 0;
    }
    return errno == 0;
}

}  // namespace

bool ListProcessIds(std::vector<uint32_t>& ids, bool skipEnded) {
    return ForEachProcess([&](int procFd, const char* entry, uint32_t id) {
        if (skipEnded) {
            const char state = ProcessStateAt(procFd, entry);
            if (state == 0 || IsEndedState(state)) return;
        }
        ids.push_back(id);
    });
}

bool FindProcessesByName(const std::string& name, std::vector<FoundProcess>& found) {
    if (name.empty()) return ForEachProcess([](int, const char*, uint32_t) {});
    return ForEachProcess([&](int procFd, const char* entry, uint32_t id) {
        uint64_t startTime = 0;
        // A process that ends between the two reads is left out, as one that ended before.
        if (ExecutableNameAt(procFd, entry) == name && StartTimeAt(procFd, entry, startTime)) {
            found.push_back({id, startTime, name});
        }
    });
}

bool ReadProcessStartTime(uint32_t pid, uint64_t& startTime) {
    return IsProcess(pid) && StartTimeAt(AT_FDCWD, ("/proc/" + EntryName(pid)).c_str(), startTime);
}

std::string ProcessExecutableName(uint32_t pid) {
    if (!IsProcess(pid)) return std::string();
    return ExecutableNameAt(AT_FDCWD, ("/proc/" + EntryName(pid)).c_str());
}

std::string ProcessCommandName(uint32_t pid) {
    std::string comm;
    if (!IsProcess(pid)) return comm;
    if (!ReadFileAt(AT_FDCWD, ("/proc/" + EntryName(pid) + "/comm").c_str(), comm)) return {};
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm;
}

bool ProcessIsRunning(uint32_t pid) {
    if (!IsProcess(pid)) return false;
    const char state = ProcessStateAt(AT_FDCWD, ("/proc/" + EntryName(pid)).c_str());
    return state != 0 && !IsEndedState(state);
}

bool ListThreadIds(uint32_t pid, std::vector<uint32_t>& ids) {
    if (!IsProcess(pid)) return false;
    DirPtr tasks(::opendir(("/proc/" + EntryName(pid) + "/task").c_str()));
    if (!tasks) return false;
    errno = 0;
    while (const dirent* entry = ::readdir(tasks.get())) {
        uint32_t id = 0;
        if (ParseId(entry->d_name, id)) ids.push_back(id);
        errno = 0;
    }
    // A process that ends while its list is read leaves the threads read so far.
    return errno == 0 || errno == ENOENT || errno == ESRCH;
}

bool ReadProcessExecutablePath(uint32_t pid, std::string& path) {
    std::string target;
    if (pid != 0 && !IsProcess(pid)) return false;
    const std::string link = pid == 0 ? "/proc/self/exe" : "/proc/" + EntryName(pid) + "/exe";
    if (!ReadLinkAt(AT_FDCWD, link.c_str(), target)) return false;
    path.assign(WithoutDeletedMark(target));
    return true;
}

bool ReadProcessArguments(uint32_t pid, std::vector<std::string>& arguments) {
    if (pid != 0 && !IsProcess(pid)) return false;
    const std::string file =
        pid == 0 ? "/proc/self/cmdline" : "/proc/" + EntryName(pid) + "/cmdline";
    std::string content;
    if (!ReadFileAt(AT_FDCWD, file.c_str(), content)) return false;
    arguments.clear();
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\0', start);
        if (end == std::string::npos) end = content.size();
        arguments.emplace_back(content, start, end - start);
        start = end + 1;
    }
    return true;
}

namespace {

// One line of /proc/PID/maps: "start-end perms offset major:minor inode   path".
struct MapLine {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t offset = 0;
    std::string_view perms;
    uint64_t device = 0;
    uint64_t inode = 0;
    std::string_view path;
};

// The number in `base` at the front of `text` up to the character `stop` (a blank: any run of
// blanks), which is taken too.
bool TakeNumber(std::string_view& text, int base, char stop, uint64_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    const size_t used = static_cast<size_t>(end - text.data());
    if (error != std::errc() || used == 0 || used >= text.size() || text[used] != stop) {
        return false;
    }
    text.remove_prefix(used + 1);
    if (stop == ' ') text.remove_prefix(std::min(text.size(), text.find_first_not_of(' ')));
    return true;
}

bool ParseMapLine(std::string_view line, MapLine& out) {
    uint64_t major = 0;
    uint64_t minor = 0;
    if (!TakeNumber(line, 16, '-', out.start) || !TakeNumber(line, 16, ' ', out.end)) return false;
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos || blank < 3) return false;
    out.perms = line.substr(0, blank);
    line.remove_prefix(blank + 1);
    if (!TakeNumber(line, 16, ' ', out.offset) || !TakeNumber(line, 16, ':', major) ||
        !TakeNumber(line, 16, ' ', minor)) {
        return false;
    }
    // The inode ends the line of a mapping without a path.
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), out.inode);
    if (error != std::errc()) return false;
    line.remove_prefix(static_cast<size_t>(end - line.data()));
    const size_t path = line.find_first_not_of(' ');
    out.path = path == std::string_view::npos ? std::string_view() : line.substr(path);
    out.device = makedev(static_cast<unsigned>(major), static_cast<unsigned>(minor));
    return true;
}

// The map is read in pieces of this size; a line is far shorter (a path has at most 4,096 bytes).
constexpr size_t MapPiece = 64 << 10;

// Calls visit(line) for each line of the process's map (pid 0: this process), in order, until it
// returns false. The text is read in pieces, at most `bounds.bytes` of it and `bounds.lines`
// lines; `cut` tells whether a bound ended the reading. False (errno) when the map cannot be
// read.
template <typename Visit>
bool ForEachMapLine(uint32_t pid, const MapBounds& bounds, bool& cut, Visit&& visit) {
    cut = false;
    if (pid != 0 && !IsProcess(pid)) return false;
    const std::string file = pid == 0 ? "/proc/self/maps" : "/proc/" + EntryName(pid) + "/maps";
    UniqueFd fd(RetryOnInterrupt([&] { return ::open(file.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd) return false;
    std::vector<char> piece(MapPiece);
    size_t held = 0;  // bytes of a line not yet complete, at the front of `piece`
    uint64_t bytes = 0;
    uint64_t lines = 0;
    for (;;) {
        const size_t room =
            static_cast<size_t>(std::min<uint64_t>(piece.size() - held, bounds.bytes - bytes));
        if (room == 0) {
            cut = true;  // the bound on bytes, or a line longer than any map line can be
            return true;
        }
        const ssize_t n =
            RetryOnInterrupt([&] { return ::read(fd.Get(), piece.data() + held, room); });
        if (n < 0) return false;
        if (n == 0) return true;  // the map ends with a line end: nothing is left over
        bytes += static_cast<uint64_t>(n);
        const size_t filled = held + static_cast<size_t>(n);
        size_t start = 0;
        while (const void* found = std::memchr(piece.data() + start, '\n', filled - start)) {
            const size_t end = static_cast<size_t>(static_cast<const char*>(found) - piece.data());
            if (lines == bounds.lines) {
                cut = true;
                return true;
            }
            ++lines;
            if (!visit(std::string_view(piece.data() + start, end - start))) return true;
            start = end + 1;
        }
        held = filled - start;
        std::memmove(piece.data(), piece.data() + start, held);
    }
}

// The memory a listing takes per distinct path beyond its bytes: the string, its shared owner and
// its entry in the table that finds it while the listing is read.
constexpr uint64_t PathOverhead = 128;

}  // namespace

bool ListFileMappings(uint32_t pid, FileMappings& listing, const MapBounds& bounds) {
    listing = FileMappings();
    std::vector<FileMapping>& mappings = listing.mappings;
    // The distinct paths read so far, keyed by their shared text.
    std::unordered_map<std::string_view, SharedPath> paths;
    uint64_t pathBytes = 0;
    const auto fits = [&](size_t entries, uint64_t morePathBytes) {
        return entries * sizeof(FileMapping) + pathBytes + morePathBytes <= bounds.memoryBytes;
    };
    bool full = false;
    const bool read = ForEachMapLine(pid, bounds, listing.cut, [&](std::string_view text) {
        MapLine line;
        if (!ParseMapLine(text, line) || line.path.empty() || line.path.front() != '/') {
            return true;
        }
        const std::string_view path = WithoutDeletedMark(line.path);
        auto known = paths.find(path);
        if (known == paths.end()) {
            if (!fits(mappings.capacity(), path.size() + PathOverhead)) {
                full = true;
                return false;
            }
            auto shared = std::make_shared<const std::string>(path);
            pathBytes += path.size() + PathOverhead;
            known = paths.emplace(std::string_view(*shared), shared).first;
        }
        if (mappings.size() == mappings.capacity()) {
            // Grows by doubling, as far as the bound lets it.
            const uint64_t most = (bounds.memoryBytes - pathBytes) / sizeof(FileMapping);
            const size_t room = static_cast<size_t>(
                std::min<uint64_t>(std::max<size_t>(64, mappings.capacity() * 2), most));
            if (room <= mappings.size()) {
                full = true;
                return false;
            }
            mappings.reserve(room);
        }
        FileMapping mapping;
        mapping.start = line.start;
        mapping.end = line.end;
        mapping.offset = line.offset;
        mapping.readable = line.perms[0] == 'r';
        mapping.writable = line.perms[1] == 'w';
        mapping.executable = line.perms[2] == 'x';
        mapping.device = line.device;
        mapping.inode = line.inode;
        mapping.path = known->second;
        mappings.push_back(std::move(mapping));
        return true;
    });
    if (!read) return false;
    listing.cut = listing.cut || full;
    listing.memoryBytes = mappings.capacity() * sizeof(FileMapping) + pathBytes;
    return true;
}

void MappingRun(const std::vector<FileMapping>& mappings, size_t index, size_t& first,
                size_t& last) {
    const auto continues = [&mappings](size_t before, size_t after) {
        const FileMapping& a = mappings[before];
        const FileMapping& b = mappings[after];
        return a.device == b.device && a.inode == b.inode && a.path == b.path && a.end == b.start &&
               b.offset > a.offset;
    };
    first = index;
    while (first > 0 && continues(first - 1, first)) --first;
    last = index;
    while (last + 1 < mappings.size() && continues(last, last + 1)) ++last;
}

bool ListMappedModules(uint32_t pid, std::vector<MappedModule>& modules) {
    FileMappings listing;
    if (!ListFileMappings(pid, listing)) return false;
    if (listing.cut) {
        errno = EFBIG;
        return false;
    }
    const std::vector<FileMapping>& mappings = listing.mappings;
    // Data files mapped for reading (locale archives, fonts) have no executable mapping.
    modules.clear();
    size_t covered = 0;  // mappings before this one belong to a module already
    for (size_t i = 0; i < mappings.size(); ++i) {
        if (!mappings[i].executable || i < covered) continue;
        size_t first = 0;
        size_t last = 0;
        MappingRun(mappings, i, first, last);
        modules.push_back(
            {mappings[first].start, *mappings[i].path, mappings[last].end, mappings[first].offset});
        covered = last + 1;
    }
    return true;
}

bool FindMappingStart(uint64_t address, uint64_t& start) {
    bool found = false;
    bool cut = false;
    if (!ForEachMapLine(0, MapBounds(), cut, [&](std::string_view text) {
            MapLine line;
            if (ParseMapLine(text, line) && address >= line.start && address < line.end) {
                start = line.start;
                found = true;
            }
            return !found;
        })) {
        return false;
    }
    return found;
}

bool ReadElfClass(const std::string& path, int& elfClass) {
    UniqueFd fd(RetryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd) return false;
    unsigned char ident[EI_NIDENT] = {};
    const ssize_t n = RetryOnInterrupt([&] { return ::read(fd.Get(), ident, sizeof ident); });
    if (n < 0) return false;
    if (n < EI_NIDENT || std::memcmp(ident, ELFMAG, SELFMAG) != 0 ||
        (ident[EI_CLASS] != ELFCLASS32 && ident[EI_CLASS] != ELFCLASS64)) {
        errno = ENOEXEC;
        return false;
    }
    elfClass = ident[EI_CLASS] == ELFCLASS64 ? 2 : 1;
    return true;
}

bool ReadProcessElfClass(uint32_t pid, int& elfClass) {
    if (!IsProcess(pid)) return false;
    return ReadElfClass("/proc/" + EntryName(pid) + "/exe", elfClass);
}

}  // namespace platform
