// Code-page conversions over iconv: the ANSI code page from the environment, replacement rules,
// unknown code pages, the call-shaped forms with their length query and capacity.
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "platform/syserror.h"
#include "tests/support/env.h"

using namespace std::string_literals;

namespace {

// Each test starts with the default ANSI code page (UTF-8) and restores the environment.
class CodePageTest : public ::testing::Test {
private:
    // std::nullopt unsets SHELF_ACP before each test, and the variable is restored afterwards,
    // which also undoes the tests' setenv calls.
    shelftest::ScopedEnv acp_{"SHELF_ACP", std::nullopt};
};

std::wstring ToWide(uint32_t codePage, const std::string& bytes) {
    std::wstring out;
    // A failed conversion fails the test, but whatever out then holds is still returned.
    EXPECT_TRUE(platform::MultiByteToWide(codePage, bytes.data(), bytes.size(), out));
    return out;
}

std::string ToNarrow(uint32_t codePage, const std::wstring& text) {
    std::string out;
    EXPECT_TRUE(platform::WideToMultiByte(codePage, text.data(), text.size(), out));
    return out;
}

TEST_F(CodePageTest, AnsiCodePageFromTheEnvironment) {
    struct Case {
        const char* value;
        uint32_t expected;
    } cases[] = {
        {nullptr, 65001}, {"", 65001},  {"932", 932},   {"1252", 1252},
        {"abc", 65001},   {"0", 65001}, {"12x", 65001}, {"54321", 54321},
    };
    for (const Case& c : cases) {
        shelftest::ScopedEnv acp("SHELF_ACP",
                                 c.value ? std::optional<std::string>(c.value) : std::nullopt);
        EXPECT_EQ(platform::AnsiCodePage(), c.expected) << (c.value ? c.value : "(unset)");
    }
}

TEST_F(CodePageTest, RoundTrips) {
    struct Case {
        uint32_t codePage;
        std::string bytes;
        std::wstring text;
    } cases[] = {
        {65001, "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", L"日本 \U0001F600"},
        {932, "\x93\xFA\x96\x7B\x8C\xEA\x82\xA0", L"日本語あ"},
        {932, "\x81\x5F\x5C", L"\uFF3C\u005C"},
        {1252, "\xE9\x80\x9F", L"é€Ÿ"},
        {1251, "\xC4\xE0", L"Да"},
        {28591, "\xFF", L"ÿ"},
        {949, "\xC7\xD1", L"한"},
        {65001, "nul\0inside"s, L"nul\0inside"s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToWide(c.codePage, c.bytes), c.text) << c.codePage;
        EXPECT_EQ(ToNarrow(c.codePage, c.text), c.bytes) << c.codePage;
    }
}

TEST_F(CodePageTest, CodePageZeroFollowsTheEnvironmentOnEveryCall) {
    EXPECT_EQ(ToNarrow(0, L"日本語"), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
    setenv("SHELF_ACP", "932", 1);
    EXPECT_EQ(ToNarrow(0, L"日本語"), "\x93\xFA\x96\x7B\x8C\xEA");
    EXPECT_EQ(ToWide(0, "\x93\xFA\x96\x7B\x8C\xEA"), L"日本語");
    setenv("SHELF_ACP", "1252", 1);
    // Code page 1252 has é but not 日, which becomes "?".
    EXPECT_EQ(ToNarrow(0, L"é日"), "\xE9?");
}

TEST_F(CodePageTest, InvalidInputBecomesReplacementCharacter) {
    struct Case {
        uint32_t codePage;
        std::string bytes;
        std::wstring text;
    } cases[] = {
        {65001,
         "a\xFF"
         "b",
         L"a\uFFFD"
         L"b"},
        {65001, "\xC0\xAF", L"\uFFFD\uFFFD"},
        {65001, "ab\xE6\x97", L"ab\uFFFD"},
        {65001, "\xED\xA0\x80z", L"\uFFFD\uFFFD\uFFFDz"},
        {932, "\x81\x20x", L"\uFFFD x"},
        {932, "a\x81", L"a\uFFFD"},
    };
    // Each invalid or cut-short sequence gives one or more U+FFFD, as many as the expected texts
    // show, and the text around it is kept.
    for (const Case& c : cases) EXPECT_EQ(ToWide(c.codePage, c.bytes), c.text) << c.codePage;
}

TEST_F(CodePageTest, UnmappableCharactersBecomeQuestionMarks) {
    struct Case {
        uint32_t codePage;
        std::wstring text;
        std::string bytes;
    } cases[] = {
        {1252, L"a日b", "a?b"},
        {932, L"é", "?"},
        {20127, L"ü", "?"},
        {65001, std::wstring(1, wchar_t(0xDC00)), "\xEF\xBF\xBD"},
        {65001, std::wstring(1, wchar_t(0x110000)), "\xEF\xBF\xBD"},
        {1252, std::wstring(1, wchar_t(0xD800)), "?"},
    };
    // Single- and multi-byte pages write "?" for an unmappable character. UTF-8 instead writes the
    // three bytes shown for a lone surrogate or a value above the Unicode range.
    for (const Case& c : cases) EXPECT_EQ(ToNarrow(c.codePage, c.text), c.bytes) << c.codePage;
}

TEST_F(CodePageTest, UnknownCodePagesFailWithEinval) {
    for (uint32_t codePage : {1u, 2u, 1200u, 12345u, 65002u}) {
        std::wstring wide = L"keep";
        std::string narrow = "keep";
        platform::SetLastError(0);
        // Output strings start as "keep", so an empty string after the failure shows the output is
        // cleared as well as EINVAL being set.
        EXPECT_FALSE(platform::MultiByteToWide(codePage, "x", 1, wide)) << codePage;
        EXPECT_EQ(platform::LastError(), EINVAL);
        EXPECT_TRUE(wide.empty());
        platform::SetLastError(0);
        EXPECT_FALSE(platform::WideToMultiByte(codePage, L"x", 1, narrow)) << codePage;
        EXPECT_EQ(platform::LastError(), EINVAL);
        EXPECT_TRUE(narrow.empty());
        EXPECT_FALSE(platform::IsCodePageKnown(codePage));
    }
    setenv("SHELF_ACP", "12345", 1);
    std::wstring wide;
    // Code page 0 takes the unknown 12345 from the environment and fails too.
    EXPECT_FALSE(platform::MultiByteToWide(0, "x", 1, wide));
    EXPECT_TRUE(platform::IsCodePageKnown(932));
}

TEST_F(CodePageTest, CallShapedForms) {
    const char* text = "日本";  // six UTF-8 bytes
    // A null buffer with capacity 0 asks for the length: 2 characters, or 3 with length -1, which
    // counts the terminator.
    EXPECT_EQ(platform::MultiByteToWideChar(65001, text, 6, nullptr, 0), 2);
    EXPECT_EQ(platform::MultiByteToWideChar(65001, text, -1, nullptr, 0), 3);
    wchar_t buffer[4] = {L'x', L'x', L'x', L'x'};
    EXPECT_EQ(platform::MultiByteToWideChar(65001, text, -1, buffer, 4), 3);
    EXPECT_EQ(std::wstring(buffer), L"日本");

    platform::SetLastError(0);
    // A capacity too small gives 0 with ENOBUFS, an empty input gives 0 with EINVAL, and an
    // unknown code page gives 0.
    EXPECT_EQ(platform::MultiByteToWideChar(65001, text, 6, buffer, 1), 0);
    EXPECT_EQ(platform::LastError(), ENOBUFS);
    platform::SetLastError(0);
    EXPECT_EQ(platform::MultiByteToWideChar(65001, text, 0, nullptr, 0), 0);
    EXPECT_EQ(platform::LastError(), EINVAL);
    EXPECT_EQ(platform::MultiByteToWideChar(4242, text, 6, nullptr, 0), 0);

    EXPECT_EQ(platform::WideCharToMultiByte(932, L"日本", 2, nullptr, 0), 4);
    char narrow[8] = {};
    // In 932 each of the two characters takes 2 bytes, so 4, or 5 with the terminator.
    EXPECT_EQ(platform::WideCharToMultiByte(932, L"日本", -1, narrow, 8), 5);
    EXPECT_EQ(std::string(narrow), "\x93\xFA\x96\x7B");
    platform::SetLastError(0);
    EXPECT_EQ(platform::WideCharToMultiByte(932, L"日本", 2, narrow, 3), 0);
    EXPECT_EQ(platform::LastError(), ENOBUFS);
}

TEST_F(CodePageTest, LongTextsAndOtherThreads) {
    std::wstring text;
    for (int i = 0; i < 5000; ++i) text += L"日本語abc";
    std::string bytes = ToNarrow(932, text);
    // Each repetition is 3 characters of 2 bytes plus 3 ASCII bytes, 9 in all, so 5000 give 45,000
    // bytes.
    EXPECT_EQ(bytes.size(), 5000u * 9u);
    EXPECT_EQ(ToWide(932, bytes), text);
    std::thread other([&] {
        std::string out;
        // The same conversion on a new thread must give the same bytes.
        EXPECT_TRUE(platform::WideToMultiByte(932, text.data(), text.size(), out));
        EXPECT_EQ(out, bytes);
    });
    other.join();
}

}  // namespace
