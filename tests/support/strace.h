// Test support: a program run under strace(1), for the tests that look at the system calls a
// writer makes from outside (which calls, in which order, on which files) and that stop it at
// each of them: `-e inject=NAME:signal=KILL:when=N` kills it as it enters its N-th call of NAME,
// as a kill or a crash could at that moment. The program marks where its own work begins with a
// call that nothing before it makes, close(-1) (tests/platform/helpers/profile_writer.cpp), so
// that the calls of its start-up can be told from those of the work. Header-only.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/forked.h"

namespace shelftest {

inline const char* StraceProgram() {
    return "/usr/bin/strace";
}

inline bool StraceAvailable() {
    return ::access(StraceProgram(), X_OK) == 0;
}

// One system call as strace logged it: its name and the rest of its line (arguments, result).
struct LoggedCall {
    std::string name;
    std::string line;
};

// The calls of a log that `strace -f -o LOG` wrote, in order; with `-y` the descriptors carry
// their paths ("3</tmp/f/config.ini>"). Lines of signals and exits are left out; a call that
// strace split in two (another process ran between) counts once, where it began.
inline std::vector<LoggedCall> ReadStraceLog(const std::string& path) {
    std::vector<LoggedCall> calls;
    std::ifstream log(path);
    const std::regex call(R"(^(?:\[pid\s+)?\d*\]?\s*([a-z_0-9]+)\((.*)$)");
    std::string line;
    while (std::getline(log, line)) {
        std::smatch found;
        if (std::regex_search(line, found, call)) calls.push_back({found[1], found[2]});
    }
    return calls;
}

// Where the program's work begins in the log: the index after its close(-1), or calls.size().
inline size_t WorkStart(const std::vector<LoggedCall>& calls) {
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].name == "close" && calls[i].line.rfind("-1)", 0) == 0) return i + 1;
    }
    return calls.size();
}

// A point at which to kill the program: entering its `when`-th call of `name` (counted from its
// start, as strace counts per call and per process).
struct KillPoint {
    std::string name;
    int when = 0;
    std::string line;  // the call as the untouched run logged it
};

// Whether a call of that name can change what lies on a disk: a file's bytes, size, owner, mode,
// attributes or names, or whether they have reached the disk.
inline bool ChangesFiles(const std::string& name) {
    static const char* const kChanging[] = {
        "open",      "openat",   "creat",     "write",     "pwrite64",    "writev",
        "pwritev",   "pwritev2", "ftruncate", "truncate",  "fallocate",   "fsync",
        "fdatasync", "rename",   "renameat",  "renameat2", "link",        "linkat",
        "unlink",    "unlinkat", "fchown",    "fchownat",  "chown",       "fchmod",
        "fchmodat",  "chmod",    "setxattr",  "fsetxattr", "removexattr", "fremovexattr"};
    for (const char* changing : kChanging) {
        if (name == changing) return true;
    }
    return false;
}

// The calls of the program's work as kill points, in order: for a program that makes the same
// calls each time it runs, each point kills it at one call of its work. With `onlyChanges`, only
// the calls that can change a file: a kill entering any other call leaves on the disk what a
// kill entering the next changing call leaves.
inline std::vector<KillPoint> KillPointsOfWork(const std::vector<LoggedCall>& calls,
                                               bool onlyChanges = false) {
    std::map<std::string, int> seen;
    std::vector<KillPoint> points;
    const size_t start = WorkStart(calls);
    for (size_t i = 0; i < calls.size(); ++i) {
        const int when = ++seen[calls[i].name];
        if (i >= start && (!onlyChanges || ChangesFiles(calls[i].name))) {
            points.push_back({calls[i].name, when, calls[i].line});
        }
    }
    return points;
}

// strace following `command` and its children, quietly, with `options`. A leak check of a
// sanitized program cannot run under a tracer and stops the program at its end instead: it is off
// for the traced program.
inline std::vector<std::string> UnderStrace(const std::vector<std::string>& options,
                                            const std::vector<std::string>& command) {
    std::vector<std::string> all{StraceProgram(), "-f", "-qq"};
    if (const char* sanitizer = ::getenv("ASAN_OPTIONS")) {
        all.insert(all.end(), {"-E", std::string("ASAN_OPTIONS=") + sanitizer + ":detect_leaks=0"});
    }
    all.insert(all.end(), options.begin(), options.end());
    all.push_back("--");
    all.insert(all.end(), command.begin(), command.end());
    return all;
}

// The argument list that runs `command` under strace, killed at `point`. Only that call is
// traced. (A filter in the kernel, --seccomp-bpf, would spare the program the stops at every
// other call, but strace 6.1 then delivers no injected signal.)
inline std::vector<std::string> KilledAt(const KillPoint& point,
                                         const std::vector<std::string>& command) {
    return UnderStrace({"-o", "/dev/null", "-e", "trace=" + point.name, "-e",
                        "inject=" + point.name + ":signal=KILL:when=" + std::to_string(point.when)},
                       command);
}

// The argument list that runs `command` under strace with every call logged to `log`, the
// descriptors with their paths.
inline std::vector<std::string> Logged(const std::string& log,
                                       const std::vector<std::string>& command) {
    return UnderStrace({"-y", "-o", log}, command);
}

}  // namespace shelftest
