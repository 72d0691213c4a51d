// Finding windows of the desktop or of a parent window: by prefixes of class name and title, by
// exact class and title, by owning process, or all children. Window geometry is in
// foundation/util_window.h; the X11 side in platform/x11window.h.
//
// A window is its X11 id (HWND; 0 = none, and as a parent: the desktop). The class name is the
// class part of WM_CLASS, the title _NET_WM_NAME (else WM_NAME) in the ANSI code page. Results
// are a moment of a changing window list: a window may be gone by the time it is used. None of
// these functions throws; without a display they find nothing. All may run on several threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Util {

using HWND = uint64_t;

// The first window of the parent's child list (top-level windows for the desktop), topmost
// first, after `after` when it is given, whose class name starts with `classPrefix` and whose
// title starts with `titlePrefix` (case-sensitive; null matches every window). 0 when none.
HWND FindWindowByPrefix(HWND parent, HWND after, const char* classPrefix, const char* titlePrefix);

// Every window FindWindowByPrefix finds, each once, in stacking order.
std::vector<HWND> FindWindowsByPrefix(HWND parent, const char* classPrefix,
                                      const char* titlePrefix);

// Every window of the parent's child list (top-level windows for a null parent) whose class
// name and title equal the given ones without regard to case (null matches every window).
std::vector<HWND> FindWindows(HWND parent, const char* className, const char* title);

// Every direct child of the window, topmost first.
std::vector<HWND> FindChildWindowsOf(HWND parent);

// Every descendant of the window (children of children included, each window followed by its
// own descendants) whose class name and title equal the filters without regard to case; a
// null filter matches all.
std::vector<HWND> FindChildWindows(HWND parent, const char* className, const char* title);
std::vector<HWND> FindAllChildWindows(HWND parent);

// Empties `windows`, then appends every top-level window of the process (_NET_WM_PID) that
// has no parent or owner and is visible. A window without _NET_WM_PID belongs to no process.
void GetProcessWindows(uint32_t processId, std::vector<HWND>& windows);

// The class name and title of a window (empty when it has none or does not exist, or when the
// ANSI code page is one the system does not know), each read whole (up to 1 MiB), converted and
// cut at 4,095 bytes where a character ends.
std::string GetWindowClassName(HWND window);
std::string GetWindowTextString(HWND window);

}  // namespace Util
