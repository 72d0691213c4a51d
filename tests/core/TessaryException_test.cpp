// The core's error type: its codes' texts in both languages, the base's texts for every other
// code, and the full error text.
#include "core/TessaryException.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/TessaryMessages.h"
#include "foundation/errorhandler.h"
#include "tests/support/env.h"

namespace {

using shelftest::ScopedEnv;

// One row of the code table: a code, the message id TessaryMessageId must map it to, and the
// English text MessageForCode must return under an English locale. A code in the core's ranges
// with no row of its own uses id 0 and an empty text.
struct CodeCase {
    uint32_t code;
    // Zero means the code has no message row. Ids may be shared: 0xE1061060 and 0xE1061061 both
    // map to 10078.
    int32_t messageId;
    const wchar_t* english;
};

// Parameterised fixture with no state of its own. Each instantiated value runs the single test
// below once.
class TessaryCodeText : public ::testing::TestWithParam<CodeCase> {};

TEST_P(TessaryCodeText, CoreCodesReadTheirCoreMessage) {
    const CodeCase& c = GetParam();
    // The English texts in the table are expected only because LC_ALL is set to an English UTF-8
    // locale before the exception is built.
    ScopedEnv locale("LC_ALL", "en_US.UTF-8");
    TessaryException error(c.code);
    // The id is checked apart from the text, so codes that share an id are each shown to reach
    // that same row.
    EXPECT_EQ(TessaryMessageId(c.code), c.messageId);
    EXPECT_EQ(error.MessageForCode(c.code), c.english);
}

// Three groups. First, the core's codes with a text. Second, further codes that each have a row.
// Third, codes inside the core's ranges without a row, which must give id 0 and the empty text the
// base gives.
INSTANTIATE_TEST_SUITE_P(
    Codes, TessaryCodeText,
    ::testing::Values(
        CodeCase{0xE1050004, 9004, L"winsock error."},
        CodeCase{0xE1060001, 20001, L"database error."},
        CodeCase{0xE1060009, 20009, L"Adobe Acrobat is not found."},
        CodeCase{0xE106001D, 20023, L"connect to server failed."},
        CodeCase{0xE1060020, 20026, L"decryption faild.\n\nhash is incorrect."},
        CodeCase{0xE1060028, 20034,
                 L"The version that is writting in Active version file is invalid."},
        CodeCase{0xE1060041, 20038, L"Specified e-mail address is already registerd."},
        CodeCase{0xE1060051, 20037, L"Specified e-mail address is not registerd."},
        CodeCase{0xE10600C4, 10126,
                 L"Sorry, we are updating your data. Please wait a while and try again."},
        CodeCase{0xE1061060, 10078, L"Unsupporetd file type"},
        CodeCase{0xE1061061, 10078, L"Unsupporetd file type"},
        CodeCase{0xE10610B1, 20059, L"Invalid thumbnail file data."},
        CodeCase{0xE1061100, 10129, L"Server returnes data with invalid format."},
        // The other codes that have a row of their own.
        CodeCase{0xE1050001, 9001, L"invalid loading method is used. please use <object>."},
        CodeCase{0xE1050002, 9002, L"hash check failed."},
        CodeCase{0xE1050003, 9003, L"hash check failed."},
        CodeCase{0xE1050005, 9005, L"domain error."}, CodeCase{0xE1050006, 9006, L"ipaddr error."},
        CodeCase{0xE1050007, 9007, L"web site authentication required."},
        CodeCase{0xE1050008, 9008, L"web site authentication failed."},
        CodeCase{0xE1050009, 9009, L"invalid encrypted data."},
        CodeCase{0xE1060005, 20005,
                 L"Adobe Reader not found. Please push OK and check items shown in the browser "
                 L"then start again."},
        CodeCase{0xE1060006, 20006, L"process documets file failed."},
        CodeCase{0xE1060007, 20007, L"download documets file failed."},
        CodeCase{0xE1060017, 20017, L"The file of the document is not found."},
        CodeCase{0xE106001F, 20025, L"xmdf viewer is not found.\nplease set a viewer from option."},
        CodeCase{0xE1060021, 20027,
                 L"suspend this service due to Amazon S3 service disruption.\nplease wait until "
                 L"it's restored."},
        CodeCase{0xE1060022, 20028,
                 L"suspend this service for maintenance.\nplease wait a moment."},
        CodeCase{0xE1060023, 20029, L"Specified documents have already been downloaded."},
        CodeCase{0xE1060024, 20030, L"Specified PIN is invalid."},
        CodeCase{0xE1060025, 20031, L"Active version file is not exist."},
        CodeCase{0xE1060026, 20032, L"The folder of active version application is not exist."},
        CodeCase{0xE1060027, 20033, L"Failed to getting running module path."},
        CodeCase{0xE1060042, 20040, L"Invalid e-mail address.\nPlease check that you enterd."},
        CodeCase{0xE1060131, 10128, L"Invalid token is used."},
        CodeCase{0xE1061080, 20043, L"Check database file is failed."},
        CodeCase{0xE10610A0, 20044,
                 L"Specified document have already been downloaded.\nYou can download this from "
                 L"your Cloud Library."},
        CodeCase{0xE10610B0, 20045, L"Invalid document file data."},
        CodeCase{0xE10610C0, 20055, L"You must update this App to download this document."},
        CodeCase{0xE10610D0, 20056, L"The document is deleted from Cloud Library."},
        // Codes of the core's areas without a row read as the base reads them: empty.
        CodeCase{0xE106000B, 0, L""}, CodeCase{0xE1060029, 0, L""}, CodeCase{0xE10600A0, 0, L""},
        CodeCase{0xE10600C0, 0, L""}, CodeCase{0xE1060150, 0, L""}, CodeCase{0xE1061200, 0, L""}));

// Codes outside the core's rows, plus zero, must give exactly the base VorlaneException's text.
// The core therefore adds nothing for them.
TEST(TessaryException, FoundationCodesReadAsTheyDoForTheBase) {
    ScopedEnv locale("LC_ALL", "en_US.UTF-8");
    for (uint32_t code : {0xE100FFFDu, 0xE1010901u, 0xE100FFFAu, 0xE1080001u, 0u}) {
        TessaryException core(code);
        // Built with kind 0 and system error 0, so only the code drives the lookup being compared.
        VorlaneException base(0, code, 0);
        EXPECT_EQ(core.MessageForCode(code), base.MessageForCode(code)) << std::hex << code;
    }
    // One fixed expected text anchors the loop. Without it, both classes returning the same empty
    // text would pass unnoticed.
    EXPECT_EQ(TessaryException(0xE100FFFD).MessageForCode(0xE100FFFD),
              L"Memory allocation failed.\n");
}

TEST(TessaryException, JapaneseLocaleGivesTheJapaneseText) {
    // The code that reads "database error." under English must give its Japanese text under a
    // Japanese locale.
    ScopedEnv locale("LC_ALL", "ja_JP.UTF-8");
    EXPECT_EQ(TessaryException(0xE1060001).MessageForCode(0xE1060001),
              L"SQLite3データベース処理中にエラーが発生しました。");
}

// The texts are kept as UTF-8, so a Japanese text reads the same whatever the ANSI code page.
TEST(TessaryException, JapaneseTextDoesNotDependOnTheAnsiCodePage) {
    ScopedEnv locale("LC_ALL", "ja_JP.UTF-8");
    // SHELF_ACP is set here, yet the expected text for 0xE1060020 is the same one the full-text
    // test expects under a plain Japanese locale. The text must not pass through that code page.
    ScopedEnv codePage("SHELF_ACP", "932");
    EXPECT_EQ(TessaryException(0xE1060020).MessageForCode(0xE1060020),
              L"データの復号化失敗。\n\nハッシュチェックエラー");
}

// what() is built from these parts, each ending in a newline: the message, a dashed separator, the
// code and system error as eight-digit lowercase hex, each AddInfo as its label then its value,
// and last file(line).
TEST(TessaryException, FullTextHasTheCoreMessageAndTheTechnicalBlock) {
    ScopedEnv locale("LC_ALL", "en_US.UTF-8");
    TessaryException error =
        TessaryError::Make(0xE1060001, "SQLiteLib.cpp", 78,
                           {VorlaneError::AddInfo(L"SQLite: ", L"(1)SQL error or missing database"),
                            VorlaneError::AddInfo(L"", L"SELECT 1")});
    EXPECT_STREQ(error.what(),
                 "database error.\n"
                 "--------------------\n"
                 "ErrorCode: 0xe1060001, 0x00000000\n"
                 "SQLite: (1)SQL error or missing database\n"
                 "SELECT 1\n"
                 "SQLiteLib.cpp(78)\n");
}

TEST(TessaryException, FullTextInJapaneseAndForACodeWithoutText) {
    ScopedEnv locale("LC_ALL", "ja_JP.UTF-8");
    // With no AddInfos, the ErrorCode line is followed directly by the location line.
    TessaryException mismatch = TessaryError::Make(0xE1060020, "myCrypt.cpp", 228);
    EXPECT_EQ(std::string(mismatch.what()),
              "データの復号化失敗。\n\nハッシュチェックエラー\n"
              "--------------------\n"
              "ErrorCode: 0xe1060020, 0x00000000\n"
              "myCrypt.cpp(228)\n");
    // A code without a row starts with an empty first line: the separator comes first.
    TessaryException zip = TessaryError::Make(0xE1061200, "ZipUtil.cpp", 60);
    EXPECT_STREQ(zip.what(),
                 "--------------------\n"
                 "ErrorCode: 0xe1061200, 0x00000000\n"
                 "ZipUtil.cpp(60)\n");
}

// Throw must raise the TessaryException itself, not just its base. A catch by std::exception can
// then still reach the core type through dynamic_cast.
TEST(TessaryException, ThrownCopyKeepsItsTypeAndIsCaughtAsStandardException) {
    ScopedEnv locale("LC_ALL", "en_US.UTF-8");
    try {
        TessaryError::Throw(0xE1061100, "PelmoxActivate.cpp", 301,
                            {VorlaneError::AddInfo(L"", L"reply")});
        FAIL() << "nothing thrown";
    } catch (const std::exception& caught) {
        const auto* core = dynamic_cast<const TessaryException*>(&caught);
        ASSERT_NE(core, nullptr);
        // Throw fills kind and systemError with 0 and records the file and line as exactly one
        // location, with the file name as a wide string.
        EXPECT_EQ(core->kind, 0);
        EXPECT_EQ(core->code, 0xE1061100u);
        EXPECT_EQ(core->systemError, 0);
        ASSERT_EQ(core->locations.size(), 1u);
        EXPECT_EQ(core->locations[0].file, L"PelmoxActivate.cpp");
        EXPECT_EQ(core->locations[0].line, 301);
        // The copy must keep the full text. The first 42 characters are the 41-character message
        // plus its newline, so the copy's text begins with the message line.
        TessaryException copy(*core);
        EXPECT_EQ(std::string(copy.what()).substr(0, 42),
                  "Server returnes data with invalid format.\n");
    }
}

}  // namespace
