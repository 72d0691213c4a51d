// Window finding over the X11 window tree that platform/x11window.cpp walks. The filters of one
// enumeration travel with it, so several threads may search at once.
#include <strings.h>

#include <cstring>

#include "foundation/errorhandler.h"
#include "foundation/util.h"
#include "foundation/util_string.h"
#include "platform/x11window.h"

namespace {

constexpr size_t kTextCapacity = 4096;  // the buffers window texts are read into

// UTF-8 from the X server to the ANSI code page, as a 4,096-byte buffer holds it: the whole
// text converted, then cut where the last character that fits ends. A text the ANSI code page
// cannot take at all (SHELF_ACP names a code page the system does not know) reads as empty:
// these functions answer window searches and never throw.
std::string ToAnsiText(const std::string& utf8) {
    try {
        return Util::ToNarrowStringAtMost(Util::ToWideString(utf8, Util::CodePageUtf8),
                                          Util::CodePageAnsi, kTextCapacity - 1);
    } catch (const VorlaneException&) {
        return std::string();
    }
}

bool StartsWith(const std::string& text, const char* prefix) {
    return std::strncmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

bool EqualsNoCase(const std::string& text, const char* filter) {
    return strcasecmp(text.c_str(), filter) == 0;
}

// The window's class name and title pass the two filters under `test`; a null filter passes
// every window, and the text it would test is not read at all.
bool Matches(Util::HWND window, const char* className, const char* title,
             bool (*test)(const std::string&, const char*)) {
    return (className == nullptr || test(Util::GetWindowClassName(window), className)) &&
           (title == nullptr || test(Util::GetWindowTextString(window), title));
}

// What one enumeration looks for and what it found so far.
struct ChildSearch {
    const char* className;
    const char* title;
    std::vector<Util::HWND> found;
};

// Tests one window of the enumeration against the search it belongs to; keeps going always.
bool TestChildWindow(Util::HWND window, ChildSearch& search) {
    if (Matches(window, search.className, search.title, EqualsNoCase))
        search.found.push_back(window);
    return true;
}

Util::HWND ParentOrDesktop(Util::HWND parent) {
    return parent != 0 ? parent : platform::x11::DesktopWindow();
}

std::vector<Util::HWND> ChildList(Util::HWND parent) {
    parent = ParentOrDesktop(parent);
    std::vector<Util::HWND> children;
    if (parent != 0) platform::x11::ChildWindows(parent, children);
    return children;
}

}  // namespace

namespace Util {

std::string GetWindowClassName(HWND window) {
    std::string name;
    platform::x11::WindowClass(window, name);
    return ToAnsiText(name);
}

std::string GetWindowTextString(HWND window) {
    std::string title;
    platform::x11::WindowTitle(window, title);
    return ToAnsiText(title);
}

HWND FindWindowByPrefix(HWND parent, HWND after, const char* classPrefix, const char* titlePrefix) {
    parent = ParentOrDesktop(parent);
    if (parent == 0) return 0;
    // The walk goes on below `after` without looking at the windows above it again, so that a
    // caller's search window by window costs one walk of the list in all.
    platform::x11::ChildWalk walk(parent, after);
    HWND window = 0;
    while (walk.Next(window))
        if (Matches(window, classPrefix, titlePrefix, StartsWith)) return window;
    return 0;
}

std::vector<HWND> FindWindowsByPrefix(HWND parent, const char* classPrefix,
                                      const char* titlePrefix) {
    // One look at the list, each window tested once: the result of FindWindowByPrefix called
    // after each window it found, without reading the list again for every step.
    std::vector<HWND> windows;
    for (HWND window : ChildList(parent))
        if (Matches(window, classPrefix, titlePrefix, StartsWith)) windows.push_back(window);
    return windows;
}

std::vector<HWND> FindWindows(HWND parent, const char* className, const char* title) {
    std::vector<HWND> windows;
    for (HWND window : ChildList(parent))
        if (Matches(window, className, title, EqualsNoCase)) windows.push_back(window);
    return windows;
}

std::vector<HWND> FindChildWindowsOf(HWND parent) {
    return FindWindows(parent, nullptr, nullptr);
}

std::vector<HWND> FindChildWindows(HWND parent, const char* className, const char* title) {
    ChildSearch search{className, title, {}};
    parent = ParentOrDesktop(parent);
    std::vector<HWND> descendants;
    if (parent != 0) platform::x11::DescendantWindows(parent, descendants);
    for (HWND window : descendants) TestChildWindow(window, search);
    return search.found;
}

std::vector<HWND> FindAllChildWindows(HWND parent) {
    return FindChildWindows(parent, nullptr, nullptr);
}

void GetProcessWindows(uint32_t processId, std::vector<HWND>& windows) {
    windows.clear();
    for (HWND window : ChildList(0)) {
        uint32_t owner = 0;
        HWND parent = 0;
        bool visible = false;
        // A window without _NET_WM_PID reads as process 0: it belongs to no process, and
        // process 0 owns no window.
        if (platform::x11::WindowProcessId(window, owner) && owner != 0 && owner == processId &&
            platform::x11::ParentOrOwner(window, parent) && parent == 0 &&
            platform::x11::IsShown(window, visible) && visible)
            windows.push_back(window);
    }
}

}  // namespace Util
