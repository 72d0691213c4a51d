// A small program the stack walker tests start: a process to be walked from outside, a walker of
// another process (started as another user), and a process of its own for what must happen only
// once per process (the walker's signal next to a host's, a missing unwinder).
//
//   stackwalker_helper park          a second thread waits in ParkInShelfHelperThread and main
//                                    in ParkInShelfHelperFunction; prints "thread TID", "parked"
//   stackwalker_helper walk PID TID  walks that thread of that process (0: its main thread);
//                                    prints the walker's lines, then "result 1" or "result 0"
//   stackwalker_helper walk-self     walks its own thread, then "result ..."
//   stackwalker_helper host-signal   a host handler sits on SIGRTMAX before the first walk of
//                                    another thread; later the host takes the walker's signal
//   stackwalker_helper trace-stop TID  stops that thread of another process under ptrace and
//                                    keeps it stopped until this process ends; prints "stopped"
//   stackwalker_helper count-signals counts the real-time signal SIGRTMIN+3 (queued, so each one
//                                    sent counts); prints "counting", and on SIGRTMIN+4 (sent
//                                    after the last counted one, delivered after it) prints
//                                    "received N" and ends
//   stackwalker_helper keeps-signal N  with N supplementary groups (10-digit ids; 0: its own),
//                                    walks a thread once to fix the walker's signal ("first
//                                    ..."), then a thread that blocks that signal and has a
//                                    signalfd for it; prints where SigBlk lies in that thread's
//                                    status file ("SigBlk at OFFSET"), the walk's error lines,
//                                    "result R after MS ms", and what the signalfd then holds
//                                    ("signalfd read COUNT")
//   stackwalker_helper any-child-host HOW PID N  a host that waits for any child (HOW:
//                                    "sigchld-handler" reaps with waitpid(-1, WNOHANG) in its
//                                    SIGCHLD handler, "waiting-thread" has a thread blocked in
//                                    waitpid(-1) on an idle child of its own) walks the main
//                                    thread of PID at least N times, and on until its wait has
//                                    taken a stop of a walk and over 2,000 signals went out (for
//                                    30 s at most; it stops after 3 failed walks), while a thread
//                                    sends PID SIGRTMIN+3 over and over; prints the walks' error
//                                    lines, then "walked W of T sent S host saw K stops" (K: the
//                                    stops its own waits took)
//   stackwalker_helper own-child-host N  a host walks the main thread of a child of its own
//                                    (parked in a pipe read) while a thread of the host waits
//                                    for that child by its id, over and over; it walks until its
//                                    wait has taken a stop of a walk (N walks, 30 s at most),
//                                    then lets the child end with exit code 7 and takes the
//                                    child's end with that same wait; prints the walks' error
//                                    lines, then "walked W of T trap stops K other stops O end
//                                    END" (K: the walk's stops the wait took, SIGTRAP with
//                                    PTRACE_EVENT_STOP; O: any other stop; END "exit N",
//                                    "signal N" or "none")
//   stackwalker_helper recurse N     main calls RecurseInShelfFunction N levels deep and waits
//                                    there; prints "recursed"
//   stackwalker_helper held-in-malloc  one malloc arena ("one arena 1"; 0 under a sanitizer's
//                                    allocator); a thread 6,000 frames deep allocates and frees
//                                    in a loop while main walks it, at most 200 times (3 without
//                                    the arena), until a walk holds it with the arena's lock
//                                    taken (under ThreadSanitizer it waits in poll); prints
//                                    each walk's error lines and "walk held MS result R frames N
//                                    lock L" (MS from the walk's first read of memory to its
//                                    last, all made during the hold; N frames of the deep
//                                    functions; L 1 when the lock was taken during the hold),
//                                    then "done"
#include <grp.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/stackwalker.h"
#include "platform/stackaccess.h"
#include "tests/support/recursion.h"
#include "tests/support/signal_stream.h"
#include "tests/support/thread_call.h"

namespace {

// Prints every line of the walk, or only its error lines.
class PrintingWalker : public StackWalker {
public:
    using StackWalker::StackWalker;
    std::string all;
    std::vector<std::string> lines;
    bool onlyErrors = false;

protected:
    void WriteLine(const char* text) override {
        all += text;
        lines.emplace_back(text);
        if (!onlyErrors || std::string(text).rfind("ERROR: ", 0) == 0) std::fputs(text, stdout);
    }
};

// Walks the main thread of the walker's process once more; true when the walk succeeded without
// an error line.
bool WalkMainThreadCleanly(PrintingWalker& walker) {
    walker.lines.clear();
    bool clean = walker.WalkCallStack(0);
    for (const std::string& line : walker.lines) clean = clean && line.rfind("ERROR: ", 0) != 0;
    return clean;
}

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Waits for a byte on `wake`, or for ever when it is -1. Named "parked-thread" for the tests
// that look for it from outside. It waits in poll, which ThreadSanitizer counts as a blocking
// call: a signal reaches the thread's handler there at once.
__attribute__((noinline)) void ParkInShelfHelperThread(std::atomic<uint32_t>* tid, int wake) {
    pthread_setname_np(pthread_self(), "parked-thread");
    tid->store(platform::CurrentThreadId());
    if (wake >= 0) {
        pollfd entry{wake, POLLIN, 0};
        while (::poll(&entry, 1, -1) < 0) {
        }
        return;
    }
    for (;;) ::pause();
}

__attribute__((noinline)) void ParkInShelfHelperFunction() {
    Say("parked");
    for (;;) ::pause();
}

std::atomic<int> hostCalls{0};

void HostHandler(int) {
    hostCalls.fetch_add(1);
}

bool InstallHostHandler(int signal) {
    struct sigaction host {};
    host.sa_handler = HostHandler;
    sigemptyset(&host.sa_mask);
    return sigaction(signal, &host, nullptr) == 0;
}

bool HostHandlerInPlace(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == HostHandler;
}

// Walks a thread of this process parked in a pipe read; prints the result and whether the
// parked frame was found, then lets the thread end.
void WalkParkedThread(const char* label) {
    int wake[2];
    if (::pipe(wake) != 0) std::_Exit(2);
    std::atomic<uint32_t> tid{0};
    std::thread parked([&tid, &wake] { ParkInShelfHelperThread(&tid, wake[0]); });
    while (tid.load() == 0) std::this_thread::yield();
    PrintingWalker walker(StackWalker::OptionsAll, nullptr, 0, StackWalker::NoProcessHandle);
    walker.onlyErrors = true;
    const bool result = walker.WalkCallStack(tid.load());
    Say(std::string(label) + " result " + (result ? "1" : "0") + " found " +
        (walker.all.find("ParkInShelfHelperThread") != std::string::npos ? "1" : "0"));
    if (::write(wake[1], "x", 1) != 1) std::_Exit(2);
    parked.join();
    ::close(wake[0]);
    ::close(wake[1]);
}

std::atomic<long> signalsReceived{0};
volatile sig_atomic_t countingDone = 0;

void CountSignal(int) {
    signalsReceived.fetch_add(1);
}

void EndCounting(int) {
    countingDone = 1;
}

int CountSignals() {
    const int counted = SIGRTMIN + 3;
    const int last = SIGRTMIN + 4;
    // Both come only while the thread waits in sigsuspend, one at a time: a signal whose
    // handler a sanitizer defers (outside a blocking call) could be merged with a later one. The
    // last one waits until no counted one is left: not even while a counted one's handler is
    // set up can it come first.
    struct sigaction count {};
    count.sa_handler = CountSignal;
    sigemptyset(&count.sa_mask);
    sigaddset(&count.sa_mask, last);
    struct sigaction end {};
    end.sa_handler = EndCounting;
    sigemptyset(&end.sa_mask);
    if (sigaction(counted, &count, nullptr) != 0 || sigaction(last, &end, nullptr) != 0) return 2;
    sigset_t blocked;
    sigset_t waiting;
    sigemptyset(&blocked);
    sigaddset(&blocked, counted);
    sigaddset(&blocked, last);
    if (sigprocmask(SIG_BLOCK, &blocked, &waiting) != 0) return 2;
    sigdelset(&waiting, counted);
    sigdelset(&waiting, last);
    Say("counting");
    while (countingDone == 0) sigsuspend(&waiting);
    Say("received " + std::to_string(signalsReceived.load()));
    return 0;
}

// keeps-signal: a thread that keeps the walker's signal blocked for good, as a host thread that
// reads it from a signalfd does.
int WalkThreadThatKeepsTheSignal(int groups) {
    if (groups > 0) {
        std::vector<gid_t> ids;
        for (int i = 0; i < groups; ++i) ids.push_back(static_cast<gid_t>(1000000000 + i));
        if (setgroups(ids.size(), ids.data()) != 0) return 2;
    }
    WalkParkedThread("first");
    const int signal = platform::HoldSignal();
    int wake[2];
    if (signal == 0 || ::pipe(wake) != 0) return 2;
    std::atomic<uint32_t> tid{0};
    std::atomic<int> received{-1};
    std::thread keeper([&] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        const int fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
        tid.store(platform::CurrentThreadId());
        pollfd entry{wake[0], POLLIN, 0};
        while (::poll(&entry, 1, -1) < 0) {
        }
        int count = 0;
        signalfd_siginfo info;
        while (fd >= 0 && ::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            ++count;
        }
        received.store(fd >= 0 ? count : -1);
        if (fd >= 0) ::close(fd);
    });
    while (tid.load() == 0) std::this_thread::yield();
    std::ostringstream status;
    status << std::ifstream("/proc/self/task/" + std::to_string(tid.load()) + "/status").rdbuf();
    Say("SigBlk at " + std::to_string(static_cast<long>(status.str().find("\nSigBlk:"))));
    PrintingWalker walker;
    walker.onlyErrors = true;
    const auto start = std::chrono::steady_clock::now();
    const bool result = walker.WalkCallStack(tid.load());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    Say(std::string("result ") + (result ? "1" : "0") + " after " + std::to_string(took) + " ms");
    if (::write(wake[1], "x", 1) != 1) std::_Exit(2);
    keeper.join();
    Say("signalfd read " + std::to_string(received.load()));
    return 0;
}

// any-child-host: what the host's own waits for any child took that was a stop (of a walked
// thread: the host has no child that stops).
std::atomic<long> hostSawStops{0};

void TakeAnyChild(int) {
    const int savedErrno = errno;
    int status = 0;
    while (::waitpid(-1, &status, WNOHANG) > 0) {
        if (WIFSTOPPED(status)) hostSawStops.fetch_add(1);
    }
    errno = savedErrno;
}

int HostThatWaitsForAnyChild(const std::string& how, pid_t target, int walks) {
    pid_t idle = -1;
    std::thread waiter;
    if (how == "sigchld-handler") {
        struct sigaction take {};
        take.sa_handler = TakeAnyChild;
        take.sa_flags = SA_RESTART;
        sigemptyset(&take.sa_mask);
        if (sigaction(SIGCHLD, &take, nullptr) != 0) return 2;
    } else if (how == "waiting-thread") {
        // A child of its own that never ends by itself (only with the host) keeps the wait
        // blocked between walks.
        idle = ::fork();
        if (idle < 0) return 2;
        if (idle == 0) {
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() == 1) std::_Exit(2);
            for (;;) ::pause();
        }
        waiter = std::thread([idle] {
            for (;;) {
                int status = 0;
                const pid_t taken = ::waitpid(-1, &status, 0);
                if (taken < 0 && errno == EINTR) continue;
                if (taken < 0 || (taken == idle && !WIFSTOPPED(status))) return;
                if (WIFSTOPPED(status)) hostSawStops.fetch_add(1);
            }
        });
    } else {
        return 2;
    }
    shelftest::SignalStream stream(target, static_cast<uint32_t>(target), SIGRTMIN + 3);
    PrintingWalker walker(StackWalker::OptionsAll, nullptr, static_cast<uint32_t>(target),
                          StackWalker::NoProcessHandle);
    walker.onlyErrors = true;
    // At least N walks, and more (for half a minute at most) until the host's wait has taken a
    // stop of one of them (our own look at the stop may take its report first) and a few
    // thousand signals went out during them: on a crowded machine the stream slows down, and
    // N quick walks would see only a few hundred.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int walked = 0;
    int failed = 0;
    int tried = 0;
    for (; (tried < walks || hostSawStops.load() == 0 || stream.Sent() <= 2000) && failed < 3 &&
           std::chrono::steady_clock::now() < deadline;
         ++tried) {
        ++(WalkMainThreadCleanly(walker) ? walked : failed);
    }
    const long sent = stream.Stop();
    if (idle > 0) {
        ::kill(idle, SIGKILL);
        waiter.join();
    }
    Say("walked " + std::to_string(walked) + " of " + std::to_string(tried) + " sent " +
        std::to_string(sent) + " host saw " + std::to_string(hostSawStops.load()) + " stops");
    return 0;
}

// own-child-host: what the host's wait for its own child took.
struct OwnChildWaits {
    std::atomic<uint32_t> tid{0};    // the waiting thread
    std::atomic<long> trapStops{0};  // the walk's interrupt stops
    std::atomic<long> otherStops{0};
    std::atomic<bool> ended{false};
    std::atomic<int> end{0};  // the child's end status, once ended
};

// Polls, for at most `bound`, until `done` holds.
template <typename Done>
bool PollUntil(std::chrono::milliseconds bound, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string DescribeEnd(const OwnChildWaits& waits) {
    if (!waits.ended.load()) return "none";
    const int status = waits.end.load();
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

int HostThatWalksItsOwnChild(int walks) {
    int release[2];
    if (::pipe(release) != 0) return 2;
    // The child comes before any thread of the host.
    const pid_t child = ::fork();
    if (child < 0) return 2;
    if (child == 0) {
        ::close(release[1]);
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() == 1) std::_Exit(2);
        char byte = 0;
        while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
        }
        std::_Exit(7);
    }
    ::close(release[0]);
    OwnChildWaits waits;
    std::thread waiter([child, &waits] {
        waits.tid.store(platform::CurrentThreadId());
        for (;;) {
            int status = 0;
            const pid_t taken = ::waitpid(child, &status, 0);
            if (taken < 0 && errno == EINTR) continue;
            if (taken < 0) return;
            if (!WIFSTOPPED(status)) {
                waits.end.store(status);
                waits.ended.store(true);
                return;
            }
            ++(status >> 8 == (SIGTRAP | PTRACE_EVENT_STOP << 8) ? waits.trapStops
                                                                  : waits.otherStops);
        }
    });
    // The first walk comes once the wait is blocked: its stop wakes the wait at once.
    const bool waiting = PollUntil(std::chrono::seconds(10), [&waits] {
        return waits.tid.load() != 0 &&
               shelftest::CurrentCall(static_cast<pid_t>(waits.tid.load())) == SYS_wait4;
    });
    PrintingWalker walker(StackWalker::OptionsAll, nullptr, static_cast<uint32_t>(child),
                          StackWalker::NoProcessHandle);
    walker.onlyErrors = true;
    // The walk's own look at the stop may take its report before the host's wait does: more
    // walks, until the wait has taken one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int walked = 0;
    int tried = 0;
    for (; waiting && tried < walks && waits.trapStops.load() == 0 &&
           std::chrono::steady_clock::now() < deadline;
         ++tried) {
        if (WalkMainThreadCleanly(walker)) ++walked;
    }
    // A stop taken just after the last walk is counted too.
    PollUntil(std::chrono::milliseconds(200), [&waits] { return waits.trapStops.load() != 0; });
    if (::write(release[1], "x", 1) != 1) std::_Exit(2);
    ::close(release[1]);
    // A child that does not end by itself is ended, so that the wait ends too.
    if (!PollUntil(std::chrono::seconds(10), [&waits] { return waits.ended.load(); })) {
        ::kill(child, SIGKILL);
    }
    waiter.join();
    Say("walked " + std::to_string(walked) + " of " + std::to_string(tried) + " trap stops " +
        std::to_string(waits.trapStops.load()) + " other stops " +
        std::to_string(waits.otherStops.load()) + " end " + DescribeEnd(waits));
    return 0;
}

void SayRecursedAndWait() {
    Say("recursed");
    for (;;) ::pause();
}

// held-in-malloc: a thread deep in calls of two functions that call each other (so that no
// two frames in a row return to the same address) allocates and frees in a loop, with blocks of
// sizes that the per-thread cache does not keep, so that every call takes the arena's lock.
// Under a sanitizer the allocator is the sanitizer's own, with locks of its own and no arenas.
// ThreadSanitizer runs a signal handler only once the thread is in a blocking call, with the
// registers of the moment the signal came: a thread that only computes is never held where it
// is. Under it the deep thread waits in poll instead.
#if defined(__SANITIZE_THREAD__)
constexpr bool DeepThreadAllocates = false;
#else
constexpr bool DeepThreadAllocates = true;
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SanitizerAllocator = true;
#else
constexpr bool SanitizerAllocator = false;
#endif
std::atomic<bool> stopAllocating{false};
std::atomic<uint32_t> allocatorTid{0};
std::atomic<bool> allocatorRaised{false};

void AllocateUntilStopped() {
    // Ahead of the walker when both wait for a processor (a loaded machine): a thread that the
    // walker's own allocation kept waiting takes the lock again before the walker's signal comes.
    // Only root may raise a thread; for anyone else the walker steps back by as much instead.
    allocatorRaised.store(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -15) == 0);
    allocatorTid.store(platform::CurrentThreadId());
    while (!DeepThreadAllocates && !stopAllocating.load()) ::poll(nullptr, 0, 100);
    size_t size = 2048;
    while (!stopAllocating.load(std::memory_order_relaxed)) {
        void* block = std::malloc(size);
        if (block == nullptr) std::_Exit(2);
        static_cast<volatile char*>(block)[0] = 1;
        std::free(block);
        size = size >= 60000 ? 2048 : size + 1024;
    }
}

// Two functions (one for each side) that call each other.
template <int Side>
__attribute__((noinline, noipa)) int DeepInShelfHelper(int depth) {
    if (depth == 0) {
        AllocateUntilStopped();
        return 0;
    }
    const int below = DeepInShelfHelper<1 - Side>(depth - 1);
    asm volatile("" ::: "memory");
    return below + 1;
}

// What the walk's reads of memory, all made while the thread is held, show about the hold: how
// long they went on (the hold lasts at least that long), and whether the held thread holds the
// arena's lock. For that, the first read asks a third thread to take a block from the allocator
// and waits for it: when the block does not come within the probe time, the lock is taken.
constexpr auto ProbeTime = std::chrono::milliseconds(300);
std::atomic<int> probeRound{0};
std::atomic<int> probeDone{0};
std::atomic<bool> probeQuit{false};
std::atomic<bool> lockWasHeld{false};
std::atomic<bool> probed{false};
std::chrono::steady_clock::time_point firstRead;
std::chrono::steady_clock::time_point lastRead;

void ProbeAllocator() {
    int seen = 0;
    while (!probeQuit.load()) {
        probeRound.wait(seen);
        const int round = probeRound.load();
        if (round == seen) continue;
        seen = round;
        void* block = std::malloc(8192);
        if (block == nullptr) std::_Exit(2);
        static_cast<volatile char*>(block)[0] = 1;
        std::free(block);
        probeDone.store(round);
    }
}

bool ProbingRead(uint32_t processId, uint64_t address, void* buffer, uint32_t size,
                 uint32_t* bytesRead, void*) {
    if (!probed.exchange(true)) {
        firstRead = std::chrono::steady_clock::now();
        const int round = probeRound.fetch_add(1) + 1;
        probeRound.notify_all();
        const auto deadline = firstRead + ProbeTime;
        while (probeDone.load() != round && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        lockWasHeld.store(probeDone.load() != round);
    }
    lastRead = std::chrono::steady_clock::now();
    if (!platform::ReadProcessMemory(processId, address, buffer, size)) return false;
    *bytesRead = size;
    return true;
}

int WalkThreadHeldInMalloc() {
    // One arena for every thread: the walker, the prober and the allocating thread share its
    // lock.
    const bool oneArena = !SanitizerAllocator && mallopt(M_ARENA_MAX, 1) == 1;
    Say(std::string("one arena ") + (oneArena ? "1" : "0"));
    // The symbol set-up of the first walk comes before the allocating thread starts.
    PrintingWalker walker;
    walker.onlyErrors = true;
    if (!walker.WalkCallStack()) return 2;
    constexpr int Depth = 6000;
    std::thread deep([] { DeepInShelfHelper<0>(Depth); });
    std::thread prober(ProbeAllocator);
    while (allocatorTid.load() == 0) std::this_thread::yield();
    // After the other threads have started, which would otherwise take the walker's lower rank.
    if (!allocatorRaised.load()) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 15);
    // Looking for a hold inside the arena's lock takes a few walks, and on a loaded machine a
    // few dozen where the walker steps back; without one, a few show the cut.
    const int attempts = oneArena ? 200 : 3;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        walker.lines.clear();
        probed.store(false);
        lockWasHeld.store(false);
        const bool result =
            walker.WalkCallStack(allocatorTid.load(), nullptr, ProbingRead, nullptr);
        const auto reading =
            std::chrono::duration_cast<std::chrono::milliseconds>(lastRead - firstRead).count();
        // The probe's block comes once the thread goes on.
        while (probeDone.load() != probeRound.load()) std::this_thread::yield();
        size_t deepFrames = 0;
        for (const std::string& line : walker.lines) {
            if (line.find("DeepInShelfHelper") != std::string::npos) ++deepFrames;
        }
        Say("walk held " + std::to_string(reading) + " result " + (result ? "1" : "0") +
            " frames " + std::to_string(deepFrames) + " lock " + (lockWasHeld.load() ? "1" : "0"));
        if (lockWasHeld.load()) break;
    }
    stopAllocating.store(true);
    probeQuit.store(true);
    probeRound.fetch_add(1);
    probeRound.notify_all();
    deep.join();
    prober.join();
    Say("done");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "park") {
        std::atomic<uint32_t> tid{0};
        std::thread second([&tid] { ParkInShelfHelperThread(&tid, -1); });
        while (tid.load() == 0) std::this_thread::yield();
        Say("thread " + std::to_string(tid.load()));
        ParkInShelfHelperFunction();
    }
    if (mode == "walk" && argc > 3) {
        PrintingWalker walker(StackWalker::OptionsAll, nullptr,
                              static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)),
                              StackWalker::NoProcessHandle);
        const bool result =
            walker.WalkCallStack(static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
        Say(std::string("result ") + (result ? "1" : "0"));
        return 0;
    }
    if (mode == "walk-self") {
        PrintingWalker walker;
        const bool result = walker.WalkCallStack();
        Say(std::string("result ") + (result ? "1" : "0"));
        return 0;
    }
    if (mode == "host-signal") {
        if (!InstallHostHandler(SIGRTMAX)) return 2;
        WalkParkedThread("first");
        const int chosen = platform::HoldSignal();
        Say("signal " + std::to_string(chosen) + " of " + std::to_string(SIGRTMAX));
        Say(std::string("host handler kept ") + (HostHandlerInPlace(SIGRTMAX) ? "1" : "0"));
        // The host now takes the walker's signal for itself.
        if (chosen == 0 || !InstallHostHandler(chosen)) return 2;
        WalkParkedThread("second");
        Say("host calls " + std::to_string(hostCalls.load()));
        return 0;
    }
    if (mode == "trace-stop" && argc > 2) {
        const pid_t tid = static_cast<pid_t>(std::strtol(argv[2], nullptr, 10));
        siginfo_t info{};
        if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0 ||
            ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0 ||
            waitid(P_PID, static_cast<id_t>(tid), &info, WSTOPPED | __WALL) != 0) {
            return 2;
        }
        Say("stopped");
        for (;;) ::pause();
    }
    if (mode == "count-signals") return CountSignals();
    if (mode == "any-child-host" && argc > 4) {
        return HostThatWaitsForAnyChild(argv[2], static_cast<pid_t>(std::atol(argv[3])),
                                        std::atoi(argv[4]));
    }
    if (mode == "own-child-host" && argc > 2) return HostThatWalksItsOwnChild(std::atoi(argv[2]));
    if (mode == "keeps-signal" && argc > 2) return WalkThreadThatKeepsTheSignal(std::atoi(argv[2]));
    if (mode == "recurse" && argc > 2) {
        shelftest::RecurseInShelfFunction(std::atoi(argv[2]), SayRecursedAndWait);
        return 0;
    }
    if (mode == "held-in-malloc") return WalkThreadHeldInMalloc();
    return 2;
}
