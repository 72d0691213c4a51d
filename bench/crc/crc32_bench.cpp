// Times Util::Crc32 over a 256 MiB buffer against zlib's crc32 over the same buffer in the same
// run, best of several alternating rounds each, and prints both times and their ratio (goal: at
// most 1.10).
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "foundation/hash.h"

namespace {

template <typename Run>
double Seconds(Run run, uint32_t& result) {
    const auto start = std::chrono::steady_clock::now();
    result = run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return took.count();
}

}  // namespace

int main(int argc, char** argv) {
    const size_t size = size_t{256} << 20;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<unsigned char> buffer(size);
    // Any fixed content serves; a simple generator keeps the pages touched and unequal.
    uint64_t state = 0x9E3779B97F4A7C15u;
    for (unsigned char& byte : buffer) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        byte = static_cast<unsigned char>(state >> 56);
    }

    uint32_t ours = 0, theirs = 0;
    const auto runZlib = [&] { return uint32_t(crc32_z(0, buffer.data(), buffer.size())); };
    const auto runOurs = [&] { return Util::Crc32(buffer.data(), buffer.size()); };
    // One warm-up each, then rounds that alternate which goes first, so that neither gains from
    // the order; the best round of each counts.
    Seconds(runZlib, theirs);
    Seconds(runOurs, ours);
    double zlibSeconds = 1e30, oursSeconds = 1e30;
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            zlibSeconds = std::min(zlibSeconds, Seconds(runZlib, theirs));
            oursSeconds = std::min(oursSeconds, Seconds(runOurs, ours));
        } else {
            oursSeconds = std::min(oursSeconds, Seconds(runOurs, ours));
            zlibSeconds = std::min(zlibSeconds, Seconds(runZlib, theirs));
        }
    }

    const double mib = double(size) / (1 << 20);
    std::printf("buffer           %.0f MiB, best of %d rounds\n", mib, rounds);
    std::printf("zlib crc32       %.4f s  (%.0f MiB/s)  crc %08X\n", zlibSeconds, mib / zlibSeconds,
                theirs);
    std::printf("Util::Crc32      %.4f s  (%.0f MiB/s)  crc %08X\n", oursSeconds, mib / oursSeconds,
                ours);
    std::printf("ratio            %.3f (Util::Crc32 / zlib; goal <= 1.10)\n",
                oursSeconds / zlibSeconds);
    if (ours != theirs) {
        std::printf("checksums differ\n");
        return 1;
    }
    return 0;
}
