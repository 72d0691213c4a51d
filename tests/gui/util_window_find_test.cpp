// Window finding against real X windows that the test makes on its own connection to the
// display: without a window manager, and with openbox started by the test.
#include "foundation/util_window_find.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/util.h"
#include "foundation/util_window.h"
#include "platform/x11window.h"
#include "tests/support/text.h"

// Last: the X11 headers it brings define macros (Status, None, ...) that clash with names above.
#include "tests/support/test_windows.h"

namespace {

using Util::HWND;

using shelftest::Repeat;

using shelftest::ManagedWindowTest;
using shelftest::WindowTest;

// ---------------------------------------------------------------------------------------------
// Finding by prefix and by exact texts

struct PrefixCase {
    const char* name;
    // A null prefix places no condition on that text, while an empty one matches every text, as
    // the ClassPrefixAlone and EmptyPrefixMatchesEveryWindow cases show.
    const char* classPrefix;
    const char* titlePrefix;
    std::vector<int> expected;  // indexes into {alpha, beta}
};

// Joins the X connection that WindowTest provides as x_ with gtest parameters, so each PrefixCase
// below runs as its own test over freshly made windows.
class PrefixSearch : public WindowTest, public ::testing::WithParamInterface<PrefixCase> {};

TEST_P(PrefixSearch, FindsTheWindowsThatMatchBothPrefixesThemselves) {
    const PrefixCase& c = GetParam();
    Window alpha = x_.Make({.className = "ShelfAlpha", .title = "First window"});
    Window beta = x_.Make({.className = "ShelfBeta", .title = "Second window"});
    // The expected list is built top first. The outer loop visits beta before alpha and keeps each
    // one whose index the case lists, so expected {0, 1} becomes {beta, alpha}, the order the
    // search reports.
    std::vector<HWND> expected;
    // Beta was made last, so it is on top.
    for (Window w : {beta, alpha})
        for (int index : c.expected)
            if (w == (index == 0 ? alpha : beta)) expected.push_back(w);
    // The search sees every window on the display, including other clients' windows, so the loop
    // below keeps only the two made here before comparing.
    std::vector<HWND> found = Util::FindWindowsByPrefix(0, c.classPrefix, c.titlePrefix);
    std::vector<HWND> ours;
    for (HWND w : found)
        if (w == alpha || w == beta) ours.push_back(w);
    EXPECT_EQ(ours, expected);
    // With no start window, the single search must return the first window of the full list, which
    // may belong to another client. When none of ours match, 0 is expected, so the cases rely on
    // no foreign window matching either.
    EXPECT_EQ(Util::FindWindowByPrefix(0, 0, c.classPrefix, c.titlePrefix),
              expected.empty() ? 0 : found.front());
}

// Each test is named after its case. The cases show that both prefixes must hold on one window,
// and that prefixes compare case by case, unlike the exact search further down.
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
    // The windows are made a, b, c, so c is on top and the list reads c, b, a.
    EXPECT_EQ(Util::FindWindowsByPrefix(0, "ShelfZ", nullptr), (std::vector<HWND>{c, b, a}));
    // A given start window makes the search continue below it: after c comes b, and after the
    // bottom window a there is nothing, so the result is 0.
    EXPECT_EQ(Util::FindWindowByPrefix(0, c, "ShelfZ", nullptr), b);
    EXPECT_EQ(Util::FindWindowByPrefix(0, a, "ShelfZ", nullptr), 0u);
    // Raising a puts it above c. XSync waits until the server has done this, so the next search
    // sees the new order a, c, b.
    XRaiseWindow(x_.Get(), a);
    XSync(x_.Get(), False);
    EXPECT_EQ(Util::FindWindowsByPrefix(0, "ShelfZ", nullptr), (std::vector<HWND>{a, c, b}));
    EXPECT_TRUE(Util::FindWindowsByPrefix(0, "NoSuchClass", nullptr).empty());
}

// The window made with ShelfAlphaLonger shares the prefix but is never matched, because the whole
// class must equal the query. The shorter "shelfalph" also matches nothing, while any letter case
// is accepted.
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
    // Only direct children are listed, and box comes first because it was made after edit. The
    // grandchild inner is left out.
    EXPECT_EQ(Util::FindChildWindowsOf(parent), (std::vector<HWND>{box, edit}));
    // The whole tree is listed here, so inner, which sits inside edit, appears after box and edit.
    EXPECT_EQ(Util::FindAllChildWindows(parent), (std::vector<HWND>{box, edit, inner}));
    // "button" equals BUTTON when case is ignored but not ButtonBox, and the match on the
    // grandchild shows that the filtered search also goes down the whole tree.
    EXPECT_EQ(Util::FindChildWindows(parent, "button", nullptr), (std::vector<HWND>{inner}));
    EXPECT_EQ(Util::FindChildWindows(parent, nullptr, "ok"), (std::vector<HWND>{box, inner}));
    // Both filters must hold on one window: inner has the class but not the title.
    EXPECT_TRUE(Util::FindChildWindows(parent, "button", "cancel").empty());
}

TEST_F(WindowTest, ChildSearchesOnSeveralThreadsKeepTheirOwnFilters) {
    Window parent = x_.Make({.className = "ShelfParent"});
    std::vector<Window> kids;
    for (const char* name : {"One", "Two", "Three", "Four"})
        kids.push_back(x_.Make({.parent = parent, .className = name}));
    // Four kids times five gives 20 searches. Searches i and i + 4 use the same name, so each
    // filter runs on several threads at once.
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
    // The vector is filled with unrelated values first, so an exact result of {main} shows the
    // call replaces the contents rather than appending to them.
    std::vector<HWND> windows{1, 2, 3};
    Util::GetProcessWindows(pid, windows);
    EXPECT_EQ(windows, (std::vector<HWND>{main}));
    // No window carries pid + 2, so the vector, which held main, must come back empty.
    Util::GetProcessWindows(pid + 2, windows);
    EXPECT_TRUE(windows.empty());
}

TEST_F(WindowTest, AWindowWithoutAProcessIdBelongsToNoProcess) {
    Window lone = x_.Make({.className = "ShelfNoPid"});
    x_.Make({.className = "ShelfWithPid", .pid = 424243});
    // lone is placed in the vector beforehand, so the empty result shows both that the contents
    // were replaced and that lone was not added for process 0.
    std::vector<HWND> windows{lone};
    Util::GetProcessWindows(0, windows);
    EXPECT_TRUE(windows.empty()) << "process 0 owns no window, not every window without a pid";
}

struct TitleCase {
    const char* name;
    const char* codePage;  // SHELF_ACP
    // This is passed as the window's title. When it is empty, the latin1Name value is what gets
    // read, as the Latin1NameAloneInUtf8 case shows.
    std::string netName;
    std::optional<std::string> latin1Name;
    std::string expected;
};

class TitleText : public WindowTest, public ::testing::WithParamInterface<TitleCase> {};

// ScopedEnv sets SHELF_ACP for this test only. The class name is plain ASCII, so it reads the same
// under every code page in the cases.
TEST_P(TitleText, IsReadInTheAnsiCodePage) {
    const TitleCase& c = GetParam();
    shelftest::ScopedEnv acp("SHELF_ACP", c.codePage);
    Window window =
        x_.Make({.className = "ShelfTitle", .title = c.netName, .latin1Name = c.latin1Name});
    EXPECT_EQ(Util::GetWindowTextString(window), c.expected);
    EXPECT_EQ(Util::GetWindowClassName(window), "ShelfTitle");
}

// Each literal is split before "e" because a hex escape takes every hex digit that follows it, so
// "\x9fe" would be one escape. The cases cover the same name read unchanged in 65001 and converted
// to single bytes in 1252, the second name converted to UTF-8 when it is the only one, and no name
// at all giving "".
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

// A code page the system does not know cannot take any text: the texts read as empty, so a
// search by text finds nothing, and no call throws.
TEST_F(WindowTest, TextsInAnUnknownAnsiCodePageReadAsEmptyWithoutThrowing) {
    shelftest::ScopedEnv acp("SHELF_ACP", "99999");
    Window window = x_.Make({.className = "ShelfUnknownAcp", .title = "Plain title"});
    // Both strings start as "unset", so an empty result proves the call returned "" and did not
    // skip the assignment by throwing.
    std::string className = "unset";
    std::string title = "unset";
    EXPECT_NO_THROW(className = Util::GetWindowClassName(window));
    EXPECT_NO_THROW(title = Util::GetWindowTextString(window));
    EXPECT_EQ(className, "");
    EXPECT_EQ(title, "");

    // Each result is pre-filled with the window, so finding the window absent afterwards shows the
    // search really ran and dropped it.
    std::vector<HWND> byPrefix{window};
    std::vector<HWND> exact{window};
    HWND first = window;
    EXPECT_NO_THROW(byPrefix = Util::FindWindowsByPrefix(0, "ShelfUnknownAcp", nullptr));
    EXPECT_NO_THROW(exact = Util::FindWindows(0, nullptr, "Plain title"));
    EXPECT_NO_THROW(first = Util::FindWindowByPrefix(0, 0, nullptr, "Plain"));
    // Other clients' windows may appear in these results, so only our window's count is checked.
    EXPECT_EQ(std::count(byPrefix.begin(), byPrefix.end(), window), 0);
    EXPECT_EQ(std::count(exact.begin(), exact.end(), window), 0);
    EXPECT_NE(first, window);
    // ClickButton has to read button captions that cannot be converted, and only its not throwing
    // is checked.
    EXPECT_NO_THROW(Util::ClickButton(0, "Plain"));

    // A search that reads no text still finds the window.
    std::vector<HWND> all = Util::FindWindows(0, nullptr, nullptr);
    // A search with no filters reads no text, so the window appears exactly once despite the
    // unknown code page.
    EXPECT_EQ(std::count(all.begin(), all.end(), window), 1);
}

const std::string kUmlaut = "\xc3\xbc";   // U+00FC in UTF-8
const std::string kSun = "\xe6\x97\xa5";  // U+65E5 in UTF-8
const std::string kSun932 = "\x93\xfa";   // the same in code page 932
const std::string kUmlaut1252 = "\xfc";   // and U+00FC in code page 1252

struct LongTextCase {
    const char* name;
    const char* codePage;  // SHELF_ACP
    // In the first case a 5,000-byte instance name is made alongside a short class, and the class
    // must still be read whole.
    std::string instanceName;
    std::string className;
    std::string title;
    std::string expectedClass;
    std::string expectedTitle;
};

class LongText : public WindowTest, public ::testing::WithParamInterface<LongTextCase> {};

// The whole property is read and converted; only the converted text is cut at the 4,096-byte
// buffer, and never inside a character.
TEST_P(LongText, IsReadWholeAndCutOnACharacterBoundary) {
    const LongTextCase& c = GetParam();
    shelftest::ScopedEnv acp("SHELF_ACP", c.codePage);
    Window window =
        x_.Make({.className = c.className, .instanceName = c.instanceName, .title = c.title});
    EXPECT_TRUE(shelftest::SameLongText(Util::GetWindowClassName(window), c.expectedClass));
    EXPECT_TRUE(shelftest::SameLongText(Util::GetWindowTextString(window), c.expectedTitle));
}

// Worked cases against the 4,096-byte buffer. In 1252, 3000 umlauts are 6000 UTF-8 bytes but
// become 3000 bytes, so nothing is cut. 5000 of them stop at 4,095 bytes. In UTF-8, 2048 two-byte
// characters are 4,096 bytes, so 2047 are kept, 4,094 bytes. 1366 three-byte characters are 4,098
// bytes, and 1365 fit in exactly 4,095. In 932, 2048 two-byte characters keep 2047, so the cut
// falls before the last lead byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, LongText,
    ::testing::Values(LongTextCase{"LongInstanceNameKeepsTheClassName", "65001",
                                   std::string(5000, 'i'), "ShelfClass", "t", "ShelfClass", "t"},
                      LongTextCase{"TitleIn1252IsNotCutAtHalfTheBuffer", "1252", "i", "ShelfClass",
                                   Repeat(kUmlaut, 3000), "ShelfClass", Repeat(kUmlaut1252, 3000)},
                      LongTextCase{"TitleIn1252FillsTheBuffer", "1252", "i", "ShelfClass",
                                   Repeat(kUmlaut, 5000), "ShelfClass", Repeat(kUmlaut1252, 4095)},
                      LongTextCase{"Utf8TitleLosesItsLastWholeCharacter", "65001", "i",
                                   "ShelfClass", Repeat(kUmlaut, 2048), "ShelfClass",
                                   Repeat(kUmlaut, 2047)},
                      LongTextCase{"Utf8TitleOfThreeByteCharacters", "65001", "i", "ShelfClass",
                                   Repeat(kSun, 1366), "ShelfClass", Repeat(kSun, 1365)},
                      LongTextCase{"ClassNameIn932IsCutBeforeALeadByte", "932", "i",
                                   Repeat(kSun, 2048), "t", Repeat(kSun932, 2047), "t"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// What a search costs

// The requests a call sends to the X server on the layer's display.
uint64_t RequestsOf(const std::function<void()>& call) {
    // The counter is read before and after the call, and the difference is taken as the call's
    // cost.
    const uint64_t before = platform::x11::RequestsSent();
    call();
    return platform::x11::RequestsSent() - before;
}

// Costs are counted in requests. The tests judge whole and stepByStep against walk as the
// baseline.
struct SearchCosts {
    uint64_t walk = 0;        // one exact search (FindWindows) over the whole list
    uint64_t whole = 0;       // FindWindowsByPrefix
    uint64_t stepByStep = 0;  // FindWindowByPrefix, each call after the window found last
};

// Every window of `windows` has the class "ShelfCount" and the title "Count N"; all of them
// match the prefixes, so the prefix searches go through the whole list.
SearchCosts MeasureSearches(const std::vector<Window>& windows) {
    SearchCosts costs;
    // Windows are made in order, so the stacking order, top first, is the reverse of the vector.
    std::vector<HWND> expected(windows.rbegin(), windows.rend());  // the last made is on top
    std::vector<HWND> exact;
    // FindWindows returns every match, so it walks the whole list even though only "Count 0", the
    // first window made and so the bottom one, matches.
    costs.walk = RequestsOf([&] { exact = Util::FindWindows(0, "ShelfCount", "Count 0"); });
    EXPECT_EQ(exact, (std::vector<HWND>{expected.back()}));
    std::vector<HWND> whole;
    costs.whole = RequestsOf([&] { whole = Util::FindWindowsByPrefix(0, "ShelfCount", "Count"); });
    EXPECT_EQ(whole, expected);
    std::vector<HWND> steps;
    costs.stepByStep = RequestsOf([&] {
        HWND found = 0;
        // Each call starts after the window found last, and the loop stops at 0. The size guard
        // ends a search that never returns 0 once steps holds one window too many, and the check
        // below then fails.
        while ((found = Util::FindWindowByPrefix(0, found, "ShelfCount", "Count")) != 0 &&
               steps.size() <= windows.size())
            steps.push_back(found);
    });
    EXPECT_EQ(steps, expected);
    return costs;
}

// With 60 windows, the step-by-step loop makes 61 calls, the last of which returns 0.
constexpr int kCountedWindows = 60;

TEST_F(WindowTest, APrefixSearchCostsAboutOneWalkOfTheWindowList) {
    std::vector<Window> windows;
    for (int i = 0; i < kCountedWindows; ++i)
        windows.push_back(
            x_.Make({.className = "ShelfCount", .title = "Count " + std::to_string(i)}));
    SearchCosts costs = MeasureSearches(windows);
    // A step-by-step search that walked the list again from the top on every call would cost about
    // 60 walks, far above the limit of three.
    EXPECT_LE(costs.whole, 2 * costs.walk) << "walk " << costs.walk;
    EXPECT_LE(costs.stepByStep, 3 * costs.walk) << "walk " << costs.walk;
}

// ---------------------------------------------------------------------------------------------
// With a window manager

TEST_F(ManagedWindowTest, TopLevelWindowsAreFoundThroughTheirFrames) {
    Window a = x_.Make({.className = "ShelfManaged", .title = "a", .pid = 5151});
    Window b = x_.Make({.className = "ShelfManaged", .title = "b", .pid = 5151});
    // Waiting until openbox has framed both windows means the searches run with frames between the
    // root and the windows.
    WaitManaged(a);
    WaitManaged(b);
    std::vector<HWND> found = Util::FindWindowsByPrefix(0, "ShelfManaged", nullptr);
    // The windows made here are reported, not openbox's frames around them.
    EXPECT_EQ(found, (std::vector<HWND>{b, a})) << "the window mapped last is on top";
    std::vector<HWND> windows;
    Util::GetProcessWindows(5151, windows);
    // Both lists are sorted because the order of process windows is not what this test checks.
    std::sort(windows.begin(), windows.end());
    std::vector<HWND> both{a, b};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(windows, both);
    // The exact search ignores case, so "A" matches the title "a".
    EXPECT_EQ(Util::FindWindows(0, "shelfmanaged", "A"), (std::vector<HWND>{a}));
}

TEST_F(ManagedWindowTest, APrefixSearchThroughFramesCostsAboutOneWalk) {
    std::vector<Window> windows;
    for (int i = 0; i < kCountedWindows; ++i)
        windows.push_back(
            x_.Make({.className = "ShelfCount", .title = "Count " + std::to_string(i)}));
    // Every window is framed before counting starts, so openbox's reparenting cannot change the
    // tree during the measurement.
    for (Window window : windows) WaitManaged(window);
    SearchCosts costs = MeasureSearches(windows);
    EXPECT_LE(costs.whole, 2 * costs.walk) << "walk " << costs.walk;
    EXPECT_LE(costs.stepByStep, 3 * costs.walk) << "walk " << costs.walk;
}

}  // namespace
