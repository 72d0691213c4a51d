// alertbox as a program on a real display (xvfb-run, no window manager), driven with xdotool;
// and the same program without a display and with scripted answers.
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "tests/gui/gui_driver.h"
#include "tests/support/child.h"
#include "tests/support/host_window.h"

namespace {

// The visible windows with exactly this title.
std::vector<unsigned long> VisibleWindows(const std::string& title) {
    // xdotool treats the name as a pattern, so "^" and "$" anchor it and a window whose title
    // merely contains the caption is not taken; the ids come one per line, and the loop reads them
    // until extraction fails, so an empty reply gives an empty vector.
    std::istringstream lines(
        gui::RunTool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}));
    std::vector<unsigned long> ids;
    for (unsigned long id = 0; lines >> id;) ids.push_back(id);
    return ids;
}

// Waits (bounded) for a visible window with this title; 0 if none came.
unsigned long WaitForBox(const std::string& title) {
    // The box belongs to another process, so it is found through xdotool and not through GTK as
    // gui::WaitForWindow does; id stays 0 until a poll sees a window, and then the first id found
    // is kept.
    unsigned long id = 0;
    gui::Eventually(
        [&] {
            const std::vector<unsigned long> ids = VisibleWindows(title);
            if (!ids.empty()) id = ids.front();
            return id != 0;
        },
        std::chrono::milliseconds(50));
    return id;
}

// Collect gives a wait status; a child ended by a signal yields -1, which never matches an
// expected 0.
int ExitCode(shelftest::Child& child) {
    const int status = child.Collect();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Alertbox : public ::testing::Test {
protected:
    // PrepareEnvironment unsets SHELF_UI_SCRIPT and SHELF_UI_TRANSCRIPT, so a test only gets
    // scripted answers when it sets them itself, as the scripted test does.
    void SetUp() override { gui::PrepareEnvironment(); }
};

struct BoxCase {
    const char* title;
    std::string style;
    bool validOwner;
    // The cases use "123456789", a number that is no window, and "-5".
    std::string bogusOwner;  // used when not validOwner; empty: no -p
};

class AlertboxOnDisplay : public Alertbox, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(AlertboxOnDisplay, ShowsTheBoxUntilEnterAndExitsWithZero) {
    shelftest::HostWindow owner;
    // The unique caption lets the exact-title search find only this run's box.
    const std::string caption = shelftest::UniqueName("Alertbox caption ");
    std::vector<std::string> arguments{"-M", "A message for the user", "-c", caption,
                                       "-t", GetParam().style};
    if (GetParam().validOwner) {
        arguments.insert(arguments.end(), {"-p", std::to_string(owner.Id())});
    } else if (!GetParam().bogusOwner.empty()) {
        arguments.insert(arguments.end(), {"-p", GetParam().bogusOwner});
    }
    shelftest::Child box;
    ASSERT_TRUE(box.Start(SHELF_ALERTBOX, arguments));
    const unsigned long window = WaitForBox(caption);
    ASSERT_NE(window, 0u) << "no box appeared";
    gui::Screenshot(std::string("alertbox_") + GetParam().title);
    // Checked after the window appeared and before any key was sent, so the child must still be
    // running.
    EXPECT_FALSE(box.Ended()) << "the box waits for the user";
    // A valid owner makes the box transient for it; a bogus or absent -p must leave no owner (0)
    // while the box still shows.
    EXPECT_EQ(owner.TransientFor(window), GetParam().validOwner ? owner.Id() : 0u);
    // There is no window manager, so the focus is set explicitly before the keys go to the focused
    // window.
    gui::Focus(window);
    gui::Keys({"Return"});
    EXPECT_TRUE(box.WaitEnded());
    EXPECT_EQ(ExitCode(box), 0);
}

const BoxCase kBoxes[] = {
    {"OkBoxWithoutOwner", "0", false, ""},
    {"QuestionWithYesAndNo", "36", false, ""},
    {"OwnedByAnExistingWindow", "64", true, ""},
    {"OwnerThatIsNoWindowIsIgnored", "0", false, "123456789"},
    {"NegativeOwnerIsIgnored", "0", false, "-5"},
};

// The titles become the test names, so they keep to letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, AlertboxOnDisplay, ::testing::ValuesIn(kBoxes),
                         [](const auto& info) { return std::string(info.param.title); });

TEST_F(Alertbox, WithoutAMessageShowsNothingAndEndsAtOnce) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"-c", "Only a caption"}, {"-m", "", "-c", "Empty"}}) {
        shelftest::Child box;
        ASSERT_TRUE(box.Start(SHELF_ALERTBOX, arguments, true));
        EXPECT_EQ(box.ReadAll(), "");
        EXPECT_EQ(ExitCode(box), 0);
    }
}

TEST_F(Alertbox, WithoutADisplayTheTextGoesToStandardError) {
    // Both variables are removed for the child and restored when the ScopedEnv objects end.
    shelftest::ScopedEnv display("DISPLAY", std::nullopt);
    shelftest::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    shelftest::Child box;
    ASSERT_TRUE(box.Start(SHELF_ALERTBOX, {"-m", "Nobody sees this", "-c", "Headless"}, true));
    // Without a display the box is written as "caption: message" plus a newline.
    EXPECT_EQ(box.ReadAll(), "Headless: Nobody sees this\n");
    EXPECT_EQ(ExitCode(box), 0);
}

TEST_F(Alertbox, ScriptedAnswerIsTakenAndNotReported) {
    // A unique folder keeps concurrent runs from sharing the script and transcript files.
    const std::string folder = "/tmp/" + shelftest::UniqueName("alertbox-script-");
    std::filesystem::create_directories(folder);
    // The temporary stream is closed at the end of the statement, so the script is complete before
    // the child starts.
    std::ofstream(folder + "/script") << "no\n";
    shelftest::ScopedEnv script("SHELF_UI_SCRIPT", folder + "/script");
    shelftest::ScopedEnv transcript("SHELF_UI_TRANSCRIPT", folder + "/transcript");
    shelftest::Child box;
    ASSERT_TRUE(box.Start(SHELF_ALERTBOX, {"-t", "36", "-m", "Proceed?", "-C", "Question"}, true));
    EXPECT_EQ(box.ReadAll(), "");
    EXPECT_EQ(ExitCode(box), 0);
    std::ifstream in(folder + "/transcript");
    std::stringstream text;
    text << in.rdbuf();
    // The transcript line holds the kind, the -C caption, the message, the scripted answer and the
    // -t style 36 written as 0x00000024, separated by tabs; the exit code stays 0 even for the
    // answer "no".
    EXPECT_EQ(text.str(), "messagebox\tQuestion\tProceed?\tno\t0x00000024\n");
    std::filesystem::remove_all(folder);
}

}  // namespace
