// Benchmark: Util::GetProcessIdsByName over at least 2,000 running processes, against
// "pgrep -x NAME" run as a whole process, in the same run. Starts the processes itself (copies
// of sleep under one unique name), measures both in alternation and kills and collects every
// process it started before it ends.
//
//   bench_process_names [COUNT] [ROUNDS]     defaults 2000 and 20
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/util.h"

// posix_spawnp takes the environment explicitly; passing environ gives each child this process's
// own.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

pid_t Spawn(const std::vector<std::string>& arguments, bool quiet) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // When quiet is set, the child's standard output is opened on /dev/null, so pgrep's list of
    // ids does not mix into the report.
    if (quiet) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // Any spawn failure returns -1, which callers check for.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int WaitFor(pid_t pid) {
    int status = 0;
    // Retries only when a signal interrupts the wait; on any other error, status stays 0.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
    // With pid 12345 the name is bsleep12345, 11 letters. It is unique to this run, so both
    // searches match only the copies this run starts.
    const std::string name = "bsleep" + std::to_string(getpid());  // within pgrep's 15 letters
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("bench-processes-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string program = (folder / name).string();
    // Each sleeper runs this copy, so its process name is the unique name rather than sleep.
    std::filesystem::copy_file("/bin/sleep", program);

    std::vector<pid_t> sleepers;
    for (int i = 0; i < count; ++i) {
        // Each copy sleeps 600 seconds, long enough to outlive the rounds. A failed start ends the
        // loop, and the benchmark goes on with fewer processes.
        const pid_t pid = Spawn({program, "600"}, true);
        if (pid < 0) {
            std::fprintf(stderr, "could start only %d processes\n", i);
            break;
        }
        sleepers.push_back(pid);
    }

    std::vector<double> ours;
    std::vector<double> reference;
    size_t found = 0;
    for (int round = 0; round < rounds; ++round) {
        std::vector<uint32_t> ids;
        auto start = Clock::now();
        Util::GetProcessIdsByName(name, ids);
        // The in-process call is timed alone, while pgrep's time covers starting, running and
        // reaping a whole process.
        ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // Only the last round's count is reported and checked.
        found = ids.size();

        start = Clock::now();
        const pid_t pgrep = Spawn({"pgrep", "-x", name}, true);
        const int status = pgrep > 0 ? WaitFor(pgrep) : -1;
        reference.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "pgrep failed (status %d)\n", status);
        }
    }

    // Every sleeper is killed first and then reaped, so none stays behind as a zombie before the
    // folder with the copy is removed.
    for (const pid_t pid : sleepers) kill(pid, SIGKILL);
    for (const pid_t pid : sleepers) WaitFor(pid);
    std::filesystem::remove_all(folder);

    const double oursMs = Median(ours);
    const double referenceMs = Median(reference);
    std::printf("processes started: %zu, found by name: %zu\n", sleepers.size(), found);
    std::printf("Util::GetProcessIdsByName: %.3f ms (median of %d)\n", oursMs, rounds);
    std::printf("pgrep -x NAME (whole process): %.3f ms (median of %d)\n", referenceMs, rounds);
    std::printf("ratio: %.2f\n", oursMs / referenceMs);
    // Exits with status 1 when the last lookup found a different number of processes than were
    // started.
    return found == sleepers.size() ? 0 : 1;
}
