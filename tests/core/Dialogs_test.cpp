// The core's dialogs through scripted answers (no display): their texts in the user's language,
// the proxy dialog's fields, and the download dialog's worker.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/DownloadDialogWindow.h"
#include "core/ProgressDlg.h"
#include "core/ProxyAuthDialog.h"
#include "platform/ui.h"
#include "platform/ui_script.h"
#include "tests/support/env.h"

namespace fs = std::filesystem;
using namespace platform::ui;

namespace {

// Every test of this program runs without a display.
const shelftest::ScopedEnv kNoDisplay{"DISPLAY", std::nullopt};
// These objects sit at namespace scope and are built before any test runs. So every test,
// including the one without the fixture, runs with neither display variable set.
const shelftest::ScopedEnv kNoWaylandDisplay{"WAYLAND_DISPLAY", std::nullopt};

class CoreDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        // A parameterised test's name holds a "/": the folder must be one level, so that
        // TearDown removes all of it.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        folder_ = fs::temp_directory_path() /
                  ("core_dialogs_test_" + std::to_string(::getpid()) + "_" + name);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // The scripted answers are read from the file named by SHELF_UI_SCRIPT. The dialogs shown
        // are recorded, one line each, in the file named by SHELF_UI_TRANSCRIPT, which Records
        // reads back. LANG is C.UTF-8 with LC_ALL and LC_MESSAGES unset, because either of those
        // would override LANG and change the language of the texts.
        env_.Set("SHELF_UI_SCRIPT", (folder_ / "answers.txt").string());
        env_.Set("SHELF_UI_TRANSCRIPT", (folder_ / "transcript.txt").string());
        env_.Set("LANG", "C.UTF-8");
        env_.Unset("LC_ALL");
        env_.Unset("LC_MESSAGES");
        // Starts each test with an empty script, so a dialog finds no answer unless the test
        // writes one; the NoAnswerCancels case relies on this.
        Script("");
    }
    // Restore brings back the variables env_ changed. LANG is among them, which also covers a
    // test's own setenv of LANG.
    void TearDown() override {
        env_.Restore();
        fs::remove_all(folder_);
    }
    void Script(const std::string& text) {
        std::ofstream(folder_ / "answers.txt", std::ios::binary) << text;
        RestartScript();
    }
    // Each transcript line is split into fields. Field 0 is the dialog kind, which the tests check
    // first.
    std::vector<std::vector<std::string>> Records() {
        std::ifstream in(folder_ / "transcript.txt", std::ios::binary);
        std::vector<std::vector<std::string>> records;
        std::string line;
        while (std::getline(in, line)) records.push_back(SplitScriptLine(line));
        return records;
    }

    fs::path folder_;
    shelftest::ScopedEnvironment env_;
};

struct ProxyCase {
    const char* name;
    const char* lang;
    const char* line;
    int expected;
    const char* user;
    const char* password;
    const char* caption;
    const char* message;
};

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const ProxyCase& c, std::ostream* os) {
    *os << c.name;
}

class ProxyDialog : public CoreDialogs, public ::testing::WithParamInterface<ProxyCase> {};

// m_userId starts as "stored" and m_password as empty, so each case shows which fields an answer
// overwrites. "ok" alone keeps both, "ok" with two tab-separated fields replaces both even when
// they are empty, and "cancel" keeps both whatever fields follow it.
TEST_P(ProxyDialog, AnswerAndTexts) {
    const ProxyCase& c = GetParam();
    setenv("LANG", c.lang, 1);
    Script(c.line);
    CProxyAuthDialog dialog;
    dialog.m_userId = "stored";
    dialog.m_password = "";
    EXPECT_EQ(dialog.DoModal(), c.expected);
    EXPECT_EQ(dialog.m_userId, c.user);
    EXPECT_EQ(dialog.m_password, c.password);
    auto records = Records();
    // Exactly one record means exactly one dialog was shown. Its fields are the kind, caption,
    // message and result word.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0][0], "proxy");
    EXPECT_EQ(records[0][1], c.caption);
    EXPECT_EQ(records[0][2], c.message);
    EXPECT_EQ(records[0][3], ResultWord(c.expected));
}

const ProxyCase kProxyCases[] = {
    {"OkReadsBoth", "C.UTF-8", "ok\tproxyuser\tpw\n", IDOK, "proxyuser", "pw",
     "Proxy authentication", "The proxy server requests authentication."},
    {"OkWithEmptyFields", "C.UTF-8", "ok\t\t\n", IDOK, "", "", "Proxy authentication",
     "The proxy server requests authentication."},
    {"OkKeepsStoredUserAndEmptyPassword", "C.UTF-8", "ok\n", IDOK, "stored", "",
     "Proxy authentication", "The proxy server requests authentication."},
    {"CancelLeavesBoth", "C.UTF-8", "cancel\tx\ty\n", IDCANCEL, "stored", "",
     "Proxy authentication", "The proxy server requests authentication."},
    {"NoAnswerCancels", "C.UTF-8", "", IDCANCEL, "stored", "", "Proxy authentication",
     "The proxy server requests authentication."},
    {"Japanese", "ja_JP.UTF-8", "ok\tユーザー\tpw\n", IDOK, "ユーザー", "pw", "プロキシ認証",
     "現在使用しているプロキシは認証が必要です。"},
};

INSTANTIATE_TEST_SUITE_P(Answers, ProxyDialog, ::testing::ValuesIn(kProxyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The worker runs on a thread other than the test's while DoModal waits. After End(0) posts the
// result it still calls SetText, yet workerDone is true once DoModal returns, which shows the
// worker was joined first. The single record holds the English caption, the last text before End,
// result 0 and progress 40; the text set after the end is not in it.
TEST_F(CoreDialogs, DownloadWorkerRunsWhileTheDialogShowsAndIsJoinedBeforeDoModalReturns) {
    std::atomic<bool> workerDone{false};
    std::thread::id workerThread;
    DownloadDialogWindow dialog;
    int result =
        dialog.DoModal("Downloading...", [&](const std::shared_ptr<DownloadDialogLink>& link) {
            workerThread = std::this_thread::get_id();
            link->SetProgress(40);
            link->SetText("Installing...");
            link->SetText("Completed.");
            link->End(0);
            // The worker may still work after it posted the end; DoModal waits for it.
            link->SetText("after the end");
            workerDone = true;
        });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(workerDone);
    EXPECT_NE(workerThread, std::this_thread::get_id());
    EXPECT_EQ(dialog.Link()->Error(), 0);
    auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], (std::vector<std::string>{"download", "Install the viewer", "Completed.",
                                                    "0", "40"}));
}

// LANG changes after the dialog is built, yet the caption comes out in Japanese, so texts are
// chosen when DoModal runs. The worker's own message box takes the scripted "ok" and is recorded
// before the download. EndAndWait(1) fixes the result, so the later End(0) leaves it at 1, and
// SetError makes Error() return 1.
TEST_F(CoreDialogs, DownloadFailurePathSetsTheFlagAndEndsWithOne) {
    Script("ok\n");
    DownloadDialogWindow dialog;
    setenv("LANG", "ja_JP.UTF-8", 1);
    int result =
        dialog.DoModal("ダウンロード中...", [](const std::shared_ptr<DownloadDialogLink>& link) {
            link->SetError();
            EXPECT_EQ(MessageBox("failed", MB_ICONWARNING), IDOK);  // the worker's own box
            link->EndAndWait(1);
            EXPECT_TRUE(link->IsEnded());
            link->End(0);  // the later posted end changes nothing
        });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(dialog.Link()->Error(), 1);
    auto records = Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0][0], "messagebox");
    EXPECT_EQ(records[1][0], "download");
    EXPECT_EQ(records[1][1], "ビューアインストール");
    EXPECT_EQ(records[1][2], "ダウンロード中...");
    EXPECT_EQ(records[1][3], "1");
}

// The callback passed to DoModal starts a worker that holds its own copy of the channel. That
// worker is joined only after DoModal returns. The record shows the caption, empty texts and
// position 30.
TEST_F(CoreDialogs, ProgressDialogHasItsCaptionAndEmptyTexts) {
    CProgressDlg dialog(nullptr);
    std::thread worker;
    int result = dialog.DoModal([&] {
        worker = std::thread([channel = dialog.Channel()] {
            channel->SetPosition(30);
            channel->End(IDOK);
        });
    });
    worker.join();
    EXPECT_EQ(result, IDOK);
    auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], (std::vector<std::string>{"progress", "Download", "", "1", "", "30"}));
}

// This test uses no fixture: with SHELF_UI_SCRIPT unset and no display, no dialog can be shown.
// Both dialogs return IDCANCEL, the proxy fields stay as set, the download worker is never called
// and the link still reads as ended. Stderr is captured so whatever the dialogs print stays out of
// the test output.
TEST(CoreDialogsNoDisplay, DialogsAnswerCancelAndTheWorkerNeverStarts) {
    unsetenv("SHELF_UI_SCRIPT");
    CProxyAuthDialog proxy;
    proxy.m_userId = "u";
    proxy.m_password = "p";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(proxy.DoModal(), IDCANCEL);
    bool started = false;
    DownloadDialogWindow download;
    EXPECT_EQ(download.DoModal("Downloading...", [&](const auto&) { started = true; }), IDCANCEL);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(proxy.m_userId, "u");
    EXPECT_EQ(proxy.m_password, "p");
    EXPECT_FALSE(started);
    EXPECT_TRUE(download.Link()->IsEnded());
}

}  // namespace
