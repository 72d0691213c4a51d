// String tables registered under a module handle and read back by id, with their defaults.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "foundation/util.h"
#include "foundation/util_string.h"
#include "tests/support/env.h"
#include "tests/support/text.h"

namespace {

// Entry 103 is present but empty, and the tests expect the default for it, just as for an id
// missing from every table.
const Util::StringResource kTable[] = {
    {101, "Open a book"},
    {102, "\xe6\x9c\xac\xe3\x82\x92\xe9\x96\x8b\xe3\x81\x8f"},  // Japanese, in UTF-8
    {103, ""},
    {104, "Caf\xc3\xa9"},
};
// Id 101 also appears in the first table, and the first table's text must win; 201 appears only
// here.
const Util::StringResource kSecondTable[] = {
    {101, "hidden by the first table"},
    {201, "from the second table"},
};

class ResourceStrings : public ::testing::Test {
protected:
    // Registered under any address of this program: the program's own handle is null.
    Util::StringTableRegistration first_{platform::CurrentModule(), kTable, std::size(kTable)};
    Util::StringTableRegistration second_{nullptr, kSecondTable, std::size(kSecondTable)};
    // SHELF_ACP is unset for each test, so narrow text is UTF-8 unless a test sets a code page.
    shelftest::ScopedEnv acp_{"SHELF_ACP", std::nullopt};
};

struct StringCase {
    const char* name;
    uint32_t id;
    const char* expected;  // UTF-8
};

class LoadingStrings : public ResourceStrings, public ::testing::WithParamInterface<StringCase> {};

TEST_P(LoadingStrings, GiveTheTableTextOrTheDefault) {
    const StringCase& c = GetParam();
    // The narrow and wide lookups use the two handles of the same program and must give the same
    // text, with the wide form being the UTF-8 text converted through code page 65001.
    EXPECT_EQ(Util::LoadString(nullptr, c.id, "default"), c.expected);
    std::wstring wide = Util::ToWideString(c.expected, 65001);
    EXPECT_EQ(Util::LoadStringW(platform::CurrentModule(), c.id, L"default"), wide);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadingStrings,
                         ::testing::Values(StringCase{"PlainText", 101, "Open a book"},
                                           StringCase{
                                               "JapaneseText", 102,
                                               "\xe6\x9c\xac\xe3\x82\x92\xe9\x96\x8b\xe3\x81\x8f"},
                                           StringCase{"EmptyTextGivesTheDefault", 103, "default"},
                                           StringCase{"MissingIdGivesTheDefault", 999, "default"},
                                           StringCase{"SecondTableFillsWhatTheFirstLacks", 201,
                                                      "from the second table"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResourceStrings, NarrowTextIsInTheAnsiCodePage) {
    shelftest::ScopedEnv acp("SHELF_ACP", "1252");
    // With code page 1252 the narrow result holds the one-byte form of the accented letter, while
    // the wide result is unchanged.
    EXPECT_EQ(Util::LoadString(nullptr, 104, ""), "Caf\xe9");
    EXPECT_EQ(Util::LoadStringW(nullptr, 104, L""), L"Caf\u00e9");
}

TEST_F(ResourceStrings, AnotherModuleHasNoneOfTheseStrings) {
    // The C library is a module of its own.
    platform::ModuleHandle libc = reinterpret_cast<platform::ModuleHandle>(&::getenv);
    EXPECT_EQ(Util::LoadString(libc, 101, "default unchanged"), "default unchanged");
    EXPECT_EQ(Util::LoadStringW(libc, 101, L"wide default"), L"wide default");
    int local = 0;  // a stack address lies in no module
    EXPECT_EQ(Util::LoadString(&local, 101, "none"), "none");
}

TEST(ResourceStringLifetime, EndsWithItsRegistration) {
    const Util::StringResource table[] = {{7, "seven"}};
    {
        // Registration lasts only as long as this object: after the scope ends the id is gone
        // again and the default "-" returns.
        Util::StringTableRegistration registration(nullptr, table, 1);
        EXPECT_EQ(Util::LoadString(nullptr, 7, "-"), "seven");
    }
    EXPECT_EQ(Util::LoadString(nullptr, 7, "-"), "-");
}

TEST(ResourceStringLength, IsCutAtTheBuffer) {
    std::string longText(5000, 'x');
    const Util::StringResource table[] = {{9, longText.c_str()}};
    Util::StringTableRegistration registration(nullptr, table, 1);
    // 5000 characters are cut to 4095, both narrow and wide.
    EXPECT_EQ(Util::LoadString(nullptr, 9, "").size(), 4095u);
    EXPECT_EQ(Util::LoadStringW(nullptr, 9, L"").size(), 4095u);
}

using shelftest::Repeat;

struct CutCase {
    const char* name;
    const char* codePage;  // SHELF_ACP
    std::string text;      // UTF-8
    std::string expected;  // in the code page
};

class ResourceStringCut : public ::testing::TestWithParam<CutCase> {};

// The narrow text is cut where its last whole character ends, never inside a character.
TEST_P(ResourceStringCut, EndsOnACharacterBoundary) {
    const CutCase& c = GetParam();
    // The code page is set for this case only and is restored when acp goes out of scope.
    shelftest::ScopedEnv acp("SHELF_ACP", c.codePage);
    const Util::StringResource table[] = {{11, c.text.c_str()}};
    Util::StringTableRegistration registration(nullptr, table, 1);
    EXPECT_TRUE(shelftest::SameLongText(Util::LoadString(nullptr, 11, ""), c.expected));
}

// Worked cuts against the 4095-byte limit: 2048 two-byte characters make 4096 bytes, one too many,
// so 2047 remain, which is 4094 bytes. 1366 three-byte characters make 4098 bytes, cut to 1365,
// which is exactly 4095. In 932 each character becomes two bytes, so again 2047 fit. In 1252 each
// becomes one byte, so 4095 of the 5000 fit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResourceStringCut,
    ::testing::Values(CutCase{"TwoByteCharactersInUtf8", "65001", Repeat("\xc3\xbc", 2048),
                              Repeat("\xc3\xbc", 2047)},
                      CutCase{"ThreeByteCharactersInUtf8", "65001", Repeat("\xe6\x97\xa5", 1366),
                              Repeat("\xe6\x97\xa5", 1365)},
                      CutCase{"DoubleByteCharactersIn932", "932", Repeat("\xe6\x97\xa5", 2048),
                              Repeat("\x93\xfa", 2047)},
                      CutCase{"SingleByteCharactersIn1252", "1252", Repeat("\xc3\xbc", 5000),
                              Repeat("\xfc", 4095)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
