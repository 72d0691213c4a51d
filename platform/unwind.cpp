#include "platform/unwind.h"

#define UNW_REMOTE_ONLY
#include <dlfcn.h>
#include <libunwind.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

// libunwind's remote unwinding for this machine; the local-scope load keeps its _Unwind_*
// functions out of the program's and the host's symbol lookup.
constexpr const char* UnwindLibrary = "libunwind-x86_64.so.8";

// A walk that has not ended after this many frames goes round in circles (a stack that holds
// more frames than this is larger than any thread's stack can be).
constexpr size_t MaxFrames = 1000000;

// The signal return trampoline of x86-64 Linux, the code a signal handler returns to (the C
// library's restorer): mov $15 (rt_sigreturn), %rax; syscall.
constexpr uint8_t SignalReturnCode[] = {0x48, 0xC7, 0xC0, 0x0F, 0x00, 0x00, 0x00, 0x0F, 0x05};

// The search table of .eh_frame_hdr: version 1, then the encodings of the frame pointer, the
// count and the table; the table of binary-search entries (two signed 4-byte offsets from the
// header each) follows the 4-byte count.
constexpr uint8_t EhFrameHdrVersion = 1;
constexpr uint8_t EncodingUdata4 = 0x03;
constexpr uint8_t EncodingDatarelSdata4 = 0x3B;
constexpr uint64_t EhFrameHdrTableOffset = 12;
constexpr uint64_t EhFrameHdrEntrySize = 8;

using SearchUnwindTable = int (*)(unw_addr_space_t, unw_word_t, unw_dyn_info_t*, unw_proc_info_t*,
                                  int, void*);

struct Binding {
    decltype(&unw_create_addr_space) createAddressSpace = nullptr;
    decltype(&unw_set_caching_policy) setCachingPolicy = nullptr;
    decltype(&unw_init_remote) initRemote = nullptr;
    decltype(&unw_step) step = nullptr;
    decltype(&unw_get_reg) getRegister = nullptr;
    SearchUnwindTable searchTable = nullptr;
    unw_addr_space_t space = nullptr;
};

// The unwinder reads the walked memory in pieces of a word, about a hundred per frame (the binary
// search of a module's unwind table, the frame description and its entry), most of them close to
// the one before. One walk keeps the aligned lines it read: each read of the caller's function
// then brings a whole line, and a held thread is let go sooner. What a walk reads does not
// change while it runs (the walked thread's frames above its stack pointer, and code and unwind
// tables). A line never crosses a page, so it reads as far as the piece would; when the
// caller's function does not give the whole line, the piece is read on its own.
class LineCache {
public:
    // Copies the piece from its line (read on first use); false when the piece does not lie in
    // one line or the line cannot be read.
    bool Read(uint64_t address, void* buffer, size_t size, MemoryReader read, void* context) {
        const uint64_t line = address & ~(LineSize - 1);
        if (size > LineSize || address - line > LineSize - size) return false;
        const size_t slot = (line / LineSize) % LineCount;
        if (!valid_[slot] || tags_[slot] != line) {
            valid_[slot] = false;
            if (!read(line, lines_[slot], LineSize, context)) return false;
            valid_[slot] = true;
            tags_[slot] = line;
        }
        std::memcpy(buffer, lines_[slot] + (address - line), size);
        return true;
    }

private:
    static constexpr uint64_t LineSize = 64;
    static constexpr size_t LineCount = 64;
    uint8_t lines_[LineCount][LineSize];
    uint64_t tags_[LineCount] = {};
    bool valid_[LineCount] = {};
};

// What the accessors of one walk work with.
struct Walk {
    const MachineRegisters* registers;
    const std::vector<LoadedModule>* modules;
    MemoryReader read;
    void* context;
    bool readFailed = false;
    int readError = 0;
    uint64_t failedAddress = 0;
    LineCache cache;

    // Reads the piece through the kept lines, else on its own; a failure is not recorded.
    bool Peek(uint64_t address, void* buffer, size_t size) {
        if (cache.Read(address, buffer, size, read, context)) return true;
        errno = 0;
        return read(address, buffer, size, context);
    }

    // Reads the piece; the first failure of a step is recorded for its end.
    bool Read(uint64_t address, void* buffer, size_t size) {
        if (Peek(address, buffer, size)) return true;
        if (!readFailed) {
            readFailed = true;
            readError = errno != 0 ? errno : EFAULT;
            failedAddress = address;
        }
        return false;
    }
};

Walk& WalkOf(void* argument) {
    return *static_cast<Walk*>(argument);
}

int AccessMemory(unw_addr_space_t, unw_word_t address, unw_word_t* value, int write,
                 void* argument) {
    if (write) return -UNW_EINVAL;
    return WalkOf(argument).Read(address, value, sizeof *value) ? 0 : -UNW_EINVAL;
}

int AccessRegister(unw_addr_space_t, unw_regnum_t number, unw_word_t* value, int write,
                   void* argument) {
    if (write || number < 0 || number >= RegisterCount) return -UNW_EBADREG;
    *value = WalkOf(argument).registers->value[number];
    return 0;
}

int AccessFloatRegister(unw_addr_space_t, unw_regnum_t, unw_fpreg_t*, int, void*) {
    return -UNW_EBADREG;
}

int Resume(unw_addr_space_t, unw_cursor_t*, void*) {
    return -UNW_EINVAL;
}

int NoProcedureName(unw_addr_space_t, unw_word_t, char*, size_t, unw_word_t*, void*) {
    return -UNW_ENOINFO;
}

int NoDynamicList(unw_addr_space_t, unw_word_t*, void*) {
    return -UNW_ENOINFO;
}

// The unwind information that the tables of the search yield is released by libunwind itself.
void PutUnwindInfo(unw_addr_space_t, unw_proc_info_t*, void*) {}

Binding& TheBinding();

UnwoundFrame FrameAt(const Binding& binding, unw_cursor_t& cursor) {
    unw_word_t ip = 0;
    unw_word_t sp = 0;
    binding.getRegister(&cursor, UNW_REG_IP, &ip);
    binding.getRegister(&cursor, UNW_REG_SP, &sp);
    return UnwoundFrame{ip, sp};
}

// Whether the frame at `ip` is a signal frame: its code is the signal return trampoline.
bool IsSignalFrame(Walk& walk, uint64_t ip) {
    uint8_t code[sizeof SignalReturnCode];
    return walk.Peek(ip, code, sizeof code) &&
           std::memcmp(code, SignalReturnCode, sizeof code) == 0;
}

// Whether the step from `caller`'s callee `last` to `caller` goes round (see Unwind).
bool GoesRound(Walk& walk, const UnwoundFrame& last, const UnwoundFrame& caller) {
    if (caller == last) return true;
    return caller.sp <= last.sp && !IsSignalFrame(walk, last.ip);
}

// Finds the frame description of an address through its module's search table.
int FindProcedureInfo(unw_addr_space_t space, unw_word_t ip, unw_proc_info_t* info,
                      int needUnwindInfo, void* argument) {
    Walk& walk = WalkOf(argument);
    const LoadedModule* module = FindModule(*walk.modules, ip);
    if (module == nullptr || module->ehFrameHdr == 0) return -UNW_ENOINFO;
    uint8_t header[EhFrameHdrTableOffset];
    if (!walk.Read(module->ehFrameHdr, header, sizeof header)) return -UNW_EINVAL;
    if (header[0] != EhFrameHdrVersion || header[2] != EncodingUdata4 ||
        header[3] != EncodingDatarelSdata4) {
        return -UNW_ENOINFO;
    }
    uint32_t count = 0;
    std::memcpy(&count, header + 8, sizeof count);
    unw_dyn_info_t table{};
    table.format = UNW_INFO_FORMAT_REMOTE_TABLE;
    table.start_ip = module->base;
    table.end_ip = module->base + module->size;
    table.u.rti.segbase = module->ehFrameHdr;
    table.u.rti.table_data = module->ehFrameHdr + EhFrameHdrTableOffset;
    table.u.rti.table_len = count * EhFrameHdrEntrySize / sizeof(unw_word_t);
    return TheBinding().searchTable(space, ip, &table, info, needUnwindInfo, argument);
}

unw_accessors_t Accessors() {
    unw_accessors_t accessors{};
    accessors.find_proc_info = FindProcedureInfo;
    accessors.put_unwind_info = PutUnwindInfo;
    accessors.get_dyn_info_list_addr = NoDynamicList;
    accessors.access_mem = AccessMemory;
    accessors.access_reg = AccessRegister;
    accessors.access_fpreg = AccessFloatRegister;
    accessors.resume = Resume;
    accessors.get_proc_name = NoProcedureName;
    return accessors;
}

template <typename Function>
bool Bind(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

Binding& TheBinding() {
    static Binding binding = [] {
        Binding bound;
        void* library = dlopen(UnwindLibrary, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return bound;
        Binding all;
        if (!Bind(library, "_Ux86_64_create_addr_space", all.createAddressSpace) ||
            !Bind(library, "_Ux86_64_set_caching_policy", all.setCachingPolicy) ||
            !Bind(library, "_Ux86_64_init_remote", all.initRemote) ||
            !Bind(library, "_Ux86_64_step", all.step) ||
            !Bind(library, "_Ux86_64_get_reg", all.getRegister) ||
            !Bind(library, "_Ux86_64_dwarf_search_unwind_table", all.searchTable)) {
            dlclose(library);
            return bound;
        }
        unw_accessors_t accessors = Accessors();
        all.space = all.createAddressSpace(&accessors, 0);
        if (all.space == nullptr) {
            dlclose(library);
            return bound;
        }
        // Every walk may see another process or other modules: nothing is kept between walks.
        all.setCachingPolicy(all.space, UNW_CACHE_NONE);
        // The library stays loaded for the life of the process, with the address space.
        return all;
    }();
    return binding;
}

}  // namespace

void RegistersFromContext(const ucontext_t& context, MachineRegisters& registers) {
    const greg_t* g = context.uc_mcontext.gregs;
    const int order[RegisterCount] = {REG_RAX, REG_RDX, REG_RCX, REG_RBX, REG_RSI, REG_RDI,
                                      REG_RBP, REG_RSP, REG_R8,  REG_R9,  REG_R10, REG_R11,
                                      REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
    for (int i = 0; i < RegisterCount; ++i) registers.value[i] = static_cast<uint64_t>(g[order[i]]);
}

bool UnwinderAvailable() {
    return TheBinding().space != nullptr;
}

UnwindEnd Unwind(const MachineRegisters& start, const std::vector<LoadedModule>& modules,
                 MemoryReader read, void* context, std::vector<UnwoundFrame>& frames,
                 size_t limit) {
    UnwindEnd end;
    Binding& binding = TheBinding();
    if (binding.space == nullptr) {
        end.kind = UnwindEnd::Failed;
        end.error = ENOSYS;
        return end;
    }
    // One address space serves every walk: one walk at a time.
    static std::mutex walking;
    std::lock_guard<std::mutex> hold(walking);

    Walk walk{&start, &modules, read, context, false, 0, 0, LineCache()};
    unw_cursor_t cursor;
    int result = binding.initRemote(&cursor, binding.space, &walk);
    if (result < 0) {
        end.kind = UnwindEnd::Failed;
        end.error = -result;
        end.address = start.value[RegisterRip];
        return end;
    }
    for (;;) {
        const UnwoundFrame frame = FrameAt(binding, cursor);
        if ((!frames.empty() && GoesRound(walk, frames.back(), frame)) ||
            frames.size() >= MaxFrames) {
            end.kind = UnwindEnd::Endless;
            end.address = frame.ip;
            return end;
        }
        if (frames.size() >= limit) {
            end.kind = UnwindEnd::Cut;
            end.address = frame.ip;
            return end;
        }
        frames.push_back(frame);
        walk.readFailed = false;
        result = binding.step(&cursor);
        if (result > 0) continue;
        if (result == -UNW_EBADFRAME && FrameAt(binding, cursor) == frame) {
            // libunwind refuses a step that leads back to the frame it started from (the
            // plainest loop) and leaves that frame in the cursor.
            end.kind = UnwindEnd::Endless;
            end.address = frame.ip;
        } else if (result < 0 || walk.readFailed) {
            end.kind = UnwindEnd::Failed;
            end.error = walk.readFailed ? walk.readError : -result;
            end.address = frame.ip;
        }
        return end;
    }
}

}  // namespace platform
