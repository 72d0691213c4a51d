// Benchmark: one profile read (a key of a 30-key settings file) and one profile write (a key's
// new value) through platform/ini.h, each under its locks, against the bare file operations they
// are made of, in the same run: for the read, opening the file, reading it whole and closing it;
// for the write, reading it whole, writing a new copy beside it, flushing it and renaming it over
// the file. The ratios tell what the locks, the line rules and the checks cost on top. Works in
// /dev/shm where there is one (the flush of a disk would hide everything else), else in /tmp.
//
//   bench_profiles [ROUNDS]     default 15; each round 20,000 reads and 3,000 writes of each kind
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/ini.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReads = 20000;
constexpr int kWrites = 3000;

std::string ReadAll(const std::string& path) {
    std::string content;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, got);
    ::close(fd);
    return content;
}

void ReplaceWith(const std::string& path, const std::string& content) {
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0 ||
        ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
        ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        std::abort();
    }
}

// Microseconds per call of `work`, run `count` times.
double PerCall(int count, const std::function<void(int)>& work) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) work(i);
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

double Fastest(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    const std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string folder = base + "/bench_profiles.XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) return 1;
    const std::string file = folder + "/config.ini";
    std::string content = "[Setting]\n";
    for (int i = 0; i < 30; ++i) {
        content += "key" + std::to_string(i) + "=value number " + std::to_string(i) + "\n";
    }
    ReplaceWith(file, content);

    std::vector<double> profileReads, bareReads, profileWrites, bareWrites;
    for (int round = 0; round < rounds; ++round) {
        std::string value;
        profileReads.push_back(PerCall(kReads, [&](int) {
            if (!platform::ReadProfileString(file, "Setting", "key20", value)) std::abort();
        }));
        bareReads.push_back(PerCall(kReads, [&](int) { value = ReadAll(file); }));
        const std::string key = "key5";
        profileWrites.push_back(PerCall(kWrites, [&](int i) {
            const std::string newValue = std::to_string(i);
            if (!platform::WriteProfileString(file, "Setting", &key, &newValue)) std::abort();
        }));
        bareWrites.push_back(PerCall(kWrites, [&](int) { ReplaceWith(file, ReadAll(file)); }));
    }
    std::filesystem::remove_all(folder);

    const double read = Fastest(profileReads), bareRead = Fastest(bareReads);
    const double write = Fastest(profileWrites), bareWrite = Fastest(bareWrites);
    std::printf("in %s, fastest of %d rounds\n", base.c_str(), rounds);
    std::printf("read:  profile %.2f us, bare open-read-close %.2f us, ratio %.2f\n", read,
                bareRead, read / bareRead);
    std::printf("write: profile %.2f us, bare read-copy-flush-rename %.2f us, ratio %.2f\n", write,
                bareWrite, write / bareWrite);
    return 0;
}
