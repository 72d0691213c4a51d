// Waits against a deadline: the one place where a timed wait of the platform layer learns how
// much of its time is left, so that a signal that interrupts the wait (a host's timer, a
// profiler's tick) never starts its time-out again.
#pragma once

#include <poll.h>

#include <chrono>

namespace platform {

using Deadline = std::chrono::steady_clock::time_point;

// A deadline `milliseconds` from now.
Deadline DeadlineIn(std::chrono::milliseconds milliseconds);

// The whole milliseconds left until `deadline`, rounded up so that a wait never ends before it;
// 0 once it has passed.
int MillisecondsLeft(Deadline deadline);

// poll() until one of the descriptors is ready or the deadline passes: the time left is taken
// again after every interruption. The result is poll's: the number of ready entries, 0 at the
// deadline, -1 with errno for a failure other than EINTR.
int PollUntil(pollfd* entries, nfds_t count, Deadline deadline);

// poll() without a time limit, through interruptions.
int PollForever(pollfd* entries, nfds_t count);

// Sleeps until `until`. The moment is absolute, so a signal that wakes the sleep early only makes
// it sleep on to the same moment.
void SleepUntil(Deadline until);

}  // namespace platform
