// A test host of shelfcore: loads the library given first on its command line and runs the
// steps that follow, one output line each:
//   call PARENT PATH   TS_CallTessaryApp          -> "call <result>"
//   annotate ID        TS_updateAnnotationData    -> "annotate <result>"
//   error SIZE         TS_GetErrorMessage into a buffer of SIZE bytes between guard bytes
//                      -> "error hex=<the SIZE bytes> guards=<ok|bad> returned=<ok|bad>"
//   touch PATH         creates the empty file PATH, so a test knows the host got this far
//                      -> "touch <0|1>"
//   await PATH         waits (at most a minute) until the file PATH exists, so a test can
//                      change something between two calls -> "await <0|1>"
// Nothing further: the load alone runs the library's start-up. Exit 0, or 2 when the library or
// an export is missing or a step is malformed.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/dynlib.h"

namespace {

constexpr size_t kGuard = 16;
constexpr unsigned char kGuardByte = 0xA5;

std::string Hex(const unsigned char* bytes, size_t count) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: export_host LIBRARY [STEP...]\n");
        return 2;
    }
    platform::DynLibHandle library = platform::DynLibOpen(argv[1]);
    if (library == nullptr) {
        std::printf("load failed: %s\n", platform::DynLibError().c_str());
        return 2;
    }
    auto call = reinterpret_cast<int (*)(uint64_t, const char*)>(
        platform::DynLibSymbol(library, "TS_CallTessaryApp"));
    auto annotate = reinterpret_cast<int (*)(const char*)>(
        platform::DynLibSymbol(library, "TS_updateAnnotationData"));
    auto getError = reinterpret_cast<char* (*)(char*, int)>(
        platform::DynLibSymbol(library, "TS_GetErrorMessage"));
    if (call == nullptr || annotate == nullptr || getError == nullptr) {
        std::printf("export missing\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string step = argv[i];
        if (step == "call" && i + 2 < argc) {
            const uint64_t parent = std::strtoull(argv[i + 1], nullptr, 0);
            std::printf("call %d\n", call(parent, argv[i + 2]));
            i += 2;
        } else if (step == "annotate" && i + 1 < argc) {
            std::printf("annotate %d\n", annotate(argv[i + 1]));
            i += 1;
        } else if (step == "error" && i + 1 < argc) {
            const int size = std::atoi(argv[i + 1]);
            const size_t room = size > 0 ? static_cast<size_t>(size) : 0;
            std::vector<unsigned char> buffer(room + 2 * kGuard, kGuardByte);
            char* start = reinterpret_cast<char*>(buffer.data() + kGuard);
            char* returned = getError(start, size);
            bool guards = true;
            for (size_t k = 0; k < kGuard; ++k) {
                guards =
                    guards && buffer[k] == kGuardByte && buffer[kGuard + room + k] == kGuardByte;
            }
            std::printf("error hex=%s guards=%s returned=%s\n",
                        Hex(buffer.data() + kGuard, room).c_str(), guards ? "ok" : "bad",
                        returned == start ? "ok" : "bad");
            i += 1;
        } else if (step == "touch" && i + 1 < argc) {
            std::FILE* file = std::fopen(argv[i + 1], "w");
            std::printf("touch %d\n", file != nullptr && std::fclose(file) == 0 ? 1 : 0);
            i += 1;
        } else if (step == "await" && i + 1 < argc) {
            bool found = false;
            for (int round = 0; round < 6000 && !found; ++round) {  // 10 ms each, a minute
                found = std::filesystem::exists(argv[i + 1]);
                if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            std::printf("await %d\n", found ? 1 : 0);
            i += 1;
        } else {
            std::printf("bad step %s\n", step.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
