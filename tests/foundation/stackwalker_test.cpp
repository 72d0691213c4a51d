// The stack walker's reports through a line-collecting subclass: symbol set-up, modules, the
// frames of this test with file and line, the formats of every kind of line; walks of another
// thread of this process, from a signal handler's context, through memory-read functions;
// recursion and loops; and the walks that must fail cleanly. The threads that must not or cannot
// be held are in stackwalker_hold_test.cpp, walks of another process in
// stackwalker_process_test.cpp.
#include "foundation/stackwalker.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/stackaccess.h"
#include "tests/support/child.h"
#include "tests/support/eventually.h"
#include "tests/support/parked_thread.h"
#include "tests/support/recursion.h"
#include "tests/support/stackwalker_lines.h"
#include "tests/support/temp_folder.h"

// LoopProbe: a function built the way code with frame pointers is, with a label in its body.
asm(R"(
    .text
    .p2align 4
    .globl ShelfLoopProbe
    .hidden ShelfLoopProbe
    .type ShelfLoopProbe, @function
ShelfLoopProbe:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    nop
    .globl ShelfLoopProbeBody
    .hidden ShelfLoopProbeBody
ShelfLoopProbeBody:
    nop
    popq %rbp
    .cfi_def_cfa %rsp, 8
    ret
    .cfi_endproc
    .size ShelfLoopProbe, .-ShelfLoopProbe
)");
extern "C" void ShelfLoopProbe();
extern "C" char ShelfLoopProbeBody[];

// FramePointerBelowStack: a function that keeps its frame on %rbp and then moves %rbp 512 bytes
// below its stack pointer (as code that overwrites its saved frame pointer leaves it) before it
// calls inside(argument).
asm(R"(
    .text
    .p2align 4
    .globl ShelfFramePointerBelowStack
    .hidden ShelfFramePointerBelowStack
    .type ShelfFramePointerBelowStack, @function
ShelfFramePointerBelowStack:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    leaq -512(%rsp), %rbp
    movq %rdi, %rax
    movq %rsi, %rdi
    call *%rax
    movq %rsp, %rbp
    popq %rbp
    .cfi_def_cfa %rsp, 8
    ret
    .cfi_endproc
    .size ShelfFramePointerBelowStack, .-ShelfFramePointerBelowStack
)");
// `inside` is the address of a function of one pointer parameter.
extern "C" void ShelfFramePointerBelowStack(uintptr_t inside, void* argument);

namespace {

using shelftest::CollectingWalker;
using shelftest::FramesOnlyWalker;

__attribute__((noinline)) bool WalkFromShelfProbe(
    StackWalker& walker, StackWalker::ReadProcessMemoryRoutine read = nullptr,
    void* parameter = nullptr) {
    bool result = walker.WalkCallStack(0, nullptr, read, parameter);
    // Keeps this frame on the stack: the call above is not a tail call.
    asm volatile("" ::: "memory");
    return result;
}

// This process's memory, as a reader of the caller's own would read it.
bool ReadOwnMemory(uint64_t address, void* buffer, uint32_t size) {
    return platform::ReadProcessMemory(0, address, buffer, size);
}

struct ReadCount {
    std::atomic<int> calls{0};
    std::atomic<bool> otherProcess{false};
};

bool CountingRead(uint32_t processId, uint64_t address, void* buffer, uint32_t size,
                  uint32_t* bytesRead, void* parameter) {
    auto* count = static_cast<ReadCount*>(parameter);
    count->calls.fetch_add(1);
    if (processId != static_cast<uint32_t>(::getpid())) count->otherProcess.store(true);
    if (!ReadOwnMemory(address, buffer, size)) return false;
    *bytesRead = size;
    return true;
}

bool FailingRead(uint32_t, uint64_t, void*, uint32_t, uint32_t* bytesRead, void* parameter) {
    static_cast<ReadCount*>(parameter)->calls.fetch_add(1);
    *bytesRead = 0;
    return false;
}

using shelftest::ParkedThread;
using shelftest::RecurseInShelfFunction;

TEST(StackWalker, FirstWalkReportsSymbolsModulesAndFrames) {
    CollectingWalker walker;
    ASSERT_TRUE(WalkFromShelfProbe(walker));
    ASSERT_GE(walker.lines.size(), 4u);
    for (const auto& line : walker.lines) {
        EXPECT_EQ(line.back(), '\n') << line;
    }
    EXPECT_TRUE(std::regex_match(
        walker.lines[0],
        std::regex("SymInit: Symbol-SearchPath: '[^']*', symOptions: 528, UserName: '[^']+'\n")))
        << walker.lines[0];
    EXPECT_TRUE(std::regex_match(walker.lines[1],
                                 std::regex("OS-Version: \\d+\\.\\d+\\.\\d+ \\(.+\\) 0x0-0x1\n")))
        << walker.lines[1];

    // The test program itself, built with debugging information, and the C library.
    const auto program = walker.Matching(
        "/foundation_stackwalker_test:foundation_stackwalker_test "
        "\\(0x[0-9a-f]+\\), size: [1-9]\\d* \\(result: 0\\), "
        "SymType: 'PDB', PDB: '[^']*foundation_stackwalker_test'\n");
    EXPECT_EQ(program.size(), 1u);
    EXPECT_EQ(walker.Matching(":libc\\.so\\.6 \\(0x[0-9a-f]+\\), size: ").size(), 1u);

    // A frame line with this file, a line number and the probe's name; and one for the test.
    const auto probe =
        walker.Matching("stackwalker_test\\.cpp \\([1-9]\\d*\\): .*WalkFromShelfProbe\\(");
    EXPECT_EQ(probe.size(), 1u);
    EXPECT_EQ(walker
                  .Matching("stackwalker_test\\.cpp \\([1-9]\\d*\\): .*"
                            "FirstWalkReportsSymbolsModulesAndFrames")
                  .size(),
              1u);
    // The first frame is the walk itself.
    const auto walk =
        walker.Matching("stackwalker\\.cpp \\([1-9]\\d*\\): StackWalker::WalkCallStack");
    ASSERT_EQ(walk.size(), 1u);
    size_t firstFrame = 0;
    while (firstFrame < walker.lines.size() && walker.lines[firstFrame] != walk[0]) ++firstFrame;
    EXPECT_TRUE(walker.lines[firstFrame + 1] == probe.at(0)) << walker.lines[firstFrame + 1];
}

TEST(StackWalker, LaterWalksReportOnlyFrames) {
    CollectingWalker walker;
    ASSERT_TRUE(WalkFromShelfProbe(walker));
    walker.lines.clear();
    ASSERT_TRUE(WalkFromShelfProbe(walker));
    EXPECT_TRUE(walker.Matching("^SymInit: |^OS-Version: |SymType: ").empty());
    EXPECT_EQ(walker.Matching("WalkFromShelfProbe").size(), 1u);
}

TEST(StackWalker, SubclassCanSilenceModuleLines) {
    FramesOnlyWalker walker;
    ASSERT_TRUE(WalkFromShelfProbe(walker));
    EXPECT_EQ(walker.Matching("^SymInit: ").size(), 1u);
    EXPECT_TRUE(walker.Matching("SymType: ").empty());
    EXPECT_EQ(walker.Matching("WalkFromShelfProbe").size(), 1u);
}

TEST(StackWalker, SearchPathByOptions) {
    const std::string program = SHELF_BINARY_DIR "/tests/foundation";
    struct Case {
        int32_t options;
        const char* symbolPath;
        std::string searchPath;
    };
    const Case cases[] = {
        {0, nullptr, ""},
        {0x0F, nullptr, ""},
        {0x3F, nullptr, program + ";/usr/lib/debug;"},
        {0x10, nullptr, program + ";/usr/lib/debug;"},
        // A symbol path switches the search path on and comes first.
        {0, "/opt/symbols", "/opt/symbols;" + program + ";/usr/lib/debug;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        FramesOnlyWalker walker(c.options, c.symbolPath);
        ASSERT_TRUE(WalkFromShelfProbe(walker));
        ASSERT_FALSE(walker.lines.empty());
        EXPECT_EQ(walker.lines[0].rfind("SymInit: Symbol-SearchPath: '" + c.searchPath +
                                            "', symOptions: 528, UserName: '",
                                        0),
                  0u)
            << walker.lines[0];
    }
}

TEST(StackWalker, LineFormats) {
    CollectingWalker walker;
    StackWalker::FrameInfo withFile;
    withFile.address = 0x1234;
    withFile.functionName = "_Z4workv";
    withFile.undecoratedName = "work";
    withFile.fullUndecoratedName = "work()";
    withFile.lineFileName = "/src/work.cpp";
    withFile.lineNumber = 42;
    withFile.moduleName = "libwork.so";

    StackWalker::FrameInfo withoutFile = withFile;
    withoutFile.lineFileName.clear();
    StackWalker::FrameInfo onlyMangled = withoutFile;
    onlyMangled.undecoratedName.clear();
    onlyMangled.fullUndecoratedName.clear();
    StackWalker::FrameInfo nothing;
    nothing.address = 0xabc0;
    StackWalker::FrameInfo noAddress = withFile;
    noAddress.address = 0;

    walker.ReportFrame(StackWalker::FirstFrame, withFile);
    walker.ReportFrame(StackWalker::NextFrame, withoutFile);
    walker.ReportFrame(StackWalker::NextFrame, onlyMangled);
    walker.ReportFrame(StackWalker::NextFrame, nothing);
    walker.ReportFrame(StackWalker::LastFrame, withFile);
    walker.ReportFrame(StackWalker::NextFrame, noAddress);
    walker.ReportModule("/opt/app/libx.so", "libx.so", 0x7f0000001000, 4096, 0, "PDB",
                        "/opt/app/libx.so", 0);
    walker.ReportModule("/opt/app/liby.so", "liby.so", 0x2000, 100, 2, "-unknown-", "",
                        (uint64_t{10} << 48) | (uint64_t{0} << 32) | (uint64_t{19041} << 16) | 1);
    walker.ReportError("StackWalk64-Endless-Callstack!", 0, 0x4000);
    walker.ReportError("backtrace", 5, 0);

    const std::vector<std::string> expected = {
        "/src/work.cpp (42): work()\n",
        "0x1234 (libwork.so): (filename not available): work()\n",
        "0x1234 (libwork.so): (filename not available): _Z4workv\n",
        "0xabc0 ((module-name not available)): (filename not available): "
        "(function-name not available)\n",
        "/opt/app/libx.so:libx.so (0x7f0000001000), size: 4096 (result: 0), SymType: 'PDB', "
        "PDB: '/opt/app/libx.so'\n",
        "/opt/app/liby.so:liby.so (0x2000), size: 100 (result: 2), SymType: '-unknown-', PDB: '', "
        "fileVersion: 10.0.19041.1\n",
        "ERROR: StackWalk64-Endless-Callstack!, GetLastError: 0 (Address: 0x4000)\n",
        "ERROR: backtrace, GetLastError: 5 (Address: (nil))\n",
    };
    EXPECT_EQ(walker.lines, expected);
}

TEST(StackWalker, SymbolTypeTexts) {
    const char* expected[] = {"-nosymbols-", "COFF", "CV",  "PDB",    "-exported-",
                              "-deferred-",  "SYM",  "DIA", "Virtual"};
    for (int32_t type = 0; type < 9; ++type) {
        EXPECT_STREQ(StackWalker::SymbolTypeText(type), expected[type]);
    }
    EXPECT_EQ(StackWalker::SymbolTypeText(9), nullptr);
    EXPECT_EQ(StackWalker::SymbolTypeText(-1), nullptr);
}

}  // namespace

namespace {

// A frame line of this file for the named function: "<path>stackwalker_test.cpp (<line>): ..."
std::string FrameOfThisFile(const std::string& function) {
    return "stackwalker_test\\.cpp \\([1-9]\\d*\\): .*" + function;
}

TEST(StackWalkerOtherThread, AThreadOfThisProcessIsWalkedWhereItWaits) {
    ParkedThread parked;
    FramesOnlyWalker walker;
    ASSERT_TRUE(walker.WalkCallStack(parked.Tid()));
    EXPECT_EQ(
        walker.Matching("parked_thread\\.h \\([1-9]\\d*\\): .*ParkInShelfKnownFunction").size(), 1u)
        << ::testing::PrintToString(walker.lines);
    // Its frames, not the walking thread's.
    EXPECT_TRUE(walker.Matching("StackWalker::WalkCallStack").empty());
    EXPECT_TRUE(walker.Matching("^ERROR: ").empty());
    // The same walker walks it again, and walks the calling thread after it.
    walker.lines.clear();
    ASSERT_TRUE(walker.WalkCallStack(parked.Tid()));
    EXPECT_EQ(walker.Matching("ParkInShelfKnownFunction").size(), 1u);
    walker.lines.clear();
    ASSERT_TRUE(WalkFromShelfProbe(walker));
    EXPECT_EQ(walker.Matching("WalkFromShelfProbe").size(), 1u);
    // The held thread went on: its wait took the byte it was sent.
    EXPECT_TRUE(parked.WakeAndJoin());
}

TEST(StackWalkerRecursion, AFunctionThatCallsItselfIsWalkedToItsCallers) {
    // Every level below the first returns to the same address, each from a frame higher on the
    // stack: no loop, and the walk goes on to the thread's first frames.
    constexpr int Depth = 50;
    shelftest::Child child;
    ASSERT_TRUE(child.Start(SHELF_STACKWALKER_HELPER, {"recurse", std::to_string(Depth)}));
    ASSERT_TRUE(child.WaitForLine("recursed"));
    ParkedThread held(false, Depth);
    struct Case {
        const char* name;
        std::function<bool(CollectingWalker&)> walk;
        uint32_t processId;
        const char* recursion;
        const char* caller;  // a frame below the recursion
    };
    const Case cases[] = {
        {"the calling thread",
         [](CollectingWalker& walker) {
             bool walked = false;
             RecurseInShelfFunction(Depth, [&] { walked = WalkFromShelfProbe(walker); });
             return walked;
         },
         0, "RecurseInShelfFunction", ": main\n$"},
        {"a held thread of this process",
         [&held](CollectingWalker& walker) { return walker.WalkCallStack(held.Tid()); }, 0,
         "RecurseInShelfFunction", "ParkedThread::Park\\(bool, int\\)\n$"},
        {"a thread of another process",
         [](CollectingWalker& walker) { return walker.WalkCallStack(0); },
         static_cast<uint32_t>(child.Pid()), "RecurseInShelfFunction", ": main\n$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FramesOnlyWalker walker(StackWalker::OptionsAll, nullptr, c.processId);
        ASSERT_TRUE(c.walk(walker));
        EXPECT_EQ(walker.Matching(c.recursion).size(), static_cast<size_t>(Depth + 1));
        EXPECT_EQ(walker.Matching(c.caller).size(), 1u);
        EXPECT_TRUE(walker.Matching("^ERROR: ").empty()) << walker.lines.back();
    }
}

// Puts the handler on the signal (with the flags besides SA_SIGINFO) and keeps what was there.
bool SetHandler(int signal, void (*handler)(int, siginfo_t*, void*), int flags,
                struct sigaction& previous) {
    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | flags;
    sigemptyset(&action.sa_mask);
    return ::sigaction(signal, &action, &previous) == 0;
}

// The context a signal handler received, kept while the interrupted thread waits in the handler.
struct SignalScene {
    ucontext_t context;
    std::atomic<bool> taken{false};
    int wake[2] = {-1, -1};
};
SignalScene* scene = nullptr;

void KeepContextAndWait(int, siginfo_t*, void* context) {
    std::memcpy(&scene->context, context, sizeof scene->context);
    scene->taken.store(true);
    char byte;
    while (::read(scene->wake[0], &byte, 1) < 0 && errno == EINTR) {
    }
}

__attribute__((noinline)) void SignalInShelfKnownFunction() {
    ::raise(SIGUSR2);
    asm volatile("" ::: "memory");
}

TEST(StackWalkerContext, AWalkStartsFromTheContextASignalHandlerReceived) {
    SignalScene here;
    ASSERT_EQ(::pipe(here.wake), 0);
    scene = &here;
    struct sigaction previous {};
    ASSERT_TRUE(SetHandler(SIGUSR2, KeepContextAndWait, 0, previous));
    std::thread interrupted([] { SignalInShelfKnownFunction(); });
    ASSERT_TRUE(shelftest::Eventually([&here] { return here.taken.load(); }));

    FramesOnlyWalker walker;
    const bool walked = walker.WalkCallStack(0, &here.context);
    ASSERT_EQ(::write(here.wake[1], "x", 1), 1);
    interrupted.join();
    ::sigaction(SIGUSR2, &previous, nullptr);
    ::close(here.wake[0]);
    ::close(here.wake[1]);

    ASSERT_TRUE(walked);
    EXPECT_EQ(walker.Matching(FrameOfThisFile("SignalInShelfKnownFunction")).size(), 1u);
    // The walk starts where the signal came, not in the walker or the handler.
    EXPECT_TRUE(walker.Matching("StackWalker::WalkCallStack|KeepContextAndWait").empty());
    EXPECT_TRUE(walker.Matching("^ERROR: ").empty());
}

TEST(StackWalkerMemoryRead, EveryReadGoesThroughTheGivenFunction) {
    ReadCount count;
    FramesOnlyWalker walker;
    ASSERT_TRUE(WalkFromShelfProbe(walker, CountingRead, &count));
    EXPECT_GT(count.calls.load(), 0);
    EXPECT_FALSE(count.otherProcess.load());
    EXPECT_EQ(walker.Matching(FrameOfThisFile("WalkFromShelfProbe")).size(), 1u);
    EXPECT_EQ(walker.Matching(FrameOfThisFile("EveryReadGoesThroughTheGivenFunction")).size(), 1u);
    EXPECT_TRUE(walker.Matching("^ERROR: ").empty());

    // A walk without a function reads on its own: the stored one is gone with its walk.
    const int calls = count.calls.load();
    walker.lines.clear();
    ASSERT_TRUE(WalkFromShelfProbe(walker));
    EXPECT_EQ(count.calls.load(), calls);
    EXPECT_EQ(walker.Matching("WalkFromShelfProbe").size(), 1u);
}

TEST(StackWalkerMemoryRead, AFailingReadEndsTheWalkWithAnErrorLine) {
    ReadCount count;
    FramesOnlyWalker walker;
    ASSERT_TRUE(WalkFromShelfProbe(walker, FailingRead, &count));
    EXPECT_GT(count.calls.load(), 0);
    // The first frame comes from the registers; the step to the next one reads the stack.
    const auto frames = walker.Matching("\\.cpp \\(|\\(filename not available\\)");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_NE(frames[0].find("StackWalker::WalkCallStack"), std::string::npos) << frames[0];
    EXPECT_TRUE(std::regex_match(
        walker.lines.back(),
        std::regex("ERROR: StackWalk64, GetLastError: 14 \\(Address: 0x[0-9a-f]+\\)\n")))
        << walker.lines.back();
}

// A stack that goes round: the registers stand in the body of a function that keeps its frame
// on %rbp (LoopProbe above: the frame's address is %rbp + 16, its return address lies at %rbp + 8
// and the caller's %rbp at %rbp), and at a fake address lie frames of that function whose saved
// %rbp leads to each other (or to themselves) and whose return address is that same instruction.
// Every other read is of this process's memory.
struct EndlessStack {
    uint64_t base = 0x10000;
    uint64_t body = 0;
    uint64_t frames[2] = {};  // the fake frames (%rbp values); 0: none
    uint64_t savedRbp[2] = {};

    bool Word(uint64_t address, uint64_t& value) const {
        for (int i = 0; i < 2; ++i) {
            if (frames[i] == 0) continue;
            if (address == frames[i]) value = savedRbp[i];
            if (address == frames[i] + 8) value = body;
        }
        return address >= base - 4096 && address < base + 4096;
    }
};

bool EndlessRead(uint32_t, uint64_t address, void* buffer, uint32_t size, uint32_t* bytesRead,
                 void* parameter) {
    const auto* stack = static_cast<const EndlessStack*>(parameter);
    uint64_t word = 0;
    if (stack->Word(address & ~uint64_t{7}, word)) {
        for (uint32_t i = 0; i < size; ++i) {
            const uint64_t at = address + i;
            uint64_t value = 0;
            stack->Word(at & ~uint64_t{7}, value);
            static_cast<unsigned char*>(buffer)[i] =
                static_cast<unsigned char>(value >> (8 * (at % 8)));
        }
        *bytesRead = size;
        return true;
    }
    if (!ReadOwnMemory(address, buffer, size)) return false;
    *bytesRead = size;
    return true;
}

TEST(StackWalkerContext, AStackThatGoesRoundEndsTheWalk) {
    const uint64_t body = reinterpret_cast<uint64_t>(&ShelfLoopProbeBody);
    const uint64_t base = 0x10000;
    const uint64_t lower = base - 64;
    struct Case {
        const char* name;
        uint64_t stackPointer;
        EndlessStack stack;
        size_t reported;  // frames walked before the refused step
    };
    Case cases[] = {
        // The step from the first frame gives the same address and stack pointer again.
        {"a frame that leads back to itself", base + 16, {base, body, {base, 0}, {base, 0}}, 1},
        // Two frames that lead to each other: the second step goes down the stack.
        {"frames that lead back down the stack",
         base,
         {base, body, {base, lower}, {lower, base}},
         2},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ucontext_t context{};
        context.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(body);
        context.uc_mcontext.gregs[REG_RBP] = static_cast<greg_t>(base);
        context.uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(c.stackPointer);
        FramesOnlyWalker walker;
        ASSERT_TRUE(walker.WalkCallStack(0, &context, EndlessRead, &c.stack));
        ASSERT_FALSE(walker.lines.empty());
        char expected[128];
        std::snprintf(expected, sizeof expected,
                      "ERROR: StackWalk64-Endless-Callstack!, GetLastError: 0 (Address: %p)\n",
                      reinterpret_cast<void*>(body));
        EXPECT_EQ(walker.lines.back(), expected);
        // Every frame up to the refused step is reported, the one it came from included.
        EXPECT_EQ(walker.Matching("LoopProbe").size(), c.reported);
        // Nothing else follows the symbol report: those frames, then the error line.
        EXPECT_EQ(walker.Matching("^(?!SymInit: |OS-Version: )").size(), c.reported + 1);
    }
}

// Takes a context of the running thread here and walks from it, while the frames below are live.
struct LiveContextWalk {
    FramesOnlyWalker walker;
    bool walked = false;
};

__attribute__((noinline)) void WalkInShelfLiveContext(void* argument) {
    auto* walk = static_cast<LiveContextWalk*>(argument);
    ucontext_t context;
    ::getcontext(&context);
    walk->walked = walk->walker.WalkCallStack(0, &context);
    asm volatile("" ::: "memory");
}

TEST(StackWalkerContext, TheFramesBeforeARefusedStepAreReported) {
    // The step out of the function whose frame pointer lies below its stack would go down the
    // stack: it is refused, and every frame up to it is reported before the error line.
    struct Case {
        const char* name;
        std::function<bool(FramesOnlyWalker&)> walk;
        std::vector<std::string> frames;
    };
    const Case cases[] = {
        {"a context taken in that function",
         [](FramesOnlyWalker& walker) {
             ucontext_t context;
             ShelfFramePointerBelowStack(reinterpret_cast<uintptr_t>(&::getcontext), &context);
             return walker.WalkCallStack(0, &context);
         },
         {"ShelfFramePointerBelowStack"}},
        {"a context taken in a function it calls",
         [](FramesOnlyWalker& walker) {
             LiveContextWalk walk;
             ShelfFramePointerBelowStack(reinterpret_cast<uintptr_t>(&WalkInShelfLiveContext),
                                         &walk);
             walker.lines = walk.walker.lines;
             return walk.walked;
         },
         {FrameOfThisFile("WalkInShelfLiveContext"), "ShelfFramePointerBelowStack"}},
    };
    const std::regex endless(
        "ERROR: StackWalk64-Endless-Callstack!, GetLastError: 0 \\(Address: "
        "(0x[0-9a-f]+|\\(nil\\))\\)\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FramesOnlyWalker walker;
        ASSERT_TRUE(c.walk(walker));
        const auto lines = walker.Matching("^(?!SymInit: |OS-Version: )");
        ASSERT_EQ(lines.size(), c.frames.size() + 1) << walker.lines.back();
        for (size_t i = 0; i < c.frames.size(); ++i) {
            EXPECT_TRUE(std::regex_search(lines[i], std::regex(c.frames[i]))) << lines[i];
        }
        EXPECT_TRUE(std::regex_match(lines.back(), endless)) << lines.back();
    }
}

// A thread on a stack of the test's making, whose signal handler runs on an alternate stack that
// lies above that stack: the handler keeps a context of its own and waits, and the walk from that
// context leaves the handler through the signal frame, down to the interrupted code.
struct AlternateStackScene {
    char* alternate = nullptr;
    size_t size = 0;
    int wake[2] = {-1, -1};
    ucontext_t context;
    std::atomic<bool> taken{false};
};
AlternateStackScene* alternateScene = nullptr;

void WaitInShelfAlternateHandler(int, siginfo_t*, void*) {
    ::getcontext(&alternateScene->context);
    alternateScene->taken.store(true);
    char byte;
    while (::read(alternateScene->wake[0], &byte, 1) < 0 && errno == EINTR) {
    }
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void RaiseInShelfKnownFunction() {
    ::raise(SIGUSR1);
    asm volatile("" ::: "memory");
}

void* RunWithAlternateStack(void*) {
    stack_t alternate{};
    stack_t previous{};
    alternate.ss_sp = alternateScene->alternate;
    alternate.ss_size = alternateScene->size;
    if (::sigaltstack(&alternate, &previous) != 0) return nullptr;
    RaiseInShelfKnownFunction();
    ::sigaltstack(&previous, nullptr);
    return nullptr;
}

TEST(StackWalkerContext, AWalkFromAHandlerOnItsOwnStackGoesOnToTheInterruptedCode) {
    constexpr size_t Half = size_t{1} << 20;
    void* region = ::mmap(nullptr, 2 * Half, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    AlternateStackScene here;
    ASSERT_EQ(::pipe(here.wake), 0);
    here.alternate = static_cast<char*>(region) + Half;
    here.size = Half;
    alternateScene = &here;
    struct sigaction previous {};
    ASSERT_TRUE(SetHandler(SIGUSR1, WaitInShelfAlternateHandler, SA_ONSTACK, previous));
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, region, Half);
    pthread_t thread;
    const int started = ::pthread_create(&thread, &attributes, RunWithAlternateStack, nullptr);
    FramesOnlyWalker walker;
    bool walked = false;
    if (started == 0) {
        if (shelftest::Eventually([&here] { return here.taken.load(); })) {
            walked = walker.WalkCallStack(0, &here.context);
        }
        EXPECT_EQ(::write(here.wake[1], "x", 1), 1);
        ::pthread_join(thread, nullptr);
    }
    pthread_attr_destroy(&attributes);
    ::sigaction(SIGUSR1, &previous, nullptr);
    ::munmap(region, 2 * Half);
    ::close(here.wake[0]);
    ::close(here.wake[1]);
    ASSERT_EQ(started, 0);

    ASSERT_TRUE(walked);
    for (const char* function :
         {"WaitInShelfAlternateHandler", "RaiseInShelfKnownFunction", "RunWithAlternateStack"}) {
        EXPECT_EQ(walker.Matching(FrameOfThisFile(function)).size(), 1u) << function;
    }
    EXPECT_TRUE(walker.Matching("^ERROR: ").empty()) << walker.lines.back();
}

TEST(StackWalkerProcessWide, TheWalkersSignalLeavesAHostsRealTimeSignalsAlone) {
    shelftest::Child helper;
    ASSERT_TRUE(helper.Start(SHELF_STACKWALKER_HELPER, {"host-signal"}));
    const std::string output = helper.ReadAll();
    const std::string expected =
        "first result 1 found 1\n"
        "signal " +
        std::to_string(SIGRTMAX - 1) + " of " + std::to_string(SIGRTMAX) +
        "\n"
        "host handler kept 1\n"
        "ERROR: SuspendThread, GetLastError: " +
        std::to_string(EBUSY) +
        " (Address: (nil))\n"
        "second result 0 found 0\n"
        "host calls 0\n";
    EXPECT_NE(output.find(expected), std::string::npos) << output;
}

TEST(StackWalkerProcessWide, TheUnwinderLeavesTheExceptionUnwinderAlone) {
    FramesOnlyWalker walker;
    ASSERT_TRUE(WalkFromShelfProbe(walker));
    // libunwind defines the _Unwind_* functions too; the program still resolves the C++
    // runtime's own (or a sanitizer's interceptor in front of them), never libunwind's.
    for (const char* name : {"_Unwind_RaiseException", "_Unwind_Resume", "_Unwind_Backtrace"}) {
        SCOPED_TRACE(name);
        void* function = ::dlsym(RTLD_DEFAULT, name);
        Dl_info info{};
        ASSERT_NE(function, nullptr);
        ASSERT_NE(::dladdr(function, &info), 0);
        EXPECT_EQ(std::string(info.dli_fname).find("libunwind"), std::string::npos)
            << info.dli_fname;
    }
    bool caught = false;
    try {
        throw std::runtime_error("after a walk");
    } catch (const std::runtime_error& error) {
        caught = std::string(error.what()) == "after a walk";
    }
    EXPECT_TRUE(caught);
}

TEST(StackWalkerProcessWide, WithoutTheUnwinderAWalkGivesOneErrorLine) {
    // A library of the unwinder's name that is no library comes first in the search.
    shelftest::TempFolder folder;
    std::ofstream(folder.Path("libunwind-x86_64.so.8")) << "not a library";
    shelftest::Child helper;
    ASSERT_TRUE(helper.Start("/usr/bin/env", {"LD_LIBRARY_PATH=" + folder.Path().string(),
                                              SHELF_STACKWALKER_HELPER, "walk-self"}));
    EXPECT_EQ(helper.ReadAll(),
              "ERROR: Error while initializing dbghelp.dll, GetLastError: 0 (Address: (nil))\n"
              "result 0\n");
}

}  // namespace
