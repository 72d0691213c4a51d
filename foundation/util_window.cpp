// Window geometry on the X11 calls of platform/x11window.h. Coordinates follow the rules of the
// library's callers: outer rectangles include the frame, edges are measured from the inside
// origin of the parent (or owner).
#include "foundation/util_window.h"

#include <cerrno>

#include "foundation/errorhandler.h"
#include "platform/syserror.h"
#include "platform/x11window.h"

namespace {

// Published error locations of this component: callers and logs match these numbers.
constexpr const char* kSource = "util_window.cpp";
constexpr int32_t kLineRedrawClient = 47;
constexpr int32_t kLineRedrawInvalidate = 48;
constexpr int32_t kLineSize = 58;
constexpr int32_t kLineResize = 64;
constexpr int32_t kLinePosition = 84;
constexpr int32_t kLineClientPosition = 91;
constexpr int32_t kLineLeftParent = 98;
constexpr int32_t kLineLeftRect = 100;
constexpr int32_t kLineTopParent = 106;
constexpr int32_t kLineTopRect = 108;
constexpr int32_t kLineTopmost = 131;
constexpr int32_t kLineMove = 157;

[[noreturn]] void ThrowLastError(int32_t line) {
    VorlaneLib::ThrowError(VorlaneCode::SystemCall, platform::LastError(), kSource, line);
}

platform::x11::Rect OuterRect(Util::HWND window, int32_t line) {
    platform::x11::Rect rect;
    if (!platform::x11::WindowRect(window, rect)) ThrowLastError(line);
    return rect;
}

// The screen position of the inside origin of the window's parent (or owner).
void ParentOrigin(Util::HWND window, int32_t line, int32_t& x, int32_t& y) {
    Util::HWND parent = 0;
    platform::x11::ParentOrOwner(window, parent);
    if (parent == 0) platform::SetLastError(EBADF);
    if (parent == 0 || !platform::x11::ClientOrigin(parent, x, y)) ThrowLastError(line);
}

}  // namespace

namespace Util {

int64_t SendDestroyMessage(HWND window) {
    platform::x11::SendDeleteWindow(window);
    return 0;
}

WindowPair GetWindowSize(HWND window) {
    platform::x11::Rect rect = OuterRect(window, kLineSize);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

int32_t GetWindowWidth(HWND window) {
    return GetWindowSize(window).first;
}

int32_t GetWindowHeight(HWND window) {
    return GetWindowSize(window).second;
}

WindowPair GetWindowPosition(HWND window) {
    platform::x11::Rect rect = OuterRect(window, kLinePosition);
    return {rect.left, rect.top};
}

WindowPair GetClientPosition(HWND window) {
    platform::x11::Rect rect;
    if (!platform::x11::ClientRect(window, rect)) ThrowLastError(kLineClientPosition);
    return {rect.left, rect.top};
}

int32_t GetWindowLeft(HWND window) {
    int32_t x = 0;
    int32_t y = 0;
    ParentOrigin(window, kLineLeftParent, x, y);
    return OuterRect(window, kLineLeftRect).left - x;
}

int32_t GetWindowTop(HWND window) {
    int32_t x = 0;
    int32_t y = 0;
    ParentOrigin(window, kLineTopParent, x, y);
    return OuterRect(window, kLineTopRect).top - y;
}

int32_t GetWindowRight(HWND window) {
    return GetWindowLeft(window) + GetWindowWidth(window);
}

int32_t GetWindowBottom(HWND window) {
    return GetWindowTop(window) + GetWindowHeight(window);
}

bool HasWindowPlacement(HWND window) {
    return platform::x11::WindowExists(window);
}

int32_t MoveWindow(HWND window, int32_t x, int32_t y, int32_t width, int32_t height, bool) {
    platform::x11::Placement placement;
    placement.move = true;
    placement.x = x;
    placement.y = y;
    placement.size = true;
    placement.width = width;
    placement.height = height;
    if (!platform::x11::PlaceWindow(window, placement)) ThrowLastError(kLineMove);
    return 1;
}

int32_t ResizeWindow(HWND window, int32_t width, int32_t height) {
    platform::x11::Placement placement;
    placement.size = true;
    placement.width = width;
    placement.height = height;
    placement.raise = true;
    if (!platform::x11::PlaceWindow(window, placement)) ThrowLastError(kLineResize);
    return 1;
}

int32_t CenterWindowOnWorkArea(HWND window, int32_t dx, int32_t dy) {
    platform::x11::Rect client;
    platform::x11::Rect work;
    if (!platform::x11::ClientRect(window, client) || !platform::x11::WorkArea(work)) return 0;
    // The centre lies between 0 and the work area's right and bottom; the inside's size stands
    // for the window's.
    platform::x11::Placement placement;
    placement.move = true;
    placement.x = work.right / 2 - client.right / 2 + dx;
    placement.y = work.bottom / 2 - client.bottom / 2 + dy;
    placement.raise = true;
    return platform::x11::PlaceWindow(window, placement) ? 1 : 0;
}

int32_t SetTopmost(HWND window, bool topmost) {
    if (!platform::x11::SetAbove(window, topmost)) ThrowLastError(kLineTopmost);
    return 1;
}

int32_t RedrawWindow(HWND window) {
    platform::x11::Rect client;
    if (!platform::x11::ClientRect(window, client)) ThrowLastError(kLineRedrawClient);
    if (!platform::x11::Redraw(window)) ThrowLastError(kLineRedrawInvalidate);
    return 1;
}

int32_t BringWindowToFront(HWND window) {
    // The state is read first: a window manager may restore a minimised window as soon as it
    // is activated.
    bool minimised = false;
    platform::x11::IsMinimised(window, minimised);
    platform::x11::Activate(window);
    if (!minimised) return 0;
    return platform::x11::Restore(window) ? 1 : 0;
}

int64_t ClickButton(HWND parent, const char* caption) {
    HWND button = FindWindowByPrefix(parent, 0, "Button", caption);
    if (button != 0) platform::x11::Click(button);
    return 0;
}

}  // namespace Util
