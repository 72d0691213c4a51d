// Loads libshelfcore.so the way the host does and reports how long the load took (the
// library's start-up runs inside it) and the process's peak memory before and after.

#include <dlfcn.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// The peak resident size so far, in KiB (VmHWM of /proc/self/status).
long peakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_startup_host LIBRARY\n");
        return 2;
    }
    const long before = peakKiB();
    const auto start = std::chrono::steady_clock::now();
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    const auto end = std::chrono::steady_clock::now();
    if (library == nullptr) {
        std::fprintf(stderr, "load failed: %s\n", dlerror());
        return 1;
    }
    const long after = peakKiB();
    std::printf("load_ms=%.3f\npeak_before_kib=%ld\npeak_after_kib=%ld\n",
                std::chrono::duration<double, std::milli>(end - start).count(), before, after);
    return 0;
}
