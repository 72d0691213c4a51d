// Windows of the X11 desktop for the window-finding and window-geometry functions: child lists
// in stacking order, class names, titles, owners, geometry and the window-manager requests of
// the EWMH conventions. The user-interface layer's display is used (opened on first use).
//
// Every call runs on the thread that owns the user-interface layer, under an X error handler of
// this file: a window that vanished gives false or an empty result, never the end of the
// process. A function that returns false sets LastError(): EBADF for a window that does not
// exist (or 0), ENXIO when no display can be opened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::x11 {

using WindowId = uint64_t;  // an X11 window id; 0 = none

struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// The root window of the default screen (the desktop); 0 without a display.
WindowId DesktopWindow();

// The children of `parent` in stacking order, topmost first. For the desktop these are the
// top-level client windows: a window that a window manager framed stands in its frame's place.
bool ChildWindows(WindowId parent, std::vector<WindowId>& children);

// A walk over the children of `parent` in the order ChildWindows gives them, which takes the
// child list once and finds a top-level entry's client window only when the walk reaches it:
// a search that stops early, or goes on after the window it found last, costs what it looked
// at, not a walk of the whole list.
class ChildWalk {
public:
    // With `after` the walk begins below that child; a window that is not a child (any more)
    // leaves nothing to walk.
    ChildWalk(WindowId parent, WindowId after);
    // The next child; false at the end of the list.
    bool Next(WindowId& child);

private:
    bool desktop_ = false;
    std::vector<WindowId> entries_;  // topmost first
    size_t next_ = 0;
    size_t found_ = SIZE_MAX;  // the entry already turned into its client window
};

// Every descendant of `parent`, each followed by its own descendants, each level topmost first
// (for the desktop: the top-level client windows and their descendants).
bool DescendantWindows(WindowId parent, std::vector<WindowId>& windows);

// The class part of WM_CLASS, as stored (empty when the window has none).
bool WindowClass(WindowId window, std::string& className);

// The title in UTF-8: _NET_WM_NAME, else WM_NAME (empty when the window has neither).
bool WindowTitle(WindowId window, std::string& title);

// _NET_WM_PID (0 when the window does not carry it).
bool WindowProcessId(WindowId window, uint32_t& processId);

// The window's parent as a child window knows it; for a top-level window its owner
// (WM_TRANSIENT_FOR) or 0.
bool ParentOrOwner(WindowId window, WindowId& parent);

// True when the window and all its ancestors are mapped.
bool IsShown(WindowId window, bool& viewable);

bool WindowExists(WindowId window);

// The outer rectangle in screen coordinates: the window with its border, and for a top-level
// window with the frame its window manager announces (_NET_FRAME_EXTENTS), while a window
// manager runs (_NET_SUPPORTING_WM_CHECK names a live window that names itself).
bool WindowRect(WindowId window, Rect& rect);

// The inside of the window: (0, 0, width, height).
bool ClientRect(WindowId window, Rect& rect);

// The screen position of the window's inside origin.
bool ClientOrigin(WindowId window, int32_t& x, int32_t& y);

// Moves and/or sizes the window (outer size, frame included for a top-level window; position
// in the parent's coordinates, the screen for a top-level window, where the frame's corner
// goes). Values are clamped to the protocol's 16-bit fields: positions to -32768 .. 32767, the
// inside's size to 1 .. 65535. With `raise` the window goes on top of its siblings.
struct Placement {
    bool move = false;
    int32_t x = 0;
    int32_t y = 0;
    bool size = false;
    int32_t width = 0;
    int32_t height = 0;
    bool raise = false;
};
bool PlaceWindow(WindowId window, const Placement& placement);

// The desktop's work area: _NET_WORKAREA of the current desktop, else the whole screen.
bool WorkArea(Rect& area);

// Adds or removes _NET_WM_STATE_ABOVE (through the window manager when one runs).
bool SetAbove(WindowId window, bool above);

// Asks for the whole window to be drawn again (an exposure of its inside) and flushes.
bool Redraw(WindowId window);

// Makes the window the active one (_NET_ACTIVE_WINDOW, else raise and focus).
bool Activate(WindowId window);

// True when the window is minimised (_NET_WM_STATE_HIDDEN, or the iconic WM_STATE).
bool IsMinimised(WindowId window, bool& minimised);

// Maps a minimised window again and activates it.
bool Restore(WindowId window);

// Sends a press and a release of the first mouse button at the window's centre.
bool Click(WindowId window);

// Sends the WM_DELETE_WINDOW protocol message.
bool SendDeleteWindow(WindowId window);

// The number of requests sent to the X server on the layer's display so far (its request serial;
// 0 without a display): what a search or a walk costs the server, for measuring.
uint64_t RequestsSent();

}  // namespace platform::x11
