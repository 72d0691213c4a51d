// Test support: a stream of queued signals to one thread of another process, sent by a thread of
// the sender's own while walks of that process go on, for the tests that count at the other end
// every signal sent; and the fields of a process's status that those tests look at.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace shelftest {

// A field of /proc/PID/status after its "NAME:" (its state, tracer, signal queue, ...); "" when
// there is none.
inline std::string StatusField(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return line.substr(field.size() + 1);
    }
    return "";
}

// Sends a signal to one thread of another process (the signals that count here are queued one by
// one, however they are sent).
inline bool SendToThread(pid_t pid, uint32_t tid, int signal) {
    return ::syscall(SYS_tgkill, pid, static_cast<pid_t>(tid), signal) == 0;
}

// Sends `signal` to the thread over and over from a thread of its own until Stop.
class SignalStream {
public:
    SignalStream(pid_t pid, uint32_t tid, int signal)
        : thread_([this, pid, tid, signal] { Send(pid, tid, signal); }) {}
    ~SignalStream() { Stop(); }
    SignalStream(const SignalStream&) = delete;
    SignalStream& operator=(const SignalStream&) = delete;

    // How many signals the system took so far.
    long Sent() const { return sent_.load(); }

    // Ends the stream; how many signals the system took.
    long Stop() {
        sending_.store(false);
        if (thread_.joinable()) thread_.join();
        return sent_.load();
    }

private:
    void Send(pid_t pid, uint32_t tid, int signal) {
        // The queues of this user (SigQ: "queued/limit", all processes together) are shared with
        // every other process, whose walks need their own signal: while more than a thousand
        // wait in them (this stream's to a stopped process, or another's), one signal goes out
        // a millisecond, so that the stream never fills them and never stops. They are looked at
        // every 256 signals, and at every one while they are that full.
        bool crowded = false;
        for (long looked = 0; sending_.load(); ++looked) {
            if (crowded || looked % 256 == 0) {
                crowded = std::strtol(StatusField(pid, "SigQ").c_str(), nullptr, 10) > 1024;
            }
            if (crowded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (SendToThread(pid, tid, signal)) sent_.fetch_add(1);
        }
    }

    std::atomic<bool> sending_{true};
    std::atomic<long> sent_{0};
    std::thread thread_;
};

}  // namespace shelftest
