// scripts/setup against stand-ins for apt-get, dpkg-query, locale and sudo that a test puts
// first on PATH: whether it waits for a package lock that another package manager holds, and
// that it gives up at once on any other failure. Nothing on the machine is installed or locked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/command.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// The apt-get stand-in: logs each call's arguments, one line a call. While the file
// held-<command> holds a number above 0, that command fails as apt-get does on a held lock
// and counts down; a file broken-<command> makes it fail as on a package it cannot find.
constexpr const char* kAptGet = R"sh(#!/bin/sh
here=$(dirname "$0")
echo "$*" >> "$here/calls"
for a; do case "$a" in update|install) command=$a ;; esac; done
if [ -s "$here/held-$command" ] && [ "$(cat "$here/held-$command")" -gt 0 ]; then
  echo $(($(cat "$here/held-$command") - 1)) > "$here/held-$command"
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
  exit 100
fi
if [ -e "$here/broken-$command" ]; then
  echo "E: Unable to locate package no-such-package" >&2
  exit 100
fi
exit 0
)sh";

struct SetupCase {
    const char* name;
    int heldUpdates;   // how many tries of `apt-get update` find the lock held
    int heldInstalls;  // the same for `apt-get install`
    bool brokenInstall;
    int exitCode;
    std::vector<const char*> calls;  // the commands apt-get was called with, in order
    bool waits;                      // whether setup says that it waits for the lock
};

void PrintTo(const SetupCase& c, std::ostream* out) {
    *out << c.name;
}

// Stand-ins in a folder of the case's own, put first on PATH for a run of scripts/setup.
class WithStandIns {
protected:
    void Write(const std::string& name, const std::string& text, bool program) {
        shelftest::WriteBytes(fakes_.Path() / name, text);
        if (program) {
            ASSERT_EQ(::chmod(fakes_.Path(name).c_str(), 0755), 0);
        }
    }

    // The exit code of a run, its standard output and error in `output`.
    int RunSetup(std::string& output) const {
        const char* path = std::getenv("PATH");
        return shelftest::RunAndCapture(
            {"env", "PATH=" + fakes_.Path().string() + ":" + (path ? path : "/usr/bin:/bin"),
             "timeout", "60", "bash", "-c", "bash \"$0\" 2>&1", SHELF_SOURCE_DIR "/scripts/setup"},
            output);
    }

    shelftest::TempFolder fakes_;
};

class Setup : public WithStandIns, public ::testing::TestWithParam<SetupCase> {
protected:
    // The command and the lock time-out of each call, "update 0", one a line.
    std::vector<std::string> Calls() const {
        std::vector<std::string> calls;
        std::istringstream log(shelftest::ReadBytes(fakes_.Path() / "calls"));
        for (std::string line; std::getline(log, line);) {
            std::istringstream words(line);
            std::string command;
            std::string timeout = "none";
            for (std::string word; words >> word;) {
                if (word.rfind("DPkg::Lock::Timeout=", 0) == 0) timeout = word.substr(20);
                if (word == "update" || word == "install") command = word;
            }
            calls.push_back(command + " " + timeout);
        }
        return calls;
    }
};

TEST_P(Setup, WaitsForAHeldPackageLockAndForNothingElse) {
    const SetupCase& c = GetParam();
    Write("apt-get", kAptGet, true);
    Write("dpkg-query", "#!/bin/sh\nexit 1\n", true);  // nothing is installed
    Write("locale", "#!/bin/sh\necho ja_JP.utf8\n", true);
    Write("sudo", "#!/bin/sh\nexec \"$@\"\n", true);
    Write("held-update", std::to_string(c.heldUpdates), false);
    Write("held-install", std::to_string(c.heldInstalls), false);
    if (c.brokenInstall) Write("broken-install", "", false);

    std::string output;
    const int status = RunSetup(output);
    EXPECT_EQ(status, c.exitCode) << output;
    EXPECT_EQ(output.find("setup: waiting") != std::string::npos, c.waits) << output;
    if (c.waits) {
        // It says which lock and who holds it, once.
        EXPECT_NE(output.find("held by process 4242"), std::string::npos) << output;
        EXPECT_EQ(output.find("setup: waiting"), output.rfind("setup: waiting")) << output;
    }
    if (c.brokenInstall) {
        EXPECT_NE(output.find("Unable to locate package"), std::string::npos) << output;
    }
    // The first try of each command fails at once on a held lock; a try after the wait leaves
    // the waiting to apt-get's own time-out, for the rest of the ten minutes.
    const std::vector<std::string> calls = Calls();
    ASSERT_EQ(calls.size(), c.calls.size()) << output;
    for (size_t i = 0; i < calls.size(); ++i) {
        const std::string expected = c.calls[i];
        if (expected.back() == '*') {
            const std::string command = expected.substr(0, expected.size() - 1);
            ASSERT_EQ(calls[i].rfind(command, 0), 0u) << i << ": " << calls[i];
            const int timeout = std::atoi(calls[i].c_str() + command.size());
            EXPECT_GT(timeout, 500) << i << ": " << calls[i];
            EXPECT_LE(timeout, 600) << i << ": " << calls[i];
        } else {
            EXPECT_EQ(calls[i], expected) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, Setup,
    ::testing::Values(
        SetupCase{"a free lock installs at once", 0, 0, false, 0, {"update 0", "install 0"}, false},
        SetupCase{"a held lists lock is tried again until it is free",
                  2,
                  0,
                  false,
                  0,
                  {"update 0", "update *", "update *", "install 0"},
                  true},
        SetupCase{"a held dpkg lock is waited for with apt-get's own time-out",
                  0,
                  1,
                  false,
                  0,
                  {"update 0", "install 0", "install *"},
                  true},
        SetupCase{"another failure ends setup at once",
                  0,
                  0,
                  true,
                  100,
                  {"update 0", "install 0"},
                  false}));

// A user who is not root (`id -u` says 1000): setup goes through sudo only for what is missing.
struct UserCase {
    const char* name;
    bool packagesPresent;
    std::vector<const char*> sudoCalls;  // how each call of sudo began
};

void PrintTo(const UserCase& c, std::ostream* out) {
    *out << c.name;
}

class SetupAsAUser : public WithStandIns, public ::testing::TestWithParam<UserCase> {};

TEST_P(SetupAsAUser, AsksForRootOnlyForWhatIsMissing) {
    const UserCase& c = GetParam();
    Write("apt-get", "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/apt-calls\"\n", true);
    Write("dpkg-query",
          c.packagesPresent ? "#!/bin/sh\necho 'install ok installed'\n" : "#!/bin/sh\nexit 1\n",
          true);
    Write("locale", "#!/bin/sh\necho ja_JP.utf8\n", true);
    Write("id", "#!/bin/sh\necho 1000\n", true);
    Write("sudo", "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/sudo-calls\"\nexec \"$@\"\n",
          true);

    std::string output;
    EXPECT_EQ(RunSetup(output), 0) << output;
    std::vector<std::string> sudoCalls;
    std::istringstream log(shelftest::ReadBytes(fakes_.Path() / "sudo-calls"));
    for (std::string line; std::getline(log, line);) sudoCalls.push_back(line);
    ASSERT_EQ(sudoCalls.size(), c.sudoCalls.size()) << output;
    for (size_t i = 0; i < sudoCalls.size(); ++i)
        EXPECT_EQ(sudoCalls[i].rfind(c.sudoCalls[i], 0), 0u) << sudoCalls[i];
    // Every apt-get call went through sudo.
    EXPECT_EQ(fs::exists(fakes_.Path() / "apt-calls"), !c.sudoCalls.empty());
    if (c.packagesPresent) {
        EXPECT_EQ(output, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, SetupAsAUser,
    ::testing::Values(UserCase{"every package and the locale present", true, {}},
                      UserCase{"a package missing",
                               false,
                               {"env LC_ALL=C apt-get -o DPkg::Lock::Timeout=0 update",
                                "env LC_ALL=C apt-get -o DPkg::Lock::Timeout=0 install"}}),
    [](const auto& info) { return shelftest::CaseName(info.param.name); });

}  // namespace
