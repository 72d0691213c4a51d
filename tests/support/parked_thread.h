// Test support: a thread of the test's own process for the stack walker to hold: it waits in a
// function of a known name, below a recursion of the depth asked, until it is woken. Shared by
// the tests of walks of another thread.
#pragma once

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <thread>

#include "tests/support/eventually.h"
#include "tests/support/recursion.h"

namespace shelftest {

// Local to each test program (internal linkage): in the sanitized build, with line tables only,
// the walker finds no file and line for a header's inline functions of external linkage, and
// the tests look for this thread's file and line.
namespace {

// A thread that waits inside a function of a known name until it is woken, with all signals
// blocked when asked, below `depth` levels of a function that calls itself: the thread that a
// walk of another thread finds (or cannot hold).
class ParkedThread {
public:
    explicit ParkedThread(bool blockSignals = false, int depth = 0) {
        if (::pipe(wake_) != 0) throw std::runtime_error("pipe");
        thread_ = std::thread([this, blockSignals, depth] { Park(blockSignals, depth); });
        if (!shelftest::Eventually([this] { return tid_.load() != 0; })) {
            throw std::runtime_error("thread did not start");
        }
    }
    ~ParkedThread() {
        WakeAndJoin();
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    uint32_t Tid() const { return tid_.load(); }
    // Wakes the thread and waits for its end; true when its read got the byte it was sent.
    bool WakeAndJoin() {
        if (thread_.joinable()) {
            (void)!::write(wake_[1], "x", 1);
            thread_.join();
        }
        return woke_.load();
    }

private:
    __attribute__((noinline)) void ParkInShelfKnownFunction(bool blockSignals) {
        if (blockSignals) {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
        }
        tid_.store(static_cast<uint32_t>(::gettid()));
        // Waits in poll, which ThreadSanitizer counts as a blocking call: a signal reaches the
        // thread's handler there at once (in a read it would wait until the read returns).
        pollfd entry{wake_[0], POLLIN, 0};
        while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
        }
        char byte = 0;
        const ssize_t got = ::read(wake_[0], &byte, 1);
        woke_.store(got == 1 && byte == 'x');
        asm volatile("" ::: "memory");
    }
    __attribute__((noinline)) void Park(bool blockSignals, int depth) {
        RecurseInShelfFunction(depth,
                               [this, blockSignals] { ParkInShelfKnownFunction(blockSignals); });
        asm volatile("" ::: "memory");
    }

    int wake_[2] = {-1, -1};
    std::atomic<uint32_t> tid_{0};
    std::atomic<bool> woke_{false};
    std::thread thread_;
};

}  // namespace
}  // namespace shelftest
