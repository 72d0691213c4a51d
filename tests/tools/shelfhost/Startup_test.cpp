// The library's start-up seen from the host: a start-up that another program's lock stopped
// runs again with the next exported call, so the host needs no restart once the lock is gone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/helpers/test_support.h"
#include "tests/tools/shelfhost/host_tree.h"

namespace {

using hosttest::HostTree;
using hosttest::RunResult;

TEST(StartupRetryTest, StartUpStoppedByALockRunsAgainWithTheNextCall) {
    HostTree tree;
    ASSERT_EQ(tree.Run({}).exitCode, 0);  // the databases exist
    coretest::ChildProcess holder({SHELF_LOCK_HOLDER, tree.Path("config/identity"), "exclusive"});
    ASSERT_EQ(holder.readLine(), "locked");

    // The load waits out the busy time-out and fails; the host reads why, then waits until
    // the lock is gone.
    const std::string failed = tree.Path("failed");
    const std::string released = tree.Path("released");
    auto host = tree.RunInBackground(
        {"error", "4096", "touch", failed, "await", released, "annotate", "NOPE", "error", "4096"});
    ASSERT_TRUE(hosttest::WaitForFile(failed));
    EXPECT_EQ(holder.wait(), 0);
    hosttest::WriteText(released, "");
    const RunResult run = host.get();

    const std::vector<std::string> errors = run.Values("error");
    ASSERT_EQ(errors.size(), 2u) << run.output;
    EXPECT_NE(hosttest::ErrorText(errors[0]).find("(5)The database file is locked"),
              std::string::npos)
        << hosttest::ErrorText(errors[0]);
    // The call ran the start-up again and then did its work: an unknown content is 3, not
    // the failed start-up's 1.
    EXPECT_EQ(run.Values("annotate"), std::vector<std::string>{"3"}) << run.output;
}

}  // namespace
