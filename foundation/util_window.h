// Window geometry: edges relative to the parent's inside, size, screen position, moving,
// resizing, centring on the work area, topmost state, redraw, bringing to the front, a click on
// a button child and the close request. Finding windows is in foundation/util_window_find.h.
//
// A window is its X11 id. The outer rectangle of a top-level window includes the frame its
// window manager announces (only while a window manager runs: a killed one leaves its
// announcement on the window, but no frame); its inside ("client area") starts at (0, 0). Members
// that name a failure throw VorlaneException 0xE100FFF1 at a fixed "util_window.cpp" location with
// the system error (EBADF: the window does not exist; ENXIO: no display); the others never throw.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "foundation/util_window_find.h"

namespace Util {

using WindowPair = std::pair<int32_t, int32_t>;

// Asks the window to close (the WM_DELETE_WINDOW protocol message); returns 0.
int64_t SendDestroyMessage(HWND window);

// (width, height) of the outer rectangle; throws (58).
WindowPair GetWindowSize(HWND window);
int32_t GetWindowWidth(HWND window);
int32_t GetWindowHeight(HWND window);
// (left, top) of the outer rectangle on the screen; throws (84).
WindowPair GetWindowPosition(HWND window);
// (left, top) of the inside, always (0, 0) for an existing window; throws (91).
WindowPair GetClientPosition(HWND window);
// The outer edges in the coordinates of the parent's inside. The parent is the window's
// parent, or for a top-level window its owner; a window without either fails (98 / 106),
// as does one that does not exist (100 / 108).
int32_t GetWindowLeft(HWND window);
int32_t GetWindowTop(HWND window);
int32_t GetWindowRight(HWND window);
int32_t GetWindowBottom(HWND window);

// True when the window exists.
bool HasWindowPlacement(HWND window);

// Moves and sizes the outer rectangle (position in the parent's inside, on the screen for a
// top-level window); `repaint` is accepted. Positions are clamped to -32768 .. 32767 and the
// inside's size to 1 .. 65535, the range the X protocol carries. Nonzero on success; throws
// (157).
int32_t MoveWindow(HWND window, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint);
// Sizes the outer rectangle (clamped as MoveWindow clamps) and raises the window; throws (64).
int32_t ResizeWindow(HWND window, int32_t width, int32_t height);
// Moves the window so that its inside's size is centred between (0, 0) and the work area's
// right and bottom, plus (dx, dy), and raises it. Nonzero on success; never throws.
int32_t CenterWindowOnWorkArea(HWND window, int32_t dx, int32_t dy);
// Keeps the window above others, or lets it go back among them; throws (131).
int32_t SetTopmost(HWND window, bool topmost);
// Draws the whole window again; nonzero on success. Throws (47) for a window that does not
// exist.
int32_t RedrawWindow(HWND window);
// Activates the window and restores it when it is minimised: nonzero when it was minimised
// and is restored, else 0.
int32_t BringWindowToFront(HWND window);
// Clicks (press and release of the first button) the first child of `parent` whose class name
// starts with "Button" and whose title starts with `caption`; returns 0 (a click has no
// result), also when no such child exists.
int64_t ClickButton(HWND parent, const char* caption);

}  // namespace Util
