// The open and save dialogs: answered from a script (the rules of the initial place, default
// extension and must-exist flags), and shown under Xvfb and driven with xdotool.
#include <gtest/gtest.h>

// The test peers' header before the X11 headers, whose macros (Status, ...) it uses as names.
#include "tests/support/service.h"
// clang-format off
#include "tests/gui/gui_driver.h"
// clang-format on

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/util.h"
#include "foundation/util_string.h"
#include "platform/ui_script.h"

namespace {

std::wstring Wide(const std::string& text) {
    return Util::ToWideString(text, 65001);
}

std::string Narrow(const std::wstring& text) {
    return Util::ToNarrowString(text, 65001);
}

// "Text files", "*.txt;*.log", "All files", "*" as the dialogs take them.
const wchar_t kFilter[] = L"Text files\0*.txt;*.log\0All files\0*\0";

class FileDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        gui::PrepareEnvironment();
        std::filesystem::create_directories(folder_.File("docs"));
        std::ofstream(folder_.File("docs/notes.txt")) << "notes";
        std::filesystem::create_directories(folder_.File(kJapaneseFolder));
        std::ofstream(folder_.File(kJapaneseFolder + "/notes.txt")) << "notes";
    }
    // The text with every "$" replaced by the test folder.
    std::string Expand(const std::string& text) {
        std::string out;
        for (char c : text) out += c == '$' ? folder_.Path() : std::string(1, c);
        return out;
    }
    // A folder whose name code page 1252 cannot hold.
    const std::string kJapaneseFolder = "\xe6\x97\xa5\xe6\x9c\xac_docs";
    shelftest::TempDir folder_{"shelfdialog"};
    gui::EnglishLocale english_;
};

// ---------------------------------------------------------------------------------------------
// Scripted

struct ScriptCase {
    const char* name;
    int kind;
    std::string initial;  // relative to the test folder; "" stays empty
    uint32_t flags;
    const wchar_t* extension;
    std::string answer;             // the script line; "$" stands for the test folder
    std::string expected;           // the result; "$" as above
    std::string transcriptInitial;  // the initial place the dialog used
    const char* codePage = "65001";  // SHELF_ACP
};

class ScriptedDialogs : public FileDialogTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ScriptedDialogs, AnswerAsTheFlagsAndTheInitialPlaceSay) {
    const ScriptCase& c = GetParam();
    shelftest::ScopedEnv acp("SHELF_ACP", c.codePage);
    std::string script = folder_.File("script.txt");
    std::string transcript = folder_.File("transcript.txt");
    std::ofstream(script) << Expand(c.answer) << "\n";
    shelftest::ScopedEnv scriptEnv("SHELF_UI_SCRIPT", script);
    shelftest::ScopedEnv transcriptEnv("SHELF_UI_TRANSCRIPT", transcript);
    platform::ui::RestartScript();

    std::wstring result =
        Util::ShowFileDialog(0, Wide(Expand(c.initial)), kFilter, c.extension, c.flags, c.kind);
    EXPECT_EQ(Narrow(result), Expand(c.expected));
    std::string record = shelftest::ReadFileText(transcript);
    if (c.kind != 1 && c.kind != 2) {
        EXPECT_EQ(record, "") << "nothing is shown for another kind";
        return;
    }
    std::string expectedRecord = std::string("filedialog\t") + (c.kind == 1 ? "open" : "save") +
                                 "\t" + Expand(c.transcriptInitial) + "\t" +
                                 (result.empty() ? "cancel" : "ok") + "\t" + Expand(c.expected) +
                                 "\n";
    EXPECT_EQ(record, expectedRecord);
}

constexpr uint32_t kMustExist = Util::OFN_FILEMUSTEXIST | Util::OFN_PATHMUSTEXIST;

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptedDialogs,
    ::testing::Values(
        ScriptCase{"OpenProposesAnExistingFile", 1, "$/docs/notes.txt", kMustExist, nullptr,
                   "ok\t$/docs/notes.txt", "$/docs/notes.txt", "$/docs/notes.txt"},
        ScriptCase{"OpenStartsInAnExistingFolder", 1, "$/docs", 0, nullptr, "ok\t$/docs/notes.txt",
                   "$/docs/notes.txt", "$/docs"},
        ScriptCase{"OpenIgnoresAPathThatDoesNotExist", 1, "$/nowhere/x.txt", 0, nullptr,
                   "ok\t$/docs/notes.txt", "$/docs/notes.txt", ""},
        ScriptCase{"SaveProposesAPathThatDoesNotExist", 2, "$/docs/new.txt", 0, nullptr,
                   "ok\t$/docs/new.txt", "$/docs/new.txt", "$/docs/new.txt"},
        ScriptCase{"DefaultExtensionIsAddedToANameWithoutOne", 2, "$/docs", 0, L"txt",
                   "ok\t$/docs/report", "$/docs/report.txt", "$/docs"},
        ScriptCase{"DefaultExtensionLeavesAnExtensionAlone", 2, "$/docs", 0, L"txt",
                   "ok\t$/docs/report.csv", "$/docs/report.csv", "$/docs"},
        ScriptCase{"FileMustExistRefusesAMissingFile", 1, "$/docs", Util::OFN_FILEMUSTEXIST,
                   nullptr, "ok\t$/docs/missing.txt", "", "$/docs"},
        ScriptCase{"PathMustExistRefusesAMissingFolder", 2, "$/docs", Util::OFN_PATHMUSTEXIST,
                   nullptr, "ok\t$/nowhere/new.txt", "", "$/docs"},
        ScriptCase{"PathMustExistTakesANewFileInAFolder", 2, "$/docs", Util::OFN_PATHMUSTEXIST,
                   nullptr, "ok\t$/docs/new.txt", "$/docs/new.txt", "$/docs"},
        ScriptCase{"CancelGivesNothing", 2, "$/docs/new.txt", 0, nullptr, "cancel", "",
                   "$/docs/new.txt"},
        ScriptCase{"NoAnswerCountsAsCancel", 1, "", 0, nullptr, "# no answer line", "", ""},
        ScriptCase{"AnotherKindShowsNothing", 3, "$/docs", 0, nullptr, "ok\t$/docs/notes.txt", "",
                   ""},
        ScriptCase{"ATypedNameIsTakenInTheDialogsFolder", 1, "$/docs", kMustExist, nullptr,
                   "ok\tnotes.txt", "$/docs/notes.txt", "$/docs"},
        ScriptCase{"ATypedNameIsTakenBesideTheProposedFile", 2, "$/docs/new.txt", 0, L"txt",
                   "ok\treport", "$/docs/report.txt", "$/docs/new.txt"},
        ScriptCase{"ATypedRelativePathIsResolvedInTheFolder", 2, "$/docs", 0, nullptr,
                   "ok\t../docs/./other.txt", "$/docs/other.txt", "$/docs"},
        ScriptCase{"OpenFindsAFolderTheAnsiCodePageCannotName", 1,
                   "$/\xe6\x97\xa5\xe6\x9c\xac_docs", kMustExist, nullptr, "ok\tnotes.txt",
                   "$/\xe6\x97\xa5\xe6\x9c\xac_docs/notes.txt", "$/\xe6\x97\xa5\xe6\x9c\xac_docs",
                   "1252"},
        ScriptCase{"SaveStartsInAFolderTheAnsiCodePageCannotName", 2,
                   "$/\xe6\x97\xa5\xe6\x9c\xac_docs", 0, nullptr, "ok\tnew.txt",
                   "$/\xe6\x97\xa5\xe6\x9c\xac_docs/new.txt", "$/\xe6\x97\xa5\xe6\x9c\xac_docs",
                   "1252"}),
    [](const auto& info) { return std::string(info.param.name); });

struct OverwriteCase {
    const char* name;
    uint32_t flags;
    std::vector<std::string> lines;    // the script; "$" stands for the test folder
    std::string expected;              // the result
    std::vector<std::string> records;  // the transcript, one record a line
};

// The replace question of a save dialog, as the script answers it.
const std::string kQuestion =
    "messagebox\tSave As\t$/docs/notes.txt already exists.\\nDo you want to replace it?\t";
const std::string kStyle = "\t0x00000034";

class OverwriteQuestion : public FileDialogTest,
                          public ::testing::WithParamInterface<OverwriteCase> {};

TEST_P(OverwriteQuestion, IsAnsweredByTheScriptsNextLine) {
    const OverwriteCase& c = GetParam();
    std::string script = folder_.File("script.txt");
    std::string transcript = folder_.File("transcript.txt");
    {
        std::ofstream out(script);
        for (const std::string& line : c.lines) out << Expand(line) << "\n";
    }
    shelftest::ScopedEnv scriptEnv("SHELF_UI_SCRIPT", script);
    shelftest::ScopedEnv transcriptEnv("SHELF_UI_TRANSCRIPT", transcript);
    platform::ui::RestartScript();

    std::wstring result =
        Util::ShowSaveFileDialog(0, Wide(folder_.File("docs")), kFilter, nullptr, c.flags);
    EXPECT_EQ(Narrow(result), Expand(c.expected));
    std::string expectedRecords;
    for (const std::string& record : c.records) expectedRecords += Expand(record) + "\n";
    EXPECT_EQ(shelftest::ReadFileText(transcript), expectedRecords);
    EXPECT_EQ(shelftest::ReadFileText(folder_.File("docs/notes.txt")), "notes") << "untouched";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OverwriteQuestion,
    ::testing::Values(
        OverwriteCase{
            "YesTakesTheExistingFile",
            Util::OFN_OVERWRITEPROMPT,
            {"ok\t$/docs/notes.txt", "yes"},
            "$/docs/notes.txt",
            {kQuestion + "yes" + kStyle, "filedialog\tsave\t$/docs\tok\t$/docs/notes.txt"}},
        OverwriteCase{"NoGoesBackToTheDialog",
                      Util::OFN_OVERWRITEPROMPT,
                      {"ok\t$/docs/notes.txt", "no", "ok\t$/docs/new.txt"},
                      "$/docs/new.txt",
                      {kQuestion + "no" + kStyle, "filedialog\tsave\t$/docs\tok\t$/docs/new.txt"}},
        OverwriteCase{"NoAnswerDeclinesAndThenCancels",
                      Util::OFN_OVERWRITEPROMPT,
                      {"ok\t$/docs/notes.txt"},
                      "",
                      {kQuestion + "no" + kStyle, "filedialog\tsave\t$/docs\tcancel\t"}},
        OverwriteCase{
            "ATypedNameOfAnExistingFileIsAskedAbout",
            Util::OFN_OVERWRITEPROMPT,
            {"ok\tnotes.txt", "yes"},
            "$/docs/notes.txt",
            {kQuestion + "yes" + kStyle, "filedialog\tsave\t$/docs\tok\t$/docs/notes.txt"}},
        OverwriteCase{"ANewFileIsNotAskedAbout",
                      Util::OFN_OVERWRITEPROMPT,
                      {"ok\t$/docs/new.txt", "no"},
                      "$/docs/new.txt",
                      {"filedialog\tsave\t$/docs\tok\t$/docs/new.txt"}},
        OverwriteCase{"WithoutTheFlagNothingIsAsked",
                      0,
                      {"ok\t$/docs/notes.txt", "no"},
                      "$/docs/notes.txt",
                      {"filedialog\tsave\t$/docs\tok\t$/docs/notes.txt"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Shown and driven

class ShownDialogs : public FileDialogTest {
protected:
    // Runs the dialog on this thread while `drive` works it from another; takes a screenshot
    // of the dialog once it is up.
    std::wstring Run(const char* title, const std::function<bool(unsigned long)>& drive,
                     const std::function<std::wstring()>& show, const std::string& shot) {
        gui::Driver driver([&] {
            unsigned long window = gui::WaitForWindow(title);
            if (window == 0) return false;
            // Let the chooser list its folder before it is driven.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (!shot.empty()) gui::Screenshot(shot);
            gui::Focus(window);
            if (!drive(window)) return false;
            // A dialog that the keys did not end counts as a failure of the driver.
            if (gui::WaitUntilClosed(title)) return true;
            ADD_FAILURE() << "the dialog stayed open after the keys";
            return false;
        });
        std::wstring result = show();
        driver.Join();
        EXPECT_FALSE(driver.Failed()) << "the driver could not work the dialog";
        return result;
    }
};

// The names are typed relative to the folder the dialog opens in. A whole path would pass through
// the shared temporary folder, whose many entries make the entry's completion pop up a list, and
// keys typed while that list comes up can be lost on a slow run.
TEST_F(ShownDialogs, OpenTakesATypedPath) {
    std::string target = folder_.File("docs/notes.txt");
    std::wstring result = Run(
        "Open",
        [&](unsigned long) {
            // The location entry first: typed into the file list, the first key opens it while
            // the keys after it are already on their way.
            gui::Keys({"ctrl+l"});
            if (!gui::Eventually([&] { return gui::FocusedEntry("Open").has_value(); })) {
                ADD_FAILURE() << "Ctrl+L gave no location entry";
                return false;
            }
            gui::Keys({"ctrl+a", "BackSpace"});
            if (!gui::TypeIntoFocusedEntry("Open", "notes.txt")) return false;
            gui::FlushEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            gui::Keys({"Return"});
            return true;
        },
        [&] {
            return Util::ShowOpenFileDialog(0, Wide(folder_.File("docs")), kFilter, nullptr,
                                            Util::OFN_FILEMUSTEXIST);
        },
        "file-dialog-open");
    EXPECT_EQ(Narrow(result), target);
}

TEST_F(ShownDialogs, SaveAddsTheDefaultExtensionToATypedName) {
    std::wstring result = Run(
        "Save As",
        [&](unsigned long) {
            gui::Keys({"ctrl+a", "BackSpace"});
            if (!gui::TypeIntoFocusedEntry("Save As", "report")) return false;
            // The name entry completes as it is typed: let it settle before Enter.
            gui::FlushEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            gui::Keys({"Return"});
            return true;
        },
        [&] {
            return Util::ShowSaveFileDialog(0, Wide(folder_.File("docs")), kFilter, L"txt",
                                            Util::OFN_OVERWRITEPROMPT);
        },
        "file-dialog-save");
    EXPECT_EQ(Narrow(result), folder_.File("docs/report.txt"));
}

TEST_F(ShownDialogs, EscapeCancels) {
    for (int kind : {1, 2}) {
        const char* title = kind == 1 ? "Open" : "Save As";
        std::wstring result = Run(
            title,
            [&](unsigned long) {
                gui::Keys({"Escape"});
                return true;
            },
            [&] {
                return Util::ShowFileDialog(0, Wide(folder_.File("docs/notes.txt")), kFilter,
                                            nullptr, 0, kind);
            },
            "");
        EXPECT_EQ(result, L"") << title;
    }
}

}  // namespace
