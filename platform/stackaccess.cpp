#include "platform/stackaccess.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "platform/pidfd.h"

namespace platform {

namespace {

// How many real-time signals, from SIGRTMAX down, are tried for the handler.
constexpr int SignalsTried = 8;

// The hand-over between the walker and the held thread: one word that holds the request's
// generation and its phase, waited on with a futex by both sides.
enum Phase : uint32_t {
    Requested = 1,  // the walker has sent the signal
    Capturing = 2,  // the handler claimed the request and copies the registers
    Captured = 3,   // the registers are there; the handler waits
    Released = 4,   // the walker is done; the handler returns
    Abandoned = 5,  // the walker stopped waiting; a late handler returns at once
};
constexpr uint32_t PhaseBits = 3;
constexpr uint32_t GenerationLimit = UINT32_MAX >> PhaseBits;

constexpr uint32_t Word(uint32_t generation, Phase phase) {
    return generation << PhaseBits | phase;
}

struct Handoff {
    std::atomic<uint32_t> word{0};
    std::atomic<pid_t> target{0};
    MachineRegisters registers;
};
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

Handoff handoff;
std::atomic<int> holdSignal{0};
std::mutex holding;  // one held thread at a time; guards the choice of the signal too
uint32_t lastGeneration = 0;

long Futex(std::atomic<uint32_t>& word, int operation, uint32_t value, const timespec* timeout) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), operation, value, timeout,
                   nullptr, 0);
}

// Time left until `deadline` (CLOCK_MONOTONIC); false once it has passed. Async-signal-safe.
bool TimeLeft(const timespec& deadline, timespec& left) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t nanoseconds =
        (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
    if (nanoseconds <= 0) return false;
    left.tv_sec = nanoseconds / 1000000000LL;
    left.tv_nsec = nanoseconds % 1000000000LL;
    return true;
}

timespec DeadlineIn(int milliseconds) {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += (milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

// Sleeps a moment before the next look at a thread, never past `deadline`: short pauses first
// (what is looked for usually comes within microseconds), each twice as long as the one before,
// up to a millisecond. False once the deadline has passed.
bool PauseBeforeNextLook(const timespec& deadline, long& pauseNanoseconds) {
    timespec left;
    if (!TimeLeft(deadline, left)) return false;
    timespec pause{0, pauseNanoseconds};
    if (left.tv_sec == 0 && left.tv_nsec < pause.tv_nsec) pause = left;
    clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
    pauseNanoseconds = std::min(pauseNanoseconds * 2, 1000000L);
    return true;
}

// Waits while the word holds `value`, until `deadline`; false once the deadline has passed.
bool WaitWhile(std::atomic<uint32_t>& word, uint32_t value, const timespec& deadline) {
    while (word.load(std::memory_order_acquire) == value) {
        timespec left;
        if (!TimeLeft(deadline, left)) return false;
        Futex(word, FUTEX_WAIT_PRIVATE, value, &left);
    }
    return true;
}

void OnHoldSignal(int, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    if (info != nullptr && context != nullptr && info->si_code == SI_QUEUE &&
        info->si_pid == getpid() &&
        handoff.target.load(std::memory_order_acquire) == static_cast<pid_t>(gettid())) {
        const uint32_t generation = static_cast<uint32_t>(info->si_value.sival_int);
        uint32_t expected = Word(generation, Requested);
        if (generation <= GenerationLimit &&
            handoff.word.compare_exchange_strong(expected, Word(generation, Capturing),
                                                 std::memory_order_acq_rel)) {
            RegistersFromContext(*static_cast<const ucontext_t*>(context), handoff.registers);
            handoff.word.store(Word(generation, Captured), std::memory_order_release);
            Futex(handoff.word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
            // Held until the walker lets go, but never for longer than the bound.
            WaitWhile(handoff.word, Word(generation, Captured), DeadlineIn(ThreadHoldMilliseconds));
        }
    }
    errno = savedErrno;
}

bool HandlerInPlace(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
           current.sa_sigaction == OnHoldSignal;
}

// The signal with our handler, installed on first use (under `holding`); 0 when none is free.
int InstallHoldSignal() {
    if (const int signal = holdSignal.load()) return signal;
    for (int signal = SIGRTMAX; signal > SIGRTMAX - SignalsTried && signal >= SIGRTMIN; --signal) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0) continue;
        if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction ours {};
        ours.sa_sigaction = OnHoldSignal;
        ours.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&ours.sa_mask);
        if (sigaction(signal, &ours, nullptr) == 0) {
            holdSignal.store(signal);
            return signal;
        }
    }
    return 0;
}

bool QueueHoldSignal(int signal, uint32_t tid, uint32_t generation) {
    siginfo_t info{};
    info.si_signo = signal;
    info.si_code = SI_QUEUE;
    info.si_pid = getpid();
    info.si_uid = getuid();
    info.si_value.sival_int = static_cast<int>(generation);
    return syscall(SYS_rt_tgsigqueueinfo, getpid(), static_cast<pid_t>(tid), signal, &info) == 0;
}

// Opens a file of the thread's /proc folder; an invalid descriptor when it cannot. The looks at
// the thread through these files come right before the hold and allocate nothing, so that they
// never wait for an allocator's lock that the thread has taken.
UniqueFd OpenTaskFile(uint32_t tid, const char* name) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%u/%s", tid, name);
    return UniqueFd(RetryOnInterrupt([&] { return open(path, O_RDONLY | O_CLOEXEC); }));
}

// Reads the thread's /proc/self/task/TID/syscall into `text` (zero-terminated, cut to its size;
// the line is far shorter); false when it cannot be read.
template <size_t Size>
bool ReadTaskSyscall(uint32_t tid, char (&text)[Size]) {
    UniqueFd file = OpenTaskFile(tid, "syscall");
    if (!file) return false;
    size_t length = 0;
    while (length + 1 < Size) {
        const ssize_t got =
            RetryOnInterrupt([&] { return read(file.Get(), text + length, Size - 1 - length); });
        if (got < 0) return false;
        if (got == 0) break;
        length += static_cast<size_t>(got);
    }
    text[length] = '\0';
    return true;
}

// Reads the thread's blocked set (the SigBlk line of /proc/self/task/TID/status); false when it
// cannot be read. The file is read whole, a piece at a time, keeping only the start of each
// line: the lines before SigBlk have no bound on their length (Groups lists every supplementary
// group of the process, 65,536 of them at most).
bool ReadBlockedSet(uint32_t tid, uint64_t& set) {
    static constexpr char Field[] = "SigBlk:";
    UniqueFd file = OpenTaskFile(tid, "status");
    if (!file) return false;
    char line[48];  // the start of the current line, zero-terminated
    size_t length = 0;
    char piece[1024];
    for (;;) {
        const ssize_t got = RetryOnInterrupt([&] { return read(file.Get(), piece, sizeof piece); });
        if (got <= 0) return false;
        for (ssize_t i = 0; i < got; ++i) {
            if (piece[i] != '\n') {
                if (length + 1 < sizeof line) line[length++] = piece[i];
                continue;
            }
            line[length] = '\0';
            if (std::strncmp(line, Field, sizeof Field - 1) == 0) {
                char* end = nullptr;
                set = std::strtoull(line + sizeof Field - 1, &end, 16);
                return end != line + sizeof Field - 1;
            }
            length = 0;
        }
    }
}

bool SignalInSet(uint64_t set, int signal) {
    return signal >= 1 && signal <= 64 && (set >> (signal - 1) & 1) != 0;
}

// Whether the thread waits for the signal right now in rt_sigtimedwait (sigwait, sigwaitinfo,
// sigtimedwait): it would take the walker's signal as one of its own. During that wait the
// kernel takes the waited signals out of the blocked set that /proc shows, so the wait's own set
// is read: /proc/self/task/TID/syscall names the call the thread is in with its arguments, and
// the set they point to lies in this process. False when that file cannot be read.
bool ThreadWaitsForSignal(uint32_t tid, int signal) {
    char text[256];
    if (!ReadTaskSyscall(tid, text)) return false;
    // "NUMBER ARG1 ARG2 ARG3 ARG4 ..." while the thread is in a call; "running" or "-1 ..." else.
    char* next = nullptr;
    const long number = std::strtol(text, &next, 10);
    if (next == text || number != SYS_rt_sigtimedwait) return false;
    const uint64_t setAddress = std::strtoull(next, &next, 16);
    std::strtoull(next, &next, 16);  // the siginfo
    std::strtoull(next, &next, 16);  // the time-out
    const uint64_t setSize = std::strtoull(next, &next, 16);
    uint64_t set = 0;
    return setSize >= sizeof set && ReadProcessMemory(0, setAddress, &set, sizeof set) &&
           SignalInSet(set, signal);
}

// What the thread would do with the walker's signal if it were sent now.
enum class SignalFate {
    Answered,  // it takes it with our handler (or the look failed: the answer's time-out bounds it)
    Blocked,   // it blocks it: it would stay pending, or go to the thread's signalfd or sigwait
    Taken,     // it waits for it in rt_sigtimedwait, as one of its own
};

SignalFate FateOfSignal(uint32_t tid, int signal) {
    uint64_t blocked = 0;
    if (ReadBlockedSet(tid, blocked) && SignalInSet(blocked, signal)) return SignalFate::Blocked;
    return ThreadWaitsForSignal(tid, signal) ? SignalFate::Taken : SignalFate::Answered;
}

// Waits, without sending anything, while the thread blocks the signal: a thread blocks it for a
// moment while it leaves our handler (the signal stays blocked until the handler returns) and in
// the C library's short windows that block every signal (thread creation, fork). True once the
// signal may be sent; false (EPERM) when the thread waits for it as its own, or still blocks it
// when the answer's time-out has passed (a signalfd reader, a later sigwait).
bool WaitUntilThreadTakesSignal(uint32_t tid, int signal) {
    const timespec deadline = DeadlineIn(ThreadAnswerMilliseconds);
    long pauseNanoseconds = 10000;
    for (;;) {
        const SignalFate fate = FateOfSignal(tid, signal);
        if (fate == SignalFate::Answered) return true;
        if (fate == SignalFate::Taken || !PauseBeforeNextLook(deadline, pauseNanoseconds)) {
            errno = EPERM;
            return false;
        }
    }
}

void RegistersFromTrace(const user_regs_struct& r, MachineRegisters& registers) {
    const unsigned long long order[RegisterCount] = {r.rax, r.rdx, r.rcx, r.rbx, r.rsi, r.rdi,
                                                     r.rbp, r.rsp, r.r8,  r.r9,  r.r10, r.r11,
                                                     r.r12, r.r13, r.r14, r.r15, r.rip};
    for (int i = 0; i < RegisterCount; ++i) registers.value[i] = order[i];
}

// Waits, bounded, until the traced thread is stopped; false (errno) when it does not stop.
// Besides the interrupt's own stop (and a group stop, which is reported in its place), a signal
// that reached the thread before the interrupt did stops it on its way to the thread: a
// signal-delivery stop, with the thread's registers as valid as in the others. `signal` is that
// signal (0 for the other stops); it belongs to the thread and goes back to it with the detach.
// The stop is recognised from the thread itself, not from its wait status: the kernel reports a
// traced thread's stops to every thread of the tracing process, and a host's wait for any child
// (a SIGCHLD handler's waitpid(-1), a thread blocked in it) may take the report first.
// PTRACE_GETSIGINFO answers only once the thread is stopped (ESRCH until then), with the siginfo
// of the stop: an event stop (the interrupt, a group stop) has si_code SIGNAL | PTRACE_EVENT_STOP
// << 8 for its own si_signo, a code that no signal carries (the kernel's own codes are small, and
// it refuses codes of 0 or more from another process's rt_sigqueueinfo); any other stop is the
// delivery stop of si_signo.
bool WaitForTraceStop(uint32_t tid, int handle, int& signal) {
    signal = 0;
    const timespec deadline = DeadlineIn(ThreadAnswerMilliseconds);
    long pauseNanoseconds = 10000;
    for (;;) {
        siginfo_t info{};
        if (ptrace(PTRACE_GETSIGINFO, tid, nullptr, &info) == 0) {
            if (info.si_code != (info.si_signo | PTRACE_EVENT_STOP << 8)) signal = info.si_signo;
            // Our own report of the stop is taken away now, unless a host's wait took it first,
            // so that the host's wait does not find it later. waitid can be asked for stops
            // alone: an exit of the process stays for its parent to collect.
            siginfo_t report{};
            RetryOnInterrupt(
                [&] { return waitid(P_PID, tid, &report, WSTOPPED | WNOHANG | __WALL); });
            return true;
        }
        if (errno != ESRCH) return false;
        if (ProcessHandleEnded(handle)) {
            errno = ESRCH;
            return false;
        }
        if (!PauseBeforeNextLook(deadline, pauseNanoseconds)) {
            errno = ETIMEDOUT;
            return false;
        }
    }
}

// The tracing steps of WithStoppedThread, on the helper thread. 0 or the errno of the failed
// step.
int TraceAndRun(uint32_t pid, uint32_t tid, int handle,
                const std::function<void(const MachineRegisters&)>& whileStopped,
                const char*& failedCall) {
    failedCall = "PTRACE_SEIZE";
    if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) return errno;
    int error = 0;
    // The seized thread must still be one of the process that the handle names.
    uint32_t handlePid = 0;
    if (!ThreadOfProcess(pid, tid) || !ProcessIdOfHandle(handle, handlePid) || handlePid != pid ||
        ProcessHandleEnded(handle)) {
        error = ESRCH;
    }
    if (error == 0 && ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) {
        failedCall = "PTRACE_INTERRUPT";
        error = errno;
    }
    int pendingSignal = 0;
    if (error == 0 && !WaitForTraceStop(tid, handle, pendingSignal)) {
        failedCall = "PTRACE_INTERRUPT";
        error = errno;
    }
    user_regs_struct raw{};
    if (error == 0 && ptrace(PTRACE_GETREGS, tid, nullptr, &raw) != 0) {
        failedCall = "PTRACE_GETREGS";
        error = errno;
    }
    if (error == 0) {
        MachineRegisters registers;
        RegistersFromTrace(raw, registers);
        whileStopped(registers);
    }
    // A signal that the stop held up goes on to the thread with the detach, with what its sender
    // gave it, as if there had been no walk; signals that came later were never taken from the
    // thread and wait for it as they would have. The interrupt still pending ends with the
    // tracing. A thread that never reached its stop cannot be detached here; the end of this
    // helper thread detaches it (and a signal-delivery stop reached after the wait gave up keeps
    // its signal then too).
    ptrace(PTRACE_DETACH, tid, nullptr,
           reinterpret_cast<void*>(static_cast<uintptr_t>(pendingSignal)));
    return error;
}

}  // namespace

uint32_t CurrentThreadId() {
    return static_cast<uint32_t>(gettid());
}

bool ThreadOfProcess(uint32_t pid, uint32_t tid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
    return access(path.c_str(), F_OK) == 0;
}

bool ReadProcessMemory(uint32_t pid, uint64_t address, void* buffer, size_t size) {
    const pid_t target = pid == 0 ? getpid() : static_cast<pid_t>(pid);
    iovec local{buffer, size};
    iovec remote{reinterpret_cast<void*>(static_cast<uintptr_t>(address)), size};
    const ssize_t read =
        RetryOnInterrupt([&] { return process_vm_readv(target, &local, 1, &remote, 1, 0); });
    if (read < 0) return false;
    if (static_cast<size_t>(read) != size) {
        errno = EFAULT;
        return false;
    }
    return true;
}

int HoldSignal() {
    return holdSignal.load();
}

bool WithHeldThread(uint32_t tid, const std::function<void(const MachineRegisters&)>& whileHeld) {
    if (tid == CurrentThreadId()) {
        errno = EDEADLK;
        return false;
    }
    std::lock_guard<std::mutex> hold(holding);
    const int signal = InstallHoldSignal();
    if (signal == 0) {
        errno = EAGAIN;
        return false;
    }
    if (!HandlerInPlace(signal)) {
        errno = EBUSY;
        return false;
    }
    // A thread that keeps the signal for itself would take ours as one of its own (a host's
    // sigwaitinfo or signalfd would receive it): it is not sent. A thread that starts to keep it
    // after this look still gets it; the answer's time-out ends that hold.
    if (!WaitUntilThreadTakesSignal(tid, signal)) return false;
    lastGeneration = lastGeneration >= GenerationLimit ? 1 : lastGeneration + 1;
    const uint32_t generation = lastGeneration;
    handoff.target.store(static_cast<pid_t>(tid), std::memory_order_release);
    handoff.word.store(Word(generation, Requested), std::memory_order_release);
    if (!QueueHoldSignal(signal, tid, generation)) {
        const int error = errno;
        handoff.word.store(Word(generation, Abandoned), std::memory_order_release);
        errno = error;
        return false;
    }
    const timespec deadline = DeadlineIn(ThreadAnswerMilliseconds);
    for (;;) {
        const uint32_t now = handoff.word.load(std::memory_order_acquire);
        if (now == Word(generation, Captured)) break;
        if (now == Word(generation, Requested) && !WaitWhile(handoff.word, now, deadline)) {
            uint32_t expected = Word(generation, Requested);
            if (handoff.word.compare_exchange_strong(expected, Word(generation, Abandoned),
                                                     std::memory_order_acq_rel)) {
                errno = ETIMEDOUT;
                return false;
            }
            continue;  // claimed at the last moment: the registers follow at once
        }
        if (now == Word(generation, Capturing)) std::this_thread::yield();
    }
    const MachineRegisters registers = handoff.registers;
    whileHeld(registers);
    handoff.word.store(Word(generation, Released), std::memory_order_release);
    Futex(handoff.word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
    return true;
}

bool WithStoppedThread(uint32_t pid, uint32_t tid, int handle,
                       const std::function<void(const MachineRegisters&)>& whileStopped,
                       const char*& failedCall) {
    if (tid == 0) tid = pid;
    failedCall = "pidfd_open";
    UniqueFd own;
    if (handle < 0) {
        if (!OpenProcessHandle(pid, own)) return false;
        handle = own.Get();
    }
    uint32_t handlePid = 0;
    if (!ProcessIdOfHandle(handle, handlePid)) return false;
    if (handlePid != pid || !ThreadOfProcess(pid, tid)) {
        errno = ESRCH;
        return false;
    }
    int error = 0;
    const char* failed = nullptr;
    std::thread tracer([&] {
        // Memory that runs out on this thread fails the walk; the thread's end detaches whatever
        // it still traced.
        try {
            error = TraceAndRun(pid, tid, handle, whileStopped, failed);
        } catch (const std::bad_alloc&) {
            error = ENOMEM;
        }
    });
    tracer.join();
    failedCall = failed;
    errno = error;
    return error == 0;
}

}  // namespace platform
