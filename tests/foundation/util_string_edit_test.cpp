// Text editing: case, escapes and line ends, splitting at a character and joining, URL decoding
// and query strings, host and port, registry path texts, long path names and random hex texts.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/util_string.h"

using namespace std::string_literals;

namespace {

TEST(CaseTexts, NarrowWideAndInPlace) {
    // Only ASCII letters fold; the byte 0xC9 stays as it is.
    EXPECT_EQ(Util::ToLower("AbC-\xC9"s), "abc-\xC9"s);
    EXPECT_EQ(Util::ToUpper("aBc1"s), "ABC1");
    EXPECT_EQ(Util::ToLower(L"ABC"s), L"abc");
    EXPECT_EQ(Util::ToUpper(L"abc"s), L"ABC");
    char text[] = "MiXeD";
    Util::ToLowerInPlace(text);
    EXPECT_STREQ(text, "mixed");
    // A null pointer is accepted and nothing happens.
    Util::ToLowerInPlace(nullptr);
}

TEST(CaseTexts, WideStringEquals) {
    // With prefix set, the first text must be a prefix of the second, so an empty first text
    // matches anything.
    struct Case {
        std::wstring first, second;
        bool caseSensitive, prefix, expected;
    } cases[] = {
        {L"abc", L"abc", true, false, true},         {L"ABC", L"abc", true, false, false},
        {L"ABC", L"abc", false, false, true},        {L"ab", L"abc", false, true, true},
        {L"abc", L"ab", false, true, false},         {L"", L"x", true, true, true},
        {L"\u00c9", L"\u00e9", false, false, false},  // only A-Z are folded
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Util::StringEquals(c.first, c.second, c.caseSensitive, c.prefix), c.expected)
            << std::string(c.first.begin(), c.first.end());
    }
}

TEST(Escapes, NewlinesRoundTrip) {
    // Each CR and LF becomes a backslash followed by r or n, and unescaping reverses this exactly
    // for any mix of breaks.
    EXPECT_EQ(Util::EscapeNewlines("a\r\nb\nc\r"), "a\\r\\nb\\nc\\r");
    EXPECT_EQ(Util::UnescapeNewlines("a\\r\\nb\\nc\\r"), "a\r\nb\nc\r");
    for (const std::string text : {"", "plain", "\r\n\r\n", "x\ny\rz"}) {
        EXPECT_EQ(Util::UnescapeNewlines(Util::EscapeNewlines(text)), text);
    }
}

TEST(Escapes, EscapeAndUnescapeACharacter) {
    struct Case {
        const char* text;
        char c;
        const char* expected;
    } unescapes[] = {
        {"a\\;b", ';', "a;b"},
        {"a\\xb", ';', "a\\xb"},   // a backslash before another byte stays
        {"a\\\\b", '\\', "a\\b"},  // a doubled backslash becomes one
        {"\\\\\\\\", '\\', "\\\\"},
        {"a\\;\\xb\\", '\0', "a;xb"},  // with 0 every backslash goes
        {"\\\\\\;", '\0', "\\;"},
        {"", ';', ""},
    };
    for (const Case& c : unescapes) {
        EXPECT_EQ(Util::UnescapeCharacter(c.text, c.c), c.expected) << c.text;
    }
    EXPECT_EQ(Util::EscapeCharacter("a;b;", ';'), "a\\;b\\;");
    EXPECT_EQ(Util::EscapeCharacter("a\\b", '\\'), "a\\\\b");
    EXPECT_EQ(Util::UnescapeCharacter(Util::EscapeCharacter("a;b", ';'), ';'), "a;b");
    // A backslash at the very end, with no byte after it, throws out_of_range.
    EXPECT_THROW(Util::UnescapeCharacter("a;b\\", ';'), std::out_of_range);
}

TEST(Escapes, NormalizeLineEnds) {
    // Each lone LF or CR becomes CRLF and an existing CRLF is kept, so "\r\r\n" and "\n\r" each
    // count as two breaks.
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"a\nb\rc\r\nd", "a\r\nb\r\nc\r\nd"},
        {"", ""},
        {"\n\n", "\r\n\r\n"},
        {"\r\r\n", "\r\n\r\n"},
        {"\n\r", "\r\n\r\n"},
        {"no breaks", "no breaks"},
    };
    for (const Case& c : cases) EXPECT_EQ(Util::NormalizeLineEnds(c.text), c.expected);
}

TEST(SplitAndJoin, SplitAtChar) {
    using Items = std::vector<std::string>;
    // A trailing separator gives an empty last item, and an empty text gives one empty item.
    struct Case {
        const char* text;
        Items expected;
    } cases[] = {
        {"x;y;z", {"x", "y", "z"}}, {"a;b;", {"a", "b", ""}}, {"a;;b", {"a", "", "b"}}, {"", {""}},
        {"plain", {"plain"}},       {";a;b", {";a;b"}},  // a separator at the start ends the search
                                                         // at once
    };
    for (const Case& c : cases) EXPECT_EQ(Util::SplitAtChar(c.text, ';'), c.expected) << c.text;
}

TEST(SplitAndJoin, JoinAndJoinWithChar) {
    EXPECT_EQ(Util::Join({}, ", "), "");
    EXPECT_EQ(Util::Join({"one"}, ", "), "one");
    EXPECT_EQ(Util::Join({"a", "", "b"}, ", "), "a, , b");
    EXPECT_EQ(Util::JoinWithChar({}, ';'), "");
    // JoinWithChar puts the separator after every item, the last one included, while Join puts it
    // only between items.
    EXPECT_EQ(Util::JoinWithChar({"a", "b"}, ';'), "a;b;");
    EXPECT_TRUE(Util::ContainsSpace("a b"));
    // Only the space character counts, not a tab.
    EXPECT_FALSE(Util::ContainsSpace("a\tb"));
}

TEST(Urls, UrlDecode) {
    // '+' becomes a space and each %XX becomes one byte. In "x%4" the missing low digit counts as
    // 0, giving 0x40.
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"a+b%41", "a bA"}, {"%e3%81%82", "\xE3\x81\x82"},
        {"%zz", "\0"s},    // characters that are no hex digits count as 0
        {"x%4", "x\x40"},  // a missing digit at the end counts as 0
        {"x%", "x\0"s},     {"100%", "100\0"s},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Util::UrlDecode(c.text), c.expected) << c.text;
}

TEST(Urls, QueryStrings) {
    // Parsing merges into the existing map. Keys the query doesn't name stay, a later duplicate
    // wins (a becomes 2), and an item without '=' is skipped. Only the first '=' splits key from
    // value, and both are URL-decoded.
    std::map<std::string, std::string> values{{"keep", "1"}, {"b", "old"}};
    Util::ParseQueryString("a=1&b=x%3Dy&c&a=2&d=e=f&n+m=%20", values);
    const std::map<std::string, std::string> expected{
        {"keep", "1"}, {"a", "2"}, {"b", "x=y"}, {"d", "e=f"}, {"n m", " "}};
    EXPECT_EQ(values, expected);
    Util::ParseQueryString("", values);
    EXPECT_EQ(values, expected);
    // Items come out in key order and are not URL-encoded, so "x y" keeps its space.
    EXPECT_EQ(Util::BuildQueryString({{"b", "2"}, {"a", "x y"}}), "a=x y&b=2");
    EXPECT_EQ(Util::BuildQueryString({}), "");
}

TEST(Urls, HttpSchemeAndHostPort) {
    EXPECT_EQ(Util::AddHttpScheme("HTTP://host"), "HTTP://host");
    EXPECT_EQ(Util::AddHttpScheme("host"), "http://host");
    EXPECT_EQ(Util::AddHttpScheme("https://host"), "http://https://host");
    struct Case {
        std::string text;
        std::string host;
        int port;
    } cases[] = {
        {"host:8080", "host", 8080}, {"name://host:8080", "name://host", 8080},
        {"host", "host", 80},        {"name://host", "name://host", 80},
        {"host:abc", "host", 0},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        int port = -1;
        Util::SplitHostPort(text, &port);
        EXPECT_EQ(text, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
    std::string text = "host:";
    int port = -1;
    // A colon with nothing after it throws, and the text is left as it was.
    EXPECT_THROW(Util::SplitHostPort(text, &port), std::out_of_range);
    EXPECT_EQ(text, "host:");
}

TEST(RegistryTexts, RootNamesAndPaths) {
    EXPECT_EQ(Util::RegistryRootName(Util::HKEY_CLASSES_ROOT), "HKCR");
    EXPECT_EQ(Util::RegistryRootName(Util::HKEY_CURRENT_USER), "HKCU");
    EXPECT_EQ(Util::RegistryRootName(Util::HKEY_LOCAL_MACHINE), "HKLM");
    EXPECT_EQ(Util::RegistryRootName(Util::HKEY_USERS), "HKU");
    // A value that isn't one of the four roots has no name.
    EXPECT_EQ(Util::RegistryRootName(0x80000005u), "");
    // The trailing backslash of the key is dropped and the value name follows a colon.
    EXPECT_EQ(Util::RegistryValuePath(Util::HKEY_LOCAL_MACHINE, "Software\\x\\", "v"),
              "HKLM\\Software\\x:v");
    // Two trailing backslashes become one, and a key under an unknown root is returned without any
    // prefix.
    EXPECT_EQ(Util::RegistryKeyPath(Util::HKEY_USERS, "a\\\\"), "HKU\\a\\");
    EXPECT_EQ(Util::RegistryKeyPath(1234, "Software"), "Software");
}

TEST(OtherTexts, LongPathNameIsThePathUpTo4095Bytes) {
    // A path that does not exist comes back as given. Long input is cut to 4095 bytes, and the
    // text ends at an embedded zero.
    EXPECT_EQ(Util::GetLongPathName("/no/such/path"), "/no/such/path");
    EXPECT_EQ(Util::GetLongPathName(std::string(5000, 'a')), std::string(4095, 'a'));
    EXPECT_EQ(Util::GetLongPathName("/a\0b"s), "/a");
}

TEST(OtherTexts, RandomHexExtendsToTheLength) {
    // A prefix already at or past the length is returned unchanged; otherwise lowercase hex digits
    // fill up to exactly the length.
    EXPECT_EQ(Util::MakeRandomHexString("abcdef", 4), "abcdef");
    const std::string text = Util::MakeRandomHexString("id-", 67);
    ASSERT_EQ(text.size(), 67u);
    EXPECT_EQ(text.substr(0, 3), "id-");
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef", 3), std::string::npos);
    // 64 digits that are all the same would mean the generator is not drawn from.
    EXPECT_NE(text.find_first_not_of(text[3], 3), std::string::npos);
}

}  // namespace
