// Starting a child with clone(CLONE_VM | CLONE_VFORK | CLONE_PIDFD): the child shares this
// process's memory until it runs the program, as posix_spawn's child does, and the kernel hands
// the parent the child's process descriptor in the same call, before the child can end. The
// child makes only raw system calls on a stack of its own; the parent is held until it has run
// the program or failed, and learns its error through the shared memory.
#include "platform/spawn.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

extern char** environ;

// glibc's clone wrapper by its exported name: ThreadSanitizer intercepts clone() and treats
// every clone as a fork, which in a child that shares this process's memory would reset the
// parent's own bookkeeping. The child below runs no instrumented code, so nothing needs the
// interception.
extern "C" int __clone(int (*function)(void*), void* stack, int flags, void* argument, ...);

namespace platform {

namespace {

// Room for the child's few frames of system calls.
constexpr size_t kChildStackBytes = 64 * 1024;
// The kernel's signal numbers run from 1 to 64; its signal sets are 64 bits wide.
constexpr int kSignalCount = 65;
using KernelSignalSet = uint64_t;

// The kernel's own record of a signal's handling; all zero is the default action.
struct KernelSignalAction {
    void* handler = nullptr;
    unsigned long flags = 0;
    void* restorer = nullptr;
    KernelSignalSet mask = 0;
};

// Everything the child uses, prepared by the parent: the child allocates nothing and calls no
// library function but syscall().
struct ChildWork {
    const char* const* paths = nullptr;  // the places to run the program from, in turn
    size_t pathCount = 0;
    int programFile = -1;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* directory = nullptr;
    bool newSession = false;
    pid_t starter = 0;  // this process, when the child is to end with the thread that starts it
    int input = -1;
    int output = -1;
    int error = 0;  // written by the child when it cannot run the program
};

#define SHELF_CHILD_CODE __attribute__((no_sanitize("address", "thread", "undefined"), noinline))

[[noreturn]] SHELF_CHILD_CODE void ChildFails(ChildWork* work) {
    work->error = errno != 0 ? errno : EINVAL;
    for (;;) syscall(SYS_exit, 127);
}

// Closes every descriptor above the standard three but `keep`.
SHELF_CHILD_CODE void CloseAboveStandard(int keep) {
    const unsigned first = STDERR_FILENO + 1;
    bool done;
    if (keep > STDERR_FILENO) {
        done = (static_cast<unsigned>(keep) == first ||
                syscall(SYS_close_range, first, static_cast<unsigned>(keep) - 1, 0) == 0) &&
               syscall(SYS_close_range, static_cast<unsigned>(keep) + 1, ~0u, 0) == 0;
    } else {
        done = syscall(SYS_close_range, first, ~0u, 0) == 0;
    }
    if (done) return;
    // Before Linux 5.9: one at a time, up to the limit of descriptors.
    struct rlimit limit {};
    long last = 1024;
    if (syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &limit) == 0 &&
        limit.rlim_cur != RLIM_INFINITY)
        last = static_cast<long>(limit.rlim_cur < INT_MAX ? limit.rlim_cur : INT_MAX);
    for (long fd = first; fd < last; ++fd)
        if (fd != keep) syscall(SYS_close, fd);
}

SHELF_CHILD_CODE int ChildMain(void* argument) {
    ChildWork* work = static_cast<ChildWork*>(argument);
    // Every signal at its default before any is unblocked: a handler of the host must never
    // run in this child, which shares the host's memory.
    const KernelSignalAction byDefault;
    for (int number = 1; number < kSignalCount; ++number) {
        if (number == SIGKILL || number == SIGSTOP) continue;
        syscall(SYS_rt_sigaction, number, &byDefault, nullptr, sizeof(KernelSignalSet));
    }
    // The signal is the starting thread's to send from its end on; a starter that ended before
    // it was set has left the child to another parent. (A parent outside the child's PID
    // namespace, where a starter made a new one for its children, has no id in it: 0.)
    if (work->starter != 0) {
        if (syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) ChildFails(work);
        const long parent = syscall(SYS_getppid);
        if (parent != work->starter && parent != 0) {
            errno = ESRCH;
            ChildFails(work);
        }
    }
    if (work->newSession && syscall(SYS_setsid) < 0) ChildFails(work);
    if (work->directory != nullptr && syscall(SYS_chdir, work->directory) != 0) ChildFails(work);
    if (work->input >= 0 && syscall(SYS_dup3, work->input, STDIN_FILENO, 0) < 0) ChildFails(work);
    if (work->output >= 0 && syscall(SYS_dup3, work->output, STDOUT_FILENO, 0) < 0)
        ChildFails(work);
    CloseAboveStandard(work->programFile);
    const KernelSignalSet none = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
    if (work->programFile >= 0) {
        syscall(SYS_execveat, work->programFile, "", work->argv, work->envp, AT_EMPTY_PATH);
        ChildFails(work);
    }
    // As the shell's exec: a place that has no such program, or may not be searched, passes to
    // the next; any other failure ends the search.
    int error = ENOENT;
    bool denied = false;
    for (size_t i = 0; i < work->pathCount; ++i) {
        syscall(SYS_execve, work->paths[i], work->argv, work->envp);
        error = errno;
        if (error == EACCES) {
            denied = true;
        } else if (error != ENOENT && error != ENOTDIR && error != ENAMETOOLONG) {
            break;
        }
    }
    if (denied && (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG)) error = EACCES;
    errno = error;
    ChildFails(work);
}

// A descriptor that is to become the child's standard input or output, or its program, is
// moved above the standard three first: the child's dup3 onto 0 and 1 could otherwise
// overwrite one before it is copied.
bool AboveStandard(int fd, UniqueFd& moved, int& use) {
    use = fd;
    if (fd < 0 || fd > STDERR_FILENO) return true;
    moved.Reset(::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    use = moved.Get();
    return moved.Valid();
}

// The places to run a program from: its path, or each folder of PATH with its name.
std::vector<std::string> ProgramPlaces(const SpawnPlan& plan) {
    if (!plan.searchPath || plan.program.find('/') != std::string::npos) return {plan.program};
    const char* value = std::getenv("PATH");
    const std::string list = value != nullptr ? value : "/usr/local/bin:/usr/bin:/bin";
    std::vector<std::string> places;
    size_t start = 0;
    for (;;) {
        const size_t end = list.find(':', start);
        std::string folder = list.substr(start, end == std::string::npos ? end : end - start);
        // An empty entry is the current folder.
        places.push_back((folder.empty() ? std::string(".") : folder) + "/" + plan.program);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return places;
}

// The child that failed to run its program has ended: its status is taken unless the host's
// own handling of SIGCHLD took it first.
void CollectFailedStart(pid_t pid, const UniqueFd& handle) {
    siginfo_t info{};
    if (handle) {
        RetryOnInterrupt([&] {
            return ::waitid(P_PIDFD, static_cast<id_t>(handle.Get()), &info, WEXITED | __WALL);
        });
    } else {
        RetryOnInterrupt(
            [&] { return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | __WALL); });
    }
}

}  // namespace

bool SpawnChild(const SpawnPlan& plan, SpawnedChild& child) {
    child = SpawnedChild{};
    std::vector<std::string> arguments = plan.arguments;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::vector<std::string> places =
        plan.programFile >= 0 ? std::vector<std::string>() : ProgramPlaces(plan);
    std::vector<const char*> paths;
    for (const std::string& place : places) paths.push_back(place.c_str());

    ChildWork work;
    UniqueFd input;
    UniqueFd output;
    UniqueFd program;
    if (!AboveStandard(plan.standardInput, input, work.input) ||
        !AboveStandard(plan.standardOutput, output, work.output) ||
        !AboveStandard(plan.programFile, program, work.programFile))
        return false;
    work.paths = paths.data();
    work.pathCount = paths.size();
    work.argv = argv.data();
    work.envp = plan.environment != nullptr ? plan.environment : environ;
    work.directory = plan.directory != nullptr ? plan.directory->c_str() : nullptr;
    work.newSession = plan.newSession;
    work.starter = plan.endWithStarter ? ::getpid() : 0;

    void* stack = ::mmap(nullptr, kChildStackBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return false;
    // No signal reaches this thread, or the child, until the child has set every handler to
    // its default: a handler of the host running in the child would run in the host's memory.
    const KernelSignalSet all = ~KernelSignalSet{0};
    KernelSignalSet before = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &before, sizeof all);
    int handle = -1;
    const int endSignal = plan.quietEnd ? 0 : SIGCHLD;
    const int pid = __clone(ChildMain, static_cast<char*>(stack) + kChildStackBytes,
                            CLONE_VM | CLONE_VFORK | CLONE_PIDFD | endSignal, &work, &handle);
    const int cloneError = errno;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &before, nullptr, sizeof before);
    ::munmap(stack, kChildStackBytes);
    if (pid < 0) {
        errno = cloneError;
        return false;
    }
    // A kernel without process descriptors leaves `handle` as it was.
    UniqueFd owned(handle);
    if (work.error != 0) {
        CollectFailedStart(pid, owned);
        errno = work.error;
        return false;
    }
    child.pid = pid;
    child.handle = std::move(owned);
    return true;
}

}  // namespace platform
