// Starting a program as a child that this process holds a handle on (a process descriptor) from
// the moment the child exists: its end can then be waited for, and it can be signalled, whoever
// collects its exit status, and its id reused by another process never leads a signal or a wait
// astray. Waiting for a started child and its exit code are platform/process.h's.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace platform {

// What the child is to run and with what.
struct SpawnPlan {
    // The program: a path; without "/" and with `searchPath` it is looked up in PATH (each folder
    // tried in turn, as the shell's exec does). Ignored when `programFile` is set.
    std::string program;
    bool searchPath = false;
    // The program as an opened file (O_PATH or read), run as it is, never looked up by name
    // again; -1: run `program`.
    int programFile = -1;
    // The argument list, the program's own name first; the environment (null: this process's).
    std::vector<std::string> arguments;
    char* const* environment = nullptr;
    // The folder it starts in (null: this process's).
    const std::string* directory = nullptr;
    // A session (and process group) of its own.
    bool newSession = false;
    // Descriptors that become its standard input and output (-1: this process's own). No other
    // descriptor of this process but the standard three reaches the program.
    int standardInput = -1;
    int standardOutput = -1;
    // The child ends without a signal to this process (a child of the kind the system calls a
    // clone child): a host's own handling of SIGCHLD (ignoring it, a handler that collects any
    // child with waitpid(-1)) neither hears of its end nor takes its exit status, so that its id
    // stays its own until its starter collects it; only a wait that asks for every kind of child
    // (__WALL, as platform/pidfd.h's waits do) sees its end.
    bool quietEnd = false;
    // The child is killed (SIGKILL) when the thread that starts it ends, and with it this process,
    // however it ends, even while another process holds what the child writes to: a child started
    // by a thread that waits for its end never outlives this process. Where this process ended
    // before the child could be told, the child ends before it runs the program.
    bool endWithStarter = false;
};

// A started child: its id, and the handle on it (invalid only where the system has no process
// descriptors, before Linux 5.2; the id then stands alone, as before such handles existed).
struct SpawnedChild {
    pid_t pid = 0;
    UniqueFd handle;
};

// Starts the plan's program in a child with every signal at its default and none blocked,
// whatever this process ignores or blocks; the child reports its end to this process with
// SIGCHLD as any child does, unless the plan asks for a quiet end. Returns once the program runs;
// false (errno) when it could not be started: ENOENT, EACCES, ENOEXEC, ... as execve says, EMFILE
// when no descriptor is left for the handle, EAGAIN, ENOMEM.
bool SpawnChild(const SpawnPlan& plan, SpawnedChild& child);

}  // namespace platform
