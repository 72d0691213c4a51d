// Test support: real X11 windows that a test makes on its own connection to the display, and
// the fixtures of the window tests: without a window manager, and with openbox started by the
// test. Include it after every other header: the X11 headers it brings define macros (Status,
// None, ...) that clash with names in others.
#pragma once

#include <gtest/gtest.h>

// The test peers' header before the X11 headers, for the same reason.
#include "tests/support/service.h"
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11window.h"
#include "tests/support/env.h"
#include "tests/support/eventually.h"

// Window descriptions name only the fields a test cares about; g++ warns about every other one.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace shelftest {

struct WindowSpec {
    Window parent = 0;  // 0: the root
    int x = 0;
    int y = 0;
    unsigned width = 100;
    unsigned height = 50;
    std::string className;
    std::string instanceName = "instance";  // the first part of WM_CLASS
    std::string title;                      // _NET_WM_NAME in UTF-8
    std::optional<std::string> latin1Name;  // WM_NAME as a Latin-1 STRING
    unsigned long pid = 0;                  // _NET_WM_PID when not 0
    Window owner = 0;                       // WM_TRANSIENT_FOR when not 0
    bool map = true;
    long eventMask = 0;
};

// The test's own connection to the display and the windows it makes there.
class TestDisplay {
public:
    TestDisplay() : display_(XOpenDisplay(nullptr)) {}
    ~TestDisplay() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    Display* Get() const { return display_; }
    Window Root() const { return DefaultRootWindow(display_); }
    Atom Intern(const char* name) const { return XInternAtom(display_, name, False); }

    Window Make(const WindowSpec& spec) {
        XSetWindowAttributes attributes{};
        attributes.event_mask = spec.eventMask;
        Window window = XCreateWindow(display_, spec.parent ? spec.parent : Root(), spec.x, spec.y,
                                      spec.width, spec.height, 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWEventMask, &attributes);
        if (!spec.className.empty()) {
            std::string value = spec.instanceName;
            value += '\0';
            value += spec.className;
            value += '\0';
            XChangeProperty(display_, window, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(value.data()),
                            static_cast<int>(value.size()));
        }
        if (!spec.title.empty())
            XChangeProperty(display_, window, Intern("_NET_WM_NAME"), Intern("UTF8_STRING"), 8,
                            PropModeReplace,
                            reinterpret_cast<const unsigned char*>(spec.title.data()),
                            static_cast<int>(spec.title.size()));
        if (spec.latin1Name)
            XChangeProperty(display_, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(spec.latin1Name->data()),
                            static_cast<int>(spec.latin1Name->size()));
        if (spec.pid != 0) {
            long pid = static_cast<long>(spec.pid);
            XChangeProperty(display_, window, Intern("_NET_WM_PID"), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        }
        if (spec.owner != 0) XSetTransientForHint(display_, window, spec.owner);
        Atom protocols[] = {Intern("WM_DELETE_WINDOW")};
        XSetWMProtocols(display_, window, protocols, 1);
        if (spec.map) XMapWindow(display_, window);
        XSync(display_, False);
        return window;
    }

    // Waits for an event of the type on the window (0: any window; bounded); events of other
    // kinds are dropped. False when none came.
    bool WaitForEvent(Window window, int type, XEvent& event) {
        return Eventually([&] {
            XSync(display_, False);
            while (XPending(display_) > 0) {
                XNextEvent(display_, &event);
                if (event.type == type && (window == 0 || event.xany.window == window)) return true;
            }
            return false;
        });
    }

    bool HasState(Window window, const char* state) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool found = false;
        if (XGetWindowProperty(display_, window, Intern("_NET_WM_STATE"), 0, 64, False, XA_ATOM,
                               &type, &format, &count, &after, &data) == Success &&
            data != nullptr) {
            const unsigned long* atoms = reinterpret_cast<const unsigned long*>(data);
            for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == Intern(state);
        }
        if (data != nullptr) XFree(data);
        return found;
    }

private:
    Display* display_;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(x_.Get(), nullptr) << "no display"; }

    TestDisplay x_;
};

// The same tests with openbox managing the windows.
class ManagedWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        wm_.Start({"openbox", "--sm-disable"}, folder_.File("openbox.log"));
        // openbox announces itself before it takes over the root's map requests, and a
        // window mapped in between stays unmanaged: it is ready once a probe window gets framed.
        const bool ready = Eventually(
            [&] {
                Window probe = x_.Make({});
                const bool framed =
                    Eventually([&] { return HasFrame(probe); }, std::chrono::milliseconds(20),
                               std::chrono::milliseconds(500));
                XDestroyWindow(x_.Get(), probe);
                XSync(x_.Get(), False);
                return framed;
            },
            std::chrono::milliseconds(0));
        ASSERT_TRUE(ready) << shelftest::ReadFileText(folder_.File("openbox.log"));
    }

    bool HasFrame(Window window) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool ok =
            XGetWindowProperty(x_.Get(), window, x_.Intern("_NET_FRAME_EXTENTS"), 0, 4, False,
                               XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
            count == 4;
        if (data != nullptr) XFree(data);
        return ok;
    }

    // Waits until openbox has framed the window and shown it.
    void WaitManaged(Window window) {
        ASSERT_TRUE(Eventually([&] {
            bool shown = false;
            return HasFrame(window) && platform::x11::IsShown(window, shown) && shown;
        }));
    }

    shelftest::TempDir folder_{"shelfwm"};
    shelftest::ChildProcess wm_;
};

}  // namespace shelftest
