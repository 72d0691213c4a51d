// The error type: its text layout to the byte, the message for each code, named values,
// details and locations, the cancel marker, copies, and what() per thread.
#include "foundation/errorhandler.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/messagecatalogue.h"
#include "tests/support/env.h"

using namespace std::string_literals;

namespace {

// Every test runs in English with the default ANSI code page unless it says otherwise, and
// leaves the environment as it found it.
class ErrorTest : public ::testing::Test {
private:
    // LC_ALL outranks LC_MESSAGES and LANG, so fixing it to English and removing the other two
    // leaves a single source for the message language. Tests that call setenv change these
    // variables, and the members restore them when the fixture is destroyed.
    shelftest::ScopedEnv lcAll_{"LC_ALL", "en_US.UTF-8"};
    shelftest::ScopedEnv lcMessages_{"LC_MESSAGES", std::nullopt};
    shelftest::ScopedEnv lang_{"LANG", std::nullopt};
    // Without SHELF_ACP the default code page applies, which the code page test shows to be UTF-8.
    shelftest::ScopedEnv acp_{"SHELF_ACP", std::nullopt};
};

// Builds an error of kind 0 and pushes the details and locations in the order given, which is also
// the order the text shows them in.
VorlaneException Error(uint32_t code, int32_t systemError,
                       std::vector<VorlaneError::AddInfo> infos = {},
                       std::vector<VorlaneError::Location> locations = {}) {
    VorlaneException error(0, code, systemError);
    for (const auto& info : infos) error.PushAddInfo(info);
    for (const auto& location : locations) error.PushLocation(location);
    return error;
}

// withErrorInfo and withLocations are the two flags passed to GetFullMessage.
struct LayoutCase {
    const char* name;
    VorlaneException error;
    bool withErrorInfo;
    bool withLocations;
    std::wstring expected;
};

TEST_F(ErrorTest, TextLayout) {
    // The rows fix the layout: the code's message, then the system error's message, then a line of
    // twenty dashes. After the dashes come the code line with both numbers as eight lowercase hex
    // digits, one name-then-value line per detail and one "file(line)" line per location. A
    // message gets a trailing line feed only when something follows it; with both flags false, the
    // two messages are joined with nothing between them.
    const LayoutCase cases[] = {
        {"nothing at all", Error(0, 0), true, true,
         L"--------------------\nErrorCode: 0x00000000, 0x00000000\n"},
        {"text that ends with a line feed gets no second one", Error(0xE100FFFD, 0), true, true,
         L"Memory allocation failed.\n--------------------\nErrorCode: 0xe100fffd, "
         L"0x00000000\n"},
        {"text without a line feed gets one", Error(0xE1010901, 0), true, true,
         L"Server request timed out.\n--------------------\nErrorCode: 0xe1010901, 0x00000000\n"},
        {"failed file open",
         Error(0xE100FFF1, ENOENT, {{L"", L"\"/tmp/my file\""}}, {{L"winfile.cpp", 57}}), true,
         true,
         L"No such file or directory\n--------------------\nErrorCode: 0xe100fff1, 0x00000002\n"
         L"\"/tmp/my file\"\nwinfile.cpp(57)\n"},
        {"only the messages", Error(0xE1010901, ENOENT, {{L"a", L"b"}}, {{L"x.cpp", 1}}), false,
         false, L"Server request timed out.No such file or directory"},
        {"a system error without a message adds nothing", Error(0xE100FFF1, 0x7FFFFFF0), true, true,
         L"--------------------\nErrorCode: 0xe100fff1, 0x7ffffff0\n"},
        {"a negative system error prints unsigned", Error(0xE100FFF2, int32_t(0x80070005)), true,
         true, L"--------------------\nErrorCode: 0xe100fff2, 0x80070005\n"},
        {"details and locations in the order pushed",
         Error(0xE1010902, 0, {{L"HTTP: ", L"404"}, {L"", L"second"}},
               {{L"socket.cpp", 900}, {L"PelmoxActivate.cpp", -3}}),
         true, true,
         L"HTTP Request error.\n--------------------\nErrorCode: 0xe1010902, 0x00000000\nHTTP: "
         L"404\nsecond\nsocket.cpp(900)\nPelmoxActivate.cpp(-3)\n"},
        {"locations without the code line", Error(0, 0, {{L"a", L"b"}}, {{L"util.cpp", 12}}), false,
         true, L"--------------------\nutil.cpp(12)\n"},
        {"code line without locations", Error(0, 0, {}, {{L"util.cpp", 12}}), true, false,
         L"--------------------\nErrorCode: 0x00000000, 0x00000000\n"},
        {"no locations and no info: no separator", Error(0xE1010303, 0), false, true,
         L"Key length is incorrect."},
        {"an internet-client error number gets no system message",
         [] {
             // For this code the WININET_ERROR value is the message. The system error 7 appears in
             // the code line but is not looked up as a system message.
             VorlaneException e = Error(0xE1010903, 7);
             e.SetValue(L"WININET_ERROR", L"Couldn't connect to server\n");
             return e;
         }(),
         true, true,
         L"Couldn't connect to server\n--------------------\nErrorCode: 0xe1010903, "
         L"0x00000007\n"},
    };
    for (const LayoutCase& c : cases) {
        EXPECT_EQ(c.error.GetFullMessage(c.withErrorInfo, c.withLocations), c.expected) << c.name;
        if (c.withErrorInfo && c.withLocations) {
            // what() must equal the full message with both parts, narrowed. Copying the wide
            // characters one by one into a std::string only gives that because every expected text
            // here is ASCII.
            EXPECT_EQ(std::string(c.error.what()),
                      std::string(c.expected.begin(), c.expected.end()))
                << c.name;
        }
    }
}

TEST_F(ErrorTest, FormatErrorInfoAndLocations) {
    VorlaneException error =
        Error(0xE1010902, -1, {{L"HTTP: ", L"500"}}, {{L"a.cpp", 1}, {L"b.cpp", 22}});
    // -1 prints as 0xffffffff because the system error is shown as an unsigned 32-bit value.
    EXPECT_EQ(error.FormatErrorInfo(), L"ErrorCode: 0xe1010902, 0xffffffff\nHTTP: 500\n");
    EXPECT_EQ(error.FormatLocations(), L"a.cpp(1)\nb.cpp(22)\n");
    // With no locations the result is empty, not a lone line feed.
    EXPECT_EQ(Error(0, 0).FormatLocations(), L"");
}

struct CodeCase {
    uint32_t code;
    std::vector<std::pair<std::wstring, std::wstring>> values;
    std::wstring expected;
};

TEST_F(ErrorTest, MessageForEachCode) {
    const std::wstring maintenance =
        L"Server maintenance is currently underway.  Please try again later.\n";
    const std::wstring cannotConnect =
        L"Cannot connect to the server.\nPlease verify your network connection and the security "
        L"settings.\n";
    // Some codes take their text verbatim from a named value and give an empty text when it is
    // missing; compare the first and last rows. 0xE1010401 picks the maintenance text when
    // HTTP_STATUS_CODE is 500 or 503, even with words after the number, and the connection text
    // otherwise. Codes with no entry give an empty text.
    const CodeCase cases[] = {
        {0xE100E001, {{L"VLPDF_ERROR", L"pdf text"}}, L"pdf text"},
        {0xE100FFFA, {}, L"[VLCancelException]"},
        {0xE100FFFB, {{L"COM_ERROR", L"com text"}}, L"com text"},
        {0xE100FFFC, {}, L"Invalid argument\n"},
        {0xE100FFFD, {}, L"Memory allocation failed.\n"},
        {0xE100FFFE, {}, L"Exception occured.\n"},
        {0xE1010303, {}, L"Key length is incorrect."},
        {0xE1010304, {}, L"Decrypted key is invalid."},
        {0xE1010305, {}, L"Decrypted key is invalid."},
        {0xE1010306, {}, L"Decrypted key is invalid."},
        {0xE1010401, {}, cannotConnect},
        {0xE1010401, {{L"HTTP_STATUS_CODE", L"503"}}, maintenance},
        {0xE1010401, {{L"HTTP_STATUS_CODE", L"500"}}, maintenance},
        {0xE1010401, {{L"HTTP_STATUS_CODE", L"503 Service Unavailable"}}, maintenance},
        {0xE1010401, {{L"HTTP_STATUS_CODE", L"404"}}, cannotConnect},
        {0xE1010401, {{L"HTTP_STATUS_CODE", L"abc"}}, cannotConnect},
        {0xE1010501, {}, L"Invalid XML.\n"},
        {0xE1010601, {}, L"[]\n"},
        {0xE1010601,
         {{L"VLSERVER_DESCRIPTION", L"Busy"}, {L"VLSERVER_STATUS_CODE", L"9"}},
         L"Busy[9]\n"},
        {0xE1010701, {{L"DDE_ERROR", L"no server"}}, L"DDE error : no server\n"},
        {0xE1010701, {}, L"DDE error : \n"},
        {0xE1010801, {{L"DEFLATE_ERROR", L"incorrect header check"}}, L"incorrect header check\n"},
        {0xE1010901, {}, L"Server request timed out."},
        {0xE1010902, {}, L"HTTP Request error."},
        {0xE1010903,
         {{L"WININET_ERROR", L"Couldn't resolve host name"}},
         L"Couldn't resolve host name"},
        {0xE1040101, {}, L"This is not a VorlaneFLASH file.\nThis file may be corrupted."},
        {0xE1040102, {}, L"This version of the file is not supported."},
        {0xE1040103, {}, L"Data is missing.\nThis file may be corrupted."},
        {0xE1040104, {}, L"The contents of VLF was not encrypted by the same key."},
        {0xE1080001, {}, L"Zip initialization error."},
        {0xE1080002, {}, L"Zip option error."},
        {0xE1080003, {}, L"Zip archive error: "},
        {0xE1080004, {}, L"Unzip archive error:"},
        {0xE1080005, {}, L""},
        {0xE1080006,
         {},
         L"Unzip archive error:\nOne or more files have an unsupported compression method or "
         L"are corrupted."},
        {0xE1080015, {}, L"Unzip archive error:\nInvalid password."},
        {0xE1080016, {}, L""},
        {0xE1080017, {}, L""},
        {0xE1080018, {}, L"Zip archive error: \nInvalid Zip file format."},
        {0xE1080027, {}, L"Zip archive error: \nZip could not open a specified file for reading."},
        {0xE1080028, {}, L""},
        {0xE108FFFF, {}, L"Unknown error occurred."},
        {0xE1100001, {{L"EBOOKDEVICE_ERROR", L"device text"}}, L"device text"},
        {0xE1010602, {}, L""},
        {0xE1060001, {}, L""},
        {0, {}, L""},
        {0xE100E001, {}, L""},
    };
    // Each case builds its own error, so values set for one code cannot leak into another.
    for (const CodeCase& c : cases) {
        VorlaneException error(0, c.code, 0);
        for (const auto& [name, value] : c.values) error.SetValue(name, value);
        EXPECT_EQ(error.MessageForCode(c.code), c.expected) << std::hex << c.code;
    }
    // Each step of the zip ranges maps one to one onto the catalogue.
    VorlaneException error(0, 0, 0);
    // For example, 0xE1080015 is 0xE1080006 + 15 and uses catalogue entry 1115, and 0xE1080027 is
    // 0xE1080018 + 15 and uses entry 1215. 0xE1080016 and 0xE1080017 fall between the two ranges
    // and 0xE1080028 lies after them, which is why those rows expect an empty text.
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(error.MessageForCode(0xE1080006 + i),
                  VorlaneLib::GetMessageText(static_cast<int32_t>(1100 + i)));
        EXPECT_EQ(error.MessageForCode(0xE1080018 + i),
                  VorlaneLib::GetMessageText(static_cast<int32_t>(1200 + i)));
    }
}

TEST_F(ErrorTest, MessageFollowsTheUserLanguage) {
    VorlaneException error(0, 0xE1010901, 0);
    // The language is read when the message is built, not when the error is made, so the same
    // object follows each change of LC_ALL.
    setenv("LC_ALL", "ja_JP.UTF-8", 1);
    EXPECT_EQ(error.MessageForCode(error.code), L"サーバへのリクエストがタイムアウトしました。");
    setenv("LC_ALL", "fr_BE.UTF-8", 1);
    EXPECT_EQ(error.MessageForCode(error.code), L"Délai de requête dépassé.");
}

TEST_F(ErrorTest, WhatIsInTheAnsiCodePage) {
    // what() narrows the text through the code page named by SHELF_ACP. The same object gives
    // different bytes after SHELF_ACP changes, so what() builds its text anew on each call.
    setenv("LC_ALL", "ja_JP.UTF-8", 1);
    VorlaneException error(0, 0xE100FFFD, 0);
    // The tail is ASCII, so it reads the same in both encodings.
    const std::string tail = "\n--------------------\nErrorCode: 0xe100fffd, 0x00000000\n";
    // UTF-8 by default.
    EXPECT_EQ(std::string(error.what()),
              "\xE3\x83\xA1\xE3\x83\xA2\xE3\x83\xAA\xE3\x81\xAE\xE5\x89\xB2\xE3\x82\x8A\xE5\xBD"
              "\x93\xE3\x81\xA6\xE3\x81\xAB\xE5\xA4\xB1\xE6\x95\x97\xE3\x81\x97\xE3\x81\xBE\xE3"
              "\x81\x97\xE3\x81\x9F\xE3\x80\x82" +
                  tail);
    // Shift-JIS bytes with the Japanese code page.
    setenv("SHELF_ACP", "932", 1);
    EXPECT_EQ(std::string(error.what()),
              "\x83\x81\x83\x82\x83\x8a\x82\xcc\x8a\x84\x82\xe8\x93\x96\x82\xc4\x82\xc9\x8e\xb8"
              "\x94\x73\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42" +
                  tail);
}

TEST_F(ErrorTest, WhatStillGivesATextWhenTheCodePageIsUnknown) {
    // A code page the program does not know must not make what() fail or return nothing. For this
    // ASCII text the bytes come out as plain ASCII.
    setenv("SHELF_ACP", "12345", 1);
    VorlaneException error(0, 0xE1010901, 0);
    EXPECT_EQ(std::string(error.what()),
              "Server request timed out.\n--------------------\nErrorCode: 0xe1010901, "
              "0x00000000\n");
}

// Texts whose building converts through the ANSI code page still come out whole when that code
// page is unknown: a cancel keeps its marker, an HTTP status still picks its message.
TEST_F(ErrorTest, TextsThatConvertInsideSurviveAnUnknownCodePage) {
    setenv("SHELF_ACP", "12345", 1);
    VorlaneException cancel =
        VorlaneLib::MakeError(VorlaneKindCancel, VorlaneCode::Cancel, 0, "socket.cpp", 650);
    const std::string cancelText = cancel.what();
    EXPECT_EQ(cancelText,
              "[VLCancelException]\n--------------------\nErrorCode: 0xe100fffa, 0x00000000\n"
              "socket.cpp(650)\n");
    // Because the marker survives, a caller that holds only the narrow text can still tell a
    // cancel apart from other errors.
    EXPECT_TRUE(VorlaneLib::IsCancelText(cancelText));

    VorlaneException status(0, 0xE1010401, 0);
    status.SetValue(L"HTTP_STATUS_CODE", L"503");
    EXPECT_EQ(std::string(status.what()),
              "Server maintenance is currently underway.  Please try again later.\n"
              "--------------------\nErrorCode: 0xe1010401, 0x00000000\n");

    // A plain catalogue message also comes through the unknown code page unchanged.
    VorlaneException invalid(0, 0xE100FFFC, 0);
    EXPECT_EQ(std::string(invalid.what()),
              "Invalid argument\n--------------------\nErrorCode: 0xe100fffc, 0x00000000\n");
}

TEST_F(ErrorTest, CancelTextBeginsWithTheMarker) {
    // MakeError with the cancel kind and code gives code 0xE100FFFA, whose message is the marker,
    // and records socket.cpp as the one location.
    VorlaneException cancel =
        VorlaneLib::MakeError(VorlaneKindCancel, VorlaneCode::Cancel, 0, "socket.cpp", 650);
    std::string text = cancel.what();
    EXPECT_EQ(text,
              "[VLCancelException]\n--------------------\nErrorCode: 0xe100fffa, 0x00000000\n"
              "socket.cpp(650)\n");
    EXPECT_TRUE(VorlaneLib::IsCancelText(text));
    // Also in Japanese: the marker is not translated.
    setenv("LC_ALL", "ja_JP.UTF-8", 1);
    // The marker is not translated, so detection works whatever LC_ALL says.
    EXPECT_TRUE(VorlaneLib::IsCancelText(cancel.what()));
}

TEST_F(ErrorTest, CancelMarkerOnlyAtTheStart) {
    struct Case {
        std::string text;
        bool cancel;
    } cases[] = {
        {"[VLCancelException]", true},
        {"[VLCancelException]\nmore", true},
        {" [VLCancelException]", false},
        {"Error\n[VLCancelException]", false},
        {"[VLCancelException", false},
        {"[vlcancelexception]", false},
        {"", false},
    };
    // IsCancelText is an exact, case-sensitive match at position 0 only. A leading space, text
    // before the marker, a missing bracket or lowercase letters all fail, and an empty string is
    // not a cancel.
    for (const Case& c : cases) EXPECT_EQ(VorlaneLib::IsCancelText(c.text), c.cancel) << c.text;
}

TEST_F(ErrorTest, NamedValues) {
    VorlaneException error(0, 0, 0);
    error.SetValue(L"KEY", L"first");
    // A second SetValue with the same name replaces the value rather than adding an entry.
    error.SetValue(L"KEY", L"second");
    error.SetValue(L"A", L"x");
    EXPECT_EQ(error.GetValue(L"KEY"), L"second");
    EXPECT_EQ(error.values.size(), 2u);
    // values is kept sorted by name, so "A" comes first even though it was set last.
    EXPECT_EQ(error.values.begin()->first, L"A");
    EXPECT_EQ(error.GetValue(L"MISSING"), L"");
    // Asking for a missing name returns an empty text without inserting the name, so the count is
    // still 2.
    EXPECT_EQ(error.values.size(), 2u);
}

TEST_F(ErrorTest, CopyOutlivesTheOriginal) {
    auto original = std::make_unique<VorlaneException>(
        Error(0xE1010902, 5, {{L"HTTP: ", L"404"}}, {{L"socket.cpp", 9}}));
    original->SetValue(L"WININET_ERROR", L"text");
    std::string expected = original->what();
    // Both the copy constructor and copy assignment are checked, since each has to give the copy
    // its own lists, values and text.
    VorlaneException copy(*original);
    VorlaneException assigned(0, 0, 0);
    assigned = *original;
    // Destroying the original before reading the copies shows that their what() does not point
    // into the original's memory.
    original.reset();
    EXPECT_EQ(std::string(copy.what()), expected);
    EXPECT_EQ(std::string(assigned.what()), expected);
    EXPECT_EQ(copy.GetValue(L"WININET_ERROR"), L"text");
    EXPECT_EQ(copy.locations.size(), 1u);
    EXPECT_EQ(copy.addInfos.size(), 1u);
}

// A derived error type with its own message table.
class CoreError : public VorlaneException {
public:
    explicit CoreError(uint32_t code) : VorlaneException(0, code, 0) {}
    // Overriding MessageForCode is enough for what() to use the new table, so the full message is
    // built through this virtual call.
    std::wstring MessageForCode(uint32_t code) const override {
        return code == 0xE1060001 ? L"The core's own message." : L"";
    }
};

TEST_F(ErrorTest, DerivedTypeRendersItsOwnMessage) {
    try {
        CoreError error(0xE1060001);
        error.PushLocation(VorlaneError::Location(L"myUtil.cpp", 44));
        // throw error copies a CoreError, so the thrown object keeps the override even though it
        // is caught as std::exception.
        throw error;
    } catch (const std::exception& caught) {
        EXPECT_EQ(std::string(caught.what()),
                  "The core's own message.\n--------------------\nErrorCode: 0xe1060001, "
                  "0x00000000\nmyUtil.cpp(44)\n");
    }
}

TEST_F(ErrorTest, WhatTextStaysValidWhileOtherThreadsRender) {
    VorlaneException mine = Error(0xE1010901, 0, {}, {{L"mine.cpp", 1}});
    // what() hands back a pointer to text kept per thread, which stays readable until the next
    // what() on the same thread.
    const char* text = mine.what();
    std::string expected = text;
    // Two hundred renderings on another thread must leave this thread's text untouched.
    std::thread other([] {
        for (int i = 0; i < 200; ++i) {
            VorlaneException theirs = Error(0xE100FFFD, i, {{L"n", std::to_wstring(i)}});
            (void)theirs.what();
        }
    });
    other.join();
    EXPECT_EQ(std::string(text), expected);
    // The next what() on this thread replaces it.
    VorlaneException next = Error(0, 0);
    // After this call only nextText is current; a caller that needs the earlier text has to copy
    // it before calling what() again on this thread.
    const char* nextText = next.what();
    EXPECT_EQ(std::string(nextText), "--------------------\nErrorCode: 0x00000000, 0x00000000\n");
}

TEST_F(ErrorTest, MakeAndThrowError) {
    // MakeError keeps only the name after the last slash, so "/src/a/winfile.cpp" is recorded as
    // "winfile.cpp". It adds no details or values.
    VorlaneException made = VorlaneLib::MakeError(VorlaneKindError, VorlaneCode::SystemCall, 13,
                                                  "/src/a/winfile.cpp", 57);
    EXPECT_EQ(made.kind, 0);
    EXPECT_EQ(made.code, 0xE100FFF1u);
    EXPECT_EQ(made.systemError, 13);
    ASSERT_EQ(made.locations.size(), 1u);
    EXPECT_EQ(made.locations[0].file, L"winfile.cpp");
    EXPECT_EQ(made.locations[0].line, 57);
    EXPECT_TRUE(made.addInfos.empty());
    EXPECT_TRUE(made.values.empty());

    try {
        // ThrowError throws an error of kind 0 that carries the given details in order and one
        // location, as the expected text below shows.
        VorlaneLib::ThrowError(VorlaneCode::InvalidArgument, 0, "deflate.cpp", 120,
                               {{L"", L"a"}, {L"b: ", L"c"}});
        FAIL() << "nothing thrown";
    } catch (const VorlaneException& error) {
        EXPECT_EQ(error.kind, 0);
        EXPECT_EQ(error.code, 0xE100FFFCu);
        ASSERT_EQ(error.addInfos.size(), 2u);
        EXPECT_EQ(error.addInfos[1].name, L"b: ");
        EXPECT_EQ(std::string(error.what()),
                  "Invalid argument\n--------------------\nErrorCode: 0xe100fffc, 0x00000000\na\n"
                  "b: c\ndeflate.cpp(120)\n");
    }
}

TEST_F(ErrorTest, QuotedPathInfo) {
    struct Case {
        std::wstring path;
        std::wstring expected;
    } cases[] = {
        {L"/tmp/a.txt", L"/tmp/a.txt"},
        {L"/tmp/my file.txt", L"\"/tmp/my file.txt\""},
        {L" ", L"\" \""},
        {L"", L""},
    };
    // A path with a space is wrapped in double quotes, and one without is returned as it is. An
    // empty path stays empty rather than becoming two quote marks.
    for (const Case& c : cases) EXPECT_EQ(VorlaneLib::QuotedPathInfo(c.path), c.expected);
}

TEST_F(ErrorTest, TrimLineBreaks) {
    struct Case {
        std::wstring text;
        std::wstring expected;
    } cases[] = {
        {L"a\r\n", L"a"}, {L"a\n\r\n\r", L"a"}, {L"\r\n", L""},   {L"a\nb", L"a\nb"},
        {L"", L""},       {L"a \n", L"a "},     {L"\na", L"\na"},
    };
    // Any run of carriage returns and line feeds at the end is removed, in any mix. Breaks at the
    // start or inside the text stay, and so does a space before the trailing break.
    for (const Case& c : cases) EXPECT_EQ(TrimLineBreaks(c.text), c.expected);
}

TEST_F(ErrorTest, DefaultRecords) {
    VorlaneError::Location location;
    EXPECT_EQ(location.line, 17);
    // The header's compile-time path, which the build gives as its path in the source tree
    // (no path of the machine that built it).
    EXPECT_EQ(location.file, L"foundation/errorhandler.h");
    VorlaneError::AddInfo info;
    EXPECT_EQ(info.name, L"");
    EXPECT_EQ(info.value, L"");
}

}  // namespace
