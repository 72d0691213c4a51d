// Value texts: 64-bit numbers, hex digits, booleans, byte sizes with units, thousands
// separators, GUIDs, safe arrays, wide printf texts and big-integer texts.
#include <cryptopp/integer.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/errorhandler.h"
#include "foundation/util_string.h"
#include "tests/support/bounded_child.h"

namespace {

// The cases include a value just past 32 bits, so any conversion through a 32-bit type would show
// here. Each hex case is "0x" plus sixteen zero-padded digits, and the upper flag sets only the
// case of the letter digits, so it changes nothing in decimal.
TEST(NumberTexts, SixtyFourBitNumbers) {
    struct Case {
        uint64_t value;
        bool hex;
        bool upper;
        const char* expected;
    } cases[] = {
        {4294967296ULL, false, false, "4294967296"},
        {4294967296ULL, true, true, "0x0000000100000000"},
        {0xABCDEF0123456789ULL, true, false, "0xabcdef0123456789"},
        {UINT64_MAX, false, true, "18446744073709551615"},
        {0, true, false, "0x0000000000000000"},
    };
    for (const Case& c : cases) {
        // Streaming the expected text names the failing case, because the loop gives no index of
        // its own.
        EXPECT_EQ(Util::NumberToString(c.value, c.hex, c.upper), c.expected) << c.expected;
    }
    // ToHexString pads a 32-bit value to eight digits, so 0xBEEF comes out as "0x0000BEEF".
    EXPECT_EQ(Util::ToHexString(0xBEEFu, true), "0x0000BEEF");
    EXPECT_EQ(Util::ToHexString(0xFFFFFFFFu, false), "0xffffffff");
}

TEST(NumberTexts, HexDigitCharIsZeroOutsideTheDigits) {
    const char* upper = "0123456789ABCDEF";
    const char* lower = "0123456789abcdef";
    // Each value from 0 to 15 must give the character at the same position in the matching table
    // above.
    for (int v = 0; v < 16; ++v) {
        EXPECT_EQ(Util::HexDigitChar(v, true), upper[v]);
        EXPECT_EQ(Util::HexDigitChar(v, false), lower[v]);
    }
    // Values outside 0 to 15, negatives and INT32_MIN included, all give the character '0' in
    // upper mode.
    for (int v : {-1, 16, 255, INT32_MIN}) EXPECT_EQ(Util::HexDigitChar(v, true), '0') << v;
}

TEST(BoolTexts, WrittenAndRead) {
    EXPECT_EQ(Util::BoolToString(true, true), "TRUE");
    EXPECT_EQ(Util::BoolToString(false, false), "false");
    // The first argument is read as a truth value, so 2 prints like true; the second argument
    // picks upper or lower case.
    EXPECT_EQ(Util::BoolToString(2, false), "true");
    EXPECT_EQ(Util::BoolToString(0, true), "FALSE");
    // Matching ignores case but not blanks, so " true" and "true " fall back to the default. A
    // text that is neither true nor false falls back as well, and so do "1" and the empty text.
    struct Case {
        const char* text;
        bool defaultValue;
        bool expected;
    } cases[] = {
        {"TRUE", false, true},   {"true", false, true}, {"False", true, false},
        {"yes", false, false},   {"yes", true, true},   {" true", false, false},
        {"true ", false, false}, {"", true, true},      {"1", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Util::ParseBool(c.text, c.defaultValue), c.expected) << '"' << c.text << '"';
    }
}

// Below 1024 the count is printed whole, negatives included. Larger sizes keep three significant
// digits, and extra digits are cut rather than rounded. For example, 1000 GiB is 1000/1024 =
// 0.9765625 TB and shows as "0.97 TB". INT64_MAX is just under 8 EB and shows as "7.99 EB".
TEST(SizeTexts, SixtyFourBitByteSizes) {
    struct Case {
        int64_t bytes;
        const char* expected;
    } cases[] = {
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {-5, "-5 bytes"},
        {0x100000005LL, "4.00 GB"},  // not the low 32 bits: those would be 5 bytes
        {1024, "1.00 KB"},
        {10LL << 30, "10.0 GB"},
        {1000LL << 30, "0.97 TB"},
        {5LL << 40, "5.00 TB"},
        {3LL << 50, "3.00 PB"},
        {INT64_MAX, "7.99 EB"},
    };
    for (const Case& c : cases) EXPECT_EQ(Util::FormatByteSize(c.bytes), c.expected) << c.bytes;
}

// 0 and 1 take "Byte" and larger counts take "Bytes". A unit is kept until the value passes 1024
// of it, so 1024 bytes stay "1,024 Bytes" and 1048576 stays "1,024.00 KBytes". Decimals are
// rounded: 2047/1024 = 1.999 gives "2.00", and 4294967295/1048576 gives "4,096.00". Without
// decimals the bytes are printed whole.
TEST(SizeTexts, SizesWithUnits) {
    struct Case {
        uint32_t bytes;
        bool withDecimals;
        const char* expected;
    } cases[] = {
        {0, true, "0 Byte"},
        {1, true, "1 Byte"},
        {2, false, "2 Bytes"},
        {1024, true, "1,024 Bytes"},
        {1536, true, "1.50 KBytes"},
        {2047, true, "2.00 KBytes"},  // the rounding carry reaches the whole part
        {1048576, true, "1,024.00 KBytes"},
        {1048577, true, "1.00 MBytes"},
        {2000000, false, "2,000,000 Bytes"},
        {4294967295u, false, "4,294,967,295 Bytes"},
        {4294967295u, true, "4,096.00 MBytes"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Util::FormatSizeWithUnit(c.bytes, c.withDecimals), c.expected) << c.bytes;
    }
}

// A comma goes before every third character counted from the right, and a minus sign counts as one
// of those characters. So "-123" has four characters and becomes "-,123", while "-1234" becomes
// "-1,234".
TEST(SizeTexts, ThousandsSeparators) {
    struct Case {
        const char* digits;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"1", "1"},
        {"123", "123"},
        {"1234", "1,234"},
        {"123456", "123,456"},
        {"1234567", "1,234,567"},
        {"-123", "-,123"},
        {"-1234", "-1,234"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Util::InsertThousandsSeparators(c.digits), c.expected) << c.digits;
    }
}

// The first field prints as eight digits and the next two as four each. Then come the first two
// bytes of the array, a dash and the other six bytes, all in braces, in the case the flag picks.
TEST(GuidTexts, BothCases) {
    const Util::GUID guid{
        0x0123ABCD, 0x4567, 0x89EF, {0xAB, 0xCD, 0x01, 0x23, 0x45, 0x67, 0x89, 0xEF}};
    EXPECT_EQ(Util::GuidToString(guid, true), "{0123ABCD-4567-89EF-ABCD-0123456789EF}");
    EXPECT_EQ(Util::GuidToString(guid, false), "{0123abcd-4567-89ef-abcd-0123456789ef}");
}

TEST(SafeArrayTexts, HeaderAndBoundedDump) {
    // A null array gives an empty text even when a dump is asked for.
    EXPECT_EQ(Util::SafeArrayToString(nullptr, true, 100), "");
    uint8_t bytes[40];
    for (int i = 0; i < 40; ++i) bytes[i] = static_cast<uint8_t>(i);
    // The fields in order are cDims, fFeatures, cbElements, cLocks and pvData, then one bound
    // printed as {20, -1}.
    Util::SAFEARRAY array{1, 0x80, 4, 0, bytes, {{20, -1}}};
    // The header prints the data pointer as sixteen upper-case hex digits, so the expectation
    // formats the array's address the same way.
    const std::string header =
        "{cDims = 1, fFeatures = 128, cbElements = 4, cLocks = 0, pvData = 0x" +
        Util::FormatString("%016lX", reinterpret_cast<unsigned long>(bytes)) + ", {20, -1}}";
    // Without the dump flag, only the header comes back.
    EXPECT_EQ(Util::SafeArrayToString(&array, false, 100), header);
    // The element count is the byte count: 20 bytes, although 20 elements of 4 bytes are 80.
    EXPECT_EQ(Util::SafeArrayToString(&array, true, 100),
              header +
                  "\n00010203 04050607 08090a0b 0c0d0e0f\n"
                  " 10111213\n");
    // The third argument caps the bytes dumped. Bytes are grouped four to a word and four words to
    // a line, so a cap of 5 gives one full word and one byte of the next.
    EXPECT_EQ(Util::SafeArrayToString(&array, true, 5), header + "\n00010203 04\n");
    // A cap of zero still writes both line ends around an empty dump.
    EXPECT_EQ(Util::SafeArrayToString(&array, true, 0), header + "\n\n");
    // A null data pointer prints as sixteen zeros, and no dump follows even with the flag set.
    array.pvData = nullptr;
    EXPECT_EQ(Util::SafeArrayToString(&array, true, 100),
              "{cDims = 1, fFeatures = 128, cbElements = 4, cLocks = 0, pvData = "
              "0x0000000000000000, {20, -1}}");
}

TEST(WideFormat, TextsOfAnyLength) {
    EXPECT_EQ(Util::FormatStringW(L"%ls=%d", L"a", 5), L"a=5");
    EXPECT_EQ(Util::FormatStringW(L""), L"");
    const std::wstring longText(100000, L'\u3042');
    // A 100000-unit argument must come back whole, with the brackets around it.
    EXPECT_EQ(Util::FormatStringW(L"<%ls>", longText.c_str()), L"<" + longText + L">");
}

// Past 2^24 units the text used to come back cut to a few units without an error.
TEST(WideFormat, TextsPastSixteenMillionUnitsComeBackWhole) {
    // With width W = 2^24 + 5, "%*ls" right-aligns "end" after W - 3 blanks, and "|" follows. That
    // makes W + 1 units in all, with the first non-blank at W - 3.
    const size_t width = (size_t(1) << 24) + 5;
    const std::wstring text = Util::FormatStringW(L"%*ls|", static_cast<int>(width), L"end");
    ASSERT_EQ(text.size(), width + 1);
    EXPECT_EQ(text.find_first_not_of(L' '), width - 3);
    EXPECT_EQ(text.substr(width - 3), L"end|");
}

TEST(WideFormat, ATextThatCannotBeFormattedIsAnErrorNotACutText) {
    // A narrow text that is not valid in the C locale cannot become wide text.
    try {
        const std::wstring text = Util::FormatStringW(L"abc %s", "\xff\xfe");
        // Reaching this line means a text came back instead of an exception.
        ADD_FAILURE() << "formatted " << text.size() << " units";
    } catch (const VorlaneException& error) {
        // The refusal must be InvalidArgument with errno EILSEQ, recorded at exactly one location
        // in util_string.cpp.
        EXPECT_EQ(error.code, VorlaneCode::InvalidArgument);
        EXPECT_EQ(error.systemError, EILSEQ);
        ASSERT_EQ(error.locations.size(), 1u);
        EXPECT_EQ(error.locations[0].file, L"util_string.cpp");
        EXPECT_EQ(error.locations[0].line, 620);
    }
}

// Each decimal text must convert to lower-case hex, with a minus kept for negatives. Both texts
// must also come back unchanged through CryptoPP::Integer. The last case is 2^128 - 1.
TEST(BigIntegerTexts, KnownConversions) {
    struct Case {
        const char* decimal;
        const char* hex;
    } cases[] = {
        {"0", "0"},
        {"255", "ff"},
        {"-255", "-ff"},
        {"4294967296", "100000000"},
        {"340282366920938463463374607431768211455", "ffffffffffffffffffffffffffffffff"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Util::DecimalToHex(c.decimal), c.hex) << c.decimal;
        EXPECT_EQ(Util::IntegerToDecimalString(CryptoPP::Integer(c.decimal)), c.decimal);
        EXPECT_EQ(Util::IntegerToHexString(CryptoPP::Integer(c.decimal)), c.hex);
    }
    // HexToDecimal reads upper-case digits as well.
    EXPECT_EQ(Util::HexToDecimal("ff"), "255");
    EXPECT_EQ(Util::HexToDecimal("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"),
              "340282366920938463463374607431768211455");
    // The reader's own base mark and skipped characters.
    EXPECT_EQ(Util::DecimalToHex("10h"), "10");
    // A trailing 'h' makes "10h" the value 16, which prints as "10". The comma in "1,000" is
    // skipped, so its value is 1000, which is 0x3e8.
    EXPECT_EQ(Util::DecimalToHex("1,000"), "3e8");
}

// The error of a refused big-integer text: invalid argument, EINVAL, at the given line; an
// empty text when nothing was thrown.
std::string RefusalOf(const std::function<void()>& action, int32_t line) {
    try {
        action();
    } catch (const VorlaneException& error) {
        // Only the exact expected refusal counts. Any other VorlaneException becomes "another
        // error", so the failure message shows which case happened. An exception of any other type
        // is not caught here.
        if (error.code == VorlaneCode::InvalidArgument && error.systemError == EINVAL &&
            error.locations.size() == 1 && error.locations[0].file == L"util_string.cpp" &&
            error.locations[0].line == line) {
            return "refused";
        }
        return "another error";
    }
    // The empty text means the action returned without throwing.
    return "";
}

TEST(BigIntegerTexts, TextsAndIntegersUpToTheLimitAreConverted) {
    // Leading zeros make texts as long as the limit that are quick to read.
    const std::string zeros(Util::kBigIntegerTextLimit - 1, '0');
    EXPECT_EQ(Util::DecimalToHex(zeros + "7"), "7");
    EXPECT_EQ(Util::HexToDecimal(zeros + "f"), "15");
    // 2^bitLimit - 1 is all one bits. It must print as exactly kBigIntegerTextLimit 'f' digits,
    // which ties the bit limit to four bits per character of the text limit.
    const CryptoPP::Integer largest =
        CryptoPP::Integer::Power2(Util::kBigIntegerBitLimit) - CryptoPP::Integer::One();
    EXPECT_EQ(Util::IntegerToHexString(largest), std::string(Util::kBigIntegerTextLimit, 'f'));
}

TEST(BigIntegerTexts, TextsAndIntegersPastTheLimitAreRefused) {
    // All zeros are still refused at one character past the limit, so the length alone decides.
    const std::string text(Util::kBigIntegerTextLimit + 1, '0');
    EXPECT_EQ(RefusalOf([&] { Util::DecimalToHex(text); }, 610), "refused");
    EXPECT_EQ(RefusalOf([&] { Util::HexToDecimal(text); }, 610), "refused");
    // 2^bitLimit needs one bit more than allowed. Its negative is refused too, so the check is on
    // the magnitude.
    const CryptoPP::Integer past = CryptoPP::Integer::Power2(Util::kBigIntegerBitLimit);
    for (const CryptoPP::Integer& value : {past, -past}) {
        EXPECT_EQ(RefusalOf([&] { Util::IntegerToHexString(value); }, 611), "refused");
        EXPECT_EQ(RefusalOf([&] { Util::IntegerToDecimalString(value); }, 611), "refused");
    }
}

// Reading or writing 256K digits took the library from seconds to minutes; the refusal comes
// before any of that work, well inside the child's CPU limit.
TEST(BigIntegerTexts, LongTextsAreRefusedWithoutBeingRead) {
    // The checks run in a child under a five-second CPU limit, and the lambda's result decides its
    // exit status. The test passes only if the child exits normally with code 0.
    const shelftest::ChildEnd end = shelftest::RunWithCpuLimit(5, [] {
        const std::string decimal(262144, '7');
        const std::string hex(262144, 'f');
        // 2^(2^20) - 1 has 2^20 bits, far past the bit limit.
        const CryptoPP::Integer huge =
            CryptoPP::Integer::Power2(1 << 20) - CryptoPP::Integer::One();
        return RefusalOf([&] { Util::DecimalToHex(decimal); }, 610) == "refused" &&
               RefusalOf([&] { Util::HexToDecimal(hex); }, 610) == "refused" &&
               RefusalOf([&] { Util::IntegerToDecimalString(huge); }, 611) == "refused";
    });
    EXPECT_TRUE(end.exited && end.exitCode == 0) << end.Describe();
}

}  // namespace
