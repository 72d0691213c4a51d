// The text functions: code-page conversions and their failures, system messages, hex, numbers,
// byte sizes, printf texts, replace, split, trim, compare, URL encoding and date-time texts.
#include "foundation/util_string.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/errorhandler.h"
#include "platform/syserror.h"
#include "tests/support/env.h"

using namespace std::string_literals;

namespace {

// Each test starts with the default ANSI code page (UTF-8) and restores the environment.
class UtilStringTest : public ::testing::Test {
private:
    // With no value, SHELF_ACP is absent while each test runs, so code page 0 means UTF-8 unless a
    // test sets the variable.
    shelftest::ScopedEnv acp_{"SHELF_ACP", std::nullopt};
};

// "日本語" in code page 932 and in UTF-8.
const std::string kJapaneseCp932 = "\x93\xFA\x96\x7B\x8C\xEA";
const std::string kJapaneseUtf8 = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";

TEST_F(UtilStringTest, ConversionsInSeveralCodePages) {
    struct Case {
        uint32_t codePage;
        std::string narrow;
        std::wstring wide;
    } cases[] = {
        {65001, "h\xC3\xA9", L"hé"},       {0, "h\xC3\xA9", L"hé"},
        {1252, "caf\xE9 \x80", L"café €"}, {932, kJapaneseCp932, L"日本語"},
        {932, "abc\xB1", L"abc\uFF71"},    {20127, "plain", L"plain"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Util::ToWideString(c.narrow, c.codePage), c.wide) << c.codePage;
        EXPECT_EQ(Util::ToNarrowString(c.wide, c.codePage), c.narrow) << c.codePage;
        EXPECT_EQ(Util::MultiByteToWide(BinaryData(c.narrow), c.codePage), c.wide);
        EXPECT_EQ(Util::WideToMultiByte(c.wide, c.codePage), BinaryData(c.narrow));
    }
}

TEST_F(UtilStringTest, ReplacementCharacters) {
    // What the code page lacks becomes "?", invalid input U+FFFD; neither is an error.
    EXPECT_EQ(Util::ToNarrowString(L"日x", 1252), "?x");
    EXPECT_EQ(Util::ToNarrowString(L"é", 932), "?");
    EXPECT_EQ(Util::ToWideString("a\xFF"
                                 "b",
                                 65001),
              L"a\uFFFD"
              L"b");
    // A lone high surrogate is invalid, so it becomes the UTF-8 bytes of U+FFFD.
    EXPECT_EQ(Util::ToNarrowString(std::wstring(1, wchar_t(0xD800)), 65001), "\xEF\xBF\xBD");
    setenv("SHELF_ACP", "1252", 1);
    // Code page 0 follows SHELF_ACP at the time of the call, here 1252, which lacks both
    // characters.
    EXPECT_EQ(Util::ToNarrowString(L"日本", 0), "??");
}

TEST_F(UtilStringTest, EmbeddedZeros) {
    // Conversion to wide stops at the first zero byte, while conversion to narrow keeps all three
    // characters.
    EXPECT_EQ(Util::ToWideString("a\0b"s, 65001), L"a");
    EXPECT_EQ(Util::MultiByteToWide(BinaryData("a\0b"s), 65001), L"a");
    EXPECT_EQ(Util::ToNarrowString(L"a\0b"s, 65001), "a\0b"s);
    EXPECT_EQ(Util::WideToMultiByte(L"a\0b"s, 65001).Size(), 3u);
}

// A failing call and the line in util_string.cpp it must throw from.
struct FailureCase {
    const char* name;
    std::function<void()> call;
    int32_t line;
};

TEST_F(UtilStringTest, UnknownCodePageFailsWithTheSystemError) {
    // Conversions toward wide text throw from one location and those toward narrow text from
    // another. This holds for the string and BinaryData variants and for the ANSI helpers once
    // SHELF_ACP names an unknown page.
    const FailureCase cases[] = {
        {"narrow to wide", [] { Util::ToWideString("x", 12345); }, 554},
        {"wide to narrow", [] { Util::ToNarrowString(L"x", 12345); }, 522},
        {"buffer to wide", [] { Util::MultiByteToWide(BinaryData("x"), 1200); }, 554},
        {"wide to buffer", [] { Util::WideToMultiByte(L"x", 1); }, 522},
        {"ANSI code page unknown",
         [] {
             setenv("SHELF_ACP", "777", 1);
             Util::AnsiToUtf8("x");
         },
         554},
        {"ANSI code page unknown, back",
         [] {
             setenv("SHELF_ACP", "777", 1);
             Util::Utf8ToAnsi(BinaryData("x"));
         },
         522},
    };
    for (const FailureCase& c : cases) {
        // Cleared before each case, so a case that sets the variable cannot affect the next one.
        unsetenv("SHELF_ACP");
        try {
            c.call();
            ADD_FAILURE() << c.name << ": nothing thrown";
        } catch (const VorlaneException& error) {
            EXPECT_EQ(error.kind, 0) << c.name;
            EXPECT_EQ(error.code, 0xE100FFF1u) << c.name;
            EXPECT_EQ(error.systemError, EINVAL) << c.name;
            ASSERT_EQ(error.locations.size(), 1u) << c.name;
            EXPECT_EQ(error.locations[0].file, L"util_string.cpp") << c.name;
            EXPECT_EQ(error.locations[0].line, c.line) << c.name;
            // The message is the system text for EINVAL, a dashed rule, the code and system error
            // in hex, and then file(line).
            EXPECT_EQ(std::string(error.what()),
                      "Invalid argument\n--------------------\nErrorCode: 0xe100fff1, "
                      "0x00000016\nutil_string.cpp(" +
                          std::to_string(c.line) + ")\n")
                << c.name;
        }
    }
    // Empty texts are never handed to the system.
    EXPECT_EQ(Util::ToWideString("", 12345), L"");
    EXPECT_EQ(Util::ToNarrowString(L"", 12345), "");
    EXPECT_EQ(Util::MultiByteToWide(BinaryData(), 12345), L"");
    EXPECT_EQ(Util::WideToMultiByte(L"", 12345).Size(), 0u);
}

TEST_F(UtilStringTest, JapaneseCodePageRoundTrip) {
    setenv("SHELF_ACP", "932", 1);
    // With code page 932 as the ANSI page, the Japanese bytes convert to UTF-8 and back unchanged.
    // Empty inputs give empty outputs.
    BinaryData utf8 = Util::AnsiToUtf8(kJapaneseCp932);
    EXPECT_EQ(utf8, BinaryData(kJapaneseUtf8));
    EXPECT_EQ(Util::Utf8ToAnsi(utf8), kJapaneseCp932);
    EXPECT_EQ(Util::ToWideString(kJapaneseCp932, 0), L"日本語");
    EXPECT_EQ(Util::AnsiToUtf8("").Size(), 0u);
    EXPECT_EQ(Util::Utf8ToAnsi(BinaryData()), "");
}

TEST_F(UtilStringTest, DefaultAnsiCodePageIsUtf8) {
    // With UTF-8 as the ANSI page, both directions return their input as it is.
    EXPECT_EQ(Util::AnsiToUtf8(kJapaneseUtf8), BinaryData(kJapaneseUtf8));
    EXPECT_EQ(Util::Utf8ToAnsi(BinaryData(kJapaneseUtf8)), kJapaneseUtf8);
}

// The message source registered for a module: it has text only for number 7.
std::string ModuleTexts(uint32_t number) {
    return number == 7 ? "Module text seven\n" : std::string();
}

TEST_F(UtilStringTest, SystemAndModuleMessages) {
    // With no module, system texts come with a trailing newline, and numbers the system doesn't
    // know give an empty text.
    EXPECT_EQ(Util::FormatErrorMessage(EINVAL, nullptr), "Invalid argument\n");
    EXPECT_EQ(Util::FormatErrorMessageW(ENOENT, nullptr), L"No such file or directory\n");
    EXPECT_EQ(Util::FormatErrorMessage(0x7FFFFFF0, nullptr), "");
    EXPECT_EQ(Util::FormatErrorMessageW(0x80070005, nullptr), L"");

    // The two statics supply distinct addresses; messages are looked up by the address they were
    // registered under.
    static const int moduleAnchor = 0;
    static const int otherModule = 0;
    platform::RegisterModuleMessages(&moduleAnchor, &ModuleTexts);
    EXPECT_EQ(Util::FormatErrorMessageW(7, &moduleAnchor), L"Module text seven\n");
    EXPECT_EQ(Util::FormatErrorMessage(7, &moduleAnchor), "Module text seven\n");
    EXPECT_EQ(Util::FormatErrorMessageW(8, &moduleAnchor), L"");
    EXPECT_EQ(Util::FormatErrorMessageW(7, &otherModule), L"");
    // Registering a null source removes the module's messages.
    platform::RegisterModuleMessages(&moduleAnchor, nullptr);
    EXPECT_EQ(Util::FormatErrorMessageW(7, &moduleAnchor), L"");
}

TEST_F(UtilStringTest, BytesToHexAndDigits) {
    const unsigned char bytes[] = {0x00, 0x0A, 0xFF, 0x5c};
    // The flag chooses upper or lower hex digits. A zero length or a null pointer gives an empty
    // text.
    EXPECT_EQ(Util::BytesToHex(bytes, 4, true), "000AFF5C");
    EXPECT_EQ(Util::BytesToHex(bytes, 4, false), "000aff5c");
    EXPECT_EQ(Util::BytesToHex(bytes, 0, false), "");
    EXPECT_EQ(Util::BytesToHex(nullptr, 4, false), "");
    struct Case {
        char c;
        int value;
    } cases[] = {{'0', 0},  {'1', 1}, {'9', 9}, {'A', 10}, {'a', 10}, {'F', 15},
                 {'f', 15}, {'G', 0}, {'g', 0}, {' ', 0},  {'\0', 0}, {'/', 0}};
    for (const Case& c : cases) EXPECT_EQ(Util::HexDigitValue(c.c), c.value) << c.c;
}

TEST_F(UtilStringTest, HexToBytes) {
    unsigned char out[4] = {0x11, 0x11, 0x11, 0x11};
    // An odd count of digits: "abc" becomes 0xAB and 0xC0, the last digit taking the high half.
    // The return value is the count of bytes written.
    EXPECT_EQ(Util::HexToBytes("abc", out, 2), 2u);
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[1], 0xC0);
    EXPECT_EQ(out[2], 0x11);

    unsigned char small[1] = {0x11};
    // When the output is too small, nothing is written and 0 comes back.
    EXPECT_EQ(Util::HexToBytes("abc", small, 1), 0u);
    EXPECT_EQ(small[0], 0x11);
    EXPECT_EQ(Util::HexToBytes("ab", nullptr, 10), 0u);
    EXPECT_EQ(Util::HexToBytes("", out, 4), 0u);
    // The non-hex 'x' reads as 0, so "x1" becomes 0x01.
    EXPECT_EQ(Util::HexToBytes("x1", out, 4), 1u);
    EXPECT_EQ(out[0], 0x01);
}

TEST_F(UtilStringTest, NumberToString) {
    struct Case {
        int32_t value;
        bool hex;
        bool upper;
        std::string expected;
    } cases[] = {
        {-1, false, false, "-1"},
        {-1, true, false, "0xffffffff"},
        {255, true, true, "0x000000FF"},
        {255, true, false, "0x000000ff"},
        {0, false, true, "0"},
        {2147483647, false, false, "2147483647"},
        {INT32_MIN, true, false, "0x80000000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Util::NumberToString(c.value, c.hex, c.upper), c.expected);
}

TEST_F(UtilStringTest, FormatByteSize) {
    struct Case {
        uint32_t bytes;
        const char* expected;
    } cases[] = {
        {0, "0 bytes"},          {1, "1 bytes"},          {1023, "1023 bytes"},
        {1024, "1.00 KB"},       {1536, "1.50 KB"},       {2047, "1.99 KB"},
        {10239, "9.99 KB"},      {10240, "10.0 KB"},      {102399, "99.9 KB"},
        {102400, "100 KB"},      {1023999, "999 KB"},     {1024000, "0.97 MB"},
        {1048576, "1.00 MB"},    {10485760, "10.0 MB"},   {104857600, "100 MB"},
        {1048576000, "0.97 GB"}, {1073741824, "1.00 GB"}, {4294967295u, "3.99 GB"},
    };
    for (const Case& c : cases) EXPECT_EQ(Util::FormatByteSize(c.bytes), c.expected) << c.bytes;
}

TEST_F(UtilStringTest, FormatStringOfAnyLength) {
    EXPECT_EQ(Util::FormatString("%s=%d", "a", 5), "a=5");
    EXPECT_EQ(Util::FormatString("%s", ""), "");
    // The result of 10002 characters must come out whole, whatever its length.
    std::string longText(10000, 'x');
    EXPECT_EQ(Util::FormatString("[%s]", longText.c_str()), "[" + longText + "]");
}

TEST_F(UtilStringTest, ReplaceAll) {
    struct Case {
        std::string text, from, to, expected;
    } cases[] = {
        {"&amp;lt;", "&amp;", "&", "&lt;"}, {"aa", "a", "aa", "aaaa"},
        {"aaa", "aa", "b", "ba"},           {"abc", "", "x", "abc"},
        {"abc", "d", "x", "abc"},           {"", "a", "b", ""},
        {"a.b.c", ".", "", "abc"},          {"x<y>z", "<", "&lt;", "x&lt;y>z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Util::ReplaceAll(c.text, c.from, c.to), c.expected) << c.text;
    }
}

TEST_F(UtilStringTest, Split) {
    using Pieces = std::vector<std::string>;
    struct Case {
        std::string text, separator;
        Pieces expected;
    } cases[] = {
        {"", ",", {}},
        {"a,b", ",", {"a", "b"}},
        {"a,", ",", {"a", ""}},
        {",a", ",", {"", "a"}},
        {"a,,b", ",", {"a", "", "b"}},
        {"1.2.3.4", ".", {"1", "2", "3", "4"}},
        {"k: v\r\nx: y\r\n", "\r\n", {"k: v", "x: y", ""}},
        {"abc", "", {"abc"}},
        {"abc", "-", {"abc"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Util::Split(c.text, c.separator), c.expected) << c.text;
        EXPECT_EQ(Util::SplitByString(c.text, c.separator), c.expected) << c.text;
    }
    EXPECT_EQ(Util::SplitByChar("a;b;", ';'), (Pieces{"a", "b", ""}));
}

TEST_F(UtilStringTest, TrimAndRemoveLastNewline) {
    struct TrimCase {
        std::string text;
        char c;
        std::string expected;
    } trims[] = {
        {"  x  ", ' ', "x"}, {"   ", ' ', ""},        {"", ' ', ""},
        {"a b", ' ', "a b"}, {"\"p q\"", '"', "p q"}, {"\"\"a\"", '"', "a"},
    };
    for (const TrimCase& c : trims) EXPECT_EQ(Util::Trim(c.text, c.c), c.expected) << c.text;
    struct NewlineCase {
        std::string text, expected;
    } newlines[] = {
        {"a\r\n", "a"}, {"a\n\n", "a\n"}, {"a\r", "a"}, {"a\n\r", "a\n"},
        {"a", "a"},     {"", ""},         {"\n", ""},   {"a\r\r\n", "a\r"},
    };
    for (const NewlineCase& c : newlines) EXPECT_EQ(Util::RemoveLastNewline(c.text), c.expected);
}

TEST_F(UtilStringTest, StringEquals) {
    struct Case {
        std::string first, second;
        bool caseSensitive, prefix, expected;
    } cases[] = {
        {"Abc", "aBC", true, false, false},
        {"Abc", "aBC", false, false, true},
        {"ab", "abc", true, true, true},
        {"abc", "ab", true, true, false},
        {"", "abc", true, true, true},
        {"abc", "abc", true, true, true},
        {"AB", "abc", false, true, true},
        {"AB", "abc", true, true, false},
        {"ab", "abc", true, false, false},
        {"", "", true, false, true},
        {"\xC3\x89", "\xC3\xA9", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Util::StringEquals(c.first, c.second, c.caseSensitive, c.prefix), c.expected)
            << c.first << " / " << c.second;
    }
}

TEST_F(UtilStringTest, UrlEncode) {
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"a b&c", "a+b%26c"},
        {"~", "%7E"},
        {"\xE3", "%E3"},
        {"*-._", "*-._"},
        {"", ""},
        {"AZaz09", "AZaz09"},
        {"=/?%+", "%3D%2F%3F%25%2B"},
        {"\n\x01", "%0A%01"},
    };
    for (const Case& c : cases) EXPECT_EQ(Util::UrlEncode(c.text), c.expected);
}

// Builds a SYSTEMTIME whose fields are set in the order of the arguments, weekday coming before
// day.
SYSTEMTIME Time(uint16_t year, uint16_t month, uint16_t weekday, uint16_t day, uint16_t hour,
                uint16_t minute, uint16_t second, uint16_t ms) {
    SYSTEMTIME t;
    t.wYear = year;
    t.wMonth = month;
    t.wDayOfWeek = weekday;
    t.wDay = day;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    t.wMilliseconds = ms;
    return t;
}

TEST_F(UtilStringTest, FormatDateTime) {
    SYSTEMTIME t = Time(2024, 5, 3, 1, 13, 2, 3, 45);
    struct Case {
        int format;
        std::string expected;
    } cases[] = {
        {0, "2024050113020304503"},
        {1, "2024/05/01 13:02:03 045"},
        {2, "2024/05/01 13:02:03"},
        {3, "20240501130203"},
        {4, ""},
        {-1, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Util::FormatDateTime(t, c.format), c.expected);
}

// Compares all eight fields.
bool SameFields(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDayOfWeek == b.wDayOfWeek &&
           a.wDay == b.wDay && a.wHour == b.wHour && a.wMinute == b.wMinute &&
           a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

TEST_F(UtilStringTest, ParseDateTime) {
    SYSTEMTIME t = Time(2024, 5, 3, 1, 13, 2, 3, 45);
    SYSTEMTIME zero = Time(0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_TRUE(SameFields(Util::ParseDateTime(Util::FormatDateTime(t, 0), 0), t));
    EXPECT_TRUE(SameFields(Util::ParseDateTime(Util::FormatDateTime(t, 3), 3),
                           Time(2024, 5, 0, 1, 13, 2, 3, 0)));
    // Only formats 0 and 3 are parsed; the others give all zeros, as does empty text.
    EXPECT_TRUE(SameFields(Util::ParseDateTime("2024/05/01 13:02:03 045", 1), zero));
    EXPECT_TRUE(SameFields(Util::ParseDateTime("20240501130203", 2), zero));
    EXPECT_TRUE(SameFields(Util::ParseDateTime("", 0), zero));
    EXPECT_TRUE(SameFields(Util::ParseDateTime("", 3), zero));
    // Exactly long enough: the last field starts at the end and reads 0.
    EXPECT_TRUE(
        SameFields(Util::ParseDateTime("20240501130203045", 0), Time(2024, 5, 0, 1, 13, 2, 3, 45)));
    EXPECT_TRUE(
        SameFields(Util::ParseDateTime("202405011302", 3), Time(2024, 5, 0, 1, 13, 2, 0, 0)));
    // atoi rules for each piece.
    EXPECT_TRUE(
        SameFields(Util::ParseDateTime("20x4 5+1xx1302", 3), Time(20, 5, 0, 1, 0, 13, 2, 0)));
    // A field whose start lies past the end of the text throws out_of_range. The 14 digits lack
    // room for format 0's later fields, and format 3's seconds start past the end of 11 digits.
    for (const char* text : {"20240501130203", "2024050113020304", "1"}) {
        EXPECT_THROW(Util::ParseDateTime(text, 0), std::out_of_range) << text;
    }
    EXPECT_THROW(Util::ParseDateTime("20240501130", 3), std::out_of_range);
}

}  // namespace
