// Unwinding a call stack from a thread's registers, with every read of the walked process's
// memory going through a function of the caller: the stack walker's stepping. What a frame's code
// is called and where the registers come from are left to others (platform/modules.h,
// platform/stackaccess.h).
//
// The stepping is libunwind's remote unwinding over our own accessors: the unwind tables are the
// modules' .eh_frame_hdr search tables, read through the caller's function like every other byte.
// libunwind is bound at run time (dlopen of libunwind-x86_64.so.8 into a local scope) and kept for
// the life of the process: the C++ runtime's exception unwinder (the _Unwind_* functions, which
// libunwind defines as well) stays the one that the program and the host resolve, and a system
// without libunwind only loses the walks that need it.
#pragma once

#include <ucontext.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/modules.h"

namespace platform {

// The general registers of x86-64, in the unwinder's numbering.
enum MachineRegister {
    RegisterRax,
    RegisterRdx,
    RegisterRcx,
    RegisterRbx,
    RegisterRsi,
    RegisterRdi,
    RegisterRbp,
    RegisterRsp,
    RegisterR8,
    RegisterR9,
    RegisterR10,
    RegisterR11,
    RegisterR12,
    RegisterR13,
    RegisterR14,
    RegisterR15,
    RegisterRip,
    RegisterCount,
};

struct MachineRegisters {
    uint64_t value[RegisterCount] = {};
};

// The registers of a signal context (or of one taken with getcontext).
void RegistersFromContext(const ucontext_t& context, MachineRegisters& registers);

// The calling function's own registers at the point of this call: the instruction address, the
// stack pointer and the registers a callee keeps (the others mean nothing to an unwinder).
// Always inlined (getcontext, which returns twice, cannot be), so that the point lies in the
// caller's frame, which stays alive while the caller unwinds from it.
__attribute__((always_inline)) inline void TakeOwnRegisters(MachineRegisters& registers) {
    registers = MachineRegisters();
    asm volatile(
        "movq %%rbx, 24(%0)\n\t"
        "movq %%rbp, 48(%0)\n\t"
        "movq %%rsp, 56(%0)\n\t"
        "movq %%r12, 96(%0)\n\t"
        "movq %%r13, 104(%0)\n\t"
        "movq %%r14, 112(%0)\n\t"
        "movq %%r15, 120(%0)\n\t"
        "leaq 0(%%rip), %%rax\n\t"
        "movq %%rax, 128(%0)\n\t"
        :
        : "r"(registers.value)
        : "rax", "memory");
}
static_assert(RegisterRbx == 3 && RegisterRbp == 6 && RegisterRsp == 7 && RegisterR12 == 12 &&
              RegisterRip == 16);

// Reads `size` bytes at `address` of the walked process; false when they cannot be read.
using MemoryReader = bool (*)(uint64_t address, void* buffer, size_t size, void* context);

// Whether libunwind could be bound (bound by the first call).
bool UnwinderAvailable();

struct UnwoundFrame {
    uint64_t ip = 0;  // the frame's instruction address (a return address past the first frame)
    uint64_t sp = 0;

    bool operator==(const UnwoundFrame&) const = default;
};

struct UnwindEnd {
    enum Kind {
        Top,      // the outermost frame was reached
        Endless,  // the walk goes round (below) at `address`, or the frames never end
        Cut,      // the frame limit was reached; the next frame would have been at `address`
        Failed,   // a step failed: `error` (an errno value when a read failed) at `address`
    };
    Kind kind = Top;
    int error = 0;
    uint64_t address = 0;
};

// Walks from the registers, appending one frame per step to `frames` (the first is the registers'
// own instruction address), at most `limit` of them (a deeper stack ends as Cut). The modules
// (with their bias and unwind tables) are those of the walked process. Nothing is allocated from
// the heap while the stack is read as long as `limit` is no more than the room that `frames`
// already has (callers that walk a held thread reserve it and pass that room), and no lock other
// than the unwinder's own is taken. Without libunwind: Failed with ENOSYS and no frame.
//
// A walk goes round when a step leads back to where it was: each caller's frame lies further
// towards the stack's base (a higher stack pointer) than the frame it called, so a frame whose
// stack pointer is not above the previous frame's, or that repeats its instruction address and
// stack pointer, ends the walk as Endless. A function that calls itself is no loop: its frames
// share the return address, but each lies higher on the stack. The one step that may go down is
// the one out of a signal frame (the signal's return trampoline), to the interrupted code, which
// can run on another stack than the handler (sigaltstack).
UnwindEnd Unwind(const MachineRegisters& start, const std::vector<LoadedModule>& modules,
                 MemoryReader read, void* context, std::vector<UnwoundFrame>& frames, size_t limit);

}  // namespace platform
