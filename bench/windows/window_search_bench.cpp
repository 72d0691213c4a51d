// Benchmark: Util::FindWindowsByPrefix over COUNT top-level windows that all match its prefixes,
// against one Util::FindWindows walk of the same list (the reference: every window's class name
// and title read once), in the same run. A search window by window (Util::FindWindowByPrefix
// after the window found last) is measured too. Besides the times it prints the requests each
// sends to the X server, which do not depend on the machine's load.
//
// Needs a display (run it under xvfb-run). It starts openbox, so that the windows stand in
// window-manager frames as on a desktop, makes the windows on a connection of its own, and ends
// openbox and the windows before it ends.
//
//   xvfb-run -a build/bench/windows/bench_window_search [COUNT] [ROUNDS] [--no-wm]
//                                                                  defaults 300 and 9
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/util_window_find.h"
#include "platform/x11window.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Polls `done` until it holds or `seconds` have passed.
bool WaitFor(const std::function<bool()>& done, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

bool HasProperty(Display* display, Window window, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool found =
        XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        type != None;
    if (data != nullptr) XFree(data);
    return found;
}

Window MakeWindow(Display* display, int index) {
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10 + index % 200,
                                        10 + index % 150, 120, 60, 0, 0, 0);
    std::string wmClass = std::string("bench") + '\0' + "ShelfBench" + '\0';
    XChangeProperty(display, window, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(wmClass.data()),
                    static_cast<int>(wmClass.size()));
    std::string title = "Bench window " + std::to_string(index);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    XMapWindow(display, window);
    return window;
}

struct Measure {
    std::vector<double> ms;
    uint64_t requests = 0;
    size_t found = 0;
};

void Run(Measure& measure, const std::function<size_t()>& search) {
    const uint64_t before = platform::x11::RequestsSent();
    const auto start = Clock::now();
    measure.found = search();
    measure.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    measure.requests = platform::x11::RequestsSent() - before;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 300;
    int rounds = 9;
    bool windowManager = true;
    int position = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-wm") == 0)
            windowManager = false;
        else if (position++ == 0)
            count = std::atoi(argv[i]);
        else
            rounds = std::atoi(argv[i]);
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 2;
    }

    pid_t openbox = -1;
    if (windowManager) {
        char* args[] = {const_cast<char*>("openbox"), const_cast<char*>("--sm-disable"), nullptr};
        if (posix_spawnp(&openbox, "openbox", nullptr, nullptr, args, environ) != 0) openbox = -1;
        // openbox announces itself before it takes over the root's map requests, and a window
        // mapped in between stays unframed: it is ready once a probe window gets framed.
        const bool ready =
            openbox > 0 &&
            WaitFor(
                [&] {
                    Window probe = MakeWindow(display, -1);
                    XSync(display, False);
                    bool framed = WaitFor(
                        [&] { return HasProperty(display, probe, "_NET_FRAME_EXTENTS"); }, 1);
                    XDestroyWindow(display, probe);
                    XSync(display, False);
                    return framed;
                },
                30);
        if (!ready) std::fprintf(stderr, "openbox did not start: windows stay unframed\n");
        windowManager = ready;
    }

    std::vector<Window> windows;
    for (int i = 0; i < count; ++i) windows.push_back(MakeWindow(display, i));
    XSync(display, False);
    if (windowManager) {
        bool framed = WaitFor(
            [&] {
                return std::all_of(windows.begin(), windows.end(), [&](Window w) {
                    return HasProperty(display, w, "_NET_FRAME_EXTENTS");
                });
            },
            60);
        if (!framed) std::fprintf(stderr, "not every window was framed in time\n");
    }

    Measure whole;
    Measure walk;
    Measure steps;
    for (int round = 0; round < rounds; ++round) {
        Run(whole,
            [] { return Util::FindWindowsByPrefix(0, "ShelfBench", "Bench window").size(); });
        Run(walk, [] { return Util::FindWindows(0, "ShelfBench", "Bench window 0").size(); });
        Run(steps, [&] {
            size_t found = 0;
            Util::HWND window = 0;
            while ((window = Util::FindWindowByPrefix(0, window, "ShelfBench", "Bench window")) !=
                       0 &&
                   found <= windows.size())
                ++found;
            return found;
        });
    }

    for (Window window : windows) XDestroyWindow(display, window);
    XCloseDisplay(display);
    if (openbox > 0) {
        kill(openbox, SIGTERM);
        waitpid(openbox, nullptr, 0);
    }

    const double wholeMs = Median(whole.ms);
    const double walkMs = Median(walk.ms);
    const double stepsMs = Median(steps.ms);
    std::printf("top-level windows: %d (%s), found by prefix: %zu, window by window: %zu\n", count,
                windowManager ? "framed by openbox" : "no window manager", whole.found,
                steps.found);
    std::printf("Util::FindWindowsByPrefix: %.3f ms, %llu requests (median of %d)\n", wholeMs,
                static_cast<unsigned long long>(whole.requests), rounds);
    std::printf("Util::FindWindowByPrefix window by window: %.3f ms, %llu requests\n", stepsMs,
                static_cast<unsigned long long>(steps.requests));
    std::printf("Util::FindWindows (one walk, reference): %.3f ms, %llu requests\n", walkMs,
                static_cast<unsigned long long>(walk.requests));
    std::printf("ratio: %.2f (window by window: %.2f)\n", wholeMs / walkMs, stepsMs / walkMs);
    const bool ok = whole.found == static_cast<size_t>(count) &&
                    steps.found == static_cast<size_t>(count) && walk.found == 1;
    return ok ? 0 : 1;
}
