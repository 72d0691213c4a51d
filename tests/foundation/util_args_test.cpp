// The option reader on explicit argument vectors (narrow and wide alike), the command-line
// helpers, and the process forms read from a real child's own arguments.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/util.h"
#include "foundation/util_string.h"
#include "tests/support/child.h"

namespace {

// One lookup row: `index` is what FindArgIndex returns (-1 when absent), and HasArg must agree
// with it. `intValue` and `strValue` are what GetArgInt with default 7 and GetArgString with
// default "default" give.
struct Lookup {
    const char* title;
    std::vector<std::string> args;
    std::string name;
    int32_t index;
    int32_t intValue;      // with default 7
    std::string strValue;  // with default "default"
};

// Rows show the rules. Names match a whole argument, ignoring ASCII case only. The search starts
// at index 0, the program name. The value is the next argument whatever it looks like. The number
// is read from leading blanks, a sign and digits up to the first non-digit, so "  -42x" gives -42
// and "abc" gives 0. An option given last gets the defaults, while an empty value is still a
// value.
const Lookup kLookups[] = {
    {"OptionMatchesInLowerCase", {"prog", "-M-PID", "12"}, "-m-pid", 1, 12, "12"},
    {"OptionMatchesInMixedCase", {"prog", "-M-PID", "12"}, "-M-Pid", 1, 12, "12"},
    {"PrefixOfAnOptionIsNotFound", {"prog", "-M-PID", "12"}, "-m", -1, 7, "default"},
    {"OptionGivenLastTakesTheDefault", {"prog", "-t"}, "-t", 1, 7, "default"},
    {"ValueWithoutDigitsReadsAsZero", {"prog", "-t", "abc"}, "-t", 1, 0, "abc"},
    {"ValueIsReadUpToTheFirstNonDigit", {"prog", "-m-pid", "12abc"}, "-m-pid", 1, 12, "12abc"},
    {"BlanksAndSignBeforeDigitsAreRead", {"prog", "-n", "  -42x"}, "-n", 1, -42, "  -42x"},
    {"OptionValueMayLookLikeAnOption", {"prog", "-m", "-c", "-c", "x"}, "-m", 1, 0, "-c"},
    {"ValueEqualToAnOptionIsFoundFirst", {"prog", "-m", "-c", "-c", "x"}, "-c", 2, 0, "-c"},
    {"OnlyTheProgramFindsNothing", {"prog"}, "-t", -1, 7, "default"},
    {"EmptyValueIsNotTheDefault", {"prog", "-s", ""}, "-s", 1, 0, ""},
    {"ProgramNameTakesPartInTheSearch", {"PROG", "-x"}, "prog", 0, 0, "-x"},
    {"NonAsciiLettersAreNotFolded", {"prog", "-\xC3\x84", "1"}, "-\xC3\xA4", -1, 7, "default"},
    {"EqualsFormIsNoMatch", {"prog", "-t=5"}, "-t", -1, 7, "default"},
};

class OptionLookup : public ::testing::TestWithParam<Lookup> {};

// The pointers in `argv` stay valid only while `c.args` lives, which holds for the whole test.
TEST_P(OptionLookup, NarrowFormsAgree) {
    const Lookup& c = GetParam();
    std::vector<const char*> argv;
    for (const std::string& arg : c.args) argv.push_back(arg.c_str());
    const int32_t argc = static_cast<int32_t>(argv.size());
    EXPECT_EQ(Util::FindArgIndex(argc, argv.data(), c.name), c.index);
    EXPECT_EQ(Util::HasArg(argc, argv.data(), c.name), c.index != -1);
    EXPECT_EQ(Util::GetArgInt(argc, argv.data(), c.name, 7), c.intValue);
    EXPECT_EQ(Util::GetArgString(argc, argv.data(), c.name, "default"), c.strValue);
}

// `argv` is filled only after `wide` is complete, since growing `wide` could move its strings and
// leave earlier pointers dangling.
TEST_P(OptionLookup, WideFormsAgree) {
    const Lookup& c = GetParam();
    std::vector<std::wstring> wide;
    for (const std::string& arg : c.args) wide.push_back(Util::ToWideString(arg, 65001));
    std::vector<const wchar_t*> argv;
    for (const std::wstring& arg : wide) argv.push_back(arg.c_str());
    const int32_t argc = static_cast<int32_t>(argv.size());
    const std::wstring name = Util::ToWideString(c.name, 65001);
    EXPECT_EQ(Util::FindArgIndex(argc, argv.data(), name), c.index);
    EXPECT_EQ(Util::HasArg(argc, argv.data(), name), c.index != -1);
    EXPECT_EQ(Util::GetArgInt(argc, argv.data(), name, 7), c.intValue);
    EXPECT_EQ(Util::GetArgString(argc, argv.data(), name, L"default"),
              Util::ToWideString(c.strValue, 65001));
}

INSTANTIATE_TEST_SUITE_P(Cases, OptionLookup, ::testing::ValuesIn(kLookups),
                         [](const auto& info) { return std::string(info.param.title); });

// With a count of zero nothing is searched, though the array holds a match, so the default 9 comes
// back.
TEST(OptionLookup, ZeroCountFindsNothing) {
    const char* argv[] = {"prog", "-t", "5"};
    EXPECT_EQ(Util::FindArgIndex(0, argv, "-t"), -1);
    EXPECT_EQ(Util::GetArgInt(0, argv, "-t", 9), 9);
}

// Options that all take a value, read in pairs: a value is never taken for an option.
TEST(OptionValues, ValuesEqualToOptionNamesStayValues) {
    using Values = std::map<std::string, std::string>;
    // Every name takes a value. Results are keyed by the lower-case name, as the "-T" row shows,
    // and only the first pair of a name is kept. An option without a following argument is
    // dropped, and index 0 is never read as an option.
    const std::vector<std::string> names = {"-p", "-m", "-c", "-t"};
    const struct {
        const char* name;
        std::vector<std::string> args;
        Values values;
    } cases[] = {
        {"a message equal to the caption option",
         {"prog", "-p", "0", "-m", "-c", "-c", "Cap", "-t", "36"},
         {{"-p", "0"}, {"-m", "-c"}, {"-c", "Cap"}, {"-t", "36"}}},
        {"a message and a caption equal to the style option",
         {"prog", "-p", "0", "-m", "-t", "-c", "-t", "-t", "36"},
         {{"-p", "0"}, {"-m", "-t"}, {"-c", "-t"}, {"-t", "36"}}},
        {"options in any letter case and order",
         {"prog", "-T", "4", "-M", "x", "-c", "y"},
         {{"-t", "4"}, {"-m", "x"}, {"-c", "y"}}},
        {"other arguments are passed over", {"prog", "stray", "-m", "x"}, {{"-m", "x"}}},
        {"the first pair of a name counts", {"prog", "-m", "a", "-m", "b"}, {{"-m", "a"}}},
        {"an empty value is a value", {"prog", "-m", "", "-c", "x"}, {{"-m", ""}, {"-c", "x"}}},
        {"an option given last has no value", {"prog", "-c", "x", "-m"}, {{"-c", "x"}}},
        {"the program name is no option", {"-m", "x"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv;
        for (const std::string& arg : c.args) argv.push_back(arg.c_str());
        EXPECT_EQ(Util::ReadOptionValues(static_cast<int32_t>(argv.size()), argv.data(), names),
                  c.values)
            << c.name;
    }
}

// Only a space triggers quoting, not a tab. Inner quotes are left as they are, and the
// 300-character text is quoted whole.
TEST(QuoteIfSpaces, QuotesOnlyTextWithABlankAndEscapesNothing) {
    const std::string longText = std::string(150, 'a') + " " + std::string(149, 'b');
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a b", "\"a b\""},
        {"tab\there", "tab\there"},
        {"say \"hi\"", "\"say \"hi\"\""},
        {longText, "\"" + longText + "\""},
    };
    for (const auto& c : cases) EXPECT_EQ(Util::QuoteIfSpaces(c.text), c.expected) << c.text;
}

struct Filter {
    const char* title;
    std::string extension;
    std::string second;
    std::vector<std::string> expected;
};

// Extensions compare without case and are taken after the last dot of the last path part. So
// "dir.d/file" has none, "twice.tar.doc" counts only as ".doc", and an empty extension keeps
// "prog", "z" and "dir.d/file".
const Filter kFilters[] = {
    {"UpperCaseExtensionKeepsBothCases", ".TXT", "", {"x.txt", "A.TXT"}},
    {"EmptyExtensionKeepsArgumentsWithout", "", "", {"prog", "z", "dir.d/file"}},
    {"SecondExtensionAlsoCounts", ".doc", ".txt", {"x.txt", "y.doc", "A.TXT", "twice.tar.doc"}},
    {"DotInAFolderIsNoExtension", ".d/file", "", {}},
    {"OnlyTheLastDotCounts", ".tar", "", {}},
    {"EmptySecondDoesNotAddEmptyOnes", ".doc", "", {"y.doc", "twice.tar.doc"}},
};

class FilterByExtension : public ::testing::TestWithParam<Filter> {};

TEST_P(FilterByExtension, KeepsMatchingArgumentsInOrder) {
    // The count is 7, so "prog" at index 0 is filtered too, as the empty-extension row shows.
    const char* argv[] = {"prog", "x.txt", "y.doc", "z", "dir.d/file", "A.TXT", "twice.tar.doc"};
    EXPECT_EQ(Util::FilterArgsByExtension(7, argv, GetParam().extension, GetParam().second),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FilterByExtension, ::testing::ValuesIn(kFilters),
                         [](const auto& info) { return std::string(info.param.title); });

// Runs the helper (as a copy whose path holds a blank) and gives what it printed.
std::string ProcessForms(const std::vector<std::string>& arguments, std::string* program) {
    // Static, so the copy is made once and shared by both tests. Its path is handed back so
    // callers can build the expected "full" line.
    static shelftest::ProgramCopies copies(SHELF_PROCESS_HELPER);
    *program = copies.Copy("helper copy");
    shelftest::Child child;
    EXPECT_TRUE(child.Start(*program, arguments));
    // The child's whole output is read before it is collected.
    const std::string out = child.ReadAll();
    child.Collect();
    return out;
}

// The full command line quotes the program path and "a b" but not the empty value, which leaves
// two blanks after -s. "from3" starts at -N, index 3, counting the program as 0.
TEST(ProcessArguments, AreReadFromTheProcessItself) {
    std::string program;
    const std::string out = ProcessForms({"args", "a b", "-N", "12", "-s", "", "-flag"}, &program);
    EXPECT_EQ(out, "full=\"" + program +
                       "\" args \"a b\" -N 12 -s  -flag\n"
                       "arguments=args \"a b\" -N 12 -s  -flag\n"
                       "from3=-N 12 -s  -flag\n"
                       "int=12\n"
                       "wideint=12\n"
                       "string=\n"
                       "widestring=\n"
                       "has=1 wide=1\n");
}

// With only the program and "args", nothing starts at index 3, and every lookup gives its default,
// 7 or "default".
TEST(ProcessArguments, WithoutOptionsGiveTheDefaults) {
    std::string program;
    const std::string out = ProcessForms({"args"}, &program);
    EXPECT_EQ(out, "full=\"" + program +
                       "\" args\n"
                       "arguments=args\n"
                       "from3=\n"
                       "int=7\n"
                       "wideint=7\n"
                       "string=default\n"
                       "widestring=default\n"
                       "has=0 wide=0\n");
}

}  // namespace
