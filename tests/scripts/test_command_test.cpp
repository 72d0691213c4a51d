// The last line of scripts/test, run by a user who is not root (`id -u` says 1000) against
// stand-ins for the build and for ctest (which reports one case skipped for want of root): it
// says how to run every case as root, through sudo where there is one and through su where there
// is none, as on a Debian installed with a root password. The PATH holds only the stand-ins and
// the system programs the script uses, so that sudo is there only when a case puts it there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// ctest as scripts/test calls it: writes its results as JUnit XML to --output-junit, one case
// skipped as gtest reports a case that needs root.
constexpr const char* kCtest = R"sh(#!/bin/sh
while [ $# -gt 0 ]; do
  if [ "$1" = --output-junit ]; then out=$2; fi
  shift
done
cat > "$out" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite><testcase name="Case.AsAnotherUser" status="notrun"><skipped message="skipped"/><system-out>tests/x_test.cpp:12: Skipped
needs root: acts as another user
[  SKIPPED ] Case.AsAnotherUser</system-out></testcase></testsuite>
XML
)sh";

struct LastLineCase {
    const char* name;
    bool sudo;
    std::vector<std::string> arguments;
    std::string lastLine;
};

void PrintTo(const LastLineCase& c, std::ostream* out) {
    *out << c.name;
}

class TestCommand : public ::testing::TestWithParam<LastLineCase> {
protected:
    void Program(const std::string& name, const std::string& text) {
        shelftest::WriteBytes(bin_ / name, text);
        ASSERT_EQ(::chmod((bin_ / name).c_str(), 0755), 0);
    }

    shelftest::TempFolder top_;
    const fs::path bin_ = top_.Path() / "bin";
    const fs::path build_ = top_.Path() / "build";
};

TEST_P(TestCommand, LastLineSaysHowToRunEveryCaseAsRoot) {
    const LastLineCase& c = GetParam();
    fs::create_directories(bin_);
    fs::create_directories(build_);
    for (const char* tool :
         {"bash", "python3", "stat", "getent", "cut", "sha256sum", "dirname", "mkdir", "rm", "cat",
          "grep", "sed", "tee", "mktemp", "cp", "chmod", "nproc", "env"}) {
        const fs::path found = fs::exists(fs::path("/usr/bin") / tool) ? fs::path("/usr/bin") / tool
                                                                       : fs::path("/bin") / tool;
        fs::create_symlink(fs::canonical(found), bin_ / tool);
    }
    Program("dpkg-query", "#!/bin/sh\necho 'install ok installed'\n");
    Program("locale", "#!/bin/sh\necho ja_JP.utf8\n");
    Program("id", "#!/bin/sh\necho 1000\n");
    Program("cmake", "#!/bin/sh\nexit 0\n");
    Program("ctest", kCtest);
    if (c.sudo) Program("sudo", "#!/bin/sh\nexec \"$@\"\n");

    std::vector<std::string> command{
        "env",  "-i", "PATH=" + bin_.string(),   "SHELF_BUILD_DIR=" + build_.string(),
        "bash", "-c", "bash \"$0\" \"$@\" 2>&1", SHELF_SOURCE_DIR "/scripts/test"};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    std::string output;
    EXPECT_EQ(shelftest::RunAndCapture(command, output), 0) << output;
    const size_t start = output.rfind('\n', output.size() - 2);
    EXPECT_EQ(output.substr(start == std::string::npos ? 0 : start + 1), c.lastLine + "\n")
        << output;
}

const std::string kClone = SHELF_SOURCE_DIR;

INSTANTIATE_TEST_SUITE_P(
    Scripts, TestCommand,
    ::testing::Values(
        LastLineCase{"WithSudo",
                     true,
                     {},
                     "1 test needs root and was skipped: sudo bash scripts/test runs them all."},
        LastLineCase{"WithoutSudo",
                     false,
                     {},
                     "1 test needs root and was skipped: su -c 'bash " + kClone +
                         "/scripts/test' runs them all (there is no sudo here)."},
        LastLineCase{"WithoutSudoSanitized",
                     false,
                     {"--sanitize"},
                     "2 tests need root and were skipped: su -c 'bash " + kClone +
                         "/scripts/test --sanitize' runs them all (there is no sudo here)."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
