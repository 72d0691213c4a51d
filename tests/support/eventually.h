// Bounded waiting for a condition that another process or thread brings about.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace shelftest {

// How long a test step may wait before it counts as failed. Only a broken run waits this long:
// a loaded machine (a sanitized build on two cores) takes seconds where a normal run takes
// milliseconds, so the bound is a time, not a count of polls.
constexpr std::chrono::seconds kStepBound{60};

// Polls `done` every `poll` until it holds or `bound` has passed; the last answer of `done`.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds poll = std::chrono::milliseconds(20),
                       std::chrono::steady_clock::duration bound = kStepBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(poll);
    }
    return done();
}

}  // namespace shelftest
