// Timed waits that keep their deadline through signals: the time left is computed from the
// steady clock before every call, never carried over from the first one.
#include "platform/deadline.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>

#include "platform/unique_fd.h"

namespace platform {

Deadline DeadlineIn(std::chrono::milliseconds milliseconds) {
    return std::chrono::steady_clock::now() + milliseconds;
}

int MillisecondsLeft(Deadline deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= Deadline::duration::zero()) return 0;
    const auto whole = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<int64_t>(whole, INT_MAX));
}

int PollUntil(pollfd* entries, nfds_t count, Deadline deadline) {
    for (;;) {
        const int ready = ::poll(entries, count, MillisecondsLeft(deadline));
        if (ready >= 0 || errno != EINTR) return ready;
        if (std::chrono::steady_clock::now() >= deadline) return 0;
    }
}

int PollForever(pollfd* entries, nfds_t count) {
    return RetryOnInterrupt([&] { return ::poll(entries, count, -1); });
}

void SleepUntil(Deadline until) {
    // The steady clock is the monotonic clock's own.
    const auto sinceStart = until.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceStart);
    timespec at{};
    at.tv_sec = static_cast<time_t>(seconds.count());
    at.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(sinceStart - seconds).count());
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

}  // namespace platform
