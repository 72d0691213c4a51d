// The stack walker's reports through a line-collecting subclass: symbol set-up, modules, the
// frames of this test with file and line, and the formats of every kind of line.
#include "foundation/stackwalker.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

class CollectingWalker : public StackWalker {
public:
    using StackWalker::ReportError;
    using StackWalker::ReportFrame;
    using StackWalker::ReportModule;
    using StackWalker::StackWalker;

    std::vector<std::string> lines;

    std::vector<std::string> Matching(const std::string& pattern) const {
        std::vector<std::string> found;
        const std::regex expression(pattern);
        for (const auto& line : lines) {
            if (std::regex_search(line, expression)) found.push_back(line);
        }
        return found;
    }

protected:
    void WriteLine(const char* text) override { lines.emplace_back(text); }
};

// Drops the module lines, as a log that wants only the stack would.
class FramesOnlyWalker : public CollectingWalker {
public:
    using CollectingWalker::CollectingWalker;

protected:
    void ReportModule(const char*, const char*, uint64_t, uint32_t, uint32_t, const char*,
                      const char*, uint64_t) override {}
};

__attribute__((noinline)) bool WalkFromShelfProbe(StackWalker& walker) {
    bool result = walker.WalkCallStack();
    // Keeps this frame on the stack: the call above is not a tail call.
    asm volatile("" ::: "memory");
    return result;
}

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
