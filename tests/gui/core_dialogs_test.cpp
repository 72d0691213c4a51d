// The core's dialogs on a real display (xvfb-run), in English and Japanese: the proxy dialog
// typed into, the download dialog driven by its worker, the warning box from the worker, and
// the progress dialog. One screenshot of each goes to test-artifacts/gui.
#include <atomic>

#include "core/DownloadDialogWindow.h"
#include "core/Log.h"
#include "core/ProgressDlg.h"
#include "core/ProxyAuthDialog.h"
#include "core/TessaryMessages.h"
#include "gui_driver.h"

using namespace platform::ui;

namespace {

// SetUpTestSuite prepares the environment once for every test of a derived suite, while SetUp runs
// before each test; the application name "shelfcore" is the title the warning box is later
// searched by.
class CoreDialogsOnScreen : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gui::PrepareEnvironment(); }
    void SetUp() override { SetApplicationName("shelfcore"); }

private:
    // EnglishLocale clears LC_ALL and LC_MESSAGES for each test, so the setenv of LANG in a test
    // decides the language, and the old values come back when the fixture ends.
    gui::EnglishLocale locale_;
};

struct Language {
    const char* name;
    const char* lang;
};

// Makes GoogleTest print the short language name in messages instead of the raw bytes of the
// struct.
void PrintTo(const Language& l, std::ostream* os) {
    *os << l.name;
}

class ProxyDialogOnScreen : public CoreDialogsOnScreen,
                            public ::testing::WithParamInterface<Language> {};

TEST_P(ProxyDialogOnScreen, TypedAndConfirmed) {
    setenv("LANG", GetParam().lang, 1);
    // Captions and expected texts are read after LANG is set, so they are in the same language as
    // the dialog.
    const std::string caption = getMessageString(11014);
    // Filled by the driver thread and read only after Join, so the two threads never touch them at
    // once.
    std::string labels[4];
    CProxyAuthDialog dialog;
    dialog.m_userId = "stored-user";
    dialog.m_password = "";
    // DoModal blocks this thread while the driver works; if the window never comes, the driver
    // returns false and its windows are cancelled, so DoModal returns IDCANCEL and the test fails
    // instead of hanging.
    gui::Driver driver([&] {
        unsigned long window = gui::WaitForWindow(caption);
        if (window == 0) return false;
        labels[0] = gui::ControlText(caption, "1015");
        labels[1] = gui::ControlText(caption, "1016");
        labels[2] = gui::ControlText(caption, "1017");
        labels[3] = gui::ControlText(caption, "1") + "|" + gui::ControlText(caption, "2") + "|" +
                    gui::ControlText(caption, "1007") + "|" + gui::ControlText(caption, "1014");
        gui::Screenshot(std::string("proxy-") + GetParam().name);
        gui::Focus(window);
        // Two Tabs reach the user entry, and ctrl+a selects "stored-user" so the typed name
        // replaces it.
        gui::Keys({"Tab", "Tab", "ctrl+a"});
        gui::Type("proxy.user");
        gui::Keys({"Tab"});
        gui::Type("Secret-42");
        gui::Keys({"Return"});
        return true;
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    driver.Join();
    EXPECT_FALSE(driver.Failed());
    EXPECT_EQ(labels[0], getMessageString(10062));
    EXPECT_EQ(labels[1], getMessageString(12019));
    EXPECT_EQ(labels[2], getMessageString(12020));
    // Both buttons carry localized labels, the user entry shows the stored user and the password
    // entry is empty.
    EXPECT_EQ(labels[3], getMessageString(12039) + "|" + getMessageString(12040) + "|stored-user|");
    EXPECT_EQ(dialog.m_userId, "proxy.user");
    EXPECT_EQ(dialog.m_password, "Secret-42");
}

TEST_P(ProxyDialogOnScreen, EscapeLeavesTheFields) {
    setenv("LANG", GetParam().lang, 1);
    const std::string caption = getMessageString(11014);
    CProxyAuthDialog dialog;
    dialog.m_userId = "kept";
    dialog.m_password = "kept-pw";
    gui::Driver driver([&] {
        unsigned long window = gui::WaitForWindow(caption);
        if (window == 0) return false;
        gui::Focus(window);
        gui::Keys({"Tab", "Tab"});
        gui::Type("typed");
        gui::Keys({"Tab"});
        gui::Type("typed");
        gui::Keys({"Escape"});
        return true;
    });
    // Escape cancels, and the members keep their earlier values although both entries were typed
    // into.
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    driver.Join();
    EXPECT_FALSE(driver.Failed());
    EXPECT_EQ(dialog.m_userId, "kept");
    EXPECT_EQ(dialog.m_password, "kept-pw");
}

class DownloadDialogOnScreen : public CoreDialogsOnScreen,
                               public ::testing::WithParamInterface<Language> {};

TEST_P(DownloadDialogOnScreen, ProgressFromTheWorkerThenEndedByIt) {
    setenv("LANG", GetParam().lang, 1);
    const std::string caption = getMessageString(11024);
    const std::string half = getMessageString(10110) + " ( 50%)\n1.5 MB / 3.0 MB";
    // Written inside the worker callable and read after DoModal returns.
    std::atomic<bool> sawText{false};
    std::atomic<bool> sawBar{false};
    std::atomic<bool> sawInstalling{false};
    DownloadDialogWindow dialog;
    int result = dialog.DoModal(getMessageString(10110), [&](const auto& link) {
        // If the window never appears, End(-1) ends DoModal with -1, so the test fails at once
        // instead of waiting.
        if (gui::WaitForWindow(caption) == 0) {
            link->End(-1);
            return;
        }
        link->SetProgress(50);
        link->SetText(half);
        sawText = gui::WaitForControlText(caption, "1015", half);
        // ControlText reports a progress bar as its fraction times 100, rounded, so
        // SetProgress(50) reads as "50".
        sawBar = gui::WaitForControlText(caption, "1011", "50");
        gui::Screenshot(std::string("download-") + GetParam().name);
        link->SetProgress(100);
        link->SetText(getMessageString(10111));
        sawInstalling = gui::WaitForControlText(caption, "1015", getMessageString(10111));
        link->SetText(getMessageString(10012));
        // End(0) closes the dialog and is what DoModal returns.
        link->End(0);
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(sawText);
    EXPECT_TRUE(sawBar);
    EXPECT_TRUE(sawInstalling);
}

TEST_P(DownloadDialogOnScreen, WorkerFailureShowsTheWarningBoxAndEndsWithOne) {
    setenv("LANG", GetParam().lang, 1);
    // The pid and the language keep the folder apart between runs; it is removed first, so the
    // later is_directory check shows this run created it.
    std::filesystem::path logFolder =
        std::filesystem::temp_directory_path() /
        ("core_dialogs_gui_log_" + std::to_string(::getpid()) + "_" + GetParam().name);
    std::filesystem::remove_all(logFolder);
    LOG::setLogFolder(logFolder.string());
    const std::string caption = getMessageString(11024);
    std::string boxText;
    DownloadDialogWindow dialog;
    int result = dialog.DoModal(getMessageString(10110), [&](const auto& link) {
        if (gui::WaitForWindow(caption) == 0) {
            link->End(-1);
            return;
        }
        link->SetError();
        gui::Driver answer([&] {
            // The box is titled with the application name set in SetUp.
            unsigned long box = gui::WaitForWindow("shelfcore");
            if (box == 0) return false;
            boxText = gui::ControlText("shelfcore", "65535");
            gui::Screenshot(std::string("alertbox-") + GetParam().name);
            gui::Focus(box);
            gui::Keys({"Return"});
            return true;
        });
        AppUtil::dispAlertbox("The download failed.\nhex_key[00FF] <Key>abc</Key>");
        // Joined before the link is ended, so the box has been answered first.
        answer.Join();
        // DoModal returns 1, so the code of EndAndWait stands and the later End(0) does not
        // replace it.
        link->EndAndWait(1);
        link->End(0);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(dialog.Link()->Error(), 1);
    // The content of hex_key[...] and of the Key element is shown as XXX.
    EXPECT_EQ(boxText, "The download failed.\nhex_key[XXX] <Key>XXX</Key>");
    EXPECT_TRUE(std::filesystem::is_directory(logFolder));
    // The log folder is reset before the folder is deleted.
    LOG::setLogFolder("");
    std::filesystem::remove_all(logFolder);
}

class ProgressDialogOnScreen : public CoreDialogsOnScreen,
                               public ::testing::WithParamInterface<Language> {};

TEST_P(ProgressDialogOnScreen, TextsAndBarFromAWorker) {
    setenv("LANG", GetParam().lang, 1);
    const std::string caption = getMessageString(11003);
    CProgressDlg dialog(nullptr);
    std::thread worker;
    bool seen = false;
    // The callable only starts the worker, which holds its own copy of the channel; the worker is
    // joined after DoModal returns.
    int result = dialog.DoModal([&] {
        worker = std::thread([&, channel = dialog.Channel()] {
            if (gui::WaitForWindow(caption) == 0) {
                channel->End(-1);
                return;
            }
            // Before any text is sent, both text controls must be empty.
            seen = gui::ControlText(caption, "1001").empty() &&
                   gui::ControlText(caption, "1002").empty();
            channel->SetItemText(kProgressText, getMessageString(10110));
            channel->SetItemText(kProgressSecondText, "1024 / 4096 (byte)");
            channel->SetPosition(25);
            seen = seen && gui::WaitForControlText(caption, "1002", "1024 / 4096 (byte)") &&
                   gui::WaitForControlText(caption, "1000", "25");
            gui::Screenshot(std::string("progress-") + GetParam().name);
            channel->End(IDOK);
        });
    });
    worker.join();
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(seen);
}

const Language kLanguages[] = {{"en", "C.UTF-8"}, {"ja", "ja_JP.UTF-8"}};

INSTANTIATE_TEST_SUITE_P(Languages, ProxyDialogOnScreen, ::testing::ValuesIn(kLanguages),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Languages, DownloadDialogOnScreen, ::testing::ValuesIn(kLanguages),
                         [](const auto& info) { return std::string(info.param.name); });
// Each of the three suites runs once in English and once in Japanese, named en and ja.
INSTANTIATE_TEST_SUITE_P(Languages, ProgressDialogOnScreen, ::testing::ValuesIn(kLanguages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
