// The core's message tables: both languages, exact bytes, and lookups of ids the tables lack.
#include "core/TessaryMessages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/env.h"

namespace {

using shelftest::ScopedEnv;

// Counts the matches of piece in text, resuming one byte past each match, so overlapping matches
// all count: Count("aaa", "aa") is 2, and Count("%s%s", "%") is 2.
size_t Count(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

// Runs first: several threads make the first lookups at once and all see complete tables.
TEST(TessaryMessages, FirstLookupsFromSeveralThreadsSeeCompleteTables) {
    // One result slot per thread; each thread writes only its own slot, so the threads share no
    // written data and need no lock.
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        // seen is captured by reference and i by value, so each thread keeps its own index after
        // the loop moves on.
        threads.emplace_back([&seen, i] {
            // Each thread joins one lookup answered in English (1033) and one in Japanese (1041),
            // so its one string shows whether both tables were complete at its first use.
            seen[i] =
                getMessageStringForLocale(20060, 1033) + getMessageStringForLocale(10022, 1041);
        });
    }
    // The threads are joined before their slots are read, so every write is finished and visible
    // to the checks below.
    for (std::thread& thread : threads) thread.join();
    // All eight strings must equal the full expected text; a thread whose lookup returned an empty
    // or different piece fails here.
    for (const std::string& text : seen) {
        EXPECT_EQ(text,
                  "Thre required module is not found. Please re-install the app and try agein.\n\n"
                  "Caused by: \xE3\x81\x94\xE3\x81\xBF\xE7\xAE\xB1");
    }
}

// One row of the table test: a message id, the LC_ALL value set for the lookup, and the exact
// bytes expected back.
struct TextCase {
    int32_t id;
    const char* locale;
    const char* expected;  // exact UTF-8 bytes
};

// The fixture adds nothing and only carries the TextCase parameter into each test.
class TessaryMessageText : public ::testing::TestWithParam<TextCase> {};

TEST_P(TessaryMessageText, GivesTheTextOfTheUsersLanguage) {
    const TextCase& c = GetParam();
    // getMessageString picks its language from the environment, so LC_ALL is set to the row's
    // locale before the lookup.
    ScopedEnv locale("LC_ALL", c.locale);
    EXPECT_EQ(getMessageString(c.id), c.expected);
}

// The rows check that only the Japanese locale gets the Japanese table, while the other English
// locales, French and "C" all get the English one. Ids that no table holds (0, 10001 and -1) give
// an empty string in both languages.
INSTANTIATE_TEST_SUITE_P(
    Rows, TessaryMessageText,
    ::testing::Values(
        // "ごみ箱" for Japanese, "Trash" for every other locale.
        TextCase{10022, "ja_JP.UTF-8", "\xE3\x81\x94\xE3\x81\xBF\xE7\xAE\xB1"},
        TextCase{10022, "en_US.UTF-8", "Trash"}, TextCase{10022, "en_GB.UTF-8", "Trash"},
        TextCase{10022, "fr_FR.UTF-8", "Trash"}, TextCase{10022, "C", "Trash"},
        // The low-level errors are English in both tables.
        TextCase{9004, "ja_JP.UTF-8", "winsock error."},
        TextCase{9004, "en_US.UTF-8", "winsock error."},
        // "SQLite3データベース処理中にエラーが発生しました。"
        TextCase{20001, "ja_JP.UTF-8",
                 "SQLite3\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF\xE3\x83\x99\xE3\x83\xBC\xE3\x82\xB9"
                 "\xE5\x87\xA6\xE7\x90\x86\xE4\xB8\xAD\xE3\x81\xAB\xE3\x82\xA8\xE3\x83\xA9\xE3"
                 "\x83\xBC\xE3\x81\x8C\xE7\x99\xBA\xE7\x94\x9F\xE3\x81\x97\xE3\x81\xBE\xE3\x81"
                 "\x97\xE3\x81\x9F\xE3\x80\x82"},
        TextCase{20001, "en_US.UTF-8", "database error."},
        TextCase{20026, "en_US.UTF-8", "decryption faild.\n\nhash is incorrect."},
        // "データの復号化失敗。\n\nハッシュチェックエラー"
        TextCase{20026, "ja_JP.UTF-8",
                 "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF\xE3\x81\xAE\xE5\xBE\xA9\xE5\x8F\xB7\xE5"
                 "\x8C\x96\xE5\xA4\xB1\xE6\x95\x97\xE3\x80\x82\n\n\xE3\x83\x8F\xE3\x83\x83\xE3"
                 "\x82\xB7\xE3\x83\xA5\xE3\x83\x81\xE3\x82\xA7\xE3\x83\x83\xE3\x82\xAF\xE3\x82"
                 "\xA8\xE3\x83\xA9\xE3\x83\xBC"},
        TextCase{10109, "en_US.UTF-8",
                 "There is a latest version of the viewer. Please update it.\n"
                 "Current version: %s, Latest version: %s"},
        TextCase{10127, "en_US.UTF-8", "You will switch Cloud Library to another one %@: %@."},
        TextCase{12037, "ja_JP.UTF-8", "PIN: "}, TextCase{12103, "ja_JP.UTF-8", "Adobe Reader"},
        TextCase{12039, "ja_JP.UTF-8", "OK"},
        TextCase{10019, "en_US.UTF-8", "folder name can't include \"/\", \"%\" and \"'\"."},
        // Ids that no table holds.
        TextCase{0, "ja_JP.UTF-8", ""}, TextCase{0, "en_US.UTF-8", ""},
        TextCase{10001, "ja_JP.UTF-8", ""}, TextCase{10001, "en_US.UTF-8", ""},
        TextCase{-1, "en_US.UTF-8", ""}));

// Equality of the two vectors also compares their order, so both tables must list the same 268 ids
// in the same order. Every listed id must then give non-empty text in each language.
TEST(TessaryMessages, BothTablesHoldTheSame268Ids) {
    std::vector<int32_t> japanese = messageTableIds(true);
    std::vector<int32_t> english = messageTableIds(false);
    EXPECT_EQ(japanese.size(), 268u);
    EXPECT_EQ(japanese, english);
    for (int32_t id : english) {
        EXPECT_FALSE(getMessageStringForLocale(id, 1033).empty()) << id;
        EXPECT_FALSE(getMessageStringForLocale(id, 1041).empty()) << id;
    }
}

// Every id must keep the same count of "%s", of "%@" and of any "%" in both languages, so a
// caller's format arguments line up whichever table answers. The bare "%" count also catches other
// specifiers and literal percent signs.
TEST(TessaryMessages, TranslationsKeepTheCallersPlaceholders) {
    for (int32_t id : messageTableIds(false)) {
        const std::string english = getMessageStringForLocale(id, 1033);
        const std::string japanese = getMessageStringForLocale(id, 1041);
        EXPECT_EQ(Count(english, "%s"), Count(japanese, "%s")) << id;
        EXPECT_EQ(Count(english, "%@"), Count(japanese, "%@")) << id;
        EXPECT_EQ(Count(english, "%"), Count(japanese, "%")) << id;
    }
    // The per-id equality would also pass if both languages had the same wrong count, so these
    // lines pin exact numbers: two "%s" in 10109, and none in either language of 10108.
    EXPECT_EQ(Count(getMessageStringForLocale(10109, 1041), "%s"), 2u);
    EXPECT_EQ(Count(getMessageStringForLocale(10108, 1033), "%"), 0u);
    EXPECT_EQ(Count(getMessageStringForLocale(10108, 1041), "%"), 0u);
}

// A lookup of an absent id must return "" and add no entry: after lookups of four absent ids in
// both languages, each table still lists 268 ids.
TEST(TessaryMessages, LookupOfAnUnknownIdAddsNothing) {
    for (int32_t id : {0, 10001, 19999, 99999}) {
        EXPECT_EQ(getMessageStringForLocale(id, 1041), "");
        EXPECT_EQ(getMessageStringForLocale(id, 1033), "");
    }
    EXPECT_EQ(messageTableIds(true).size(), 268u);
    EXPECT_EQ(messageTableIds(false).size(), 268u);
}

// The language is read from the environment on each call and not fixed at the first one, so one id
// gives two texts in one process.
TEST(TessaryMessages, LanguageFollowsTheEnvironmentOnEveryCall) {
    {
        ScopedEnv locale("LC_ALL", "ja_JP.UTF-8");
        EXPECT_EQ(getMessageString(12040),
                  "\xE3\x82\xAD\xE3\x83\xA3\xE3\x83\xB3\xE3\x82\xBB\xE3\x83\xAB");
    }
    {
        ScopedEnv locale("LC_ALL", "en_US.UTF-8");
        EXPECT_EQ(getMessageString(12040), "Cancel");
    }
}

}  // namespace
