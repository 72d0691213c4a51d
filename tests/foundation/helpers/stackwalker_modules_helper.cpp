// A program the stack walker's module tests start: a process that maps its module files in the
// ways that mislead a walker from outside and then waits in a known function, and a walker of
// another process whose output the test reads (so that a walk that hangs is bounded by the test).
//
//   stackwalker_modules_helper park STEP [ARG...]
//       prepares as STEP says, prints "libc BASE SIZE" (libc's load segments as this process's
//       own loader sees them, in hex) and "parked", and waits in ParkInShelfModulesFunction,
//       called through CallerOfShelfPark (which, for "library", the library's function calls):
//         after-own-walk           walks its own stack first (reading its debugging information
//                                  maps parts of its module files again)
//         libc-page-below          maps a page of libc read-only, at another file offset, just
//                                  below libc
//         libc-header-elsewhere    maps libc's first page (the offset and permissions of its
//                                  first load segment) read-only at another place
//         library PATH ATTACK      loads the library PATH, deletes its file and puts ATTACK in
//                                  its place: "fifo" or "link:TARGET"
//         mapped PREFIX COUNT      maps each of the files PREFIX0 to PREFIX<COUNT-1> whole,
//                                  readable and executable
//   stackwalker_modules_helper walk PID [COUNT [ROOM]]
//       walks the main thread of process PID, COUNT times (default once) with one walker; prints
//       the first walk's lines, then "result 1" when every walk succeeded, else "result 0", then
//       "peak KiB N" (this process's largest resident set) and "cpu ms N" (its processor time).
//       With ROOM the walks run in an address space limited to ROOM MiB more than this process
//       has when they begin.
//   stackwalker_modules_helper walk-by-path PID COUNT
//       walks as "walk" does, after giving up what lets it read /proc/PID/map_files
//       (CAP_SYS_ADMIN and CAP_CHECKPOINT_RESTORE: the module files are then opened by their
//       paths) and emptying the system's debug folder in a mount namespace of its own (so that a
//       walk reads only the modules' own files and many walks take seconds); run as root.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "foundation/stackwalker.h"

namespace {

class PrintingWalker : public StackWalker {
public:
    using StackWalker::StackWalker;
    bool quiet = false;  // drops the lines of the walks after the first

protected:
    void WriteLine(const char* text) override {
        if (!quiet) std::fputs(text, stdout);
    }
};

// Collects the lines of a walk of this process and drops them.
class SilentWalker : public StackWalker {
public:
    using StackWalker::StackWalker;
    size_t lines = 0;

protected:
    void WriteLine(const char*) override { ++lines; }
};

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "stackwalker_modules_helper: %s: %s\n", what.c_str(),
                 std::strerror(errno));
    std::_Exit(2);
}

struct LibcSpan {
    uint64_t base = 0;  // the load address of its lowest segment
    uint64_t end = 0;   // the end of its highest segment
    std::string path;
};

int FindLibc(dl_phdr_info* info, size_t, void* data) {
    auto* span = static_cast<LibcSpan*>(data);
    const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    const char* slash = std::strrchr(name, '/');
    if (std::strncmp(slash != nullptr ? slash + 1 : name, "libc.so", 7) != 0) return 0;
    uint64_t low = UINT64_MAX;
    uint64_t high = 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        low = std::min<uint64_t>(low, segment.p_vaddr);
        high = std::max<uint64_t>(high, segment.p_vaddr + segment.p_memsz);
    }
    span->base = info->dlpi_addr + low;
    span->end = info->dlpi_addr + high;
    span->path = name;
    return 1;
}

LibcSpan Libc() {
    LibcSpan span;
    dl_iterate_phdr(FindLibc, &span);
    if (span.path.empty()) Fail("libc not found");
    return span;
}

void SayWhereLibcIs() {
    const LibcSpan libc = Libc();
    std::printf("libc %llx %llx\n", static_cast<unsigned long long>(libc.base),
                static_cast<unsigned long long>(libc.end - libc.base));
}

// Maps `length` bytes of the file at `offset`, read-only, at or near `near` (0: anywhere).
void MapReadOnly(const std::string& path, uint64_t offset, uint64_t near, size_t length) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("open " + path);
    void* view = ::mmap(reinterpret_cast<void*>(near), length, PROT_READ, MAP_PRIVATE, fd,
                        static_cast<off_t>(offset));
    ::close(fd);
    if (view == MAP_FAILED) Fail("mmap " + path);
}

// Maps the whole file readable and executable, as a loader maps a module's one segment.
void MapWhole(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0) Fail("open " + path);
    if (::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ | PROT_EXEC, MAP_PRIVATE, fd,
               0) == MAP_FAILED) {
        Fail("mmap " + path);
    }
    ::close(fd);
}

__attribute__((noinline)) void ParkInShelfModulesFunction() {
    Say("parked");
    for (;;) ::pause();
}

__attribute__((noinline)) void CallerOfShelfPark() {
    ParkInShelfModulesFunction();
    asm volatile("" ::: "memory");
}

// Loads the library, deletes its file and leaves the attack in its place; then parks through
// the library's function.
[[noreturn]] void ParkThroughLibrary(const std::string& path, const std::string& attack) {
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) Fail(std::string("dlopen ") + ::dlerror());
    using Probe = int (*)(void (*)());
    auto probe = reinterpret_cast<Probe>(::dlsym(library, "ShelfProbeThroughLibrary"));
    if (probe == nullptr) Fail("dlsym");
    if (::unlink(path.c_str()) != 0) Fail("unlink " + path);
    if (attack == "fifo") {
        if (::mkfifo(path.c_str(), 0644) != 0) Fail("mkfifo " + path);
    } else if (attack.rfind("link:", 0) == 0) {
        if (::symlink(attack.substr(5).c_str(), path.c_str()) != 0) Fail("symlink " + path);
    } else {
        Fail("unknown attack " + attack);
    }
    SayWhereLibcIs();
    probe(CallerOfShelfPark);
    std::_Exit(3);
}

int Park(int argc, char** argv) {
    const std::string step = argc > 2 ? argv[2] : "";
    const long page = ::sysconf(_SC_PAGESIZE);
    if (step == "after-own-walk") {
        SilentWalker walker;
        if (!walker.WalkCallStack() || walker.lines == 0) Fail("own walk");
    } else if (step == "libc-page-below") {
        const LibcSpan libc = Libc();
        MapReadOnly(libc.path, 4 * static_cast<uint64_t>(page), libc.base - 16 * page, page);
    } else if (step == "libc-header-elsewhere") {
        MapReadOnly(Libc().path, 0, 0, page);
    } else if (step == "library" && argc > 4) {
        ParkThroughLibrary(argv[3], argv[4]);
    } else if (step == "mapped" && argc > 4) {
        const long count = std::strtol(argv[4], nullptr, 10);
        for (long i = 0; i < count; ++i) MapWhole(argv[3] + std::to_string(i));
    } else {
        return 2;
    }
    SayWhereLibcIs();
    CallerOfShelfPark();
    return 3;
}

// Limits this process's address space to `room` bytes more than it has now.
void LimitAddressSpace(uint64_t room) {
    unsigned long long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%llu", &pages) != 1) Fail("statm");
    std::fclose(statm);
    const rlim_t bytes = pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) + room;
    const struct rlimit limit { bytes, bytes };
    if (::setrlimit(RLIMIT_AS, &limit) != 0) Fail("setrlimit");
}

// Takes the capabilities away for good (effective, permitted and inheritable).
void DropCapabilities(std::initializer_list<int> capabilities) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) Fail("capget");
    for (const int capability : capabilities) {
        const uint32_t bit = 1u << (capability % 32);
        data[capability / 32].effective &= ~bit;
        data[capability / 32].permitted &= ~bit;
        data[capability / 32].inheritable &= ~bit;
    }
    if (::syscall(SYS_capset, &header, data) != 0) Fail("capset");
}

// Empties the system's debug folder for this process alone (a mount namespace of its own).
void HideDebugFolder() {
    if (::unshare(CLONE_NEWNS) != 0) Fail("unshare");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Fail("mount private");
    struct stat folder;
    if (::stat("/usr/lib/debug", &folder) != 0) return;  // nothing to hide
    if (::mount("none", "/usr/lib/debug", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=64k") !=
        0) {
        Fail("mount tmpfs");
    }
}

// Walks as the "walk" mode says.
int Walk(uint32_t pid, long count) {
    PrintingWalker walker(StackWalker::OptionsAll, nullptr, pid, StackWalker::NoProcessHandle);
    bool result = true;
    for (long i = 0; i < count; ++i) {
        result = walker.WalkCallStack(0) && result;
        walker.quiet = true;
    }
    Say(std::string("result ") + (result ? "1" : "0"));
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const long cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
    Say("peak KiB " + std::to_string(usage.ru_maxrss));
    Say("cpu ms " + std::to_string(cpuMs));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "park") return Park(argc, argv);
    const auto pid = static_cast<uint32_t>(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0);
    const long count = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 1;
    if (mode == "walk" && argc > 2) {
        if (argc > 4)
            LimitAddressSpace(static_cast<uint64_t>(std::strtod(argv[4], nullptr) * 1048576));
        return Walk(pid, count);
    }
    if (mode == "walk-by-path" && argc > 3) {
        HideDebugFolder();
        DropCapabilities({CAP_SYS_ADMIN, CAP_CHECKPOINT_RESTORE});
        return Walk(pid, count);
    }
    return 2;
}
