// Getting at a thread's registers and a process's stack memory for the stack walker: a thread of
// this process is held inside a signal handler of the walker's, a thread of another process is
// stopped under ptrace, and memory is read with process_vm_readv, which fails where an address is
// not mapped instead of faulting. The unwinding itself is in platform/unwind.h.
//
// The signal: one real-time signal, chosen once from the top of the real-time range downwards
// (SIGRTMAX, SIGRTMAX-1, ... at most 8 of them), where programs that pick their own real-time
// signals rarely look: the first one whose disposition is still the default gets the handler,
// once for the life of the process. A signal that the host has a handler on (or ignores) is never
// taken, and when the host replaces our handler later, walks of other threads fail (EBUSY)
// instead of sending the host a signal it does not expect. The handler acts only on the signals
// the walker queued from this process for the one thread it asked (anything else on that number
// is ignored); it copies the thread's registers, then waits, bounded, until the walker lets it
// go. Nothing in it allocates or takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/unwind.h"

namespace platform {

// The calling thread's id (gettid).
uint32_t CurrentThreadId();

// Whether the thread belongs to the process (/proc/PID/task/TID).
bool ThreadOfProcess(uint32_t pid, uint32_t tid);

// Reads `size` bytes at `address` of the process (pid 0: this process); false (errno, EFAULT for
// an address that is not mapped) when not all of them can be read.
bool ReadProcessMemory(uint32_t pid, uint64_t address, void* buffer, size_t size);

// How long a thread may take to answer the signal with its registers, and how long a held thread
// waits for the walker at most before it goes on by itself.
constexpr int ThreadAnswerMilliseconds = 2000;
constexpr int ThreadHoldMilliseconds = 10000;

// Holds another thread of this process inside the walker's signal handler and calls
// `whileHeld` with its registers (the interrupted point), then lets it go on. One thread is held
// at a time. `whileHeld` must not allocate: the held thread may hold the allocator's lock.
// False (errno) when the thread cannot be held: EDEADLK for the calling thread itself, ESRCH for
// no such thread of this process, EAGAIN when no real-time signal is free, EBUSY when the host
// has replaced the handler, EPERM when the thread waits for the signal in sigwaitinfo or still
// blocks it after ThreadAnswerMilliseconds (it would take the walker's signal for its own; nothing
// is sent: a thread that blocks it only for a moment is sent it once it takes it again),
// ETIMEDOUT when the thread did not answer in time (it began to block the signal after that look,
// or it is stuck in the kernel or stopped); `whileHeld` is not called then.
bool WithHeldThread(uint32_t tid, const std::function<void(const MachineRegisters&)>& whileHeld);

// The real-time signal the walker uses, 0 before the first hold or when none was free.
int HoldSignal();

// Stops thread `tid` (0: the main thread) of another process under ptrace (PTRACE_SEIZE and
// PTRACE_INTERRUPT), calls `whileStopped` with its registers and detaches. When a signal reaches
// the thread before the interrupt, the thread is read in that signal's delivery stop and the
// signal is handed back to it with the detach: no signal sent to the process during the walk is
// lost or delivered twice, and one that stops or ends it still does. The stop is seen on the
// thread itself, not in its wait status, which a host's wait for any child may take first (the
// kernel reports a traced thread's stops to every thread of the tracer). The tracing runs on a
// helper thread that this call starts and joins: when that thread ends, the system detaches
// whatever it still traced, so no thread is left stopped or traced, whatever failed. `handle` (a
// pidfd, or -1) must name the process `pid`. False (errno) when the thread cannot be stopped, with
// `failedCall` naming the step that failed ("PTRACE_SEIZE" with EPERM where the system refuses to
// trace that process).
bool WithStoppedThread(uint32_t pid, uint32_t tid, int handle,
                       const std::function<void(const MachineRegisters&)>& whileStopped,
                       const char*& failedCall);

}  // namespace platform
