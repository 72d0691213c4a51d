// Window finding and window geometry against real X windows that the test makes on its own
// connection to the display: without a window manager, and with openbox started by the test.
#include <gtest/gtest.h>

// The test peers' header first: the X11 headers define macros (Status, None, ...) it uses as names.
#include "tests/support/env.h"
#include "tests/support/eventually.h"
#include "tests/support/service.h"
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/errorhandler.h"
#include "foundation/util.h"
#include "foundation/util_window.h"
#include "platform/x11window.h"

// Window descriptions name only the fields a test cares about; g++ warns about every other one.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using Util::HWND;

using shelftest::Eventually;

struct WindowSpec {
    Window parent = 0;  // 0: the root
    int x = 0;
    int y = 0;
    unsigned width = 100;
    unsigned height = 50;
    std::string className;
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
            std::string value = "instance";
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

    // Maps a window and waits until the product's side sees it shown.
    Window MakeShown(WindowSpec spec) {
        Window window = x_.Make(spec);
        EXPECT_TRUE(Eventually([&] {
            std::vector<HWND> shown;
            Util::GetProcessWindows(static_cast<uint32_t>(spec.pid), shown);
            return spec.pid == 0 || std::find(shown.begin(), shown.end(), window) != shown.end();
        }));
        return window;
    }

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
                const bool framed = Eventually([&] { return HasFrame(probe); },
                                               std::chrono::milliseconds(20),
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
// Finding by prefix and by exact texts

struct PrefixCase {
    const char* name;
    const char* classPrefix;
    const char* titlePrefix;
    std::vector<int> expected;  // indexes into {alpha, beta}
};

class PrefixSearch : public WindowTest, public ::testing::WithParamInterface<PrefixCase> {};

TEST_P(PrefixSearch, FindsTheWindowsThatMatchBothPrefixesThemselves) {
    const PrefixCase& c = GetParam();
    Window alpha = x_.Make({.className = "ShelfAlpha", .title = "First window"});
    Window beta = x_.Make({.className = "ShelfBeta", .title = "Second window"});
    std::vector<HWND> expected;
    // Beta was made last, so it is on top.
    for (Window w : {beta, alpha})
        for (int index : c.expected)
            if (w == (index == 0 ? alpha : beta)) expected.push_back(w);
    std::vector<HWND> found = Util::FindWindowsByPrefix(0, c.classPrefix, c.titlePrefix);
    std::vector<HWND> ours;
    for (HWND w : found)
        if (w == alpha || w == beta) ours.push_back(w);
    EXPECT_EQ(ours, expected);
    EXPECT_EQ(Util::FindWindowByPrefix(0, 0, c.classPrefix, c.titlePrefix),
              expected.empty() ? 0 : found.front());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrefixSearch,
    ::testing::Values(PrefixCase{"ClassPrefixAlone", "ShelfA", nullptr, {0}},
                      PrefixCase{"TitlePrefixAlone", nullptr, "Second", {1}},
                      PrefixCase{"BothPrefixesOnOneWindow", "ShelfB", "Second w", {1}},
                      PrefixCase{
                          "PrefixesSpreadOverTwoWindowsMatchNothing", "ShelfA", "Second", {}},
                      PrefixCase{"LowerCasePrefixDoesNotMatchUpperCase", "shelfa", nullptr, {}},
                      PrefixCase{"EmptyPrefixMatchesEveryWindow", "", "First", {0}},
                      PrefixCase{"CommonPrefixFindsBothInStackingOrder", "Shelf", "", {0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, PrefixSearchFollowsTheStackingOrderAndStartsAfterAGivenWindow) {
    Window a = x_.Make({.className = "ShelfZ", .title = "a"});
    Window b = x_.Make({.className = "ShelfZ", .title = "b"});
    Window c = x_.Make({.className = "ShelfZ", .title = "c"});
    EXPECT_EQ(Util::FindWindowsByPrefix(0, "ShelfZ", nullptr), (std::vector<HWND>{c, b, a}));
    EXPECT_EQ(Util::FindWindowByPrefix(0, c, "ShelfZ", nullptr), b);
    EXPECT_EQ(Util::FindWindowByPrefix(0, a, "ShelfZ", nullptr), 0u);
    XRaiseWindow(x_.Get(), a);
    XSync(x_.Get(), False);
    EXPECT_EQ(Util::FindWindowsByPrefix(0, "ShelfZ", nullptr), (std::vector<HWND>{a, c, b}));
    EXPECT_TRUE(Util::FindWindowsByPrefix(0, "NoSuchClass", nullptr).empty());
}

TEST_F(WindowTest, ExactSearchComparesWholeTextsWithoutCase) {
    Window alpha = x_.Make({.className = "ShelfAlpha", .title = "First Window"});
    x_.Make({.className = "ShelfAlphaLonger", .title = "First Window"});
    EXPECT_EQ(Util::FindWindows(0, "shelfalpha", "first window"), (std::vector<HWND>{alpha}));
    EXPECT_EQ(Util::FindWindows(0, "SHELFALPHA", nullptr), (std::vector<HWND>{alpha}));
    EXPECT_TRUE(Util::FindWindows(0, "shelfalph", nullptr).empty());
}

TEST_F(WindowTest, ChildSearchWalksTheWholeTreeAndComparesWholeNames) {
    Window parent = x_.Make({.width = 300, .height = 200, .className = "ShelfParent"});
    Window edit = x_.Make({.parent = parent, .className = "Edit", .title = "name"});
    Window inner = x_.Make({.parent = edit, .className = "BUTTON", .title = "OK"});
    Window box = x_.Make({.parent = parent, .className = "ButtonBox", .title = "OK"});
    EXPECT_EQ(Util::FindChildWindowsOf(parent), (std::vector<HWND>{box, edit}));
    EXPECT_EQ(Util::FindAllChildWindows(parent), (std::vector<HWND>{box, edit, inner}));
    EXPECT_EQ(Util::FindChildWindows(parent, "button", nullptr), (std::vector<HWND>{inner}));
    EXPECT_EQ(Util::FindChildWindows(parent, nullptr, "ok"), (std::vector<HWND>{box, inner}));
    EXPECT_TRUE(Util::FindChildWindows(parent, "button", "cancel").empty());
}

TEST_F(WindowTest, ChildSearchesOnSeveralThreadsKeepTheirOwnFilters) {
    Window parent = x_.Make({.className = "ShelfParent"});
    std::vector<Window> kids;
    for (const char* name : {"One", "Two", "Three", "Four"})
        kids.push_back(x_.Make({.parent = parent, .className = name}));
    std::vector<std::vector<HWND>> results(kids.size() * 5);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            static const char* names[] = {"one", "two", "three", "four"};
            results[i] = Util::FindChildWindows(parent, names[i % 4], nullptr);
        });
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i], (std::vector<HWND>{kids[i % 4]})) << "search " << i;
}

TEST_F(WindowTest, ProcessWindowsLeaveOutHiddenAndOwnedOnes) {
    const unsigned long pid = 424242;
    Window main = x_.Make({.className = "ShelfMain", .pid = pid});
    x_.Make({.className = "ShelfHidden", .pid = pid, .map = false});
    x_.Make({.className = "ShelfPopup", .pid = pid, .owner = main});
    x_.Make({.className = "ShelfOther", .pid = pid + 1});
    std::vector<HWND> windows{1, 2, 3};
    Util::GetProcessWindows(pid, windows);
    EXPECT_EQ(windows, (std::vector<HWND>{main}));
    Util::GetProcessWindows(pid + 2, windows);
    EXPECT_TRUE(windows.empty());
}

struct TitleCase {
    const char* name;
    const char* codePage;  // SHELF_ACP
    std::string netName;
    std::optional<std::string> latin1Name;
    std::string expected;
};

class TitleText : public WindowTest, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(TitleText, IsReadInTheAnsiCodePage) {
    const TitleCase& c = GetParam();
    shelftest::ScopedEnv acp("SHELF_ACP", c.codePage);
    Window window =
        x_.Make({.className = "ShelfTitle", .title = c.netName, .latin1Name = c.latin1Name});
    EXPECT_EQ(Util::GetWindowTextString(window), c.expected);
    EXPECT_EQ(Util::GetWindowClassName(window), "ShelfTitle");
}

INSTANTIATE_TEST_SUITE_P(Cases, TitleText,
                         ::testing::Values(TitleCase{"Utf8NameInUtf8", "65001",
                                                     "Gr\xc3\xbc\xc3\x9f"
                                                     "e",
                                                     std::nullopt,
                                                     "Gr\xc3\xbc\xc3\x9f"
                                                     "e"},
                                           TitleCase{"Utf8NameIn1252", "1252",
                                                     "Gr\xc3\xbc\xc3\x9f"
                                                     "e",
                                                     std::nullopt,
                                                     "Gr\xfc\xdf"
                                                     "e"},
                                           TitleCase{"NetNameWinsOverLatin1Name", "65001", "new",
                                                     std::string("old"), "new"},
                                           TitleCase{"Latin1NameAloneInUtf8", "65001", "",
                                                     std::string("Gr\xfc\xdf"
                                                                 "e"),
                                                     "Gr\xc3\xbc\xc3\x9f"
                                                     "e"},
                                           TitleCase{"NoNameAtAll", "65001", "", std::nullopt, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Geometry

TEST_F(WindowTest, ChildEdgesAreMeasuredInTheParentsInside) {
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

    EXPECT_EQ(Util::MoveWindow(child, 30, 40, 120, 70, true), 1);
    EXPECT_EQ(Util::GetWindowLeft(child), 30);
    EXPECT_EQ(Util::GetWindowBottom(child), 110);
    EXPECT_EQ(Util::ResizeWindow(child, 80, 30), 1);
    EXPECT_EQ(Util::GetWindowSize(child), (Util::WindowPair{80, 30}));
    EXPECT_EQ(Util::GetWindowLeft(child), 30);
}

TEST_F(WindowTest, EdgesOfATopLevelWindowFailForWantOfAParent) {
    Window top = x_.Make({.x = 5, .y = 6});
    int32_t error = 0;
    EXPECT_EQ(ThrownLine([&] { Util::GetWindowLeft(top); }, &error), 98u);
    EXPECT_EQ(error, EBADF);
    EXPECT_EQ(ThrownLine([&] { Util::GetWindowTop(top); }), 106u);
    EXPECT_EQ(ThrownLine([&] { Util::GetWindowRight(top); }), 98u);
    EXPECT_EQ(ThrownLine([&] { Util::GetWindowBottom(top); }), 106u);
    // An owned window measures from its owner's inside.
    Window owned = x_.Make({.x = 25, .y = 36, .owner = top});
    EXPECT_EQ(Util::GetWindowLeft(owned), 20);
    EXPECT_EQ(Util::GetWindowTop(owned), 30);
}

TEST_F(WindowTest, CentringUsesTheWorkAreasRightAndBottom) {
    long area[4] = {0, 0, 1920, 1040};
    XChangeProperty(x_.Get(), x_.Root(), x_.Intern("_NET_WORKAREA"), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(area), 4);
    Window window = x_.Make({.width = 401, .height = 301});
    EXPECT_EQ(Util::CenterWindowOnWorkArea(window, 0, 0), 1);
    EXPECT_EQ(Util::GetWindowPosition(window), (Util::WindowPair{760, 370}));
    EXPECT_EQ(Util::CenterWindowOnWorkArea(window, -10, 5), 1);
    EXPECT_EQ(Util::GetWindowPosition(window), (Util::WindowPair{750, 375}));
    XDeleteProperty(x_.Get(), x_.Root(), x_.Intern("_NET_WORKAREA"));
    XSync(x_.Get(), False);
    // Without a work area the screen (1280 x 1024 under the test's server) stands for it.
    EXPECT_EQ(Util::CenterWindowOnWorkArea(window, 0, 0), 1);
    EXPECT_EQ(Util::GetWindowPosition(window), (Util::WindowPair{440, 362}));
}

TEST_F(WindowTest, TopmostIsKeptInTheWindowsStateWithoutAWindowManager) {
    Window window = x_.Make({});
    EXPECT_EQ(Util::SetTopmost(window, true), 1);
    EXPECT_TRUE(x_.HasState(window, "_NET_WM_STATE_ABOVE"));
    EXPECT_EQ(Util::SetTopmost(window, false), 1);
    EXPECT_FALSE(x_.HasState(window, "_NET_WM_STATE_ABOVE"));
}

TEST_F(WindowTest, ClickButtonClicksTheMatchingButtonChildOnly) {
    Window parent = x_.Make({.width = 300, .height = 200});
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
    EXPECT_EQ(Util::ClickButton(parent, "Can"), 0);
    ASSERT_TRUE(x_.WaitForEvent(0, ButtonPress, event));
    EXPECT_EQ(event.xany.window, cancel);
}

TEST_F(WindowTest, DestroyMessageAsksTheWindowToClose) {
    Window window = x_.Make({});
    EXPECT_EQ(Util::SendDestroyMessage(window), 0);
    XEvent event{};
    ASSERT_TRUE(x_.WaitForEvent(window, ClientMessage, event));
    EXPECT_EQ(event.xclient.message_type, x_.Intern("WM_PROTOCOLS"));
    EXPECT_EQ(static_cast<Atom>(event.xclient.data.l[0]), x_.Intern("WM_DELETE_WINDOW"));
}

TEST_F(WindowTest, RedrawExposesTheWholeInside) {
    Window window = x_.Make({.width = 120, .height = 80, .eventMask = ExposureMask});
    XEvent event{};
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
        EXPECT_EQ(error, EBADF) << f.name;
    }
}

// ---------------------------------------------------------------------------------------------
// With a window manager

TEST_F(ManagedWindowTest, TopLevelWindowsAreFoundThroughTheirFrames) {
    Window a = x_.Make({.className = "ShelfManaged", .title = "a", .pid = 5151});
    Window b = x_.Make({.className = "ShelfManaged", .title = "b", .pid = 5151});
    WaitManaged(a);
    WaitManaged(b);
    std::vector<HWND> found = Util::FindWindowsByPrefix(0, "ShelfManaged", nullptr);
    EXPECT_EQ(found, (std::vector<HWND>{b, a})) << "the window mapped last is on top";
    std::vector<HWND> windows;
    Util::GetProcessWindows(5151, windows);
    std::sort(windows.begin(), windows.end());
    std::vector<HWND> both{a, b};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(windows, both);
    EXPECT_EQ(Util::FindWindows(0, "shelfmanaged", "A"), (std::vector<HWND>{a}));
}

TEST_F(ManagedWindowTest, OuterRectangleIncludesTheFrame) {
    Window window = x_.Make({.width = 200, .height = 100});
    WaitManaged(window);
    Util::WindowPair size = Util::GetWindowSize(window);
    EXPECT_GT(size.second, 100) << "the title bar is part of the window";
    EXPECT_GE(size.first, 200);
    Util::MoveWindow(window, 100, 120, 300, 250, true);
    EXPECT_TRUE(Eventually([&] {
        return Util::GetWindowPosition(window) == Util::WindowPair{100, 120} &&
               Util::GetWindowSize(window) == Util::WindowPair{300, 250};
    })) << Util::GetWindowPosition(window).first
        << "," << Util::GetWindowPosition(window).second << " " << Util::GetWindowSize(window).first
        << "x" << Util::GetWindowSize(window).second;
}

TEST_F(ManagedWindowTest, CentringPlacesTheFrameAroundTheWorkAreasCentre) {
    Window window = x_.Make({.width = 401, .height = 301});
    WaitManaged(window);
    EXPECT_EQ(Util::CenterWindowOnWorkArea(window, 0, 0), 1);
    // openbox's work area is the whole 1280 x 1024 screen here.
    EXPECT_TRUE(Eventually([&] {
        return Util::GetWindowPosition(window) == Util::WindowPair{440, 362};
    })) << Util::GetWindowPosition(window).first
        << "," << Util::GetWindowPosition(window).second;
}

TEST_F(ManagedWindowTest, TopmostIsAskedOfTheWindowManager) {
    Window window = x_.Make({});
    WaitManaged(window);
    EXPECT_EQ(Util::SetTopmost(window, true), 1);
    EXPECT_TRUE(Eventually([&] { return x_.HasState(window, "_NET_WM_STATE_ABOVE"); }));
    EXPECT_EQ(Util::SetTopmost(window, false), 1);
    EXPECT_TRUE(Eventually([&] { return !x_.HasState(window, "_NET_WM_STATE_ABOVE"); }));
}

TEST_F(ManagedWindowTest, BringingToFrontRestoresAMinimisedWindow) {
    Window window = x_.Make({});
    WaitManaged(window);
    EXPECT_EQ(Util::BringWindowToFront(window), 0) << "not minimised";
    XIconifyWindow(x_.Get(), window, DefaultScreen(x_.Get()));
    XSync(x_.Get(), False);
    ASSERT_TRUE(Eventually([&] {
        bool shown = true;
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
