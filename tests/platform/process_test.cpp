// Starting programs: command-line splitting and quoting, exit codes, signals, reaping, opening
// documents, working folders.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/child_reaper.h"
#include "platform/syserror.h"
#include "tests/support/env.h"

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

// Reads the whole file in binary mode, so any newlines come back exactly as the child wrote them;
// a missing file gives an empty string.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class ProcessFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name carries the process id and the test's name, so two runs or two tests
        // never share a folder; it is removed first in case a crashed run left it behind.
        dir_ = fs::temp_directory_path() /
               ("process_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

// Fails the calling test, rather than returning, when spawning or waiting fails, and then still
// hands back a code the assertions can compare.
int32_t RunAndWait(const std::string& program, const Args& args, const char* directory = nullptr) {
    std::unique_ptr<platform::ChildProcess> child;
    EXPECT_TRUE(platform::SpawnProcess(program, args, directory, child))
        << "error " << platform::LastError();
    // -1000 lies outside both ranges of codes Wait reports (0 to 255 for an exit, 128 plus the
    // number for a signal), so a failed spawn can never look like a real result.
    if (!child) return -1000;
    int32_t code = -1;
    EXPECT_TRUE(child->Wait(code));
    return code;
}

// The backslash rules traced in the cases: backslashes are literal unless a quote follows; 2n
// backslashes and a quote give n backslashes and the quote opens or closes; 2n+1 give n
// backslashes and a literal quote. So the source text a\\\"b (three backslashes, then a quote)
// becomes a\"b.
TEST(CommandLine, SplitsByTheWindowsRules) {
    struct Case {
        const char* text;
        // An empty list means the text holds no argument at all, unlike "\"\"", which holds one
        // empty argument.
        Args expected;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"/VERYSILENT /SP-", {"/VERYSILENT", "/SP-"}},
        {"a  b\tc", {"a", "b", "c"}},
        {"\"a b\" c", {"a b", "c"}},
        {"x\"a b\"y", {"xa by"}},
        {"\"\"", {""}},
        {"a \"\" b", {"a", "", "b"}},
        {"\"ab\\\"c\" \"\\\\\" d", {"ab\"c", "\\", "d"}},
        {"a\\\\\\b d\"e f\"g h", {"a\\\\\\b", "de fg", "h"}},
        {"a\\\\\\\"b c d", {"a\\\"b", "c", "d"}},
        {"a\\\\\\\\\"b c\" d e", {"a\\\\b c", "d", "e"}},
        {"a\"b\"\" c d", {"ab\" c d"}},
        {"C:\\P\\x.exe", {"C:\\P\\x.exe"}},
        {"\"unclosed arg", {"unclosed arg"}},
        {"-m \"two words\" -c caption", {"-m", "two words", "-c", "caption"}},
    };
    // SCOPED_TRACE names the failing input in the message, since the loop itself gives each case
    // no name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::SplitCommandLine(c.text), c.expected);
    }
}

// Each argument, quoted alone, must split back to exactly itself; all of them joined by single
// spaces must split back to the whole list, so no quoting leaks into its neighbour.
TEST(CommandLine, QuotedArgumentsComeBackWhole) {
    const Args arguments = {"plain",
                            "",
                            "two words",
                            "tab\there",
                            "quote\"inside",
                            "trail\\",
                            "trail \\",
                            "\\\"",
                            "a\\\\\"b",
                            "\"",
                            "x\ny",
                            "%PATH% & |",
                            "\\\\server\\share"};
    std::string line;
    for (const std::string& argument : arguments) {
        SCOPED_TRACE(argument);
        const std::string quoted = platform::QuoteCommandLineArgument(argument);
        EXPECT_EQ(platform::SplitCommandLine(quoted), Args{argument});
        line += (line.empty() ? "" : " ") + quoted;
    }
    EXPECT_EQ(platform::SplitCommandLine(line), arguments);
    // Text with nothing to protect is returned as it is, and otherwise the whole argument is
    // wrapped in one pair of quotes.
    EXPECT_EQ(platform::QuoteCommandLineArgument("plain"), "plain");
    EXPECT_EQ(platform::QuoteCommandLineArgument("two words"), "\"two words\"");
}

TEST(Spawn, ExitCodesAndSignals) {
    // A child killed by a signal is reported the way a shell reports it, as 128 plus the signal's
    // number, so SIGTERM gives 143.
    EXPECT_EQ(RunAndWait("/bin/sh", {"-c", "exit 3"}), 3);
    EXPECT_EQ(RunAndWait("/bin/sh", {"-c", "exit 0"}), 0);
    // A bare name is looked up in PATH.
    EXPECT_EQ(RunAndWait("sh", {"-c", "exit 255"}), 255);  // looked up in PATH
    EXPECT_EQ(RunAndWait("/bin/sh", {"-c", "kill -TERM $$"}), 128 + SIGTERM);
    EXPECT_EQ(RunAndWait("/bin/sh", {"-c", "kill -KILL $$"}), 128 + SIGKILL);
}

// After the first Wait the child has already been collected, so the second call must answer from
// the code it kept rather than wait again.
TEST(Spawn, WaitingTwiceGivesTheSameCode) {
    std::unique_ptr<platform::ChildProcess> child;
    ASSERT_TRUE(platform::SpawnProcess("/bin/sh", {"-c", "exit 7"}, nullptr, child));
    int32_t first = 0;
    int32_t second = 0;
    ASSERT_TRUE(child->Wait(first));
    ASSERT_TRUE(child->Wait(second));
    EXPECT_EQ(first, 7);
    EXPECT_EQ(second, 7);
}

// The test process ignores SIGTERM before spawning. An exec'd child keeps ignored dispositions, so
// the expected death by SIGTERM shows that SpawnProcess puts them back to the default; if it did
// not, the script would reach "exit 0".
TEST(Spawn, IgnoredSignalsAreNotPassedOn) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    // The previous action is kept so it can be put back even when the spawn fails, leaving later
    // tests unaffected.
    ASSERT_EQ(::sigaction(SIGTERM, &ignore, &previous), 0);
    const int32_t code = RunAndWait("/bin/sh", {"-c", "kill -TERM $$; exit 0"});
    ::sigaction(SIGTERM, &previous, nullptr);
    EXPECT_EQ(code, 128 + SIGTERM);
}

// Both a path that does not exist and an empty program name must fail with ENOENT, and leave the
// out parameter empty.
TEST(Spawn, MissingProgramFails) {
    std::unique_ptr<platform::ChildProcess> child;
    EXPECT_FALSE(platform::SpawnProcess("/nonexistent/program", {}, nullptr, child));
    EXPECT_EQ(platform::LastError(), ENOENT);
    EXPECT_FALSE(child);
    EXPECT_FALSE(platform::SpawnProcess("", {}, nullptr, child));
    EXPECT_EQ(platform::LastError(), ENOENT);
}

// True when the process has been collected (its /proc entry is gone: an ended child that
// nobody collects stays there as a zombie), checked a bounded number of times.
bool ProcessCollected(pid_t pid) {
    // Polls up to 200 times at 50 ms, so a child is given about 10 seconds to disappear.
    const fs::path entry = "/proc/" + std::to_string(pid);
    for (int i = 0; i < 200; ++i) {
        if (!fs::exists(entry)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The handle is dropped inside the block without any Wait; only the collector can reap the child
// then, and the test passes once the pid has left /proc.
TEST(Spawn, AChildNobodyWaitsForIsCollected) {
    pid_t pid = 0;
    {
        std::unique_ptr<platform::ChildProcess> child;
        ASSERT_TRUE(platform::SpawnProcess("/bin/sh", {"-c", "exit 0"}, nullptr, child));
        pid = child->Id();
    }
    EXPECT_TRUE(ProcessCollected(pid));
}

// The collector's thread ends by itself once every child it was given has been collected, so a
// library that started children leaves no thread running after them.
TEST(Spawn, TheCollectorStopsWhenNoChildIsLeft) {
    // The child sleeps 0.2 s, so the collector must still be running when it is checked just after
    // the handle goes away.
    pid_t pid = 0;
    {
        std::unique_ptr<platform::ChildProcess> child;
        ASSERT_TRUE(platform::SpawnProcess("/bin/sh", {"-c", "sleep 0.2"}, nullptr, child));
        pid = child->Id();
    }
    EXPECT_TRUE(platform::ChildReaperRunning());
    EXPECT_TRUE(ProcessCollected(pid));
    bool stopped = false;
    // Allows up to 200 checks at 20 ms, so the thread has about 4 seconds to end after its last
    // child is collected.
    for (int i = 0; i < 200 && !stopped; ++i) {
        stopped = !platform::ChildReaperRunning();
        if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(stopped);
}

// A program that ends (running its global destructors, as an unloaded library does) while a child
// it let go still runs: the collector is stopped and joined, nothing hangs, and the child goes on.
TEST(Spawn, EndingWhileALetGoChildRunsJoinsTheCollector) {
    // The forked program sends the pid of the child it let go through this pipe, so the parent can
    // check afterwards that the child is still alive.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        ::close(pipeFds[0]);
        std::unique_ptr<platform::ChildProcess> child;
        // Failures inside the fork end with _exit and their own codes (2, 3, 4), which skips
        // global destructors and keeps the test process's own state out of it; only a clean exit
        // status of 0 passes.
        if (!platform::SpawnProcess("/bin/sleep", {"30"}, nullptr, child)) ::_exit(2);
        const pid_t sleeper = child->Id();
        // Releasing the handle without Wait hands the sleeper over to the collector, and that is
        // what keeps the collector thread alive while the program ends.
        child.reset();
        if (!platform::ChildReaperRunning()) ::_exit(3);
        if (::write(pipeFds[1], &sleeper, sizeof sleeper) != sizeof sleeper) ::_exit(4);
        std::exit(0);  // global destructors run here
    }
    ::close(pipeFds[1]);
    // The parent has closed its copy of the write end, so if the program dies before writing, read
    // returns 0 instead of blocking, and the size check below fails.
    pid_t sleeper = 0;
    const ssize_t got = ::read(pipeFds[0], &sleeper, sizeof sleeper);
    ::close(pipeFds[0]);
    int status = -1;
    pid_t ended = 0;
    // Waits up to about 10 seconds (500 polls at 20 ms) without blocking, so a collector that is
    // never joined shows up as a failure rather than a hung test.
    for (int i = 0; i < 500 && ended == 0; ++i) {
        ended = ::waitpid(program, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The program is killed and collected on a timeout, so no zombie or stray process outlives the
    // test.
    if (ended == 0) {
        ::kill(program, SIGKILL);
        ::waitpid(program, &status, 0);
    }
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof sleeper));
    EXPECT_EQ(ended, program) << "the program did not end: its collector was not stopped";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // Signal 0 only checks that the pid still exists; the sleeper is then killed, since otherwise
    // it would run on for 30 seconds.
    EXPECT_EQ(::kill(sleeper, 0), 0) << "the child that was let go must go on running";
    ::kill(sleeper, SIGKILL);
}

TEST_F(ProcessFiles, WorkingFolderAndArgumentsArriveUnchanged) {
    const fs::path out = dir_ / "out.txt";
    // With sh -c the word after the script becomes $0 and the rest become $@. printf wraps each
    // argument in brackets, so "a b", "$HOME" and "; rm -rf /" must arrive as literal single
    // arguments, and pwd shows the directory the child was given.
    const int32_t code = RunAndWait("/bin/sh",
                                    {"-c", "pwd > out.txt; printf '[%s]' \"$@\" >> out.txt", "sh",
                                     "a b", "$HOME", "; rm -rf /", "\"q\""},
                                    dir_.c_str());
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadBytes(out), dir_.string() + "\n[a b][$HOME][; rm -rf /][\"q\"]");
}

TEST_F(ProcessFiles, ExecuteSplitsTheParametersText) {
    const fs::path script = dir_ / "args.sh";
    // The script writes out.txt next to itself (via dirname of $0) and exits 4, so the test can
    // check both the exit code and how the parameter text was split.
    std::ofstream(script) << "#!/bin/sh\nprintf '[%s]' \"$@\" > \"$(dirname \"$0\")/out.txt\"\n"
                             "exit 4\n";
    // owner_all includes the execute bit, without which "open" could not run the script directly.
    fs::permissions(script, fs::perms::owner_all);
    std::unique_ptr<platform::ChildProcess> child;
    // The parameter text is split by SplitCommandLine's rules, so \" inside a\"b becomes a literal
    // quote.
    ASSERT_TRUE(platform::ShellExecute("open", script.string(), "/VERYSILENT \"two words\" a\\\"b",
                                       nullptr, child));
    int32_t code = 0;
    ASSERT_TRUE(child->Wait(code));
    EXPECT_EQ(code, 4);
    EXPECT_EQ(ReadBytes(dir_ / "out.txt"), "[/VERYSILENT][two words][a\"b]");
}

TEST_F(ProcessFiles, ADocumentIsOpenedWithTheDesktopOpener) {
    // A stand-in opener first in PATH records what it was asked to open.
    const fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    // The opener is named xdg-open and put first in PATH, so the lookup ShellExecute makes finds
    // this script before any real one.
    const fs::path opener = bin / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$*\" > \"" << (dir_ / "opened").string()
                          << "\"\n";
    fs::permissions(opener, fs::perms::owner_all);
    const fs::path document = dir_ / "my document.txt";
    std::ofstream(document) << "text";
    std::unique_ptr<platform::ChildProcess> child;
    bool started = false;
    {
        const char* path = std::getenv("PATH");
        // ScopedEnv puts PATH back when the block ends, so the launch has to happen inside the
        // block, while the changed PATH is in force.
        shelftest::ScopedEnv withOpener("PATH", bin.string() + ":" + (path != nullptr ? path : ""));
        // An empty verb with a document that is not executable goes to the desktop opener; the
        // expected file content is the document's path alone, which shows the parameter text is
        // not passed on.
        started = platform::ShellExecute("", document.string(), "ignored", nullptr, child);
    }
    ASSERT_TRUE(started);
    int32_t code = -1;
    ASSERT_TRUE(child->Wait(code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadBytes(dir_ / "opened"), document.string());
}

TEST_F(ProcessFiles, ExecuteFailures) {
    std::unique_ptr<platform::ChildProcess> child;
    EXPECT_FALSE(
        platform::ShellExecute("open", (dir_ / "missing").string(), nullptr, nullptr, child));
    EXPECT_EQ(platform::LastError(), ENOENT);
    // A verb other than the ones handled is rejected with EINVAL before anything runs, and the out
    // parameter stays empty after both failures.
    EXPECT_FALSE(platform::ShellExecute("print", "/bin/sh", nullptr, nullptr, child));
    EXPECT_EQ(platform::LastError(), EINVAL);
    EXPECT_FALSE(child);
}

}  // namespace
