// Times platform::OpenTrustedProgram on a path of 30 folders of root's that root's group may
// write (each folder's group is looked up in the user database), under a user database of 28
// users and groups and under one of 50,000 of each, in the same run (goal: the large at most 3
// times the small), and counts how often /etc/passwd is opened by the first check and by the
// checks after it. Needs
// root: the databases are bound over the system's in a mount namespace of the benchmark's own.
//
//   bench_trusted_path [ROUNDS]     default 200
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/trusted_path.h"
#include "platform/unique_fd.h"
#include "tests/support/file_opens.h"

namespace {

constexpr int kDepth = 30;

// A database of `count` users, each with a private group of the same id, after root's.
void WriteDatabase(const std::string& folder, int count) {
    std::ofstream passwd(folder + "/passwd");
    std::ofstream group(folder + "/group");
    passwd << "root:x:0:0:root:/root:/bin/bash\n";
    group << "root:x:0:\n";
    for (int i = 1; i < count; ++i) {
        const int id = 1000 + i;
        passwd << "user" << id << ":x:" << id << ":" << id << "::/home/user" << id << ":/bin/sh\n";
        group << "user" << id << ":x:" << id << ":\n";
    }
}

bool Bind(const std::string& folder) {
    return ::mount((folder + "/passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0 &&
           ::mount((folder + "/group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0;
}

void Unbind() {
    ::umount2("/etc/group", MNT_DETACH);
    ::umount2("/etc/passwd", MNT_DETACH);
}

double CheckMs(const std::string& program) {
    platform::UniqueFd opened;
    std::string why;
    const auto start = std::chrono::steady_clock::now();
    const platform::PathTrust verdict = platform::OpenTrustedProgram(program, opened, why);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (verdict != platform::PathTrust::kTrusted) {
        std::printf("the program was not trusted: %s\n", why.c_str());
        std::exit(1);
    }
    return ms;
}

struct Figures {
    double firstMs;
    double medianMs;
    int firstOpens;
    int laterOpens;  // over all the later checks
};

Figures Measure(const std::string& database, const std::string& program, int rounds) {
    if (!Bind(database)) {
        std::perror("binding the user database");
        std::exit(1);
    }
    shelftest::FileOpens opens({"/etc/passwd"});
    Figures figures{};
    figures.firstMs = CheckMs(program);
    figures.firstOpens = opens.Take()[0];
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) times.push_back(CheckMs(program));
    figures.laterOpens = opens.Take()[0];
    std::sort(times.begin(), times.end());
    figures.medianMs = times[times.size() / 2];
    Unbind();
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    if (::geteuid() != 0) {
        std::printf("bench_trusted_path needs root (it binds user databases over /etc)\n");
        return 1;
    }
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::perror("a mount namespace of its own");
        return 1;
    }
    char folder[] = "/tmp/bench_trusted_path.XXXXXX";
    if (::mkdtemp(folder) == nullptr || ::chmod(folder, 0755) != 0) return 1;
    const std::string small = std::string(folder) + "/small";
    const std::string large = std::string(folder) + "/large";
    std::filesystem::create_directory(small);
    std::filesystem::create_directory(large);
    WriteDatabase(small, 28);
    WriteDatabase(large, 50000);
    std::string path = std::string(folder) + "/tree";
    for (int level = 0; level < kDepth; ++level) {
        path += "/d" + std::to_string(level);
        std::filesystem::create_directories(path);
        ::chmod(path.c_str(), 0775);
    }
    const std::string program = path + "/program";
    std::filesystem::copy_file("/bin/true", program);
    ::chmod(program.c_str(), 0755);

    const Figures smallFigures = Measure(small, program, rounds);
    const Figures largeFigures = Measure(large, program, rounds);
    std::printf("%d folders of root's, mode 0775; median of %d checks after the first\n", kDepth,
                rounds);
    for (const auto& [name, f] : {std::pair<const char*, Figures>{"28 users", smallFigures},
                                  {"50,000 users", largeFigures}}) {
        std::printf(
            "%-13s first check %8.2f ms, then %8.3f ms a check; /etc/passwd opened %d "
            "times by the first check, %d by the %d after it\n",
            name, f.firstMs, f.medianMs, f.firstOpens, f.laterOpens, rounds);
    }
    std::printf("ratio large / small %.2f (goal <= 3)\n",
                largeFigures.medianMs / smallFigures.medianMs);

    std::filesystem::remove_all(folder);
    return 0;
}
