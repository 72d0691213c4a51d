// Running programs through the general utilities: real child processes, exit codes, errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/errorhandler.h"
#include "foundation/util.h"

namespace fs = std::filesystem;

namespace {

// Both flags are passed by every call here that waits or asks for the handle;
// WaitingWithoutAHandleThrows shows that leaving out SEE_MASK_NOCLOSEPROCESS makes a waiting call
// fail with EBADF and hands out no handle.
constexpr uint32_t kCoreMask = platform::SEE_MASK_NOCLOSEPROCESS | platform::SEE_MASK_FLAG_NO_UI;

// Returns the whole file byte for byte, with no newline conversion; a file that cannot be opened
// yields an empty string, so the comparison that follows fails instead of the test stopping.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class Programs : public ::testing::Test {
protected:
    // The process id and the test name make the folder unique to this test in this run, so tests
    // running side by side never share files; removing it first clears anything left by a run that
    // never reached TearDown.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("execute_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

TEST(ExecuteProgram, WaitGivesTheExitCode) {
    struct Case {
        const char* parameters;
        int32_t expected;
    } cases[] = {
        {"-c \"exit 3\"", 3},
        {"-c \"exit 0\"", 0},
        {"-c \"kill -9 $$\"", 128 + 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters);
        // With waiting on and no handle wanted, the return value is the child's exit code; a child
        // killed by signal 9 reads as 128 + 9 = 137, the shell's convention for a signal death.
        EXPECT_EQ(Util::ExecuteProgram(0, "open", "/bin/sh", c.parameters, nullptr,
                                       platform::SW_HIDE, true, nullptr, kCoreMask),
                  c.expected);
    }
}

// Without waiting, ExecuteProgram returns 0 at once, whatever the child later exits with; the real
// code, 5 here, is only known through the handed-out handle.
TEST_F(Programs, WithoutWaitReturnsZeroAndHandsOutTheHandle) {
    const fs::path marker = dir_ / "done";
    const std::string parameters = "-c \"exit 5\"";
    Util::ProcessHandle handle;
    EXPECT_EQ(Util::ExecuteProgram(0, "open", "/bin/sh", parameters.c_str(), nullptr,
                                   platform::SW_SHOWNORMAL, false, &handle, kCoreMask),
              0);
    // The handle tests true only when a process was handed out.
    ASSERT_TRUE(handle);
    int32_t code = 0;
    ASSERT_TRUE(handle->Wait(code));
    EXPECT_EQ(code, 5);
    // Waiting as well: the handle still goes to the caller, who can read the code again.
    Util::ProcessHandle waited;
    // Waiting and asking for the handle together: the call returns 6 and the handle's Wait still
    // reports 6, so Wait can be called after ExecuteProgram has already waited.
    EXPECT_EQ(Util::ExecuteProgram(0, "open", "/bin/sh", "-c \"exit 6\"", nullptr,
                                   platform::SW_HIDE, true, &waited, kCoreMask),
              6);
    ASSERT_TRUE(waited);
    ASSERT_TRUE(waited->Wait(code));
    EXPECT_EQ(code, 6);
}

// The parameter string is split into words at blanks outside double quotes and the double quotes
// are dropped, giving -c, the script, sh, a b, ';' and $(id); the single quotes stay as characters
// and $(id) is passed without being expanded.
TEST_F(Programs, ParametersAndWorkingFolderReachTheProgram) {
    const std::string parameters =
        "-c \"pwd > out; printf '[%s]' \\\"$@\\\" >> out\" sh \"a b\" ';' \"$(id)\"";
    EXPECT_EQ(Util::ExecuteProgram(0, "open", "/bin/sh", parameters.c_str(), dir_.c_str(),
                                   platform::SW_HIDE, true, nullptr, kCoreMask),
              0);
    // The first line is pwd's output, so the child ran in dir_, where out was also created; then
    // printf writes one bracketed pair per argument after $0: [a b], [';'], [$(id)].
    EXPECT_EQ(ReadBytes(dir_ / "out"), dir_.string() + "\n[a b][';'][$(id)]");
}

TEST_F(Programs, AMissingProgramThrowsWithItsQuotedPath) {
    // The blank in "no such" checks that the path reaches the error in one piece; the folder does
    // not exist, so starting the program fails.
    const std::string file = (dir_ / "no such" / "7za").string();
    try {
        Util::ExecuteProgram(0, "open", file.c_str(), "a", nullptr, platform::SW_HIDE, true,
                             nullptr, kCoreMask);
        ADD_FAILURE() << "no error thrown";
    } catch (const VorlaneException& error) {
        EXPECT_EQ(error.code, VorlaneCode::SystemCall);
        EXPECT_EQ(error.systemError, ENOENT);
        ASSERT_EQ(error.locations.size(), 1u);
        EXPECT_EQ(error.locations[0].file, L"util.cpp");
        EXPECT_EQ(error.locations[0].line, 684);
        ASSERT_EQ(error.addInfos.size(), 1u);
        // The one detail is the path in double quotes; it is widened one char at a time, which is
        // right only for the ASCII path used here.
        EXPECT_EQ(error.addInfos[0].value, L"\"" + std::wstring(file.begin(), file.end()) + L"\"");
    }
}

// Only SEE_MASK_FLAG_NO_UI is passed, so no process is kept for waiting and the waiting call
// throws EBADF.
TEST(ExecuteProgram, WaitingWithoutAHandleThrows) {
    try {
        Util::ExecuteProgram(0, "open", "/bin/sh", "-c \"exit 0\"", nullptr, platform::SW_HIDE,
                             true, nullptr, platform::SEE_MASK_FLAG_NO_UI);
        ADD_FAILURE() << "no error thrown";
    } catch (const VorlaneException& error) {
        EXPECT_EQ(error.code, VorlaneCode::SystemCall);
        EXPECT_EQ(error.systemError, EBADF);
        ASSERT_EQ(error.locations.size(), 1u);
        EXPECT_EQ(error.locations[0].line, 691);
    }
    // Without waiting it is fine, and nothing is handed out.
    Util::ProcessHandle handle;
    // The same mask without waiting succeeds and returns 0, but the handle stays empty.
    EXPECT_EQ(
        Util::ExecuteProgram(0, "open", "/bin/sh", "-c \"exit 0\"", nullptr, platform::SW_HIDE,
                             false, &handle, platform::SEE_MASK_FLAG_NO_UI),
        0);
    EXPECT_FALSE(handle);
}

}  // namespace

// A hidden program's standard output goes nowhere; a shown one writes into this process's own.
TEST_F(Programs, HiddenProgramsOutputIsDiscarded) {
    char own[4096] = {};
    // The buffer is zeroed and one byte is kept back because readlink does not write a terminating
    // zero; own ends up as the path this process's standard output points at.
    const ssize_t ownLength = ::readlink("/proc/self/fd/1", own, sizeof own - 1);
    ASSERT_GT(ownLength, 0);
    const struct {
        int show;
        std::string expected;
    } cases[] = {{platform::SW_HIDE, "/dev/null"}, {platform::SW_SHOWNORMAL, own}};
    for (const auto& c : cases) {
        const fs::path report = dir_ / "stdout-target";
        // The child's shell reads where its own descriptor 1 points through /proc/$$ and writes
        // that path into the report file; the report path is single-quoted inside the
        // double-quoted script.
        const std::string parameters =
            "-c \"t=$(readlink /proc/$$/fd/1); echo $t > '" + report.string() + "'\"";
        EXPECT_EQ(Util::ExecuteProgram(0, "open", "/bin/sh", parameters.c_str(), nullptr, c.show,
                                       true, nullptr, kCoreMask),
                  0);
        // echo adds the trailing newline; a hidden program's output points at /dev/null, a shown
        // one's at the same place as this process's.
        EXPECT_EQ(ReadBytes(report), c.expected + "\n") << "show " << c.show;
    }
}
