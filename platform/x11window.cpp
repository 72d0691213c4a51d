// Xlib side of window finding and window geometry, on the display of the user-interface layer.
// Everything here runs on the layer's thread (RunOnUiThread) under the error trap below, so the
// trap's global handler never races with GDK's own use of the display.
#include "platform/x11window.h"

// clang-format off
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <utility>

#include "platform/syserror.h"
#include "platform/ui_gtk.h"

namespace platform::x11 {

namespace {

// Errors of the display under the trap are recorded here instead of reaching Xlib's default
// handler, which would end the process; errors of any other display go to the handler that
// was in force before.
Display* g_trapDisplay = nullptr;
XErrorHandler g_previousHandler = nullptr;
int g_trapError = 0;

int TrapHandler(Display* display, XErrorEvent* event) {
    if (display == g_trapDisplay) {
        if (g_trapError == 0) g_trapError = event->error_code;
        return 0;
    }
    return g_previousHandler != nullptr ? g_previousHandler(display, event) : 0;
}

class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : display_(display) {
        // Requests sent before the trap report to the handler they were sent under.
        XSync(display_, False);
        g_trapDisplay = display_;
        g_trapError = 0;
        previous_ = XSetErrorHandler(TrapHandler);
        g_previousHandler = previous_;
    }
    ~ErrorTrap() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
        g_trapDisplay = nullptr;
        g_previousHandler = nullptr;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

private:
    Display* display_;
    XErrorHandler previous_ = nullptr;
};

// True when no request since the last check failed; forgets the failure.
bool NoErrorSince(Display* display) {
    XSync(display, False);
    bool ok = g_trapError == 0;
    g_trapError = 0;
    return ok;
}

// Runs `body` with the layer's display under the trap. A body that returns false, or any
// request of it that failed, makes the call fail with EBADF; no display gives ENXIO.
bool WithDisplay(const std::function<bool(Display*)>& body) {
    bool ok = false;
    int32_t error = EBADF;
    ui::detail::RunOnUiThread([&] {
        GdkDisplay* gdk = ui::detail::EnsureGtk() ? gdk_display_get_default() : nullptr;
        if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) {
            error = ENXIO;
            return;
        }
        Display* display = gdk_x11_display_get_xdisplay(gdk);
        ErrorTrap trap(display);
        ok = body(display);
        if (!NoErrorSince(display)) ok = false;
    });
    if (!ok) SetLastError(error);
    return ok;
}

Atom Intern(Display* display, const char* name) {
    return XInternAtom(display, name, False);
}

Window Root(Display* display) {
    return DefaultRootWindow(display);
}

// A whole property of format 32 as numbers (X hands them out as longs); false when the window
// lacks it or it has another type or format.
bool ReadLongs(Display* display, Window window, const char* name, Atom type,
               std::vector<unsigned long>& values) {
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    values.clear();
    if (XGetWindowProperty(display, window, Intern(display, name), 0, 1 << 16, False, type,
                           &actualType, &actualFormat, &count, &after, &data) != Success)
        return false;
    bool ok = actualType == type && actualFormat == 32 && data != nullptr;
    if (ok) {
        const unsigned long* items = reinterpret_cast<const unsigned long*>(data);
        values.assign(items, items + count);
    }
    if (data != nullptr) XFree(data);
    return ok;
}

// The most of a text property that is read: a window names itself as it likes, and a text
// longer than this fills its callers' buffers many times over, whatever the code page.
constexpr long kTextPropertyLimit = 1 << 20;  // bytes

// A property of format 8 as bytes, with its type: the whole property up to the limit, so that
// the callers cut the text they convert, never the raw bytes (a character, or the class part of
// WM_CLASS behind a long instance name, would be lost).
bool ReadBytes(Display* display, Window window, Atom property, std::string& bytes, Atom& type) {
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    type = None;
    bytes.clear();
    if (XGetWindowProperty(display, window, property, 0, kTextPropertyLimit / 4, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) != Success)
        return false;
    bool ok = type != None && format == 8 && data != nullptr;
    if (ok) bytes.assign(reinterpret_cast<const char*>(data), count);
    if (data != nullptr) XFree(data);
    return ok;
}

// The children of a window, bottom of the stack first, as the server keeps them.
bool QueryTree(Display* display, Window window, std::vector<Window>& children,
               Window* parent = nullptr) {
    Window root = 0;
    Window up = 0;
    Window* list = nullptr;
    unsigned int count = 0;
    children.clear();
    if (XQueryTree(display, window, &root, &up, &list, &count) == 0) return false;
    if (list != nullptr) {
        children.assign(list, list + count);
        XFree(list);
    }
    if (parent != nullptr) *parent = up;
    return true;
}

bool HasWmState(Display* display, Window window) {
    std::vector<unsigned long> state;
    Atom wmState = Intern(display, "WM_STATE");
    return ReadLongs(display, window, "WM_STATE", wmState, state);
}

// The client window inside a child of the root: the root's child itself when it carries
// WM_STATE or nothing inside it does, else the first window with WM_STATE in a short
// breadth-first walk (window-manager frames are a few levels deep).
Window ClientOf(Display* display, Window top) {
    if (HasWmState(display, top)) return top;
    std::deque<std::pair<Window, int>> queue{{top, 0}};
    std::vector<Window> children;
    while (!queue.empty()) {
        auto [window, depth] = queue.front();
        queue.pop_front();
        if (depth >= 3 || !QueryTree(display, window, children)) continue;
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            if (HasWmState(display, *it)) return *it;
            queue.push_back({*it, depth + 1});
        }
    }
    return top;
}

bool Children(Display* display, Window parent, std::vector<Window>& children) {
    if (!QueryTree(display, parent, children)) return false;
    std::reverse(children.begin(), children.end());
    if (parent == Root(display))
        for (Window& child : children) child = ClientOf(display, child);
    return true;
}

void AppendDescendants(Display* display, Window parent, std::vector<WindowId>& out) {
    std::vector<Window> children;
    if (!Children(display, parent, children)) return;
    for (Window child : children) {
        out.push_back(child);
        AppendDescendants(display, child, out);
    }
}

// A top-level window: a child of the root, or a client that a window manager framed.
bool IsTopLevel(Display* display, Window window, bool& topLevel) {
    std::vector<Window> children;
    Window parent = 0;
    if (!QueryTree(display, window, children, &parent)) return false;
    topLevel = parent == Root(display) || HasWmState(display, window);
    return true;
}

bool Attributes(Display* display, Window window, XWindowAttributes& attributes) {
    if (window == 0) return false;
    return XGetWindowAttributes(display, window, &attributes) != 0;
}

// A window manager that follows the EWMH conventions runs: the root names its check window, and
// that window exists and names itself. A window manager that was killed leaves the root's name
// behind; the window is gone with it, or its id already belongs to another program's window.
bool WindowManagerRuns(Display* display) {
    std::vector<unsigned long> check;
    if (!ReadLongs(display, Root(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, check) ||
        check.empty() || check[0] == 0)
        return false;
    const Window window = check[0];
    std::vector<unsigned long> self;
    bool runs = ReadLongs(display, window, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, self) &&
                !self.empty() && self[0] == window;
    // A check window that no longer exists is an answer, not a failure of the caller's request.
    if (!NoErrorSince(display)) runs = false;
    return runs;
}

// Left, right, top, bottom of the frame a window manager drew around a top-level window. The
// window keeps the property when its window manager dies and the frame with it, so it counts
// only while a window manager runs.
void FrameExtents(Display* display, Window window, long extents[4]) {
    std::vector<unsigned long> values;
    for (int i = 0; i < 4; ++i) extents[i] = 0;
    if (!WindowManagerRuns(display)) return;
    if (ReadLongs(display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL, values) && values.size() >= 4)
        for (int i = 0; i < 4; ++i) extents[i] = static_cast<long>(values[i]);
}

// The protocol carries a position in 16 signed bits and a size in 16 unsigned bits (0 is no
// size): Xlib would cut a larger value to its low bits, which puts a window far off the screen
// back on it, and makes a huge one small.
int ClampPosition(long value) {
    return static_cast<int>(std::clamp(value, -32768L, 32767L));
}
int ClampSize(long value) {
    return static_cast<int>(std::clamp(value, 1L, 65535L));
}

bool SendToRoot(Display* display, Window window, const char* type, long l0, long l1, long l2,
                long l3) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = Intern(display, type);
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    return XSendEvent(display, Root(display), False,
                      SubstructureRedirectMask | SubstructureNotifyMask, &event) != 0;
}

bool HasState(Display* display, Window window, const char* state) {
    std::vector<unsigned long> states;
    ReadLongs(display, window, "_NET_WM_STATE", XA_ATOM, states);
    Atom wanted = Intern(display, state);
    return std::find(states.begin(), states.end(), wanted) != states.end();
}

bool ActivateOn(Display* display, Window window) {
    XWindowAttributes attributes{};
    if (!Attributes(display, window, attributes)) return false;
    if (WindowManagerRuns(display))
        return SendToRoot(display, window, "_NET_ACTIVE_WINDOW", 1, CurrentTime, 0, 0);
    XRaiseWindow(display, window);
    if (attributes.map_state == IsViewable)
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
    return true;
}

}  // namespace

WindowId DesktopWindow() {
    WindowId root = 0;
    WithDisplay([&](Display* display) {
        root = Root(display);
        return true;
    });
    return root;
}

bool ChildWindows(WindowId parent, std::vector<WindowId>& children) {
    children.clear();
    return WithDisplay([&](Display* display) {
        std::vector<Window> list;
        if (parent == 0 || !Children(display, parent, list)) return false;
        children.assign(list.begin(), list.end());
        return true;
    });
}

ChildWalk::ChildWalk(WindowId parent, WindowId after) {
    WithDisplay([&](Display* display) {
        std::vector<Window> list;
        if (parent == 0 || !QueryTree(display, parent, list)) return false;
        std::reverse(list.begin(), list.end());
        entries_.assign(list.begin(), list.end());
        desktop_ = parent == Root(display);
        if (after != 0) {
            next_ = entries_.size();
            // The entry of a framed window is its frame: the ancestor that is a child of the
            // root.
            Window entry = after;
            if (desktop_) {
                std::vector<Window> children;
                Window up = 0;
                for (int depth = 0; depth < 8 && QueryTree(display, entry, children, &up);
                     ++depth) {
                    if (up == Root(display)) break;
                    entry = up;
                }
                if (up != Root(display) || ClientOf(display, entry) != after) return false;
            }
            auto found = std::find(entries_.begin(), entries_.end(), entry);
            if (found == entries_.end()) return false;
            next_ = static_cast<size_t>(found - entries_.begin()) + 1;
        }
        // The first child of the walk is found in this same look: a search window by window
        // usually stops at it.
        if (desktop_ && next_ < entries_.size()) {
            entries_[next_] = ClientOf(display, entries_[next_]);
            found_ = next_;
        }
        return true;
    });
}

bool ChildWalk::Next(WindowId& child) {
    if (next_ >= entries_.size()) return false;
    const bool found = next_ == found_;
    child = entries_[next_++];
    if (desktop_ && !found) {
        // An entry that has gone by now ends as itself; what it is asked next finds nothing.
        WithDisplay([&](Display* display) {
            child = ClientOf(display, child);
            return true;
        });
    }
    return true;
}

bool DescendantWindows(WindowId parent, std::vector<WindowId>& windows) {
    windows.clear();
    bool ok = WithDisplay([&](Display* display) {
        XWindowAttributes attributes{};
        if (!Attributes(display, parent, attributes)) return false;
        AppendDescendants(display, parent, windows);
        // A window that went away during the walk only ends its own branch.
        NoErrorSince(display);
        return true;
    });
    return ok;
}

bool WindowClass(WindowId window, std::string& className) {
    className.clear();
    return WithDisplay([&](Display* display) {
        XWindowAttributes attributes{};
        if (!Attributes(display, window, attributes)) return false;
        std::string bytes;
        Atom type = None;
        if (ReadBytes(display, window, XA_WM_CLASS, bytes, type)) {
            // WM_CLASS holds the instance name and the class name, each ended by a zero.
            size_t end = bytes.find('\0');
            if (end != std::string::npos) {
                std::string rest = bytes.substr(end + 1);
                className = rest.substr(0, rest.find('\0'));
            }
        }
        return true;
    });
}

bool WindowTitle(WindowId window, std::string& title) {
    title.clear();
    return WithDisplay([&](Display* display) {
        XWindowAttributes attributes{};
        if (!Attributes(display, window, attributes)) return false;
        std::string bytes;
        Atom type = None;
        Atom utf8 = Intern(display, "UTF8_STRING");
        if (ReadBytes(display, window, Intern(display, "_NET_WM_NAME"), bytes, type) &&
            type == utf8) {
            title = bytes;
        } else if (ReadBytes(display, window, XA_WM_NAME, bytes, type)) {
            if (type == XA_STRING) {
                // ISO Latin-1.
                for (unsigned char c : bytes) {
                    if (c < 0x80) {
                        title += static_cast<char>(c);
                    } else {
                        title += static_cast<char>(0xC0 | (c >> 6));
                        title += static_cast<char>(0x80 | (c & 0x3F));
                    }
                }
            } else if (type == utf8) {
                title = bytes;
            } else {
                XTextProperty property{};
                property.value = reinterpret_cast<unsigned char*>(bytes.data());
                property.encoding = type;
                property.format = 8;
                property.nitems = bytes.size();
                char** list = nullptr;
                int count = 0;
                if (Xutf8TextPropertyToTextList(display, &property, &list, &count) >= Success &&
                    list != nullptr) {
                    if (count > 0 && list[0] != nullptr) title = list[0];
                    XFreeStringList(list);
                }
            }
        }
        size_t end = title.find('\0');
        if (end != std::string::npos) title.erase(end);
        return true;
    });
}

bool WindowProcessId(WindowId window, uint32_t& processId) {
    processId = 0;
    return WithDisplay([&](Display* display) {
        XWindowAttributes attributes{};
        if (!Attributes(display, window, attributes)) return false;
        std::vector<unsigned long> values;
        if (ReadLongs(display, window, "_NET_WM_PID", XA_CARDINAL, values) && !values.empty())
            processId = static_cast<uint32_t>(values[0]);
        return true;
    });
}

bool ParentOrOwner(WindowId window, WindowId& parent) {
    parent = 0;
    return WithDisplay([&](Display* display) {
        if (window == 0) return false;
        std::vector<Window> children;
        Window up = 0;
        if (!QueryTree(display, window, children, &up)) return false;
        if (up != Root(display) && !HasWmState(display, window)) {
            parent = up;
            return true;
        }
        Window owner = 0;
        if (XGetTransientForHint(display, window, &owner) != 0 && owner != Root(display))
            parent = owner;
        return true;
    });
}

bool IsShown(WindowId window, bool& viewable) {
    viewable = false;
    return WithDisplay([&](Display* display) {
        XWindowAttributes attributes{};
        if (!Attributes(display, window, attributes)) return false;
        viewable = attributes.map_state == IsViewable;
        return true;
    });
}

bool WindowExists(WindowId window) {
    return WithDisplay([&](Display* display) {
        XWindowAttributes attributes{};
        return Attributes(display, window, attributes);
    });
}

bool WindowRect(WindowId window, Rect& rect) {
    rect = Rect{};
    return WithDisplay([&](Display* display) {
        XWindowAttributes attributes{};
        if (!Attributes(display, window, attributes)) return false;
        int x = 0;
        int y = 0;
        Window child = 0;
        if (!XTranslateCoordinates(display, window, Root(display), 0, 0, &x, &y, &child))
            return false;
        bool topLevel = false;
        if (!IsTopLevel(display, window, topLevel)) return false;
        long frame[4] = {0, 0, 0, 0};
        if (topLevel) FrameExtents(display, window, frame);
        int border = attributes.border_width;
        rect.left = static_cast<int32_t>(x - border - frame[0]);
        rect.top = static_cast<int32_t>(y - border - frame[2]);
        rect.right = static_cast<int32_t>(x + attributes.width + border + frame[1]);
        rect.bottom = static_cast<int32_t>(y + attributes.height + border + frame[3]);
        return true;
    });
}

bool ClientRect(WindowId window, Rect& rect) {
    rect = Rect{};
    return WithDisplay([&](Display* display) {
        XWindowAttributes attributes{};
        if (!Attributes(display, window, attributes)) return false;
        rect.right = attributes.width;
        rect.bottom = attributes.height;
        return true;
    });
}

bool ClientOrigin(WindowId window, int32_t& x, int32_t& y) {
    x = 0;
    y = 0;
    return WithDisplay([&](Display* display) {
        if (window == 0) return false;
        int rootX = 0;
        int rootY = 0;
        Window child = 0;
        if (!XTranslateCoordinates(display, window, Root(display), 0, 0, &rootX, &rootY, &child))
            return false;
        x = rootX;
        y = rootY;
        return true;
    });
}

bool PlaceWindow(WindowId window, const Placement& placement) {
    return WithDisplay([&](Display* display) {
        XWindowAttributes attributes{};
        if (!Attributes(display, window, attributes)) return false;
        bool topLevel = false;
        if (!IsTopLevel(display, window, topLevel)) return false;
        long frame[4] = {0, 0, 0, 0};
        if (topLevel) FrameExtents(display, window, frame);
        XWindowChanges changes{};
        unsigned int mask = 0;
        if (placement.move) {
            // The window manager puts the frame's corner at the position asked for (north-west
            // gravity); without one the position is the window's own outer corner.
            changes.x = ClampPosition(placement.x);
            changes.y = ClampPosition(placement.y);
            mask |= CWX | CWY;
        }
        if (placement.size) {
            changes.width = ClampSize(long{placement.width} - frame[0] - frame[1] -
                                      2L * attributes.border_width);
            changes.height = ClampSize(long{placement.height} - frame[2] - frame[3] -
                                       2L * attributes.border_width);
            mask |= CWWidth | CWHeight;
        }
        if (placement.raise) {
            changes.stack_mode = Above;
            mask |= CWStackMode;
        }
        if (mask != 0) XConfigureWindow(display, window, mask, &changes);
        return true;
    });
}

bool WorkArea(Rect& area) {
    area = Rect{};
    return WithDisplay([&](Display* display) {
        Window root = Root(display);
        std::vector<unsigned long> values;
        std::vector<unsigned long> current;
        size_t desktop = 0;
        if (ReadLongs(display, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL, current) &&
            !current.empty())
            desktop = current[0];
        if (ReadLongs(display, root, "_NET_WORKAREA", XA_CARDINAL, values) && values.size() >= 4) {
            if (values.size() < (desktop + 1) * 4) desktop = 0;
            const unsigned long* v = &values[desktop * 4];
            area.left = static_cast<int32_t>(v[0]);
            area.top = static_cast<int32_t>(v[1]);
            area.right = static_cast<int32_t>(v[0] + v[2]);
            area.bottom = static_cast<int32_t>(v[1] + v[3]);
            return true;
        }
        int screen = DefaultScreen(display);
        area.right = DisplayWidth(display, screen);
        area.bottom = DisplayHeight(display, screen);
        return true;
    });
}

bool SetAbove(WindowId window, bool above) {
    return WithDisplay([&](Display* display) {
        XWindowAttributes attributes{};
        if (!Attributes(display, window, attributes)) return false;
        Atom state = Intern(display, "_NET_WM_STATE");
        Atom aboveAtom = Intern(display, "_NET_WM_STATE_ABOVE");
        if (WindowManagerRuns(display) && attributes.map_state != IsUnmapped)
            return SendToRoot(display, window, "_NET_WM_STATE", above ? 1 : 0, aboveAtom, 0, 1);
        // No window manager to ask (or a window not yet shown): the window's own state list
        // carries the wish, as a window manager reads it when the window is mapped.
        std::vector<unsigned long> states;
        ReadLongs(display, window, "_NET_WM_STATE", XA_ATOM, states);
        states.erase(std::remove(states.begin(), states.end(), aboveAtom), states.end());
        if (above) states.push_back(aboveAtom);
        std::vector<long> items(states.begin(), states.end());
        XChangeProperty(display, window, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(items.data()),
                        static_cast<int>(items.size()));
        if (above) XRaiseWindow(display, window);
        return true;
    });
}

bool Redraw(WindowId window) {
    return WithDisplay([&](Display* display) {
        XWindowAttributes attributes{};
        if (!Attributes(display, window, attributes)) return false;
        XClearArea(display, window, 0, 0, 0, 0, True);
        XFlush(display);
        return true;
    });
}

bool Activate(WindowId window) {
    return WithDisplay([&](Display* display) { return ActivateOn(display, window); });
}

bool IsMinimised(WindowId window, bool& minimised) {
    minimised = false;
    return WithDisplay([&](Display* display) {
        XWindowAttributes attributes{};
        if (!Attributes(display, window, attributes)) return false;
        std::vector<unsigned long> state;
        Atom wmState = Intern(display, "WM_STATE");
        minimised = HasState(display, window, "_NET_WM_STATE_HIDDEN") ||
                    (ReadLongs(display, window, "WM_STATE", wmState, state) && !state.empty() &&
                     state[0] == IconicState);
        return true;
    });
}

bool Restore(WindowId window) {
    return WithDisplay([&](Display* display) {
        XWindowAttributes attributes{};
        if (!Attributes(display, window, attributes)) return false;
        XMapWindow(display, window);
        return ActivateOn(display, window);
    });
}

bool Click(WindowId window) {
    return WithDisplay([&](Display* display) {
        XWindowAttributes attributes{};
        if (!Attributes(display, window, attributes)) return false;
        int rootX = 0;
        int rootY = 0;
        Window child = 0;
        int x = attributes.width / 2;
        int y = attributes.height / 2;
        XTranslateCoordinates(display, window, Root(display), x, y, &rootX, &rootY, &child);
        XEvent event{};
        XButtonEvent& button = event.xbutton;
        button.type = ButtonPress;
        button.display = display;
        button.window = window;
        button.root = Root(display);
        button.subwindow = None;
        button.time = CurrentTime;
        button.x = x;
        button.y = y;
        button.x_root = rootX;
        button.y_root = rootY;
        button.button = Button1;
        button.same_screen = True;
        if (XSendEvent(display, window, True, ButtonPressMask, &event) == 0) return false;
        button.type = ButtonRelease;
        button.state = Button1Mask;
        if (XSendEvent(display, window, True, ButtonReleaseMask, &event) == 0) return false;
        XFlush(display);
        return true;
    });
}

bool SendDeleteWindow(WindowId window) {
    return WithDisplay([&](Display* display) {
        XWindowAttributes attributes{};
        if (!Attributes(display, window, attributes)) return false;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = Intern(display, "WM_PROTOCOLS");
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(Intern(display, "WM_DELETE_WINDOW"));
        event.xclient.data.l[1] = CurrentTime;
        if (XSendEvent(display, window, False, NoEventMask, &event) == 0) return false;
        XFlush(display);
        return true;
    });
}

uint64_t RequestsSent() {
    uint64_t sent = 0;
    WithDisplay([&](Display* display) {
        sent = NextRequest(display) - 1;
        return true;
    });
    return sent;
}

}  // namespace platform::x11
