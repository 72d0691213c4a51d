// Test support: a plain top-level X11 window that stands for another program's window (a host
// program's, a box's owner), and the window a given window is transient for. Include it after
// GoogleTest: the X11 headers define macros (None, Bool, Status, ...) that clash with it.
#pragma once

// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

namespace shelftest {

class HostWindow {
public:
    HostWindow() {
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 50, 50, 640, 480, 0, 0,
                                      WhitePixel(display_, DefaultScreen(display_)));
        XStoreName(display_, window_, "Host program");
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    ~HostWindow() {
        if (display_ == nullptr) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    unsigned long Id() const { return window_; }
    // The window another window is transient for; 0 when none.
    unsigned long TransientFor(unsigned long other) const {
        Window owner = 0;
        if (display_ == nullptr || !XGetTransientForHint(display_, other, &owner)) return 0;
        return owner;
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

}  // namespace shelftest
