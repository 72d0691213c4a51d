// The install through TS_CallTessaryApp on a real display: the question box and the download
// dialog belong to the host's window given as the parent, and Enter ends the download dialog at
// once: the transfer stops, the installer never runs, the install ends as a cancel. A host that
// runs a GTK main loop of its own and calls from an idle callback gets the same dialogs and the
// same answers.

// GoogleTest and the test support first: the X11 headers define macros (None, Bool, Status, ...)
// that clash with them.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/support/eventually.h"
#include "tests/tools/shelfhost/host_tree.h"
// Last: it brings in the X11 headers.
#include "tests/support/host_window.h"

namespace {

using hosttest::HostTree;
using hosttest::RunResult;
using shelftest::Scenario;
using shelftest::ServicePeer;

// The environment of the X tools: the test's display.
std::map<std::string, std::string> DisplayEnvironment() {
    return {{"DISPLAY", std::getenv("DISPLAY")},
            {"XAUTHORITY", std::getenv("XAUTHORITY") ? std::getenv("XAUTHORITY") : ""}};
}

// The visible windows with exactly this title.
std::vector<unsigned long> VisibleWindows(const std::string& title) {
    const RunResult found = hosttest::RunProgram(
        {"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"},
        DisplayEnvironment(), std::chrono::seconds(20));
    std::vector<unsigned long> ids;
    std::istringstream lines(found.output);
    unsigned long id = 0;
    while (lines >> id) ids.push_back(id);
    return ids;
}

// Waits (bounded) for a visible window with this title other than `other`; 0 if none came.
unsigned long WaitForWindow(const std::string& title, unsigned long other = 0) {
    unsigned long found = 0;
    shelftest::Eventually(
        [&] {
            for (unsigned long id : VisibleWindows(title)) {
                if (id != other) found = id;
            }
            return found != 0;
        },
        std::chrono::milliseconds(100));
    return found;
}

// Waits (bounded) until no window with this title is visible; false if one stayed.
bool WaitUntilGone(const std::string& title) {
    return shelftest::Eventually([&] { return VisibleWindows(title).empty(); },
                                 std::chrono::milliseconds(100));
}

// What a wait that failed reports: the windows on the display, then how the host ended (it is
// waited for).
std::string Diagnosis(std::future<RunResult>& run) {
    const std::string windows = hosttest::RunProgram({"/usr/bin/xwininfo", "-root", "-tree"},
                                                     DisplayEnvironment(), std::chrono::seconds(20))
                                    .output;
    const RunResult host = run.get();
    return "windows:\n" + windows + "host exit " + std::to_string(host.exitCode) + ", output:\n" +
           host.output;
}

void PressKey(unsigned long window, const std::string& key) {
    const std::map<std::string, std::string> env = DisplayEnvironment();
    hosttest::RunProgram({"/usr/bin/xdotool", "windowfocus", "--sync", std::to_string(window)}, env,
                         std::chrono::seconds(20));
    hosttest::RunProgram({"/usr/bin/xdotool", "key", "--delay", "30", key}, env,
                         std::chrono::seconds(20));
}

// An installer whose body stops after its first piece until the test opens the gate (a file in
// the tree): the dialog is still downloading, whatever the speed of the machine.
shelftest::Reply HeldInstaller(const HostTree& tree) {
    shelftest::Reply reply = shelftest::ViewerInstaller("5.0.0.0");
    reply.body += std::string(200000, '#');
    reply.bodyGate = tree.Path("body-gate");
    reply.gateAfter = 1000;
    return reply;
}

// Waits (bounded) until the worker has written the first piece of the installer: the transfer
// has begun, so an Enter now ends the dialog during the download.
bool DownloadBegun(const HostTree& tree) {
    return shelftest::Eventually([&] {
        std::error_code error;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(tree.TempDir(), error)) {
            if (entry.is_regular_file(error) && entry.file_size(error) > 0) return true;
        }
        return false;
    });
}

// The transfer time-out of the runs below: a download held at its gate must outlast the time the
// dialog takes to show and take Enter.
constexpr int kTimeoutSeconds = 120;

// The tree's runs use the service and show real windows on the test's display.
void OnDisplay(HostTree& tree, const ServicePeer& service) {
    tree.UseService(service, "", kTimeoutSeconds);
    tree.SetEnv("DISPLAY", std::getenv("DISPLAY"));
    tree.SetEnv("SHELF_UI_SCRIPT", "");
}

TEST(InstallOnDisplay, DialogsBelongToTheParentAndEnterCancelsTheDownload) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    ServicePeer service;
    HostTree tree;
    const shelftest::Reply slow = HeldInstaller(tree);
    service.SetScenario(
        Scenario()
            .Route("POST /Tessary/GetVersion", hosttest::VersionOk(service, "5.0.0.0"))
            .Route("GET " + hosttest::kDownloadPath, slow));
    OnDisplay(tree, service);
    shelftest::HostWindow host;
    ASSERT_NE(host.Id(), 0u);

    const std::string request = tree.WriteRequest("InstallVideoPlayer");
    std::future<RunResult> run = std::async(std::launch::async, [&] {
        return tree.Run({"call", std::to_string(host.Id()), request});
    });

    const unsigned long question = WaitForWindow("Install the viewer");
    ASSERT_NE(question, 0u) << Diagnosis(run);
    EXPECT_EQ(host.TransientFor(question), host.Id());
    PressKey(question, "Return");  // OK is the default button

    const unsigned long dialog = WaitForWindow("Install the viewer", question);
    ASSERT_NE(dialog, 0u) << Diagnosis(run);
    EXPECT_EQ(host.TransientFor(dialog), host.Id());
    ASSERT_TRUE(DownloadBegun(tree)) << Diagnosis(run);
    PressKey(dialog, "Return");
    // Off the screen at once, although the transfer is still waiting for its body.
    EXPECT_TRUE(WaitUntilGone("Install the viewer"));
    hosttest::WriteText(slow.bodyGate, "");

    const RunResult result = run.get();
    EXPECT_EQ(result.Values("call"), std::vector<std::string>{"0"}) << result.output;
    EXPECT_EQ(tree.Response(), hosttest::ResponseXml(2, "Canceled."));
    EXPECT_EQ(hosttest::RequestsTo(service, hosttest::kDownloadPath).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(tree.InstallerArgs()));
    EXPECT_FALSE(std::filesystem::exists(tree.ViewerIni()));
    // A stopped transfer is no error to show or log, and leaves no file behind.
    EXPECT_FALSE(std::filesystem::exists(tree.LogDir()));
    EXPECT_EQ(hosttest::FilesBelow(tree.TempDir()), std::vector<std::string>{});
    EXPECT_TRUE(VisibleWindows("Install the viewer").empty());
}

// How an install called from the idle callback of a host's own GTK main loop goes on after the
// question was answered with OK.
enum class IdleEnding {
    DownloadFails,        // the transfer breaks off: the worker's warning box
    DownloadSucceeds,     // the installer runs
    EnterDuringDownload,  // Enter ends the dialog; the transfer stops at its next piece
    FailureAfterEnter,    // Enter ends the dialog, then the transfer fails: the warning box
};

bool ShowsWarning(IdleEnding ending) {
    return ending == IdleEnding::DownloadFails || ending == IdleEnding::FailureAfterEnter;
}

struct IdleCase {
    const char* name;
    IdleEnding ending;
};

// Test names and messages show the case by its name.
void PrintTo(const IdleCase& c, std::ostream* out) {
    *out << c.name;
}

class GtkLoopHostTest : public ::testing::TestWithParam<IdleCase> {};

TEST_P(GtkLoopHostTest, CallFromAnIdleCallbackAnswers) {
    const IdleCase& c = GetParam();
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    ServicePeer service;
    HostTree tree;
    const bool enterDuringDownload =
        c.ending == IdleEnding::EnterDuringDownload || c.ending == IdleEnding::FailureAfterEnter;
    shelftest::Reply installer =
        enterDuringDownload ? HeldInstaller(tree) : shelftest::ViewerInstaller("5.0.0.0");
    if (c.ending == IdleEnding::DownloadFails) {
        installer.body += std::string(200000, '#');
        installer.truncate = 1000;
    }
    if (c.ending == IdleEnding::FailureAfterEnter) {
        installer.truncate = 1000;  // once the gate opens, the connection closes: no more bytes
    }
    service.SetScenario(
        Scenario()
            .Route("POST /Tessary/GetVersion", hosttest::VersionOk(service, "5.0.0.0"))
            .Route("GET " + hosttest::kDownloadPath, installer));
    OnDisplay(tree, service);
    // Beside the library's tree, so that its warning log goes there too.
    const std::string host = tree.BinDir() + "/gtk_idle_host";
    std::filesystem::copy_file(SHELF_GTK_IDLE_HOST, host);

    const std::string request = tree.WriteRequest("InstallVideoPlayer");
    std::future<RunResult> run = std::async(std::launch::async, [&] {
        // A host that hangs is killed: the bound is far above what a working install takes.
        return hosttest::RunProgram({host, tree.Library(), request}, tree.Environment(),
                                    std::chrono::seconds(200));
    });

    const unsigned long question = WaitForWindow("Install the viewer");
    ASSERT_NE(question, 0u) << Diagnosis(run);
    PressKey(question, "Return");
    if (enterDuringDownload) {
        const unsigned long dialog = WaitForWindow("Install the viewer", question);
        ASSERT_NE(dialog, 0u) << Diagnosis(run);
        ASSERT_TRUE(DownloadBegun(tree)) << Diagnosis(run);
        PressKey(dialog, "Return");
        EXPECT_TRUE(WaitUntilGone("Install the viewer"));
        hosttest::WriteText(installer.bodyGate, "");
    }
    if (ShowsWarning(c.ending)) {
        const unsigned long warning = WaitForWindow("shelfcore");
        ASSERT_NE(warning, 0u) << Diagnosis(run);
        PressKey(warning, "Return");
    }

    const RunResult result = run.get();
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.Values("call"), std::vector<std::string>{"0"}) << result.output;
    const bool installed = c.ending == IdleEnding::DownloadSucceeds;
    EXPECT_EQ(tree.Response(),
              installed ? hosttest::ResponseXml(0, "OK.") : hosttest::ResponseXml(2, "Canceled."));
    EXPECT_EQ(std::filesystem::exists(tree.InstallerArgs()), installed);
    EXPECT_EQ(hosttest::FilesBelow(tree.LogDir()).size(), ShowsWarning(c.ending) ? 1u : 0u);
    EXPECT_EQ(hosttest::FilesBelow(tree.TempDir()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Endings, GtkLoopHostTest,
    ::testing::Values(IdleCase{"DownloadFails", IdleEnding::DownloadFails},
                      IdleCase{"DownloadSucceeds", IdleEnding::DownloadSucceeds},
                      IdleCase{"EnterDuringDownload", IdleEnding::EnterDuringDownload},
                      IdleCase{"FailureAfterEnter", IdleEnding::FailureAfterEnter}),
    [](const ::testing::TestParamInfo<IdleCase>& info) { return info.param.name; });

}  // namespace
