// lifeline as a program: the watched and target processes are real children (copies of a small
// helper under unique names); each run's standard output and exit code are compared whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/errorhandler.h"
#include "foundation/util.h"
#include "tests/support/child.h"
#include "tests/support/eventually.h"
#include "tests/support/other_user.h"

namespace fs = std::filesystem;

namespace {

// An id no process can have: beyond the kernel's largest process id.
const std::string kNoSuchProcess = "2147483632";

struct Outcome {
    std::string output;
    int exitCode = -1;
};

// How many process handles (pidfds) the process holds.
int ProcessHandles(uint32_t pid) {
    int handles = 0;
    std::error_code ignored;
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        if (fs::read_symlink(entry.path(), ignored) == "anon_inode:[pidfd]") ++handles;
    }
    return handles;
}

// The text lifeline prints for an error of the foundation.
std::string ErrorText(int32_t error, const char* file, int32_t line) {
    return VorlaneLib::MakeError(0, 0xE100FFF1, error, file, line).what();
}

class Lifeline : public ::testing::Test {
protected:
    // A running helper copy named `name`, ready.
    shelftest::Child& Start(const std::string& name) {
        children_.push_back(std::make_unique<shelftest::Child>());
        EXPECT_TRUE(children_.back()->Start(helpers_.Copy(name), {"wait"}));
        EXPECT_TRUE(children_.back()->WaitForLine("ready"));
        return *children_.back();
    }

    // A helper that has ended but is not collected: its id stays taken, as a zombie.
    std::string Ended() {
        shelftest::Child& child = Start(shelftest::UniqueName("ended"));
        ::kill(child.Pid(), SIGKILL);
        EXPECT_TRUE(child.WaitEnded());
        return std::to_string(child.Pid());
    }

    static std::string Id(const shelftest::Child& child) { return std::to_string(child.Pid()); }

    // Runs lifeline (or a copy of it) to its end.
    Outcome RunLifeline(const std::vector<std::string>& arguments,
                        const std::string& program = SHELF_LIFELINE) {
        shelftest::Child lifeline;
        EXPECT_TRUE(lifeline.Start(program, arguments));
        Outcome run;
        run.output = lifeline.ReadAll();
        const int status = lifeline.Collect();
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return run;
    }

    shelftest::ProgramCopies helpers_{SHELF_PROCESS_HELPER};
    std::vector<std::unique_ptr<shelftest::Child>> children_;
};

struct Failure {
    const char* title;
    std::vector<std::string> arguments;  // "WATCHED" stands for an ended process's id
    std::string output;
    int exitCode;
};

class LifelineOptions : public Lifeline, public ::testing::WithParamInterface<Failure> {};

TEST_P(LifelineOptions, PrintExactlyAndExit) {
    std::vector<std::string> arguments = GetParam().arguments;
    for (std::string& argument : arguments) {
        if (argument == "WATCHED") argument = Ended();
    }
    const Outcome run = RunLifeline(arguments);
    EXPECT_EQ(run.output, GetParam().output);
    EXPECT_EQ(run.exitCode, GetParam().exitCode);
}

const char kNoWatched[] = "## Exception: -m-pid is not specified.";
const char kNoTarget[] = "## Exception: -t-pid or -t-name is not specified.";

const Failure kFailures[] = {
    {"NoArgumentsAtAll", {}, kNoWatched, 1},
    {"WatchedIdZero", {"-m-pid", "0", "-t-pid", "5"}, kNoWatched, 1},
    {"WatchedIdNotANumber", {"-m-pid", "abc", "-t-pid", "5"}, kNoWatched, 1},
    {"WatchedOptionLast", {"-t-pid", "5", "-m-pid"}, kNoWatched, 1},
    {"NeitherTarget", {"-m-pid", "WATCHED"}, kNoTarget, 1},
    {"TargetIdZeroAndEmptyNames",
     {"-m-pid", "WATCHED", "-t-pid", "0", "-t-name", ""},
     kNoTarget,
     1},
    {"NegativeTargetPassesAndEndsNothing", {"-m-pid", "WATCHED", "-t-pid", "-3"}, "", 0},
    {"OnlyEmptyNamePiecesEndNothing", {"-m-pid", "WATCHED", "-t-name", " , ,"}, "", 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, LifelineOptions, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.title); });

TEST_F(Lifeline, WatchedProcessThatCannotBeOpenedEndsTheRun) {
    shelftest::Child& target = Start(shelftest::UniqueName("target"));
    const Outcome run = RunLifeline({"-m-pid", kNoSuchProcess, "-t-pid", Id(target)});
    EXPECT_EQ(run.output, "## Exception: " + ErrorText(ESRCH, "lifeline.cpp", 69));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(target.Ended());
}

TEST_F(Lifeline, WaitsForTheWatchedProcessThenEndsTheTarget) {
    shelftest::Child& watched = Start(shelftest::UniqueName("watched"));
    shelftest::Child& target = Start(shelftest::UniqueName("target"));
    shelftest::Child lifeline;
    ASSERT_TRUE(
        lifeline.Start(SHELF_LIFELINE, {"-M-PID", Id(watched) + "abc", "-t-pid", Id(target)}));
    // Bounded: until lifeline holds its two process handles, it has not begun to wait.
    const uint32_t id = static_cast<uint32_t>(lifeline.Pid());
    ASSERT_TRUE(shelftest::Eventually([&] { return ProcessHandles(id) == 2; }));
    EXPECT_FALSE(lifeline.Ended());
    EXPECT_FALSE(target.Ended());

    watched.Kill();
    EXPECT_EQ(lifeline.ReadAll(), "");
    const int status = lifeline.Collect();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(target.WaitEnded());
}

TEST_F(Lifeline, TargetThatEndedBeforeTheWatchedIsReportedAndIgnored) {
    const std::string target = Ended();
    const Outcome run = RunLifeline({"-m-pid", Ended(), "-t-pid", target});
    EXPECT_EQ(run.output, "## Ignore Exception: " + ErrorText(ESRCH, "util.cpp", 944));
    EXPECT_EQ(run.exitCode, 0);
}

// The first process of a PID namespace is shielded by the kernel from the signals that the
// namespace's own members send it, SIGKILL too: lifeline run inside the namespace sends its kill
// to "-t-pid 1", and the target outlives the wait.
TEST_F(Lifeline, TargetThatOutlivesTheKillIsReportedAsNotEnded) {
    SHELF_REQUIRE_ROOT("a PID namespace of the case's own");
    const std::string watchedName = shelftest::UniqueName("watched");
    const std::string lifelineName = shelftest::UniqueName("lifeline");
    shelftest::ProgramCopies lifelines(SHELF_LIFELINE);
    // The namespace's first process is the shell; the watched helper and lifeline are its
    // children there.
    const std::string script = "\"$1\" wait >/dev/null & \"$2\" -m-pid $! -t-pid 1";
    shelftest::Child run;
    ASSERT_TRUE(run.Start("/usr/bin/unshare",
                          {"--pid", "--fork", "--kill-child", "--", "/bin/sh", "-c", script, "sh",
                           helpers_.Copy(watchedName), lifelines.Copy(lifelineName)}));
    // Seen from here by their names: once lifeline holds its two process handles, it waits.
    uint32_t watched = 0;
    const bool waiting = shelftest::Eventually([&] {
        std::vector<uint32_t> ids;
        Util::GetProcessIdsByName(lifelineName, ids);
        std::vector<uint32_t> watchedIds;
        Util::GetProcessIdsByName(watchedName, watchedIds);
        if (ids.size() != 1 || watchedIds.size() != 1) return false;
        watched = watchedIds[0];
        return ProcessHandles(ids[0]) == 2;
    });
    ASSERT_TRUE(waiting);
    ::kill(static_cast<pid_t>(watched), SIGKILL);

    EXPECT_EQ(run.ReadAll(), "## Ignore Exception: " + ErrorText(ETIMEDOUT, "util.cpp", 944));
    const int status = run.Collect();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(Lifeline, TargetThatCannotBeOpenedIsReportedAfterTheWait) {
    const std::string name = shelftest::UniqueName("named");
    shelftest::Child& named = Start(name);
    const Outcome run = RunLifeline({"-m-pid", Ended(), "-t-pid", kNoSuchProcess, "-t-name", name});
    EXPECT_EQ(run.output, "## Ignore Exception: " + ErrorText(ESRCH, "util.cpp", 956));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(named.WaitEnded()) << "names are still handled";
}

TEST_F(Lifeline, NamesByPathAndBareNameWithBlanksAndEmptyPieces) {
    const std::string first = shelftest::UniqueName("first");
    const std::string second = shelftest::UniqueName("second");
    shelftest::Child& a = Start(first);
    shelftest::Child& b = Start(first);
    shelftest::Child& c = Start(second);
    shelftest::Child& bystander = Start(second + "x");
    const Outcome run = RunLifeline(
        {"-m-pid", Ended(), "-T-NAME", "  " + helpers_.Copy(first) + " ,, " + second + " ,"});
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(a.WaitEnded());
    EXPECT_TRUE(b.WaitEnded());
    EXPECT_TRUE(c.WaitEnded());
    EXPECT_FALSE(bystander.Ended());
}

TEST_F(Lifeline, NameDifferingInLetterCaseIsLeftAlone) {
    const std::string name = shelftest::UniqueName("viewer");
    std::string other = name;
    other[0] = 'V';
    shelftest::Child& asked = Start(name);
    shelftest::Child& differs = Start(other);
    const Outcome run = RunLifeline({"-m-pid", Ended(), "-t-name", name});
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(asked.WaitEnded());
    EXPECT_FALSE(differs.Ended());
}

TEST_F(Lifeline, ProcessNamedTwiceIsEndedOnce) {
    const std::string name = shelftest::UniqueName("twice");
    shelftest::Child& target = Start(name);
    const Outcome run =
        RunLifeline({"-m-pid", Ended(), "-t-pid", Id(target), "-t-name", name + "," + name});
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(target.WaitEnded());
}

TEST_F(Lifeline, OwnNameEndsTheRunWithZeroAtItsTurn) {
    shelftest::ProgramCopies lifelines(SHELF_LIFELINE);
    const std::string self = shelftest::UniqueName("lifeline");
    shelftest::Child& before = Start(shelftest::UniqueName("before"));
    const std::string afterName = shelftest::UniqueName("after");
    shelftest::Child& after = Start(afterName);
    const Outcome run =
        RunLifeline({"-m-pid", Ended(), "-t-pid", Id(before), "-t-name", self + "," + afterName},
                    lifelines.Copy(self));
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(before.WaitEnded());
    EXPECT_FALSE(after.Ended()) << "names after its own are not reached";
}

}  // namespace
