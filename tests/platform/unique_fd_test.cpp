// The scoped descriptor: one owner, closed once, errno of the failure being reported kept.
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

namespace {

// F_GETFD fails with -1 when the descriptor is not open, so this tells whether UniqueFd has closed
// it.
bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesWhenItGoesAndMovesOwnership) {
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        platform::UniqueFd first(raw);
        platform::UniqueFd second(std::move(first));
        // The moved-from owner holds no descriptor, so only one owner ever closes raw.
        EXPECT_FALSE(first.Valid());
        EXPECT_EQ(second.Get(), raw);
        platform::UniqueFd third;
        // Move assignment hands raw on again; at the end of the scope only third closes it.
        third = std::move(second);
        EXPECT_TRUE(IsOpen(raw));
    }
    EXPECT_FALSE(IsOpen(raw));
}

TEST(UniqueFd, ReleaseGivesUpWithoutClosing) {
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        platform::UniqueFd owner(raw);
        // Release hands raw back and gives up ownership, so the destructor leaves it open and the
        // test closes it itself.
        EXPECT_EQ(owner.Release(), raw);
    }
    EXPECT_TRUE(IsOpen(raw));
    ::close(raw);
}

TEST(UniqueFd, ResetKeepsTheErrorNumberOfTheFailureBeingReported) {
    platform::UniqueFd owner(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(owner.Valid());
    // This stands for an earlier failure's errno, which closing in Reset must leave as it is.
    errno = ENOSPC;
    owner.Reset();
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(owner.Valid());
}

TEST(UniqueFd, CloseReportsAFailedClose) {
    platform::UniqueFd owner(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(owner.Valid());
    EXPECT_TRUE(owner.Close());
    EXPECT_FALSE(owner.Valid());
    // A descriptor that is not open: close fails with EBADF and the owner lets it go.
    platform::UniqueFd stale(1000000);
    EXPECT_FALSE(stale.Close());
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(stale.Valid());
}

TEST(UniqueFd, RetryOnInterruptReturnsTheCallsResult) {
    int calls = 0;
    const int result = platform::RetryOnInterrupt([&] {
        // The first two calls fail with EINTR and are retried; the third returns 7, so calls ends
        // at 3.
        if (++calls < 3) {
            errno = EINTR;
            return -1;
        }
        return 7;
    });
    EXPECT_EQ(result, 7);
    EXPECT_EQ(calls, 3);
}

}  // namespace
