// A small program the stack walker tests start: a process to be walked from outside, a walker of
// another process (started as another user), and a process of its own for what must happen only
// once per process (the walker's signal next to a host's, a missing unwinder).
//
//   stackwalker_helper park          a second thread waits in ParkInShelfHelperThread and main
//                                    in ParkInShelfHelperFunction; prints "thread TID", "parked"
//   stackwalker_helper walk PID TID  walks that thread of that process (0: its main thread);
//                                    prints the walker's lines, then "result 1" or "result 0"
//   stackwalker_helper walk-self     walks its own thread, then "result ..."
//   stackwalker_helper host-signal   a host handler sits on SIGRTMAX before the first walk of
//                                    another thread; later the host takes the walker's signal
//   stackwalker_helper recurse N     main calls RecurseInShelfHelper N levels deep and waits
//                                    there; prints "recursed"
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "foundation/stackwalker.h"
#include "platform/stackaccess.h"

namespace {

// Prints every line of the walk, or only its error lines.
class PrintingWalker : public StackWalker {
public:
    using StackWalker::StackWalker;
    std::string all;
    bool onlyErrors = false;

protected:
    void WriteLine(const char* text) override {
        all += text;
        if (!onlyErrors || std::string(text).rfind("ERROR: ", 0) == 0) std::fputs(text, stdout);
    }
};

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Waits for a byte on `wake`, or for ever when it is -1. Named "parked-thread" for the tests
// that look for it from outside. It waits in poll, which ThreadSanitizer counts as a blocking
// call: a signal reaches the thread's handler there at once.
__attribute__((noinline)) void ParkInShelfHelperThread(std::atomic<uint32_t>* tid, int wake) {
    pthread_setname_np(pthread_self(), "parked-thread");
    tid->store(platform::CurrentThreadId());
    if (wake >= 0) {
        pollfd entry{wake, POLLIN, 0};
        while (::poll(&entry, 1, -1) < 0) {
        }
        return;
    }
    for (;;) ::pause();
}

__attribute__((noinline)) void ParkInShelfHelperFunction() {
    Say("parked");
    for (;;) ::pause();
}

std::atomic<int> hostCalls{0};

void HostHandler(int) {
    hostCalls.fetch_add(1);
}

bool InstallHostHandler(int signal) {
    struct sigaction host {};
    host.sa_handler = HostHandler;
    sigemptyset(&host.sa_mask);
    return sigaction(signal, &host, nullptr) == 0;
}

bool HostHandlerInPlace(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == HostHandler;
}

// Walks a thread of this process parked in a pipe read; prints the result and whether the
// parked frame was found, then lets the thread end.
void WalkParkedThread(const char* label) {
    int wake[2];
    if (::pipe(wake) != 0) std::_Exit(2);
    std::atomic<uint32_t> tid{0};
    std::thread parked([&tid, &wake] { ParkInShelfHelperThread(&tid, wake[0]); });
    while (tid.load() == 0) std::this_thread::yield();
    PrintingWalker walker(StackWalker::OptionsAll, nullptr, 0, StackWalker::NoProcessHandle);
    walker.onlyErrors = true;
    const bool result = walker.WalkCallStack(tid.load());
    Say(std::string(label) + " result " + (result ? "1" : "0") + " found " +
        (walker.all.find("ParkInShelfHelperThread") != std::string::npos ? "1" : "0"));
    if (::write(wake[1], "x", 1) != 1) std::_Exit(2);
    parked.join();
    ::close(wake[0]);
    ::close(wake[1]);
}

// Calls itself `depth` levels deep, then runs `atBottom`; the work after each call keeps every
// level a frame of its own.
__attribute__((noinline)) int RecurseInShelfHelper(int depth, void (*atBottom)()) {
    if (depth == 0) {
        atBottom();
        asm volatile("" ::: "memory");
        return 0;
    }
    const int below = RecurseInShelfHelper(depth - 1, atBottom);
    asm volatile("" ::: "memory");
    return below + 1;
}

void SayRecursedAndWait() {
    Say("recursed");
    for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "park") {
        std::atomic<uint32_t> tid{0};
        std::thread second([&tid] { ParkInShelfHelperThread(&tid, -1); });
        while (tid.load() == 0) std::this_thread::yield();
        Say("thread " + std::to_string(tid.load()));
        ParkInShelfHelperFunction();
    }
    if (mode == "walk" && argc > 3) {
        PrintingWalker walker(StackWalker::OptionsAll, nullptr,
                              static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)),
                              StackWalker::NoProcessHandle);
        const bool result =
            walker.WalkCallStack(static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
        Say(std::string("result ") + (result ? "1" : "0"));
        return 0;
    }
    if (mode == "walk-self") {
        PrintingWalker walker;
        const bool result = walker.WalkCallStack();
        Say(std::string("result ") + (result ? "1" : "0"));
        return 0;
    }
    if (mode == "host-signal") {
        if (!InstallHostHandler(SIGRTMAX)) return 2;
        WalkParkedThread("first");
        const int chosen = platform::HoldSignal();
        Say("signal " + std::to_string(chosen) + " of " + std::to_string(SIGRTMAX));
        Say(std::string("host handler kept ") + (HostHandlerInPlace(SIGRTMAX) ? "1" : "0"));
        // The host now takes the walker's signal for itself.
        if (chosen == 0 || !InstallHostHandler(chosen)) return 2;
        WalkParkedThread("second");
        Say("host calls " + std::to_string(hostCalls.load()));
        return 0;
    }
    if (mode == "recurse" && argc > 2) {
        RecurseInShelfHelper(std::atoi(argv[2]), SayRecursedAndWait);
        return 0;
    }
    return 2;
}
