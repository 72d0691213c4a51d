// Window geometry against real X windows that the test makes on its own connection to the
// display: without a window manager, and with openbox started by the test.
#include "foundation/util_window.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/errorhandler.h"
#include "foundation/util.h"
#include "platform/x11window.h"

// Last: the X11 headers it brings define macros (Status, None, ...) that clash with names above.
#include "tests/support/test_windows.h"

namespace {

using shelftest::Eventually;
using shelftest::ManagedWindowTest;
using shelftest::WindowTest;

// Runs call and expects a VorlaneException with code SystemCall. It reports the exception's
// systemError through the optional pointer and returns the line of the last recorded location. It
// returns 0 when there is no location or nothing is thrown, and any other exception type fails the
// test.
uint32_t ThrownLine(const std::function<void()>& call, int32_t* systemError = nullptr) {
    try {
        call();
    } catch (const VorlaneException& e) {
        EXPECT_EQ(e.code, VorlaneCode::SystemCall);
        if (systemError != nullptr) *systemError = e.systemError;
        return e.locations.empty() ? 0 : static_cast<uint32_t>(e.locations.back().line);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Geometry

TEST_F(WindowTest, ChildEdgesAreMeasuredInTheParentsInside) {
    // Traced numbers: the child's left and top are 10 and 20 inside the parent, right is 10 + 100
    // = 110, and bottom is 20 + 50 = 70. On the screen it sits at 50 + 10 = 60 and 60 + 20 = 80,
    // and having no frame, its inside starts at 0, 0.
    Window parent = x_.Make({.x = 50, .y = 60, .width = 300, .height = 200});
    Window child = x_.Make({.parent = parent, .x = 10, .y = 20, .width = 100, .height = 50});
    EXPECT_EQ(Util::GetWindowLeft(child), 10);
    EXPECT_EQ(Util::GetWindowTop(child), 20);
    EXPECT_EQ(Util::GetWindowRight(child), 110);
    EXPECT_EQ(Util::GetWindowBottom(child), 70);
    EXPECT_EQ(Util::GetWindowSize(child), (Util::WindowPair{100, 50}));
    EXPECT_EQ(Util::GetWindowPosition(child), (Util::WindowPair{60, 80}));
    EXPECT_EQ(Util::GetClientPosition(child), (Util::WindowPair{0, 0}));
    EXPECT_TRUE(Util::HasWindowPlacement(child));

    // MoveWindow returns 1. The new bottom is 40 + 70 = 110.
    EXPECT_EQ(Util::MoveWindow(child, 30, 40, 120, 70, true), 1);
    EXPECT_EQ(Util::GetWindowLeft(child), 30);
    EXPECT_EQ(Util::GetWindowBottom(child), 110);
    // A resize changes only the size: the left edge stays at 30.
    EXPECT_EQ(Util::ResizeWindow(child, 80, 30), 1);
    EXPECT_EQ(Util::GetWindowSize(child), (Util::WindowPair{80, 30}));
    EXPECT_EQ(Util::GetWindowLeft(child), 30);
}

struct ClampCase {
    const char* name;
    int32_t x, y, width, height;                       // asked for
    int32_t left, top, expectedWidth, expectedHeight;  // got
};

// Each ClampCase moves and then resizes the same child.
class OutOfRangePlacement : public WindowTest, public ::testing::WithParamInterface<ClampCase> {};

// The protocol carries positions in 16 signed bits and sizes in 16 unsigned bits (at least 1):
// a value beyond them is clamped, never wrapped around.
TEST_P(OutOfRangePlacement, IsClampedToTheProtocolsRange) {
    const ClampCase& c = GetParam();
    // The parent sits at the screen's corner, so that screen positions stay in range too.
    Window parent = x_.Make({.x = 0, .y = 0, .width = 300, .height = 200});
    Window child = x_.Make({.parent = parent, .x = 10, .y = 20, .width = 100, .height = 50});
    // The move and the resize must clamp the same values to the same results.
    EXPECT_EQ(Util::MoveWindow(child, c.x, c.y, c.width, c.height, true), 1);
    EXPECT_EQ(Util::GetWindowLeft(child), c.left);
    EXPECT_EQ(Util::GetWindowTop(child), c.top);
    EXPECT_EQ(Util::GetWindowSize(child), (Util::WindowPair{c.expectedWidth, c.expectedHeight}));
    EXPECT_EQ(Util::ResizeWindow(child, c.width, c.height), 1);
    EXPECT_EQ(Util::GetWindowSize(child), (Util::WindowPair{c.expectedWidth, c.expectedHeight}));
    EXPECT_EQ(Util::GetWindowLeft(child), c.left) << "a resize does not move";
}

// Traced cases: 70000 becomes 32767 as a position and 65535 as a size, and -70000 becomes -32768.
// The exact limits pass unchanged, and negative sizes become 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutOfRangePlacement,
    ::testing::Values(ClampCase{"FarRightAndWide", 70000, 5, 70000, 60, 32767, 5, 65535, 60},
                      ClampCase{"FarUpAndTall", 5, -70000, 60, 70000, 5, -32768, 60, 65535},
                      ClampCase{"JustInsideTheRange", -32768, 32767, 65535, 1, -32768, 32767, 65535,
                                1},
                      ClampCase{"NegativeSizes", 7, 8, -70000, -1, 7, 8, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, EdgesOfATopLevelWindowFailForWantOfAParent) {
    Window top = x_.Make({.x = 5, .y = 6});
    int32_t error = 0;
    // Left and right report one throw site and top and bottom another, each with EBADF as the
    // system error. The left value matches the "left" entry of the destroyed-window table.
    EXPECT_EQ(ThrownLine([&] { Util::GetWindowLeft(top); }, &error), 98u);
    EXPECT_EQ(error, EBADF);
    EXPECT_EQ(ThrownLine([&] { Util::GetWindowTop(top); }), 106u);
    EXPECT_EQ(ThrownLine([&] { Util::GetWindowRight(top); }), 98u);
    EXPECT_EQ(ThrownLine([&] { Util::GetWindowBottom(top); }), 106u);
    // An owned window measures from its owner's inside.
    Window owned = x_.Make({.x = 25, .y = 36, .owner = top});
    // The owner sits at 5, 6, so the owned window at 25, 36 reads 25 - 5 = 20 and 36 - 6 = 30.
    EXPECT_EQ(Util::GetWindowLeft(owned), 20);
    EXPECT_EQ(Util::GetWindowTop(owned), 30);
}

TEST_F(WindowTest, CentringUsesTheWorkAreasRightAndBottom) {
    // Xlib takes format-32 property data as an array of long, which is why area is long and not
    // int32.
    long area[4] = {0, 0, 1920, 1040};
    XChangeProperty(x_.Get(), x_.Root(), x_.Intern("_NET_WORKAREA"), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(area), 4);
    Window window = x_.Make({.width = 401, .height = 301});
    EXPECT_EQ(Util::CenterWindowOnWorkArea(window, 0, 0), 1);
    // The work area is 1920 by 1040. Half of 1920 - 401 = 1519 and of 1040 - 301 = 739 come out as
    // 760 and 370. The offsets -10 and 5 are then added, giving 750 and 375.
    EXPECT_EQ(Util::GetWindowPosition(window), (Util::WindowPair{760, 370}));
    EXPECT_EQ(Util::CenterWindowOnWorkArea(window, -10, 5), 1);
    EXPECT_EQ(Util::GetWindowPosition(window), (Util::WindowPair{750, 375}));
    // XSync makes sure the property is gone before the next centring call reads it.
    XDeleteProperty(x_.Get(), x_.Root(), x_.Intern("_NET_WORKAREA"));
    XSync(x_.Get(), False);
    // Without a work area the screen (1280 x 1024 under the test's server) stands for it.
    EXPECT_EQ(Util::CenterWindowOnWorkArea(window, 0, 0), 1);
    // The same rounding on the screen gives 879 / 2 → 440 and 723 / 2 → 362.
    EXPECT_EQ(Util::GetWindowPosition(window), (Util::WindowPair{440, 362}));
}

TEST_F(WindowTest, TopmostIsKeptInTheWindowsStateWithoutAWindowManager) {
    Window window = x_.Make({});
    EXPECT_EQ(Util::SetTopmost(window, true), 1);
    // With no window manager running, the state is written onto the window directly, and HasState
    // reads it back.
    EXPECT_TRUE(x_.HasState(window, "_NET_WM_STATE_ABOVE"));
    EXPECT_EQ(Util::SetTopmost(window, false), 1);
    EXPECT_FALSE(x_.HasState(window, "_NET_WM_STATE_ABOVE"));
}

TEST_F(WindowTest, ClickButtonClicksTheMatchingButtonChildOnly) {
    Window parent = x_.Make({.width = 300, .height = 200});
    // The mask makes the test's connection receive the presses and releases that ClickButton
    // sends.
    long mask = ButtonPressMask | ButtonReleaseMask;
    Window cancel =
        x_.Make({.parent = parent, .className = "Button", .title = "Cancel", .eventMask = mask});
    Window ok = x_.Make(
        {.parent = parent, .x = 120, .className = "Button", .title = "OK", .eventMask = mask});
    EXPECT_EQ(Util::ClickButton(parent, "OK"), 0);
    XEvent event{};
    ASSERT_TRUE(x_.WaitForEvent(ok, ButtonPress, event));
    EXPECT_EQ(event.xbutton.button, static_cast<unsigned>(Button1));
    EXPECT_TRUE(x_.WaitForEvent(ok, ButtonRelease, event));
    // A caption that matches no button clicks nothing: the next press is the one on Cancel.
    EXPECT_EQ(Util::ClickButton(parent, "Nothing"), 0);
    // "Can" is a prefix of Cancel's caption. Waiting on window 0 takes the next press on any
    // window, so a press caused by "Nothing" would have arrived first.
    EXPECT_EQ(Util::ClickButton(parent, "Can"), 0);
    ASSERT_TRUE(x_.WaitForEvent(0, ButtonPress, event));
    EXPECT_EQ(event.xany.window, cancel);
}

TEST_F(WindowTest, DestroyMessageAsksTheWindowToClose) {
    Window window = x_.Make({});
    // The close request is the WM_PROTOCOLS client message carrying WM_DELETE_WINDOW as its first
    // item.
    EXPECT_EQ(Util::SendDestroyMessage(window), 0);
    XEvent event{};
    ASSERT_TRUE(x_.WaitForEvent(window, ClientMessage, event));
    EXPECT_EQ(event.xclient.message_type, x_.Intern("WM_PROTOCOLS"));
    EXPECT_EQ(static_cast<Atom>(event.xclient.data.l[0]), x_.Intern("WM_DELETE_WINDOW"));
}

TEST_F(WindowTest, RedrawExposesTheWholeInside) {
    Window window = x_.Make({.width = 120, .height = 80, .eventMask = ExposureMask});
    XEvent event{};
    // This consumes the mapping's exposure, so the one checked next can only come from
    // RedrawWindow.
    ASSERT_TRUE(x_.WaitForEvent(window, Expose, event));  // the first mapping's exposure
    EXPECT_EQ(Util::RedrawWindow(window), 1);
    ASSERT_TRUE(x_.WaitForEvent(window, Expose, event));
    EXPECT_EQ(event.xexpose.width, 120);
    EXPECT_EQ(event.xexpose.height, 80);
}

TEST_F(WindowTest, AWindowDestroyedBetweenTwoCallsGivesEmptyResultsOrTheFailure) {
    Window parent = x_.Make({.className = "ShelfGone", .title = "gone"});
    x_.Make({.parent = parent, .className = "Button", .title = "OK"});
    ASSERT_EQ(Util::GetWindowClassName(parent), "ShelfGone");
    XDestroyWindow(x_.Get(), parent);
    XSync(x_.Get(), False);

    // Calls that query the destroyed window return empty text, empty lists, 0 or false, and throw
    // nothing.
    EXPECT_EQ(Util::GetWindowClassName(parent), "");
    EXPECT_EQ(Util::GetWindowTextString(parent), "");
    EXPECT_TRUE(Util::FindChildWindowsOf(parent).empty());
    EXPECT_TRUE(Util::FindAllChildWindows(parent).empty());
    EXPECT_EQ(Util::FindWindowByPrefix(0, parent, nullptr, nullptr), 0u);
    EXPECT_FALSE(Util::HasWindowPlacement(parent));
    EXPECT_EQ(Util::ClickButton(parent, "OK"), 0);
    EXPECT_EQ(Util::SendDestroyMessage(parent), 0);
    EXPECT_EQ(Util::BringWindowToFront(parent), 0);
    EXPECT_EQ(Util::CenterWindowOnWorkArea(parent, 0, 0), 0);

    struct Failing {
        const char* name;
        std::function<void()> call;
        uint32_t line;
    };
    // Each entry gives the throw site expected in the exception. Size and width share one, and
    // left matches the top-level test above.
    const Failing failing[] = {
        {"size", [&] { Util::GetWindowSize(parent); }, 58},
        {"width", [&] { Util::GetWindowWidth(parent); }, 58},
        {"resize", [&] { Util::ResizeWindow(parent, 10, 10); }, 64},
        {"position", [&] { Util::GetWindowPosition(parent); }, 84},
        {"client position", [&] { Util::GetClientPosition(parent); }, 91},
        {"left", [&] { Util::GetWindowLeft(parent); }, 98},
        {"topmost", [&] { Util::SetTopmost(parent, true); }, 131},
        {"move", [&] { Util::MoveWindow(parent, 0, 0, 10, 10, false); }, 157},
        {"redraw", [&] { Util::RedrawWindow(parent); }, 47},
    };
    for (const Failing& f : failing) {
        int32_t error = 0;
        EXPECT_EQ(ThrownLine(f.call, &error), f.line) << f.name;
        // Every one of these calls must fail as a system call with EBADF.
        EXPECT_EQ(error, EBADF) << f.name;
    }
}

// ---------------------------------------------------------------------------------------------
// With a window manager

TEST_F(ManagedWindowTest, OuterRectangleIncludesTheFrame) {
    Window window = x_.Make({.width = 200, .height = 100});
    WaitManaged(window);
    Util::WindowPair size = Util::GetWindowSize(window);
    // The outer rectangle includes openbox's frame, so the height exceeds 100. The width is only
    // required not to shrink, since side borders may be zero.
    EXPECT_GT(size.second, 100) << "the title bar is part of the window";
    EXPECT_GE(size.first, 200);
    // The window manager applies the move asynchronously, so the result is polled, and on failure
    // the last position and size are printed.
    Util::MoveWindow(window, 100, 120, 300, 250, true);
    EXPECT_TRUE(Eventually([&] {
        return Util::GetWindowPosition(window) == Util::WindowPair{100, 120} &&
               Util::GetWindowSize(window) == Util::WindowPair{300, 250};
    })) << Util::GetWindowPosition(window).first
        << "," << Util::GetWindowPosition(window).second << " " << Util::GetWindowSize(window).first
        << "x" << Util::GetWindowSize(window).second;
}

TEST_F(ManagedWindowTest, AWindowManagerKilledLeavesNoPhantomFrame) {
    Window window = x_.Make({.x = 40, .y = 50, .width = 200, .height = 150});
    WaitManaged(window);
    ASSERT_GT(Util::GetWindowHeight(window), 150) << "framed while openbox runs";
    // SIGKILL leaves openbox no chance to remove its frame extents.
    ASSERT_EQ(kill(wm_.Pid(), SIGKILL), 0);
    ASSERT_TRUE(Eventually([&] { return !wm_.Running(); }));
    // The frame goes with its window manager and the server hands the window back to the root;
    // the extents openbox announced stay on the window.
    ASSERT_TRUE(Eventually([&] {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        // XQueryTree can fail while the tree changes, which counts as not yet. The children list
        // it allocates is freed with XFree.
        if (!XQueryTree(x_.Get(), window, &root, &parent, &children, &count)) return false;
        if (children != nullptr) XFree(children);
        return parent == x_.Root();
    }));
    ASSERT_TRUE(HasFrame(window));

    // The window keeps its frame extents, yet its size reads 200 by 150, so the extents left
    // behind are not added once the frame is gone.
    EXPECT_EQ(Util::GetWindowSize(window), (Util::WindowPair{200, 150}));
    int x = 0, y = 0;
    Window child = 0;
    // This reads where the window's own origin lies on the root, which GetWindowPosition must
    // report.
    XTranslateCoordinates(x_.Get(), window, x_.Root(), 0, 0, &x, &y, &child);
    EXPECT_EQ(Util::GetWindowPosition(window), (Util::WindowPair{x, y}));
    EXPECT_EQ(Util::MoveWindow(window, 10, 20, 200, 150, true), 1);
    EXPECT_EQ(Util::GetWindowPosition(window), (Util::WindowPair{10, 20}));
    EXPECT_EQ(Util::GetWindowSize(window), (Util::WindowPair{200, 150})) << "not shrunk";
    EXPECT_EQ(Util::ResizeWindow(window, 220, 160), 1);
    EXPECT_EQ(Util::GetWindowSize(window), (Util::WindowPair{220, 160}));
}

TEST_F(ManagedWindowTest, CentringPlacesTheFrameAroundTheWorkAreasCentre) {
    Window window = x_.Make({.width = 401, .height = 301});
    WaitManaged(window);
    EXPECT_EQ(Util::CenterWindowOnWorkArea(window, 0, 0), 1);
    // openbox's work area is the whole 1280 x 1024 screen here.
    EXPECT_TRUE(Eventually([&] {
        // openbox's work area is the whole screen, so the frame lands on the same 440, 362 as in
        // the unmanaged case.
        return Util::GetWindowPosition(window) == Util::WindowPair{440, 362};
    })) << Util::GetWindowPosition(window).first
        << "," << Util::GetWindowPosition(window).second;
}

TEST_F(ManagedWindowTest, TopmostIsAskedOfTheWindowManager) {
    Window window = x_.Make({});
    WaitManaged(window);
    EXPECT_EQ(Util::SetTopmost(window, true), 1);
    // With openbox running, the change of state arrives asynchronously and is polled.
    EXPECT_TRUE(Eventually([&] { return x_.HasState(window, "_NET_WM_STATE_ABOVE"); }));
    EXPECT_EQ(Util::SetTopmost(window, false), 1);
    EXPECT_TRUE(Eventually([&] { return !x_.HasState(window, "_NET_WM_STATE_ABOVE"); }));
}

TEST_F(ManagedWindowTest, BringingToFrontRestoresAMinimisedWindow) {
    Window window = x_.Make({});
    WaitManaged(window);
    // BringWindowToFront returns 0 for a window that is not minimised and 1 once it has restored
    // one.
    EXPECT_EQ(Util::BringWindowToFront(window), 0) << "not minimised";
    XIconifyWindow(x_.Get(), window, DefaultScreen(x_.Get()));
    XSync(x_.Get(), False);
    ASSERT_TRUE(Eventually([&] {
        bool shown = true;
        // Only the value written to shown is used here, while the poll after restoring also
        // requires the call to succeed.
        platform::x11::IsShown(window, shown);
        return !shown;
    }));
    EXPECT_EQ(Util::BringWindowToFront(window), 1);
    EXPECT_TRUE(Eventually([&] {
        bool shown = false;
        return platform::x11::IsShown(window, shown) && shown;
    }));
    EXPECT_TRUE(Eventually([&] {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(x_.Get(), &focus, &revert);
        return focus == window;
    }));
}

}  // namespace
