// The stack walker's modules of another process: where each module lies when its files are
// mapped again in other ways, what the walker reads when another user has put something else
// at a module's path (also while the walk looks), and what a walk takes when that user's process
// maps files that cost much to list or read. Every walk runs in a child (the module tests'
// helper) whose output is read with a time bound, so that a walk that hangs fails the test
// instead of stopping the suite.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/bounded_child.h"
#include "tests/support/child.h"
#include "tests/support/command.h"
#include "tests/support/link_swapper.h"
#include "tests/support/other_user.h"
#include "tests/support/stackwalker_lines.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// A walk that has not ended by then hangs: a sound walk of the helper takes well under a second.
constexpr int WalkBoundMs = 20000;

// The lines of the walk that match the pattern.
std::vector<std::string> Matching(const std::string& output, const std::string& pattern) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return shelftest::MatchingLines(lines, pattern);
}

// A frame line of the helper's source for the function (file and line from its tables).
std::string HelperFrame(const std::string& function) {
    return "^tests/foundation/helpers/stackwalker_modules_helper\\.cpp \\([1-9]\\d*\\): .*" +
           function + "$";
}

// The file of this process's C library, which the helper (built alike) loads too.
std::string LibcPath() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&::getpid), &info) == 0) return std::string();
    return fs::canonical(info.dli_fname).string();
}

// Where the parked helper's own loader put libc: "libc BASE SIZE" in hex.
struct LibcSpan {
    unsigned long long base = 0;
    unsigned long long size = 0;
};

// Starts the helper's "park" with the step and its arguments (as the other user when asked),
// waits until it is parked and reads its libc line.
bool StartParked(shelftest::Child& child, const std::string& program,
                 const std::vector<std::string>& step, bool asOtherUser, LibcSpan& libc) {
    std::vector<std::string> arguments{"park"};
    arguments.insert(arguments.end(), step.begin(), step.end());
    const bool started = asOtherUser ? child.Start(shelftest::SetprivProgram(),
                                                   shelftest::OtherUserCommand(program, arguments))
                                     : child.Start(program, arguments);
    std::string line;
    return started && child.WaitForLineStartingWith("libc ", line) &&
           std::sscanf(line.c_str(), "libc %llx %llx", &libc.base, &libc.size) == 2 &&
           child.WaitForLine("parked");
}

// Walks the process from a child of its own, as the other user when asked; gives what the
// walker printed within the bound.
std::string WalkFromOutside(const std::string& program, pid_t pid, bool asOtherUser) {
    shelftest::Child walker;
    const std::vector<std::string> arguments{"walk", std::to_string(pid)};
    const bool started = asOtherUser ? walker.Start(shelftest::SetprivProgram(),
                                                    shelftest::OtherUserCommand(program, arguments))
                                     : walker.Start(program, arguments);
    return started ? walker.ReadAll(WalkBoundMs) : std::string();
}

// The helper's own frames down to main, all named, and nothing failed.
void ExpectHelperFramesToMain(const std::string& output) {
    EXPECT_EQ(Matching(output, HelperFrame("ParkInShelfModulesFunction\\(\\)")).size(), 1u)
        << output;
    EXPECT_EQ(Matching(output, HelperFrame("CallerOfShelfPark\\(\\)")).size(), 1u) << output;
    EXPECT_EQ(Matching(output, HelperFrame("main")).size(), 1u) << output;
    EXPECT_TRUE(Matching(output, "^ERROR: ").empty()) << output;
    EXPECT_NE(output.find("\nresult 1\n"), std::string::npos) << output;
}

TEST(StackWalkerModuleBases, OtherMappingsOfALibraryFileAreNotTheModule) {
    struct Case {
        const char* name;
        std::vector<std::string> step;
    };
    const Case cases[] = {
        {"a process that walked its own stack first", {"after-own-walk"}},
        {"a page of libc mapped again below it, at another offset", {"libc-page-below"}},
        {"libc's first page mapped again elsewhere, with its first segment's offset and rights",
         {"libc-header-elsewhere"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shelftest::Child child;
        LibcSpan libc;
        ASSERT_TRUE(StartParked(child, SHELF_STACKWALKER_MODULES_HELPER, c.step, false, libc));
        const std::string output =
            WalkFromOutside(SHELF_STACKWALKER_MODULES_HELPER, child.Pid(), false);
        ExpectHelperFramesToMain(output);
        // libc once, where its own loader put it, spanning its load segments.
        char expected[160];
        std::snprintf(expected, sizeof expected,
                      "^/.*:libc\\.so\\.6 \\(0x%llx\\), size: %llu \\(result: 0\\), ", libc.base,
                      libc.size);
        EXPECT_EQ(Matching(output, expected).size(), 1u) << expected << "\n" << output;
        EXPECT_EQ(Matching(output, ":libc\\.so\\.6 \\(").size(), 1u) << output;
    }
}

// An ELF shared object of one load segment (the whole file, readable and executable) whose
// section table holds `count` sections named .note.gnu.build-id, each 64 KiB over the same bytes,
// which begin with a build-id note.
std::string ManyNotesElf(uint16_t count) {
    constexpr uint64_t NotesAt = 4096;
    constexpr uint64_t NotesSize = 65536;
    constexpr uint64_t SectionsAt = NotesAt + NotesSize;
    const char names[] = "\0.shstrtab\0.note.gnu.build-id";
    const uint64_t sectionCount = uint64_t{count} + 2;
    std::string image(SectionsAt + sectionCount * sizeof(Elf64_Shdr), '\0');

    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_phoff = sizeof header;
    header.e_shoff = SectionsAt;
    header.e_ehsize = sizeof header;
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = 1;
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shnum = static_cast<uint16_t>(sectionCount);
    header.e_shstrndx = 1;
    std::memcpy(image.data(), &header, sizeof header);

    Elf64_Phdr load{};
    load.p_type = PT_LOAD;
    load.p_flags = PF_R | PF_X;
    load.p_filesz = load.p_memsz = image.size();
    load.p_align = 4096;
    std::memcpy(image.data() + header.e_phoff, &load, sizeof load);

    const uint64_t namesAt = header.e_phoff + sizeof load;
    std::memcpy(image.data() + namesAt, names, sizeof names);

    Elf64_Nhdr note{};
    note.n_namesz = 4;
    note.n_descsz = 20;
    note.n_type = NT_GNU_BUILD_ID;
    std::memcpy(image.data() + NotesAt, &note, sizeof note);
    std::memcpy(image.data() + NotesAt + sizeof note, "GNU", 4);
    std::memset(image.data() + NotesAt + sizeof note + 4, 0x5a, 20);

    Elf64_Shdr section{};
    section.sh_name = 1;
    section.sh_type = SHT_STRTAB;
    section.sh_offset = namesAt;
    section.sh_size = sizeof names;
    std::memcpy(image.data() + SectionsAt + sizeof section, &section, sizeof section);
    for (uint64_t i = 2; i < sectionCount; ++i) {
        section = Elf64_Shdr{};
        section.sh_name = 11;
        section.sh_type = SHT_NOTE;
        section.sh_flags = SHF_ALLOC;
        section.sh_offset = NotesAt;
        section.sh_size = NotesSize;
        section.sh_addralign = 4;
        std::memcpy(image.data() + SectionsAt + i * sizeof section, &section, sizeof section);
    }
    return image;
}

// What the other user has left for the walker, and which walker meets it.
struct Attack {
    const char* name;
    enum Kind { DeletedModule, CostlyFile } kind;
    std::string replacement;  // for a deleted module: what the helper puts at its path
};

// A folder of the other user's with a copy of one of our programs, which they run.
class TheirFolder {
public:
    explicit TheirFolder(const char* program)
        : theirs_(folder_.Path() / "theirs"), program_((theirs_ / "program").string()) {
        fs::create_directory(theirs_);
        fs::copy_file(program, program_);
        ready_ = shelftest::LetOthersPass(folder_.Path()) && shelftest::GiveToOtherUser(theirs_) &&
                 shelftest::GiveToOtherUser(program_);
    }

    bool Ready() const { return ready_; }
    const fs::path& Theirs() const { return theirs_; }

protected:
    shelftest::TempFolder folder_;
    fs::path theirs_;
    std::string program_;
    bool ready_ = false;
};

// The other user's scene: their copy of the helper and of the probe library, or of the costly
// file under many names.
class OtherUsersScene : public TheirFolder {
public:
    OtherUsersScene() : TheirFolder(SHELF_STACKWALKER_MODULES_HELPER) {}

    const std::string& Helper() const { return program_; }

    // Prepares the attack's files and gives the helper's park step for it.
    std::vector<std::string> Prepare(const Attack& attack) {
        if (attack.kind == Attack::DeletedModule) {
            const std::string library = (theirs_ / "libshelfprobe.so").string();
            fs::copy_file(SHELF_STACKWALKER_MODULES_PROBE, library);
            ready_ = ready_ && shelftest::GiveToOtherUser(library);
            return {"library", library, attack.replacement};
        }
        // One file, many names: each mapping names it differently.
        const fs::path first = theirs_ / "notes-0";
        shelftest::WriteBytes(first, ManyNotesElf(60000));
        ready_ = ready_ && shelftest::GiveToOtherUser(first);
        for (int i = 1; i < CostlyFileNames; ++i) {
            fs::create_hard_link(first, theirs_ / ("notes-" + std::to_string(i)));
        }
        return {"mapped", (theirs_ / "notes-").string(), std::to_string(CostlyFileNames)};
    }

private:
    static constexpr int CostlyFileNames = 100;
};

TEST(StackWalkerModuleFiles, WhatAnotherUserPutsInTheWayCostsTheWalkNeitherTimeNorNames) {
    SHELF_REQUIRE_ROOT("the other user's cases run as root");
    const std::string libc = LibcPath();
    ASSERT_FALSE(libc.empty());
    const Attack attacks[] = {
        {"a FIFO at the path of a deleted module", Attack::DeletedModule, "fifo"},
        {"a link to another library at the path of a deleted module", Attack::DeletedModule,
         "link:" + libc},
        {"a file of sixty thousand build-id notes mapped under a hundred names", Attack::CostlyFile,
         ""},
    };
    for (const Attack& attack : attacks) {
        // Root reads the files the process mapped; the other user, who may not, opens the
        // paths and checks them.
        for (const bool walkerIsOtherUser : {false, true}) {
            SCOPED_TRACE(std::string(attack.name) +
                         (walkerIsOtherUser ? ", walked by the other user" : ", walked by root"));
            OtherUsersScene scene;
            const std::vector<std::string> step = scene.Prepare(attack);
            ASSERT_TRUE(scene.Ready());
            shelftest::Child child;
            LibcSpan span;
            ASSERT_TRUE(StartParked(child, scene.Helper(), step, true, span));
            const std::string output =
                WalkFromOutside(scene.Helper(), child.Pid(), walkerIsOtherUser);
            EXPECT_NE(output.find("\nresult 1\n"), std::string::npos) << output;
            EXPECT_EQ(Matching(output, HelperFrame("ParkInShelfModulesFunction\\(\\)")).size(), 1u)
                << output;
            if (attack.kind != Attack::DeletedModule) {
                ExpectHelperFramesToMain(output);
                continue;
            }
            const auto module = Matching(output, ":libshelfprobe\\.so \\(0x[0-9a-f]+\\), size: ");
            EXPECT_EQ(module.size(), 1u) << output;
            if (module.size() != 1u) continue;
            if (!walkerIsOtherUser) {
                // The deleted file itself, its frame named from it.
                EXPECT_NE(module[0].find("(result: 0)"), std::string::npos) << module[0];
                EXPECT_EQ(Matching(output, "ShelfProbeThroughLibrary$").size(), 1u) << output;
                ExpectHelperFramesToMain(output);
            } else {
                // Nothing at its path is the mapped file: no symbols, its frame by address.
                EXPECT_TRUE(std::regex_search(module[0], std::regex("\\(result: [1-9]\\d*\\)")))
                    << module[0];
                EXPECT_EQ(Matching(output,
                                   "^0x[0-9a-f]+ \\(libshelfprobe\\.so\\): "
                                   "\\(filename not available\\): "
                                   "\\(function-name not available\\)$")
                              .size(),
                          1u)
                    << output;
            }
        }
    }
}

// What a walk of the helper printed, its lines of a usual length only: a module line of a
// 3,900-byte path is counted, not kept (tens of thousands of them make a quarter of a GiB).
struct WalkOutput {
    std::string text;
    size_t longLines = 0;
    bool exited = false;  // the walker ended by itself, with exit code 0
    long peakKiB = 0;     // its largest resident set and its processor time, as it printed them
    long cpuMs = 0;
};

WalkOutput ReadWalk(shelftest::Child& walker, int boundMs) {
    constexpr size_t LongLine = 1024;
    WalkOutput output;
    std::string line;
    bool skipping = false;  // inside a line that is too long to keep
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    const int out = walker.OutputFd();
    char chunk[65536];
    bool ended = false;  // the walker closed its output: it has ended, or is ending
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{out, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t n = ::read(out, chunk, sizeof chunk);
        ended = n <= 0;
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] == '\n') {
                if (!skipping) output.text += line + "\n";
                line.clear();
                skipping = false;
            } else if (!skipping) {
                line += chunk[i];
                if (line.size() > LongLine) {
                    skipping = true;
                    ++output.longLines;
                    line.clear();
                }
            }
        }
    }
    if (!ended) walker.Kill();  // a walk that hangs
    const int status = walker.Collect();
    output.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const size_t peak = output.text.find("\npeak KiB ");
    if (peak != std::string::npos) output.peakKiB = std::atol(output.text.c_str() + peak + 10);
    const size_t cpu = output.text.find("\ncpu ms ");
    if (cpu != std::string::npos) output.cpuMs = std::atol(output.text.c_str() + cpu + 8);
    return output;
}

// A frame line of the chain target's source for the function (file and line from its tables).
std::string TargetFrame(const std::string& function) {
    return "^tests/foundation/helpers/stackwalker_chain_target\\.cpp \\([1-9]\\d*\\): .*" +
           function + "$";
}

// The chain target's own frames down to main, all named.
void ExpectTargetFramesToMain(const std::string& output) {
    for (const char* function : {"ParkInChainTarget\\(\\)", "CallerOfChainPark\\(\\)", "main"}) {
        EXPECT_EQ(Matching(output, TargetFrame(function)).size(), 1u) << function << "\n" << output;
    }
}

// Whether the process is still running (not stopped) and traced by nobody.
bool RunningUntraced(pid_t pid) {
    const std::string status = shelftest::ReadBytes("/proc/" + std::to_string(pid) + "/status");
    return status.find("\nTracerPid:\t0\n") != std::string::npos &&
           std::regex_search(status, std::regex("\nState:\t[RS] "));
}

// The other user's process for the walks that cost: their copy of the chain target, with the
// files it maps or loads in their folder.
class CostlyScene : public TheirFolder {
public:
    static constexpr int Libraries = 40;
    static constexpr int Mappings = 65000;

    // Their copy of the chain target, or of the program given (built alike).
    explicit CostlyScene(const char* program = SHELF_STACKWALKER_CHAIN_TARGET)
        : TheirFolder(program) {}

    // Forty copies of the probe library, each with 60 MiB of zeros after the strings of its
    // .debug_str, the section compressed (to 60 KiB): the arguments that load them all.
    std::vector<std::string> CompressedLibraries() {
        const fs::path padded = folder_.Path() / "debug_str";
        const fs::path unpacked = folder_.Path() / "unpacked.so";
        const fs::path packed = folder_.Path() / "packed.so";
        std::string ignored;
        // The section's strings stay where the debugging information points.
        if (shelftest::RunAndCapture({"objcopy", "--dump-section", ".debug_str=" + padded.string(),
                                      SHELF_STACKWALKER_MODULES_PROBE, unpacked.string()},
                                     ignored) != 0) {
            ready_ = false;
            return {};
        }
        fs::resize_file(padded, 60ull << 20);
        if (shelftest::RunAndCapture(
                {"objcopy", "--update-section", ".debug_str=" + padded.string(),
                 SHELF_STACKWALKER_MODULES_PROBE, unpacked.string()},
                ignored) != 0 ||
            shelftest::RunAndCapture(
                {"objcopy", "--compress-debug-sections=zlib", unpacked.string(), packed.string()},
                ignored) != 0 ||
            fs::file_size(packed) > (1u << 20)) {
            ready_ = false;
            return {};
        }
        fs::remove(padded);
        fs::remove(unpacked);
        std::vector<std::string> arguments;
        for (int i = 0; i < Libraries; ++i) {
            const fs::path copy = theirs_ / ("lib" + std::to_string(i) + ".so");
            fs::copy_file(packed, copy);
            ready_ = ready_ && shelftest::GiveToOtherUser(copy);
            arguments.push_back(copy.string());
        }
        return arguments;
    }

    // One small file under a path of about 3,900 bytes, mapped 65,000 times with the rights:
    // the arguments that do it.
    std::vector<std::string> MappedAgain(const std::string& rights) {
        fs::path path = theirs_;
        for (int i = 0; i < 15; ++i) {
            path /= std::string(250, static_cast<char>('a' + i));
            fs::create_directory(path);
            ready_ = ready_ && shelftest::GiveToOtherUser(path);
        }
        path /= std::string(100, 'z');
        fs::copy_file(SHELF_STACKWALKER_MODULES_PROBE, path);
        ready_ = ready_ && shelftest::GiveToOtherUser(path) && path.string().size() > 3850;
        return {"--map-again", path.string(), std::to_string(Mappings), rights};
    }

    // Starts the target as the other user and waits until it is parked.
    bool Start(shelftest::Child& child, const std::vector<std::string>& arguments) const {
        return child.Start(shelftest::SetprivProgram(),
                           shelftest::OtherUserCommand(program_, arguments)) &&
               child.WaitForLine("parked", 30000);
    }
};

// What root's walker of the chain target printed, with the walker's own arguments after "walk
// PID" (a walk count and the room of its address space).
WalkOutput WalkAsRoot(pid_t pid, const std::vector<std::string>& more = {},
                      const std::vector<std::string>& environment = {}) {
    std::vector<std::string> arguments = environment;
    arguments.insert(arguments.end(),
                     {SHELF_STACKWALKER_MODULES_HELPER, "walk", std::to_string(pid)});
    arguments.insert(arguments.end(), more.begin(), more.end());
    shelftest::Child walker;
    if (!walker.Start("/usr/bin/env", arguments)) return WalkOutput();
    return ReadWalk(walker, 60000);
}

// The budget of a walk of another process, as the walker's header states it.
constexpr long BudgetKiB = 256 << 10;

// The environment variable of this build's sanitizer options: each sanitizer reads its own.
#if defined(__SANITIZE_THREAD__)
constexpr const char* SanitizerOptionsVariable = "TSAN_OPTIONS";
#else
constexpr const char* SanitizerOptionsVariable = "ASAN_OPTIONS";
#endif

// The environment entry that adds options to the ones this build's sanitizer inherited.
std::string SanitizerOptions(const std::string& more) {
    const char* inherited = std::getenv(SanitizerOptionsVariable);
    return std::string(SanitizerOptionsVariable) + "=" +
           std::string(inherited != nullptr ? inherited : "") + ":" + more;
}

// Under the address sanitizer the walker's peak is measured with a small quarantine: it
// otherwise keeps up to 256 MiB of freed blocks (the 65,000 module lines made one by one, say)
// resident for a while. ThreadSanitizer keeps none.
std::vector<std::string> MeasuringEnvironment() {
#if defined(__SANITIZE_ADDRESS__)
    return {SanitizerOptions("quarantine_size_mb=8")};
#else
    return {};
#endif
}

// A guard against a walk whose work grows out of bounds: a sound walk of these inputs takes a
// few seconds of processor time (more in a sanitized build, whose allocator also ignores
// address-space limits).
constexpr long WalkCpuBoundMs = shelftest::AddressSpaceLimitApplies ? 10000 : 40000;

TEST(StackWalkerModuleBudget, WhatAnotherUsersProcessMapsTakesTheWalkNoMoreThanItsBudget) {
    SHELF_REQUIRE_ROOT("the other user's cases run as root");
    // The walker's own part: a walk of the target without anything costly.
    long baselineKiB = 0;
    {
        CostlyScene scene;
        ASSERT_TRUE(scene.Ready());
        shelftest::Child target;
        ASSERT_TRUE(scene.Start(target, {}));
        const WalkOutput output = WalkAsRoot(target.Pid(), {}, MeasuringEnvironment());
        ASSERT_NE(output.text.find("\nresult 1\n"), std::string::npos) << output.text;
        ExpectTargetFramesToMain(output.text);
        baselineKiB = output.peakKiB;
        ASSERT_GT(baselineKiB, 0);
    }
    struct Case {
        const char* name;
        enum Input { CompressedLibraries, MappedAgain } input;
        const char* rights;
    };
    const Case cases[] = {
        {"forty libraries, each with 60 MiB of zeros as its compressed .debug_str",
         Case::CompressedLibraries, ""},
        {"65,000 read-only mappings of one file under a path of 3,900 bytes", Case::MappedAgain,
         "r"},
        {"65,000 executable mappings of one file under a path of 3,900 bytes (65,000 modules)",
         Case::MappedAgain, "rx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CostlyScene scene;
        const std::vector<std::string> arguments = c.input == Case::CompressedLibraries
                                                       ? scene.CompressedLibraries()
                                                       : scene.MappedAgain(c.rights);
        ASSERT_TRUE(scene.Ready());
        shelftest::Child target;
        ASSERT_TRUE(scene.Start(target, arguments));
        const WalkOutput output = WalkAsRoot(target.Pid(), {}, MeasuringEnvironment());
        EXPECT_TRUE(output.exited);
        EXPECT_NE(output.text.find("\nresult 1\n"), std::string::npos) << output.text;
        ExpectTargetFramesToMain(output.text);
        EXPECT_GT(output.peakKiB, 0) << output.text;
        EXPECT_LE(output.peakKiB, baselineKiB + BudgetKiB) << "baseline " << baselineKiB << " KiB";
        EXPECT_LE(output.cpuMs, WalkCpuBoundMs);
        if (c.input == Case::MappedAgain) {
            // Each executable mapping is a module of its own, listed with its whole path.
            EXPECT_EQ(output.longLines, std::string(c.rights) == "rx" ? 65000u : 0u);
            continue;
        }
        // The libraries the budget holds come first by address; each of them names its frame,
        // and each of the others is listed without symbols and shows its frame by address.
        const size_t inBudget =
            Matching(output.text, ":lib\\d+\\.so \\(0x[0-9a-f]+\\), size: \\d+ \\(result: 0\\)")
                .size();
        const size_t beyond =
            Matching(output.text, ":lib\\d+\\.so \\(0x[0-9a-f]+\\), size: \\d+ \\(result: 27\\)")
                .size();
        EXPECT_GE(inBudget, 1u) << output.text;
        EXPECT_EQ(inBudget + beyond, static_cast<size_t>(CostlyScene::Libraries)) << output.text;
        EXPECT_EQ(
            Matching(output.text,
                     "^tests/foundation/helpers/stackwalker_modules_probe\\.cpp \\([1-9]\\d*\\): "
                     "ShelfProbeThroughLibrary$")
                .size(),
            inBudget)
            << output.text;
        EXPECT_EQ(Matching(output.text,
                           "^0x[0-9a-f]+ \\(lib\\d+\\.so\\): \\(filename not available\\): "
                           "\\(function-name not available\\)$")
                      .size(),
                  beyond)
            << output.text;
    }
}

TEST(StackWalkerModuleBudget, AWalkThatRunsOutOfMemoryEndsWithAnErrorLineAndTheHostGoesOn) {
    SHELF_REQUIRE_ROOT("the other user's cases run as root");
    CostlyScene scene;
    const std::vector<std::string> libraries = scene.CompressedLibraries();
    ASSERT_TRUE(scene.Ready());
    shelftest::Child target;
    ASSERT_TRUE(scene.Start(target, libraries));
    struct Case {
        const char* name;
        std::vector<std::string> walkerArguments;
        std::vector<std::string> environment;
    };
    std::vector<Case> cases;
    if (shelftest::AddressSpaceLimitApplies) {
        // The walker's address space a few MiB larger than it is when the walk begins.
        cases = {
            {"no room for the thread that stops the walked one", {"1", "4"}, {}},
            {"room for that thread, little for what the walk reads", {"1", "12"}, {}},
            {"room for one library's expanded debugging information", {"1", "100"}, {}},
        };
    } else {
        // A sanitizer's allocator ignores that limit; it is told, in the options of this
        // build's sanitizer, to fail every allocation above 16 MiB instead, as the system would
        // for want of room.
        cases = {{"no allocation above 16 MiB",
                  {},
                  {SanitizerOptions("allocator_may_return_null=1:max_allocation_size_mb=16")}}};
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WalkOutput output = WalkAsRoot(target.Pid(), c.walkerArguments, c.environment);
        EXPECT_TRUE(output.exited) << output.text;
        EXPECT_EQ(Matching(output.text, "^ERROR: StackWalk64, GetLastError: 1[12] ").size(), 1u)
            << output.text;
        EXPECT_NE(output.text.find("\nresult 0\n"), std::string::npos) << output.text;
        EXPECT_TRUE(RunningUntraced(target.Pid()));
    }
}

// Counts the opens of a few files by anyone (inotify, IN_OPEN).
class OpenCounter {
public:
    OpenCounter() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenCounter() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    bool Watch(const std::string& path) {
        const int watch = fd_ < 0 ? -1 : ::inotify_add_watch(fd_, path.c_str(), IN_OPEN);
        if (watch < 0) return false;
        watches_.push_back(watch);
        return true;
    }

    // The opens of the file watched `index`-th since the watch began.
    size_t Opens(size_t index) {
        Drain();
        return index < counts_.size() ? counts_[index] : 0;
    }

private:
    void Drain() {
        counts_.resize(watches_.size());
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                for (size_t i = 0; i < watches_.size(); ++i) {
                    if (event->wd == watches_[i] && (event->mask & IN_OPEN) != 0) ++counts_[i];
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    int fd_;
    std::vector<int> watches_;
    std::vector<size_t> counts_;
};

TEST(StackWalkerModuleFiles, AModulePathSwappedForAFifoOrADeviceWhileItIsReadIsNeverOpened) {
    SHELF_REQUIRE_ROOT("the other user's cases run as root");
    // Two copies of the probe library, each with something to swap in for it: a FIFO beside
    // it, and, for the folder that holds the other (as "full"), a link to /dev. The process
    // walked is the build's quickest chain target to walk (under ThreadSanitizer a plain build
    // of it: so many walks of an instrumented one would take minutes).
    CostlyScene scene(SHELF_STACKWALKER_QUICK_CHAIN_TARGET);
    const fs::path beside = scene.Theirs() / "beside";
    const fs::path folder = scene.Theirs() / "folder";
    const fs::path library = beside / "lib.so";
    const fs::path fifo = beside / "fifo";
    const fs::path devices = scene.Theirs() / "devices";
    fs::create_directory(beside);
    fs::create_directory(folder);
    fs::copy_file(SHELF_STACKWALKER_QUICK_PROBE, library);
    fs::copy_file(SHELF_STACKWALKER_QUICK_PROBE, folder / "full");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_symlink("/dev", devices);
    for (const fs::path& path : {beside, folder, library, fifo, devices, folder / "full"}) {
        ASSERT_TRUE(shelftest::GiveToOtherUser(path)) << path;
    }
    ASSERT_TRUE(scene.Ready());
    shelftest::Child target;
    ASSERT_TRUE(scene.Start(target, {library.string(), (folder / "full").string()}));

    OpenCounter opens;
    ASSERT_TRUE(opens.Watch(fifo.string()));
    ASSERT_TRUE(opens.Watch("/dev/full"));
    shelftest::LinkSwapper fileForFifo;
    shelftest::LinkSwapper folderForLink;
    ASSERT_TRUE(fileForFifo.Start(library, fifo));
    ASSERT_TRUE(folderForLink.Start(folder, devices));
    // Root without the capabilities that open /proc/PID/map_files: every module file is opened
    // by its path, in each of a thousand walks (the unsound open of a look before it opened one
    // of the two in about one walk of six, and under ThreadSanitizer on a crowded machine still
    // in one of twenty-five; a sanitized build, whose walks take several times as long,
    // walks 250 times).
    const int walks = shelftest::AddressSpaceLimitApplies ? 1000 : 250;
    shelftest::Child walker;
    ASSERT_TRUE(
        walker.Start(SHELF_STACKWALKER_MODULES_HELPER,
                     {"walk-by-path", std::to_string(target.Pid()), std::to_string(walks)}));
    const WalkOutput output = ReadWalk(walker, 120000);
    fileForFifo.Stop();
    folderForLink.Stop();
    EXPECT_TRUE(output.exited);
    EXPECT_NE(output.text.find("\nresult 1\n"), std::string::npos) << output.text;
    EXPECT_EQ(opens.Opens(0), 0u) << "opens of the FIFO";
    EXPECT_EQ(opens.Opens(1), 0u) << "opens of /dev/full";
}

}  // namespace
