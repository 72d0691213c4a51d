// The user-interface layer on a real display (xvfb-run): message boxes answered with the
// keyboard, the credentials dialog typed into, the dialogs without buttons driven by a worker.
#include <atomic>

#include "gui_driver.h"
#include "platform/ui_dialog.h"
// clang-format off
#include <X11/Xutil.h>
// clang-format on

using namespace platform::ui;

namespace {

// Fixture for every test in this file: the environment is prepared once for the suite, and the
// application name is set again before each test.
class GtkUi : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gui::PrepareEnvironment(); }
    void SetUp() override { SetApplicationName("shelfcore"); }

private:
    // Held as a member, so it lives exactly as long as each test's fixture object.
    gui::EnglishLocale locale_;
};

// Expects the UI layer to report display mode when the suite runs under a real display.
TEST_F(GtkUi, DisplayIsOpenedOnFirstUse) {
    EXPECT_EQ(CurrentMode(), Mode::Display);
}

// One keyboard scenario: the box style flags, the keys sent in order, and the button id MessageBox
// must return.
struct KeyCase {
    const char* name;
    uint32_t style;
    std::vector<std::string> keys;
    int expected;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class MessageBoxKeys : public GtkUi, public ::testing::WithParamInterface<KeyCase> {};

// The driver thread waits for the box by its caption, focuses it and sends the keys, while this
// thread blocks inside MessageBox until those keys answer it. The caption includes the case name,
// so each case finds only its own box.
TEST_P(MessageBoxKeys, KeyboardAnswer) {
    const KeyCase& c = GetParam();
    std::string caption = std::string("Box ") + c.name;
    gui::Driver driver([&] {
        unsigned long window = gui::WaitForWindow(caption);
        // With no window under the caption the driver sends no keys, so nothing is typed into
        // another window.
        if (window == 0) return false;
        gui::Focus(window);
        gui::Keys(c.keys);
        return true;
    });
    int result = MessageBox("Answer this box with the keyboard.", c.style, caption);
    // Join comes before any check, because the driver lambda writes through captured references.
    driver.Join();
    EXPECT_FALSE(driver.Failed());
    EXPECT_EQ(result, c.expected);
}

// Each row's result follows from the style flags. For example, SecondDefault makes No the default,
// so Return gives IDNO. In TabMovesToNextButton the focus starts on Yes and Tab moves it to No. In
// ThirdDefault the buttons are Cancel, Try and Continue, and space presses the third one.
const KeyCase kKeyCases[] = {
    {"OkByEnter", MB_OKCANCEL | MB_ICONINFORMATION, {"Return"}, IDOK},
    {"CancelByEscape", MB_OKCANCEL, {"Escape"}, IDCANCEL},
    {"OkOnlyByEscape", MB_OK | MB_ICONWARNING, {"Escape"}, IDOK},
    {"SecondDefault", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, {"Return"}, IDNO},
    // A box without Cancel ignores Escape: the Enter after it answers.
    {"YesNoIgnoresEscape", MB_YESNO, {"Escape", "Return"}, IDYES},
    {"TabMovesToNextButton", MB_YESNOCANCEL, {"Tab", "Return"}, IDNO},
    {"Mnemonic", MB_ABORTRETRYIGNORE | MB_ICONERROR, {"alt+i"}, IDIGNORE},
    {"ThirdDefault", MB_CANCELTRYCONTINUE | MB_DEFBUTTON3, {"space"}, IDCONTINUE},
};

INSTANTIATE_TEST_SUITE_P(Keys, MessageBoxKeys, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The byte 0xFF can never appear in UTF-8, so the box must still open and show text instead of
// failing.
TEST_F(GtkUi, InvalidUtf8IsShownWithReplacementCharacters) {
    const std::string caption = "Invalid text";
    std::string shown;
    gui::Driver driver([&] {
        unsigned long window = gui::WaitForWindow(caption);
        if (window == 0) return false;
        // The text is read before Return is sent, because Return closes the box.
        shown = gui::ControlText(caption, "65535");
        gui::Focus(window);
        gui::Keys({"Return"});
        return true;
    });
    EXPECT_EQ(MessageBox("bad \xff byte", MB_OK, caption), IDOK);
    driver.Join();
    // The invalid byte becomes U+FFFD, which UTF-8 encodes as the three bytes EF BF BD. The bytes
    // on either side stay as they were.
    EXPECT_EQ(shown, "bad \xef\xbf\xbd byte");
}

TEST_F(GtkUi, MessageBoxScreenshotsInEnglishAndJapanese) {
    struct Shot {
        const char* lang;
        const char* caption;
        const char* text;
        const char* file;
    } shots[] = {
        {"C.UTF-8", "shelfcore",
         "You have to install the viewer to view this document.\nIt'll "
         "start download the viewer.",
         "messagebox-en"},
        {"ja_JP.UTF-8", "ビューアのインストール",
         "このドキュメントを表示するにはビューアをインストールする必要があります。\n"
         "ビューアのダウンロードを開始します。",
         "messagebox-ja"},
    };
    for (const Shot& shot : shots) {
        // LANG is overwritten before each box, so the English and the Japanese box each pick up
        // their own locale.
        setenv("LANG", shot.lang, 1);
        std::string path;
        gui::Driver driver([&] {
            unsigned long window = gui::WaitForWindow(shot.caption);
            if (window == 0) return false;
            // The screenshot is taken while the box is up; Escape is sent only after it.
            path = gui::Screenshot(shot.file);
            gui::Focus(window);
            gui::Keys({"Escape"});
            return true;
        });
        // Escape on an OK/Cancel box answers Cancel, so each screenshot run also checks that path.
        EXPECT_EQ(MessageBox(shot.text, MB_OKCANCEL | MB_ICONINFORMATION, shot.caption), IDCANCEL);
        driver.Join();
        EXPECT_FALSE(driver.Failed());
        // The path is filled in by the driver thread and is only reliable after Join.
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    }
}

// Builds the dialog texts: caption, prompt, two labels and two button labels. Only the caption
// varies, so each test finds its own window.
CredentialsTexts Texts(const std::string& caption) {
    return {caption, "The proxy server requests authentication.", "User ID:", "Password:", "OK",
            "Cancel"};
}

TEST_F(GtkUi, CredentialsTypedAndConfirmed) {
    const std::string caption = "Proxy typed";
    std::string user = "olduser";
    std::string password;
    std::string shownUser;
    // Starts as "?" so that a field that was never read cannot pass as an empty password field.
    std::string shownPassword = "?";
    gui::Driver driver([&] {
        unsigned long window = gui::WaitForWindow(caption);
        if (window == 0) return false;
        // Both fields are read before any key is sent. The user field must show the value passed
        // in, and the password field the empty value passed in.
        shownUser = gui::ControlText(caption, "1007");
        shownPassword = gui::ControlText(caption, "1014");
        gui::Screenshot("proxy-platform");
        gui::Focus(window);
        // The focus starts on OK; the user id is two tab stops further (OK, Cancel, user id).
        gui::Keys({"Tab", "Tab", "ctrl+a"});
        // ctrl+a selected "olduser", so typing replaces it instead of appending to it.
        gui::Type("alice");
        gui::Keys({"Tab"});
        // The space is part of the password and must come back unchanged.
        gui::Type("pa ss");
        // Return is pressed in the password field and confirms the dialog as OK.
        gui::Keys({"Return"});
        return true;
    });
    // user and password are in/out arguments. On IDOK they receive what the fields hold.
    EXPECT_EQ(CredentialsDialog(Texts(caption), user, password), IDOK);
    driver.Join();
    EXPECT_FALSE(driver.Failed());
    EXPECT_EQ(shownUser, "olduser");
    EXPECT_EQ(shownPassword, "");
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(password, "pa ss");
}

TEST_F(GtkUi, CredentialsOkWithEmptyFields) {
    const std::string caption = "Proxy empty";
    std::string user;
    std::string password;
    gui::Driver driver([&] {
        unsigned long window = gui::WaitForWindow(caption);
        if (window == 0) return false;
        gui::Focus(window);
        gui::Keys({"Return"});  // OK has the focus
        return true;
    });
    EXPECT_EQ(CredentialsDialog(Texts(caption), user, password), IDOK);
    driver.Join();
    // OK with nothing typed returns empty strings, not an error.
    EXPECT_EQ(user, "");
    EXPECT_EQ(password, "");
}

TEST_F(GtkUi, CredentialsCancelledWithEscapeKeepTheValues) {
    const std::string caption = "Proxy escape";
    std::string user = "stored";
    std::string password = "stored-pw";
    std::string shownPassword;
    gui::Driver driver([&] {
        unsigned long window = gui::WaitForWindow(caption);
        if (window == 0) return false;
        // The password field is filled from the value passed in even though the screen hides it.
        shownPassword = gui::ControlText(caption, "1014");
        gui::Focus(window);
        gui::Keys({"Tab", "Tab", "ctrl+a"});
        gui::Type("changed");
        gui::Keys({"Escape"});
        return true;
    });
    // The user field was edited before Escape, yet IDCANCEL leaves both arguments as they were.
    EXPECT_EQ(CredentialsDialog(Texts(caption), user, password), IDCANCEL);
    driver.Join();
    EXPECT_FALSE(driver.Failed());
    EXPECT_EQ(shownPassword, "stored-pw");  // the field holds it, hidden on screen
    EXPECT_EQ(user, "stored");
    EXPECT_EQ(password, "stored-pw");
}

TEST_F(GtkUi, CredentialsCancelButton) {
    const std::string caption = "Proxy cancel button";
    std::string user = "u1";
    std::string password = "p1";
    gui::Driver driver([&] {
        unsigned long window = gui::WaitForWindow(caption);
        if (window == 0) return false;
        gui::Focus(window);
        // No ctrl+a here, so "x" is added to "u1" in the field, and shift+Tab then steps back to
        // Cancel.
        gui::Keys({"Tab", "Tab"});
        gui::Type("x");
        gui::Keys({"shift+Tab", "Return"});  // back to Cancel, pressed
        return true;
    });
    EXPECT_EQ(CredentialsDialog(Texts(caption), user, password), IDCANCEL);
    driver.Join();
    // The edited field is discarded because Cancel was pressed.
    EXPECT_EQ(user, "u1");
    EXPECT_EQ(password, "p1");
}

// The geometry of a window, read on its thread: origin and size.
struct Geometry {
    // All zero when the window is not found.
    int x = 0, y = 0, width = 0, height = 0;
};

// GTK calls are made on the UI thread. gdk_window_get_origin gives the origin in screen
// coordinates, so it compares directly with the host's origin and the monitor's area.
Geometry WindowGeometry(const std::string& title) {
    Geometry g;
    detail::RunOnUiThread([&] {
        if (GtkWindow* window = gui::FindWindowOnUiThread(title)) {
            GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window));
            gdk_window_get_origin(own, &g.x, &g.y);
            g.width = gdk_window_get_width(own);
            g.height = gdk_window_get_height(own);
        }
    });
    return g;
}

// Reads the window's transient-for hint through Xlib on the UI thread. If the window has no hint,
// XGetTransientForHint returns zero and owner stays 0.
unsigned long TransientFor(unsigned long window) {
    unsigned long owner = 0;
    detail::RunOnUiThread([&] {
        Window result = 0;
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        if (XGetTransientForHint(display, window, &result)) owner = result;
    });
    return owner;
}

TEST_F(GtkUi, DialogBelongsToItsParentAndIsCentredOnIt) {
    // A parent window of another "program": a plain top-level window off the screen's centre.
    unsigned long parentId = 0;
    GtkWidget* parent = nullptr;
    detail::RunOnUiThread([&] {
        // An ASSERT inside this lambda only returns from the lambda; the ASSERT on parentId below
        // is what stops the test.
        ASSERT_TRUE(detail::EnsureGtk());
        parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(parent), "Host window");
        gtk_window_set_default_size(GTK_WINDOW(parent), 600, 400);
        gtk_window_move(GTK_WINDOW(parent), 40, 60);
        gtk_widget_show(parent);
        // Waits for the X server to process the requests, so the window exists before its XID is
        // read.
        gdk_display_sync(gdk_display_get_default());
        parentId = gdk_x11_window_get_xid(gtk_widget_get_window(parent));
    });
    ASSERT_NE(parentId, 0u);
    // The geometry is read only once the host is mapped; before that it would come back zero.
    ASSERT_NE(gui::WaitForWindow("Host window"), 0u);
    Geometry host = WindowGeometry("Host window");

    const std::string caption = "Proxy with parent";
    Geometry dialog;
    unsigned long owner = 0;
    gui::Driver driver([&] {
        unsigned long window = gui::WaitForWindow(caption);
        if (window == 0) return false;
        dialog = WindowGeometry(caption);
        owner = TransientFor(window);
        gui::Focus(window);
        gui::Keys({"Escape"});
        return true;
    });
    std::string user, password;
    // The host's XID is passed as the owner; the dialog must record it as its transient-for and
    // centre itself on it.
    EXPECT_EQ(CredentialsDialog(Texts(caption), user, password, parentId), IDCANCEL);
    driver.Join();
    EXPECT_EQ(owner, parentId);
    // The dialog's centre must be within 2 pixels of the host's. For example, a host at (40, 60)
    // sized 600×400 has its centre at (340, 260).
    EXPECT_NEAR(dialog.x + dialog.width / 2, host.x + host.width / 2, 2);
    EXPECT_NEAR(dialog.y + dialog.height / 2, host.y + host.height / 2, 2);

    // An id that names no window counts as none: the dialog is centred on the screen.
    const std::string caption2 = "Proxy with stale parent";
    Geometry screen;
    detail::RunOnUiThread([&] {
        GdkRectangle area;
        // Monitor 0's area serves as the screen for centring when there is no owner.
        gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
        screen = {area.x, area.y, area.width, area.height};
    });
    gui::Driver driver2([&] {
        unsigned long window = gui::WaitForWindow(caption2);
        if (window == 0) return false;
        dialog = WindowGeometry(caption2);
        owner = TransientFor(window);
        gui::Focus(window);
        gui::Keys({"Escape"});
        return true;
    });
    EXPECT_EQ(CredentialsDialog(Texts(caption2), user, password, 0x7ffffff0), IDCANCEL);
    driver2.Join();
    // No owner hint is set for an id that names no window.
    EXPECT_EQ(owner, 0u);
    EXPECT_NEAR(dialog.x + dialog.width / 2, screen.x + screen.width / 2, 2);
    EXPECT_NEAR(dialog.y + dialog.height / 2, screen.y + screen.height / 2, 2);
    // The host is destroyed on the UI thread, like every other GTK call here.
    detail::RunOnUiThread([&] { gtk_widget_destroy(parent); });
}

TEST_F(GtkUi, DownloadDialogDrivenAndEndedByItsWorker) {
    const std::string caption = "Download driven";
    auto channel = ProgressChannel::Create();
    channel->SetItemText(kDownloadMessage, "Downloading...");
    std::thread worker;
    std::atomic<bool> sawHalf{false};
    std::atomic<bool> sawBar{false};
    // RunProgressDialog runs the dialog on this thread and calls the lambda to start the worker.
    // The worker reaches the dialog only through the channel, and the value passed to End is what
    // RunProgressDialog returns.
    int result = RunProgressDialog({kTemplateDownload, caption}, channel, [&] {
        // channel is captured by copy, while the thread object itself is joined below.
        worker = std::thread([&, channel] {
            if (gui::WaitForWindow(caption) == 0) {
                // Ends the dialog if its window never appeared, so RunProgressDialog does not wait
                // on a worker that has given up.
                channel->End(-1);
                return;
            }
            channel->SetPosition(50);
            channel->SetItemText(kDownloadMessage, "Downloading... ( 50%)\n1.0 MB / 2.0 MB");
            // Channel updates reach the dialog after a delay, so the worker polls the control
            // until the text appears.
            sawHalf =
                gui::WaitForControlText(caption, "1015", "Downloading... ( 50%)\n1.0 MB / 2.0 MB");
            sawBar = gui::WaitForControlText(caption, "1011", "50");
            gui::Screenshot("download-platform");
            channel->SetPosition(100);
            channel->SetItemText(kDownloadMessage, "Completed.");
            channel->End(0);
        });
    });
    // worker was assigned inside the callback and must be joined before the captured flags are
    // read.
    worker.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(sawHalf);
    EXPECT_TRUE(sawBar);
}

TEST_F(GtkUi, DownloadDialogIgnoresEscapeAndEndsWithOneOnEnter) {
    const std::string caption = "Download keys";
    auto channel = ProgressChannel::Create();
    std::thread worker;
    std::atomic<bool> workerSawEnd{false};
    int result = RunProgressDialog({kTemplateDownload, caption}, channel, [&] {
        worker = std::thread([&, channel] {
            unsigned long window = gui::WaitForWindow(caption);
            if (window == 0) {
                channel->End(-1);
                return;
            }
            gui::Focus(window);
            // Escape must be ignored and Return must end the dialog with IDOK.
            gui::Keys({"Escape", "Return"});
            // The worker keeps going after the user ended the dialog; its calls do nothing.
            workerSawEnd = gui::Eventually([&] { return channel->IsEnded(); });
            channel->SetItemText(kDownloadMessage, "late");
            channel->SetPosition(80);
            channel->End(0);
        });
    });
    worker.join();
    // Both the dialog's result and the channel's stay IDOK: the worker's later End(0) changes
    // neither.
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(workerSawEnd);
    EXPECT_EQ(channel->Result(), IDOK);
}

TEST_F(GtkUi, WorkerShowsABoxThroughTheDialogsThread) {
    const std::string caption = "Download with box";
    auto channel = ProgressChannel::Create();
    std::thread worker;
    int boxResult = 0;
    // This thread runs RunProgressDialog, so it is the dialog's thread.
    std::thread::id dialogThread = std::this_thread::get_id();
    std::thread::id boxThread;
    int result = RunProgressDialog({kTemplateDownload, caption}, channel, [&] {
        worker = std::thread([&, channel] {
            gui::Driver answer([&] {
                unsigned long box = gui::WaitForWindow("Failure");
                if (box == 0) return false;
                // Records which thread the box runs on, so the test can check that a worker's
                // MessageBox goes through the dialog's thread.
                detail::RunOnUiThread([&] { boxThread = std::this_thread::get_id(); });
                gui::Focus(box);
                gui::Keys({"Return"});
                return true;
            });
            boxResult = MessageBox("The download failed.", MB_ICONWARNING, "Failure");
            answer.Join();
            // Ends the dialog with 1 and waits. Only the first ending sets the result, so
            // RunProgressDialog returns 1.
            channel->EndAndWait(1);
            channel->End(0);  // the second ending does not count
        });
    });
    worker.join();
    EXPECT_EQ(boxResult, IDOK);
    EXPECT_EQ(boxThread, dialogThread);
    EXPECT_EQ(result, 1);
}

TEST_F(GtkUi, ProgressDialogSwallowsEnterAndEscape) {
    const std::string caption = "Progress keys";
    auto channel = ProgressChannel::Create();
    std::thread worker;
    // A plain bool is enough: the worker writes it and the test reads it only after join.
    bool texts = false;
    int result = RunProgressDialog({kTemplateProgress, caption}, channel, [&] {
        worker = std::thread([&, channel] {
            unsigned long window = gui::WaitForWindow(caption);
            if (window == 0) {
                channel->End(-1);
                return;
            }
            channel->SetItemText(kProgressText, "contents.epub");
            channel->SetItemText(kProgressSecondText, "512 / 1024 (byte)");
            channel->SetPosition(50);
            // Each control is polled until the value sent through the channel shows; all three
            // must show.
            texts = gui::WaitForControlText(caption, "1001", "contents.epub") &&
                    gui::WaitForControlText(caption, "1002", "512 / 1024 (byte)") &&
                    gui::WaitForControlText(caption, "1000", "50");
            gui::Focus(window);
            gui::Keys({"Return", "Escape"});
            // The keys are processed before End(5). If Return or Escape had ended the dialog, the
            // result would not be 5.
            gui::FlushEvents();
            channel->End(5);
        });
    });
    worker.join();
    EXPECT_TRUE(texts);
    EXPECT_EQ(result, 5);
}

}  // namespace
