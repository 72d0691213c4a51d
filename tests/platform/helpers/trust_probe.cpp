// A program that gives the trust rule's verdict on a program's path, for the tests that need a
// process started afresh: one that reads a name service switch of the test's making and finds a
// name service module in the folder that the test names in LD_LIBRARY_PATH.
//
//   trust_probe PATH [--groups USER] [--rounds N]
//
// Prints "verdict trusted|missing|refused|shortage", "why <the reason of a refusal>", with
// --groups "groups <each gid the system gives USER at login>", and with --rounds the median time
// of N further checks, "ms <milliseconds>".
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/trusted_path.h"
#include "platform/unique_fd.h"

namespace {

const char* VerdictName(platform::PathTrust verdict) {
    switch (verdict) {
        case platform::PathTrust::kTrusted:
            return "trusted";
        case platform::PathTrust::kMissing:
            return "missing";
        case platform::PathTrust::kRefused:
            return "refused";
        case platform::PathTrust::kShortage:
            return "shortage";
    }
    return "?";
}

void PrintGroups(const char* user) {
    struct passwd* entry = ::getpwnam(user);
    std::printf("groups");
    if (entry != nullptr) {
        std::vector<gid_t> groups(256);
        int count = static_cast<int>(groups.size());
        if (::getgrouplist(user, entry->pw_gid, groups.data(), &count) >= 0)
            for (int i = 0; i < count; ++i) std::printf(" %u", groups[static_cast<size_t>(i)]);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const char* groupsOf = nullptr;
    int rounds = 0;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--groups") == 0) groupsOf = argv[i + 1];
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    }
    platform::UniqueFd program;
    std::string why;
    const platform::PathTrust verdict = platform::OpenTrustedProgram(argv[1], program, why);
    std::printf("verdict %s\nwhy %s\n", VerdictName(verdict), why.c_str());
    if (groupsOf != nullptr) PrintGroups(groupsOf);
    if (rounds > 0) {
        std::vector<double> times;
        for (int round = 0; round < rounds; ++round) {
            const auto start = std::chrono::steady_clock::now();
            platform::OpenTrustedProgram(argv[1], program, why);
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
        std::sort(times.begin(), times.end());
        std::printf("ms %.4f\n", times[times.size() / 2]);
    }
    return 0;
}
