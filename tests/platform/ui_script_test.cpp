// The user-interface layer without a display: scripted answers, the transcript, and the answers
// of boxes and dialogs that cannot be shown.
#include "platform/ui_script.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/ui.h"
#include "platform/ui_dialog.h"
#include "platform/ui_gtk.h"
#include "tests/support/env.h"

namespace fs = std::filesystem;
using namespace platform::ui;

namespace {

// Every test of this program runs without a display.
const shelftest::ScopedEnv kNoDisplay{"DISPLAY", std::nullopt};
// Both live for the whole program, so every test sees neither variable set. NoDisplayUi relies on
// this for CurrentMode to report NoDisplay.
const shelftest::ScopedEnv kNoWaylandDisplay{"WAYLAND_DISPLAY", std::nullopt};

// Reads the whole file as bytes. A file that cannot be opened yields an empty string, so Records()
// is empty when no transcript was written.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One record per transcript line, split with the layer's own SplitScriptLine, so fields come back
// with their escapes undone, as the caption test checks.
std::vector<std::vector<std::string>> ReadRecords(const fs::path& path) {
    std::vector<std::vector<std::string>> records;
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line)) records.push_back(SplitScriptLine(line));
    return records;
}

// A script and a transcript in a fresh folder, named in the environment for one test.
class ScriptedUi : public ::testing::Test {
protected:
    // The pid and a counter give each test its own folder, even when test programs run side by
    // side or one program runs a test twice.
    void SetUp() override {
        static int counter = 0;
        folder_ = fs::temp_directory_path() / ("ui_script_test_" + std::to_string(::getpid()) +
                                               "_" + std::to_string(++counter));
        fs::create_directories(folder_);
        script_ = folder_ / "answers.txt";
        transcript_ = folder_ / "transcript.txt";
        // Both variables are set through env_, so TearDown's Restore puts back what the
        // environment held before.
        env_.Set("SHELF_UI_SCRIPT", script_.string());
        env_.Set("SHELF_UI_TRANSCRIPT", transcript_.string());
        // Set again for each test, since one test changes it. It is the caption a box gets when
        // none is given.
        SetApplicationName("shelfcore");
    }
    void TearDown() override {
        env_.Restore();
        fs::remove_all(folder_);
    }
    // Replaces the whole script. An empty text leaves an empty file, which gives no answer at all.
    void WriteScript(const std::string& text) {
        std::ofstream out(script_, std::ios::binary);
        out << text;
    }
    std::vector<std::vector<std::string>> Records() { return ReadRecords(transcript_); }

    fs::path folder_;
    fs::path script_;
    fs::path transcript_;
    shelftest::ScopedEnvironment env_;
};

struct BoxCase {
    // MB_ flags; some cases mix in icon or default-button bits, which leave the meaning of each
    // answer unchanged.
    uint32_t style;
    const char* answer;  // the script line ("" = no line at all)
    // What MessageBox must return for the answer under this style.
    int expected;
};

// The cases have no names, so they print as their style number and quoted answer.
void PrintTo(const BoxCase& c, std::ostream* os) {
    *os << "style " << c.style << " answer \"" << c.answer << "\"";
}

class ScriptedMessageBox : public ScriptedUi, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(ScriptedMessageBox, AnswerGivesResultAndTranscriptRecord) {
    const BoxCase& c = GetParam();
    // A newline is added only to a real answer, so "" gives an empty script and the box finds no
    // line.
    WriteScript(std::string(c.answer) + (*c.answer ? "\n" : ""));
    EXPECT_EQ(MessageBox("The text", c.style, "Caption"), c.expected);
    auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    char style[16];
    // The style is recorded as 0x and eight hex digits; MB_OK, for example, shows as 0x00000000 in
    // the caption test's raw transcript.
    std::snprintf(style, sizeof style, "0x%08x", c.style);
    // A box's record: kind, caption, text, the word of the result, and the style.
    EXPECT_EQ(records[0], (std::vector<std::string>{"messagebox", "Caption", "The text",
                                                    ResultWord(c.expected), style}));
}

const BoxCase kBoxCases[] = {
    // Every button of every style.
    {MB_OK, "ok", IDOK},
    {MB_OKCANCEL | MB_ICONINFORMATION, "ok", IDOK},
    {MB_OKCANCEL, "cancel", IDCANCEL},
    {MB_ABORTRETRYIGNORE, "abort", IDABORT},
    {MB_ABORTRETRYIGNORE, "retry", IDRETRY},
    {MB_ABORTRETRYIGNORE, "ignore", IDIGNORE},
    {MB_YESNOCANCEL | MB_ICONQUESTION, "yes", IDYES},
    {MB_YESNOCANCEL, "no", IDNO},
    {MB_YESNOCANCEL, "cancel", IDCANCEL},
    {MB_YESNO, "yes", IDYES},
    {MB_YESNO | MB_DEFBUTTON2, "no", IDNO},
    {MB_RETRYCANCEL, "retry", IDRETRY},
    {MB_RETRYCANCEL, "cancel", IDCANCEL},
    {MB_CANCELTRYCONTINUE, "cancel", IDCANCEL},
    {MB_CANCELTRYCONTINUE, "tryagain", IDTRYAGAIN},
    {MB_CANCELTRYCONTINUE, "continue", IDCONTINUE},
    // Case and blanks around the word do not matter.
    {MB_YESNO, "  YES \r", IDYES},
    // A missing answer is the declining one: cancel, else no, else abort; OK when only OK.
    {MB_OK | MB_ICONWARNING, "", IDOK},
    {MB_OKCANCEL, "", IDCANCEL},
    {MB_YESNO, "", IDNO},
    {MB_YESNOCANCEL, "", IDCANCEL},
    {MB_ABORTRETRYIGNORE, "", IDABORT},
    {MB_RETRYCANCEL, "", IDCANCEL},
    // An answer the box has no button for is declined too.
    {MB_OKCANCEL, "yes", IDCANCEL},
    {MB_YESNO, "ok", IDNO},
    {MB_OK, "cancel", IDOK},
    {MB_YESNO, "maybe", IDNO},
};

INSTANTIATE_TEST_SUITE_P(Styles, ScriptedMessageBox, ::testing::ValuesIn(kBoxCases));

// Lines starting with #, including a lone #, blank lines and CRLF endings take no answer. Each box
// takes the next remaining line, and past the end a box declines as it would with no line.
TEST_F(ScriptedUi, AnswersAreTakenInOrderSkippingCommentsAndBlankLines) {
    WriteScript("# the demo's answers\r\nyes\r\n\r\nno\n#\nok\n");
    EXPECT_EQ(MessageBox("one", MB_YESNO), IDYES);
    EXPECT_EQ(MessageBox("two", MB_YESNO), IDNO);
    EXPECT_EQ(MessageBox("three", MB_OKCANCEL), IDOK);
    EXPECT_EQ(MessageBox("four", MB_OKCANCEL), IDCANCEL);  // the file has ended
    auto records = Records();
    ASSERT_EQ(records.size(), 4u);
    // In a box record, [2] is the text and [3] the result word.
    EXPECT_EQ(records[3][2], "four");
    EXPECT_EQ(records[3][3], "cancel");
}

// Naming another script starts it from its first line. Naming the first script again also starts
// it from its first line, so no reading position survives a change of file. RestartScript does the
// same for the file already named.
TEST_F(ScriptedUi, AnotherScriptStartsAtItsFirstLine) {
    WriteScript("yes\nno\n");
    EXPECT_EQ(MessageBox("one", MB_YESNO), IDYES);
    fs::path other = folder_ / "other.txt";
    std::ofstream(other) << "no\n";
    // Changes the variable in place; the next box reads from the newly named file.
    setenv("SHELF_UI_SCRIPT", other.c_str(), 1);
    EXPECT_EQ(MessageBox("two", MB_YESNO), IDNO);
    setenv("SHELF_UI_SCRIPT", script_.c_str(), 1);
    EXPECT_EQ(MessageBox("three", MB_YESNO), IDYES);  // its first line again
    RestartScript();
    // After RestartScript the first line, yes, answers again rather than the second line, no.
    EXPECT_EQ(MessageBox("four", MB_YESNO), IDYES);
}

// Line breaks, tabs and backslashes in texts are written escaped, so each record stays one
// tab-separated line. An empty caption, like no caption, takes the application name.
TEST_F(ScriptedUi, CaptionDefaultsToTheApplicationNameAndTextsAreEscaped) {
    WriteScript("ok\nok\n");
    EXPECT_EQ(MessageBox("line one\nline\ttwo \\ end", MB_OK), IDOK);
    SetApplicationName("another");
    EXPECT_EQ(MessageBox("x", MB_OK, ""), IDOK);
    std::string raw = ReadFile(transcript_);
    // The raw line: fields joined by tabs, the text's newline, tab and backslash written as \n, \t
    // and \\, a style of 0x00000000 last, then the line's end.
    EXPECT_NE(raw.find("messagebox\tshelfcore\tline one\\nline\\ttwo \\\\ end\tok\t0x00000000\n"),
              std::string::npos)
        << raw;
    auto records = Records();
    ASSERT_EQ(records.size(), 2u);
    // Read back through SplitScriptLine, the text is exactly as given.
    EXPECT_EQ(records[0][2], "line one\nline\ttwo \\ end");
    EXPECT_EQ(records[1][1], "another");
}

// UTF-8 text and caption are recorded byte for byte; the line break inside the text is escaped and
// restored.
TEST_F(ScriptedUi, JapaneseTextPassesUnchanged) {
    WriteScript("ok\n");
    const std::string text = "ビューアをインストールしてください。\n続行しますか?";
    EXPECT_EQ(MessageBox(text, MB_OKCANCEL, "ビューアのインストール"), IDOK);
    auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0][1], "ビューアのインストール");
    EXPECT_EQ(records[0][2], text);
}

TEST_F(ScriptedUi, NoTranscriptVariableWritesNothing) {
    unsetenv("SHELF_UI_TRANSCRIPT");
    WriteScript("ok\n");
    EXPECT_EQ(MessageBox("x", MB_OKCANCEL), IDOK);
    // Without the variable no transcript file is made at all.
    EXPECT_FALSE(fs::exists(transcript_));
}

// The credentials dialog's texts; its record repeats the first two, the title and the message.
CredentialsTexts ProxyTexts() {
    return {"Proxy authentication",
            "The proxy server requests authentication.",
            "User ID:",
            "Password:",
            "OK",
            "Cancel"};
}

struct CredentialsCase {
    const char* name;
    const char* line;  // nullptr: no line
    int expected;
    // The user field after the call, which is also the user shown in the record.
    const char* userAfter;
    // The password after the call, which the transcript never holds.
    const char* passwordAfter;
    // What the record shows in the password's place: "(hidden)" when a password remains, empty
    // only when the password ends up empty.
    const char* passwordShown;
};

void PrintTo(const CredentialsCase& c, std::ostream* os) {
    *os << c.name;
}

class ScriptedCredentials : public ScriptedUi,
                            public ::testing::WithParamInterface<CredentialsCase> {};

TEST_P(ScriptedCredentials, FieldsFollowTheAnswer) {
    const CredentialsCase& c = GetParam();
    // With no line no script is written, so the variable names a file that does not exist and the
    // dialog cancels.
    if (c.line != nullptr) WriteScript(std::string(c.line) + "\n");
    // The prefilled password and most of the cases' passwords contain "secret", so the search
    // below catches any of them reaching the transcript.
    std::string user = "stored-user";
    std::string password = "stored-secret";
    EXPECT_EQ(CredentialsDialog(ProxyTexts(), user, password), c.expected);
    EXPECT_EQ(user, c.userAfter);
    EXPECT_EQ(password, c.passwordAfter);
    auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    // A credentials record: kind, title, message, result word, user, and the hidden-password
    // marker.
    EXPECT_EQ(records[0],
              (std::vector<std::string>{"proxy", "Proxy authentication",
                                        "The proxy server requests authentication.",
                                        ResultWord(c.expected), c.userAfter, c.passwordShown}));
    // The password is never written.
    EXPECT_EQ(ReadFile(transcript_).find("secret"), std::string::npos);
}

// Answer fields are tab-separated: the word, the user, then the password. A missing field keeps
// the prefilled value and an empty one empties it; a cancel or unknown word leaves both untouched.
const CredentialsCase kCredentialsCases[] = {
    {"OkWithBothFields", "ok\talice\tnew-secret", IDOK, "alice", "new-secret", "(hidden)"},
    {"OkKeepsPrefilledValues", "ok", IDOK, "stored-user", "stored-secret", "(hidden)"},
    {"OkWithUserOnly", "OK\tbob", IDOK, "bob", "stored-secret", "(hidden)"},
    {"OkWithEmptyFields", "ok\t\t", IDOK, "", "", ""},
    {"EscapedField", "ok\ta\\tb\tp\\\\w", IDOK, "a\tb", "p\\w", "(hidden)"},
    {"CancelLeavesBoth", "cancel\tmallory\tother-secret", IDCANCEL, "stored-user", "stored-secret",
     "(hidden)"},
    {"MissingAnswerCancels", nullptr, IDCANCEL, "stored-user", "stored-secret", "(hidden)"},
    {"WrongWordCancels", "yes\teve\tx", IDCANCEL, "stored-user", "stored-secret", "(hidden)"},
};

// Test names are the cases' own names.
INSTANTIATE_TEST_SUITE_P(Answers, ScriptedCredentials, ::testing::ValuesIn(kCredentialsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptedUi, DownloadDialogTakesNoLineAndEndsWhenItsWorkerEndsIt) {
    WriteScript("ok\nyes\n");
    auto channel = ProgressChannel::Create();
    channel->SetItemText(kDownloadMessage, "Downloading...");
    std::thread worker;
    std::thread::id shownOn;
    int boxResult = 0;
    // The third argument is called once the dialog is shown, on the thread that called
    // RunProgressDialog, as the check of shownOn confirms. RunProgressDialog returns when the
    // channel is ended.
    int result = RunProgressDialog({kTemplateDownload, "Install the viewer"}, channel, [&] {
        shownOn = std::this_thread::get_id();
        // The worker captures channel by value and boxResult by reference. It is joined only after
        // RunProgressDialog has returned.
        worker = std::thread([channel, &boxResult] {
            // Sets positions 0, 25, 50, 75 and 100; the last one, 100, is what the record shows.
            for (int p = 0; p <= 100; p += 25) {
                channel->SetPosition(p);
                channel->SetItemText(kDownloadMessage,
                                     "Downloading... (" + std::to_string(p) + "%)");
            }
            // A box shown from the worker while the dialog runs takes the next answer.
            boxResult = MessageBox("from the worker", MB_OKCANCEL | MB_ICONWARNING);
            // The last message set before the end is the one the download record holds.
            channel->SetItemText(kDownloadMessage, "Completed.");
            // Ends the dialog with 0, which RunProgressDialog returns.
            channel->End(0);
        });
    });
    worker.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(shownOn, std::this_thread::get_id());
    // The worker's box took the script's first line, ok.
    EXPECT_EQ(boxResult, IDOK);
    EXPECT_TRUE(channel->IsEnded());
    // The dialog took no line: the next box gets the second one.
    EXPECT_EQ(MessageBox("after", MB_YESNO), IDYES);
    auto records = Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0][0], "messagebox");
    EXPECT_EQ(records[0][2], "from the worker");
    // A download record: kind, title, last message, result and last position.
    EXPECT_EQ(records[1], (std::vector<std::string>{"download", "Install the viewer", "Completed.",
                                                    "0", "100"}));
    EXPECT_EQ(records[2][2], "after");
}

TEST_F(ScriptedUi, OnlyTheFirstEndingCountsAndEndAndWaitReturnsAfterTheClose) {
    auto channel = ProgressChannel::Create();
    std::thread worker;
    std::atomic<bool> closedSeen{false};
    int result = RunProgressDialog({kTemplateDownload, "t"}, channel, [&] {
        worker = std::thread([channel, &closedSeen] {
            // Ends with 1 and blocks until the dialog has closed. What the channel receives after
            // that is dropped.
            channel->EndAndWait(1);
            // EndAndWait returned: the dialog was closed, so a later ending changes nothing.
            closedSeen = true;
            // A second ending after the close; Result stays 1.
            channel->End(0);
            channel->SetItemText(kDownloadMessage, "late");
            channel->SetPosition(90);
        });
    });
    worker.join();
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(closedSeen);
    EXPECT_EQ(channel->Result(), 1);
    // An ended dialog keeps what it showed last.
    EXPECT_EQ(channel->ItemText(kDownloadMessage), "");
    // Nothing was set before the close, so the text and position keep their starting values, ""
    // and 0.
    EXPECT_EQ(channel->Position(), 0);
}

// A progress record lists kind, title, first text, result, second text and position. The position
// is recorded as set, 50, not scaled by the 0 to 200 range.
TEST_F(ScriptedUi, ProgressDialogRecordsBothTexts) {
    auto channel = ProgressChannel::Create();
    std::thread worker;
    int result = RunProgressDialog({kTemplateProgress, "Download"}, channel, [&] {
        worker = std::thread([channel] {
            channel->SetRange(0, 200);
            channel->SetPosition(50);
            channel->SetItemText(kProgressText, "file.epub");
            channel->SetItemText(kProgressSecondText, "10 / 40 (byte)");
            channel->End(IDOK);
        });
    });
    worker.join();
    EXPECT_EQ(result, IDOK);
    auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], (std::vector<std::string>{"progress", "Download", "file.epub", "1",
                                                    "10 / 40 (byte)", "50"}));
}

// An already ended channel makes RunProgressDialog return the channel's result at once. It does
// not call the show callback or write a record.
TEST_F(ScriptedUi, ChannelEndedBeforeTheDialogIsNeverShown) {
    auto channel = ProgressChannel::Create();
    channel->End(7);
    bool shown = false;
    EXPECT_EQ(RunProgressDialog({kTemplateDownload, "t"}, channel, [&] { shown = true; }), 7);
    EXPECT_FALSE(shown);
    // A channel serves one dialog: running it again shows nothing either.
    EXPECT_EQ(RunProgressDialog({kTemplateDownload, "t"}, channel, [&] { shown = true; }), 7);
    EXPECT_FALSE(shown);
    EXPECT_TRUE(Records().empty());
}

// Escaping round-trips each text and leaves no tab, newline or carriage return in it. A backslash
// before an unknown letter stays as it is, and SplitScriptLine keeps a trailing empty field.
TEST(UiScriptFormat, EscapesRoundTrip) {
    for (std::string text :
         {"", "plain", "tab\there", "two\nlines\r\n", "back\\slash\\t", "trailing\\"}) {
        EXPECT_EQ(UnescapeScriptField(EscapeScriptField(text)), text);
        EXPECT_EQ(EscapeScriptField(text).find_first_of("\t\n\r"), std::string::npos);
    }
    EXPECT_EQ(UnescapeScriptField("a\\qb"), "a\\qb");  // not an escape: kept
    EXPECT_EQ(SplitScriptLine("ok\tu\\tser\t"), (std::vector<std::string>{"ok", "u\tser", ""}));
}

// Each result word maps to its number and back. An unknown word gives 0, and 0 gives an empty
// word.
TEST(UiResults, WordsAndValuesMatchTheSystemsNumbers) {
    const std::pair<int, const char*> values[] = {
        {1, "ok"},  {2, "cancel"}, {3, "abort"},     {4, "retry"},     {5, "ignore"},
        {6, "yes"}, {7, "no"},     {10, "tryagain"}, {11, "continue"},
    };
    for (const auto& [value, word] : values) {
        EXPECT_EQ(ResultWord(value), word);
        EXPECT_EQ(ResultForWord(word), value);
    }
    EXPECT_EQ(ResultForWord("later"), 0);
    EXPECT_EQ(ResultWord(0), "");
}

// ---- Without a display and without a script ----

class NoDisplayUi : public ::testing::Test {
protected:
    // The name is what a box writes before its text on stderr in these tests.
    void SetUp() override { SetApplicationName("shelfcore"); }

private:
    // A member, so the script variable is unset again for every test of this fixture.
    shelftest::ScopedEnv noScript_{"SHELF_UI_SCRIPT", std::nullopt};
};

TEST_F(NoDisplayUi, ModeIsNoDisplay) {
    EXPECT_EQ(CurrentMode(), Mode::NoDisplay);
}

// Without a display or a script, a box writes "name: text" to stderr and takes the declining
// answer, the same one as for a missing script line.
TEST_F(NoDisplayUi, MessageBoxWritesItsTextToStderrAndDeclines) {
    const std::pair<uint32_t, int> cases[] = {
        {MB_OK, IDOK},
        {MB_OKCANCEL, IDCANCEL},
        {MB_YESNO, IDNO},
        {MB_YESNOCANCEL, IDCANCEL},
        {MB_ABORTRETRYIGNORE, IDABORT},
        {MB_RETRYCANCEL, IDCANCEL},
        {MB_CANCELTRYCONTINUE, IDCANCEL},
    };
    for (const auto& [style, expected] : cases) {
        ::testing::internal::CaptureStderr();
        int result = MessageBox("Nothing to show it on", style | MB_ICONWARNING);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, expected) << style;
        EXPECT_NE(err.find("shelfcore: Nothing to show it on"), std::string::npos) << err;
    }
}

// Both dialogs cancel without showing anything. stderr is captured only to keep their output out
// of the log, and the captured text is dropped.
TEST_F(NoDisplayUi, DialogsAnswerCancel) {
    std::string user = "u";
    std::string password = "p";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CredentialsDialog(ProxyTexts(), user, password), IDCANCEL);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(user, "u");
    EXPECT_EQ(password, "p");

    auto channel = ProgressChannel::Create();
    bool shown = false;
    ::testing::internal::CaptureStderr();
    // The show callback is never called, and the channel is left ended.
    EXPECT_EQ(RunProgressDialog({kTemplateDownload, "t"}, channel, [&] { shown = true; }),
              IDCANCEL);
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(shown);
    EXPECT_TRUE(channel->IsEnded());
    channel->EndAndWait(0);  // returns at once: nothing is showing
}

// ---- Handing work to the thread that owns the main context ----

TEST(UiThread, JobFromAnotherThreadRunsOnTheLoopThread) {
    // Acquiring the default context makes this thread its owner, so the job the worker hands over
    // runs inside g_main_loop_run on this thread.
    GMainContext* context = g_main_context_default();
    ASSERT_TRUE(g_main_context_acquire(context));
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread::id ranOn;
    std::thread worker([&] {
        platform::ui::detail::RunOnUiThread([&] { ranOn = std::this_thread::get_id(); });
        // RunOnUiThread returns only after the job has run, so quitting here cannot end the loop
        // with the job still queued.
        g_main_loop_quit(loop);
    });
    g_main_loop_run(loop);
    worker.join();
    g_main_loop_unref(loop);
    g_main_context_release(context);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// The owner holds the context but never iterates it. Once it releases the context, the waiting
// worker runs the job on its own thread.
TEST(UiThread, WaitingCallerTakesOverWhenTheOwnerStopsWithoutRunningTheJob) {
    GMainContext* context = g_main_context_default();
    ASSERT_TRUE(g_main_context_acquire(context));
    std::atomic<bool> started{false};
    std::thread::id ranOn;
    std::thread worker([&] {
        started = true;
        platform::ui::detail::RunOnUiThread([&] { ranOn = std::this_thread::get_id(); });
    });
    while (!started) std::this_thread::yield();
    // The owner never iterates; it gives the context up while the worker waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The release leaves the queued job unrun, and the worker, still waiting, takes it over.
    g_main_context_release(context);
    std::thread::id workerId = worker.get_id();
    worker.join();
    EXPECT_EQ(ranOn, workerId);
    // The handed-over job is gone from the context: iterating runs nothing more.
    EXPECT_FALSE(g_main_context_iteration(context, FALSE));
}

// An exception thrown by the job is rethrown to RunOnUiThread's caller.
TEST(UiThread, ExceptionsOfTheJobReachTheCaller) {
    EXPECT_THROW(platform::ui::detail::RunOnUiThread([] { throw std::runtime_error("x"); }),
                 std::runtime_error);
}

}  // namespace
