// The stack walker's modules of another process: where each module lies when its files are
// mapped again in other ways, and what the walker reads when another user has put something else
// at a module's path or maps a file that costs much to read. Every walk runs in a child (the
// module tests' helper) whose output is read with a time bound, so that a walk that hangs fails
// the test instead of stopping the suite.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child.h"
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
    return "^/.*/stackwalker_modules_helper\\.cpp \\([1-9]\\d*\\): .*" + function + "$";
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

// The other user's scene: a folder of theirs with a copy of the helper (which they run) and of
// the probe library, or of the costly file under many names.
class OtherUsersScene {
public:
    OtherUsersScene() : theirs_(folder_.Path() / "theirs"), helper_((theirs_ / "helper").string()) {
        fs::create_directory(theirs_);
        fs::copy_file(SHELF_STACKWALKER_MODULES_HELPER, helper_);
        ready_ = shelftest::LetOthersPass(folder_.Path()) && shelftest::GiveToOtherUser(theirs_) &&
                 shelftest::GiveToOtherUser(helper_);
    }

    bool Ready() const { return ready_; }
    const std::string& Helper() const { return helper_; }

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
    shelftest::TempFolder folder_;
    fs::path theirs_;
    std::string helper_;
    bool ready_ = false;
};

TEST(StackWalkerModuleFiles, WhatAnotherUserPutsInTheWayCostsTheWalkNeitherTimeNorNames) {
    ASSERT_TRUE(shelftest::RunningAsRoot()) << "the other user's cases run as root";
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

}  // namespace
