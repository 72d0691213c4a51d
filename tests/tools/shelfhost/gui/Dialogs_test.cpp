// The install through TS_CallTessaryApp on a real display: the question box and the download
// dialog belong to the host's window given as the parent, and Enter ends the download dialog at
// once: the transfer stops, the installer never runs, the install ends as a cancel.

// GoogleTest and the test support first: the X11 headers define macros (None, Bool, Status, ...)
// that clash with them.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/tools/shelfhost/host_tree.h"
// Last: it brings in the X11 headers.
#include "tests/support/host_window.h"

namespace {

using hosttest::HostTree;
using hosttest::RunResult;
using shelftest::Scenario;
using shelftest::ServicePeer;

// The visible windows with exactly this title.
std::vector<unsigned long> VisibleWindows(const std::string& title) {
    const RunResult found = hosttest::RunProgram(
        {"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"},
        {{"DISPLAY", std::getenv("DISPLAY")},
         {"XAUTHORITY", std::getenv("XAUTHORITY") ? std::getenv("XAUTHORITY") : ""}},
        std::chrono::seconds(20));
    std::vector<unsigned long> ids;
    std::istringstream lines(found.output);
    unsigned long id = 0;
    while (lines >> id) ids.push_back(id);
    return ids;
}

// Waits (bounded) for a visible window with this title other than `other`; 0 if none came.
unsigned long WaitForWindow(const std::string& title, unsigned long other = 0) {
    for (int attempt = 0; attempt < 300; ++attempt) {
        for (unsigned long id : VisibleWindows(title)) {
            if (id != other) return id;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

void PressKey(unsigned long window, const std::string& key) {
    const std::map<std::string, std::string> env = {
        {"DISPLAY", std::getenv("DISPLAY")},
        {"XAUTHORITY", std::getenv("XAUTHORITY") ? std::getenv("XAUTHORITY") : ""}};
    hosttest::RunProgram({"/usr/bin/xdotool", "windowfocus", "--sync", std::to_string(window)}, env,
                         std::chrono::seconds(20));
    hosttest::RunProgram({"/usr/bin/xdotool", "key", "--delay", "30", key}, env,
                         std::chrono::seconds(20));
}

TEST(InstallOnDisplay, DialogsBelongToTheParentAndEnterCancelsTheDownload) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    ServicePeer service;
    shelftest::Reply slow = hosttest::Installer("5.0.0.0");
    slow.bodyDelay = 6;  // the body comes late: the dialog is still downloading when Enter comes
    service.SetScenario(
        Scenario()
            .Route("POST /Tessary/GetVersion", hosttest::VersionOk(service, "5.0.0.0"))
            .Route("GET " + hosttest::kDownloadPath, slow));
    HostTree tree;
    tree.UseService(service);
    tree.SetEnv("DISPLAY", std::getenv("DISPLAY"));
    tree.SetEnv("SHELF_UI_SCRIPT", "");
    shelftest::HostWindow host;
    ASSERT_NE(host.Id(), 0u);

    const std::string request = tree.WriteRequest("InstallVideoPlayer");
    std::future<RunResult> run = std::async(std::launch::async, [&] {
        return tree.Run({"call", std::to_string(host.Id()), request});
    });

    const unsigned long question = WaitForWindow("Install the viewer");
    ASSERT_NE(question, 0u);
    EXPECT_EQ(host.TransientFor(question), host.Id());
    PressKey(question, "Return");  // OK is the default button

    const unsigned long dialog = WaitForWindow("Install the viewer", question);
    ASSERT_NE(dialog, 0u);
    EXPECT_EQ(host.TransientFor(dialog), host.Id());
    PressKey(dialog, "Return");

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

}  // namespace
