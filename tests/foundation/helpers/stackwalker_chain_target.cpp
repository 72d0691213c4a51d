// A small program that the stack walker's module tests walk from outside, many times over: small,
// so that a walk of it reads little besides what the test puts in its way.
//
//   stackwalker_chain_target [--map-again PATH COUNT RIGHTS] [LIBRARY...]
//       maps the first page of the file PATH COUNT times, each a mapping of its own (the kernel
//       merges none, since each maps the same file offset), with RIGHTS "r" or "rx"; loads each
//       copy of the probe library; prints "parked" and waits in ParkInChainTarget, called
//       through every library's function in turn (each calls the next one's, the last one
//       CallerOfChainPark).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Probe = int (*)(void (*)());

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "stackwalker_chain_target: %s: %s\n", what.c_str(), std::strerror(errno));
    std::_Exit(2);
}

void MapAgain(const char* path, long count, bool executable) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail(std::string("open ") + path);
    const int rights = PROT_READ | (executable ? PROT_EXEC : 0);
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // By the system call itself: ThreadSanitizer's mmap resets its shadow of each new mapping,
    // which for 65,000 of them takes tens of seconds of processor time. This process never
    // touches them.
    for (long i = 0; i < count; ++i) {
        if (::syscall(SYS_mmap, nullptr, page, rights, MAP_PRIVATE, fd, 0) == -1) {
            Fail(std::string("mmap ") + path);
        }
    }
    ::close(fd);
}

// The libraries to call through, and the next one to call.
std::vector<Probe> chain;
size_t next = 0;

__attribute__((noinline)) void ParkInChainTarget() {
    std::printf("parked\n");
    std::fflush(stdout);
    for (;;) ::pause();
}

__attribute__((noinline)) void CallerOfChainPark() {
    ParkInChainTarget();
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void CallNextInChain() {
    if (next < chain.size()) {
        chain[next++](CallNextInChain);
    } else {
        CallerOfChainPark();
    }
    asm volatile("" ::: "memory");
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    if (argc > 4 && std::strcmp(argv[1], "--map-again") == 0) {
        MapAgain(argv[2], std::strtol(argv[3], nullptr, 10), std::strcmp(argv[4], "rx") == 0);
        first = 5;
    }
    for (int i = first; i < argc; ++i) {
        void* library = ::dlopen(argv[i], RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) Fail(std::string("dlopen ") + ::dlerror());
        auto probe = reinterpret_cast<Probe>(::dlsym(library, "ShelfProbeThroughLibrary"));
        if (probe == nullptr) Fail(std::string("dlsym in ") + argv[i]);
        chain.push_back(probe);
    }
    CallNextInChain();
    return 3;
}
