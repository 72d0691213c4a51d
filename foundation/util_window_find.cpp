// Window finding over the X11 window tree that platform/x11window.cpp walks. The filters of one
// enumeration travel with it, so several threads may search at once.
#include <strings.h>

#include <cstring>

#include "foundation/util.h"
#include "foundation/util_string.h"
#include "platform/x11window.h"

namespace {

constexpr size_t kTextCapacity = 4096;  // the buffers window texts are read into

// UTF-8 from the X server to the ANSI code page, cut as a 4,096-byte buffer cuts it.
std::string ToAnsiText(const std::string& utf8) {
    std::string text = Util::Utf8ToAnsi(BinaryData(utf8));
    if (text.size() >= kTextCapacity) text.resize(kTextCapacity - 1);
    return text;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return prefix == nullptr || std::strncmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

bool EqualsNoCase(const std::string& text, const char* filter) {
    return filter == nullptr || strcasecmp(text.c_str(), filter) == 0;
}

// What one enumeration looks for and what it found so far.
struct ChildSearch {
    const char* className;
    const char* title;
    std::vector<Util::HWND> found;
};

// Tests one window of the enumeration against the search it belongs to; keeps going always.
bool TestChildWindow(Util::HWND window, ChildSearch& search) {
    if (EqualsNoCase(Util::GetWindowClassName(window), search.className) &&
        EqualsNoCase(Util::GetWindowTextString(window), search.title))
        search.found.push_back(window);
    return true;
}

std::vector<Util::HWND> ChildList(Util::HWND parent) {
    if (parent == 0) parent = platform::x11::DesktopWindow();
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
    std::vector<HWND> children = ChildList(parent);
    size_t start = 0;
    if (after != 0) {
        size_t i = 0;
        while (i < children.size() && children[i] != after) ++i;
        if (i == children.size()) return 0;  // `after` is no longer in the list
        start = i + 1;
    }
    for (size_t i = start; i < children.size(); ++i) {
        if (StartsWith(GetWindowClassName(children[i]), classPrefix) &&
            StartsWith(GetWindowTextString(children[i]), titlePrefix))
            return children[i];
    }
    return 0;
}

std::vector<HWND> FindWindowsByPrefix(HWND parent, const char* classPrefix,
                                      const char* titlePrefix) {
    std::vector<HWND> windows;
    HWND window = 0;
    // Each window is found once: a list that changes under the walk cannot make it loop.
    while ((window = FindWindowByPrefix(parent, window, classPrefix, titlePrefix)) != 0) {
        bool seen = false;
        for (HWND known : windows) seen = seen || known == window;
        if (seen) break;
        windows.push_back(window);
    }
    return windows;
}

std::vector<HWND> FindWindows(HWND parent, const char* className, const char* title) {
    std::vector<HWND> windows;
    for (HWND window : ChildList(parent))
        if (EqualsNoCase(GetWindowClassName(window), className) &&
            EqualsNoCase(GetWindowTextString(window), title))
            windows.push_back(window);
    return windows;
}

std::vector<HWND> FindChildWindowsOf(HWND parent) {
    return FindWindows(parent, nullptr, nullptr);
}

std::vector<HWND> FindChildWindows(HWND parent, const char* className, const char* title) {
    ChildSearch search{className, title, {}};
    if (parent == 0) parent = platform::x11::DesktopWindow();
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
        if (platform::x11::WindowProcessId(window, owner) && owner == processId &&
            platform::x11::ParentOrOwner(window, parent) && parent == 0 &&
            platform::x11::IsShown(window, visible) && visible)
            windows.push_back(window);
    }
}

}  // namespace Util
