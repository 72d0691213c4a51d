// Download benchmark: a large body from the local HTTPS service stand-in, once through
// Socket::SendRequest and Socket::ReceiveResponse into a file receiver, once with `curl -s -o`
// from the same server. Prints both throughputs, their ratio and the peak memory of both.
//
// Usage: bench_http_download [--size MiB] [--small MiB] [--runs N]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/errorhandler.h"
#include "foundation/socket.h"
#include "tests/support/service.h"

namespace {

using Clock = std::chrono::steady_clock;

// Converts a steady-clock span to seconds as a double, which the throughput and ratio lines divide
// by.
double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Peak resident memory of this process in KiB since the last ResetPeakMemory.
long PeakMemoryKiB() {
    // Reads the VmHWM line of /proc/self/status, the high-water mark of resident memory, which
    // looks like "VmHWM:   51234 kB"; atol skips the spaces after the six-letter prefix and stops
    // at " kB", giving 51234. Returns -1 when no such line is found.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

void ResetPeakMemory() {
    // On Linux, writing "5" to clear_refs resets this process's VmHWM to its current resident
    // size, so the next PeakMemoryKiB reading covers only what follows.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// Checks size and content of a downloaded file against the generated body.
bool CheckBody(const std::string& path, uint64_t size, int seed) {
    // A size mismatch fails at once without reading. The file is then read in 1 MiB blocks, and
    // each block is compared with the first min(size, 1 MiB) bytes of GeneratedBody for the same
    // seed; for a shorter last block only its n bytes are compared.
    if (std::filesystem::file_size(path) != size) return false;
    std::ifstream in(path, std::ios::binary);
    const uint64_t block = 1u << 20;
    std::string expected = shelftest::GeneratedBody(std::min(size, block), seed);
    std::vector<char> buffer(block);
    for (uint64_t done = 0; done < size;) {
        uint64_t n = std::min(block, size - done);
        in.read(buffer.data(), static_cast<std::streamsize>(n));
        if (std::memcmp(buffer.data(), expected.data(), n) != 0) return false;
        done += n;
    }
    return true;
}

double ClientDownload(const std::string& url, const std::string& target) {
    auto start = Clock::now();
    {
        VorlaneLib::Socket socket;
        VorlaneLib::Socket::Setting setting;
        setting.timeout = 60000;
        socket.SendRequest(url, setting, {});
        VorlaneLib::Socket::FileReceiver receiver(target, false);
        socket.ReceiveResponse(receiver);
    }
    return Seconds(Clock::now() - start);
}

// Runs curl and returns its time; `peakKiB` receives its peak resident memory.
double CurlDownload(const std::string& url, const std::string& target, const std::string& ca,
                    long& peakKiB) {
    std::vector<std::string> args = {"curl", "-s", "--cacert", ca, "-o", target, url};
    std::vector<char*> argv;
    // argv points into the strings of args, which stay alive in this frame until exec or the end
    // of the function.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto start = Clock::now();
    pid_t pid = fork();
    // In the child, execvp replaces the process with curl. If it returns at all, _exit(127) ends
    // the child without running this process's exit handlers or flushing its stdio buffers, and
    // the parent then sees a non-zero status.
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 reaps curl and also fills usage with its resource use; on Linux ru_maxrss is curl's
    // own peak resident size in KiB, kept apart from this process's memory. The measured time
    // includes fork and exec.
    wait4(pid, &status, 0, &usage);
    double seconds = Seconds(Clock::now() - start);
    peakKiB = usage.ru_maxrss;
    // An abnormal end or a non-zero exit of curl stops the whole benchmark with status 1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "curl failed with status %d\n", status);
        std::exit(1);
    }
    return seconds;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // Takes the element at size/2 after sorting: for 3 runs the middle one, for 4 the third
    // fastest. It needs at least one value, and main clamps runs to at least 1.
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t sizeMiB = 256;
    uint64_t smallMiB = 16;
    int runs = 3;
    // Options come in name-value pairs. An unknown name is skipped together with its value, and a
    // trailing name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--size")
            sizeMiB = std::strtoull(argv[i + 1], nullptr, 10);
        else if (option == "--small")
            smallMiB = std::strtoull(argv[i + 1], nullptr, 10);
        else if (option == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
    }
    // Converts MiB to bytes: the default 256 becomes 268,435,456.
    const uint64_t size = sizeMiB << 20;
    const uint64_t small = smallMiB << 20;
    const int seed = 42;

    try {
        shelftest::ServicePeer service;
        // Sets SSL_CERT_FILE to the service's CA file, both for this process and for the curl
        // children it forks, which inherit the environment.
        setenv("SSL_CERT_FILE", service.CaFile().c_str(), 1);
        shelftest::Reply big;
        big.generateSize = size;
        big.seed = seed;
        // The small reply is a copy of the big one, so both routes share the seed and differ only
        // in generated size, which CheckBody relies on.
        shelftest::Reply little = big;
        little.generateSize = small;
        service.SetScenario(shelftest::Scenario().Route("/big", big).Route("/small", little));
        shelftest::TempDir dir("shelfbench");
        std::string target = dir.File("body.bin");
        long curlPeak = 0;

        // Warm-up: the service builds its body pattern, both clients load their libraries.
        ClientDownload(service.Url("/small"), target);
        CurlDownload(service.Url("/small"), target, service.CaFile(), curlPeak);

        // The reset comes right before the small download, so peakSmall covers that download alone
        // and not the warm-ups.
        ResetPeakMemory();
        ClientDownload(service.Url("/small"), target);
        long peakSmall = PeakMemoryKiB();
        if (!CheckBody(target, small, seed)) {
            std::fprintf(stderr, "the client's small download is wrong\n");
            return 1;
        }

        std::vector<double> clientTimes, curlTimes;
        long peakBig = 0;
        long curlPeakBig = 0;
        for (int run = 0; run < runs; ++run) {
            // Removing the file before each download makes each client create it afresh rather
            // than write over the previous body.
            std::filesystem::remove(target);
            ResetPeakMemory();
            clientTimes.push_back(ClientDownload(service.Url("/big"), target));
            peakBig = std::max(peakBig, PeakMemoryKiB());
            // The body is checked only after each client's first run, and the check runs outside
            // the timed calls.
            if (run == 0 && !CheckBody(target, size, seed)) {
                std::fprintf(stderr, "the client's download is wrong\n");
                return 1;
            }
            std::filesystem::remove(target);
            curlTimes.push_back(
                CurlDownload(service.Url("/big"), target, service.CaFile(), curlPeak));
            // CurlDownload overwrites curlPeak on every call, so the maximum across runs is kept
            // here.
            curlPeakBig = std::max(curlPeakBig, curlPeak);
            if (run == 0 && !CheckBody(target, size, seed)) {
                std::fprintf(stderr, "curl's download is wrong\n");
                return 1;
            }
        }
        double client = Median(clientTimes);
        double curl = Median(curlTimes);
        // Throughput uses the requested MiB, not the bytes on disk.
        double mib = static_cast<double>(sizeMiB);
        std::printf("body                 %llu MiB over HTTPS from 127.0.0.1, %d runs (median)\n",
                    static_cast<unsigned long long>(sizeMiB), runs);
        std::printf("client (Socket)      %.3f s  %.1f MiB/s\n", client, mib / client);
        std::printf("curl -s -o           %.3f s  %.1f MiB/s\n", curl, mib / curl);
        std::printf("time ratio           %.3f (client / curl; goal <= 1.10)\n", client / curl);
        std::printf("client peak memory   %ld KiB for %llu MiB, %ld KiB for %llu MiB\n", peakSmall,
                    static_cast<unsigned long long>(smallMiB), peakBig,
                    static_cast<unsigned long long>(sizeMiB));
        std::printf("curl peak memory     %ld KiB\n", curlPeakBig);
        return 0;
    } catch (const std::exception& error) {
        // A std::exception from the service setup or the downloads ends the run with status 1.
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
}
