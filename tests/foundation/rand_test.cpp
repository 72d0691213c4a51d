// Random bytes: counts, replacement of the buffer's content, and that the bytes vary; the
// numbers, digits and strings made from them.
#include "foundation/rand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>
#include <string>
#include <vector>

#include "foundation/errorhandler.h"
#include "foundation/util_random.h"

namespace {

TEST(Random, GivesExactlyTheCountAsked) {
    for (uint32_t count : {0u, 1u, 4u, 16u, 4096u, 1u << 20}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(Util::GetRandomBytes(count).Size(), count);
    }
}

TEST(Random, GenerateReplacesTheContent) {
    CryptRandom random;
    BinaryData out("previous content that is longer");
    random.Generate(8, out);
    EXPECT_EQ(out.Size(), 8u);
    // A count of 0 leaves the buffer as it is.
    BinaryData kept = out;
    random.Generate(0, out);
    EXPECT_TRUE(out == kept);
}

TEST(Random, BytesVary) {
    // 32 draws of 16 bytes: a repeat would mean the generator is not random.
    std::set<std::string> seen;
    for (int i = 0; i < 32; ++i) seen.insert(Util::GetRandomBytes(16).ToString());
    EXPECT_EQ(seen.size(), 32u);
    // Every byte value turns up in 64 KiB of random bytes.
    BinaryData many = Util::GetRandomBytes(65536);
    std::set<uint8_t> values(many.Data(), many.Data() + many.Size());
    EXPECT_EQ(values.size(), 256u);
}

}  // namespace

// Numbers, digits and strings made from the random bytes: ranges of any width reach every
// value, and no value is favoured (chi-square over many draws, with thresholds far beyond what
// a fair source reaches: a fair source exceeds them about once in a billion runs).
namespace {

// Pearson's statistic of observed counts against equal expected counts.
double ChiSquare(const std::vector<int>& counts, int total) {
    const double expected = double(total) / double(counts.size());
    double sum = 0;
    for (int count : counts) sum += (count - expected) * (count - expected) / expected;
    return sum;
}

void ExpectInvalidRange(int32_t min, int32_t max) {
    try {
        Util::GetRandomNumber(min, max);
        ADD_FAILURE() << "no error for " << min << ".." << max;
    } catch (const VorlaneException& error) {
        EXPECT_EQ(error.code, VorlaneCode::InvalidArgument);
        EXPECT_EQ(error.systemError, 0);
        ASSERT_EQ(error.locations.size(), 1u);
        EXPECT_EQ(error.locations[0].file, L"rand.cpp");
        EXPECT_EQ(error.locations[0].line, 59);
    }
}

TEST(RandomNumber, StaysInsideTheRangeAndReachesBothEnds) {
    struct Range {
        int32_t min, max;
    };
    const Range ranges[] = {{5, 5},
                            {0, 9},
                            {-3, 3},
                            {0, 999},
                            {100000, 100999},
                            {INT32_MAX - 1, INT32_MAX},
                            {INT32_MIN, INT32_MIN + 1}};
    for (const Range& range : ranges) {
        SCOPED_TRACE(std::to_string(range.min) + ".." + std::to_string(range.max));
        int32_t lowest = INT32_MAX, highest = INT32_MIN;
        // At most 1,000 values per range: 20,000 draws miss an end with odds below 1e-8.
        for (int i = 0; i < 20000; ++i) {
            const int32_t value = Util::GetRandomNumber(range.min, range.max);
            ASSERT_GE(value, range.min);
            ASSERT_LE(value, range.max);
            lowest = std::min(lowest, value);
            highest = std::max(highest, value);
        }
        EXPECT_EQ(lowest, range.min);
        EXPECT_EQ(highest, range.max);
    }
}

TEST(RandomNumber, TheWholeThirtyTwoBitRangeIsServed) {
    // Each quarter of the range is hit by 400 draws unless the source is broken (odds 0.75^400).
    std::vector<int> quarters(4);
    for (int i = 0; i < 400; ++i) {
        const int64_t value = Util::GetRandomNumber(INT32_MIN, INT32_MAX);
        ++quarters[size_t((value - INT32_MIN) >> 30)];
    }
    for (int count : quarters) EXPECT_GT(count, 0);
}

TEST(RandomNumber, RangeWiderThanAByteIsUniform) {
    // 1,000 values in ten bands of 100: a source that favours low values fails at once.
    constexpr int draws = 5000;
    std::vector<int> bands(10);
    for (int i = 0; i < draws; ++i) ++bands[size_t(Util::GetRandomNumber(0, 999) / 100)];
    EXPECT_LT(ChiSquare(bands, draws), 60.0);
}

TEST(RandomNumber, MaxBelowMinIsRefused) {
    ExpectInvalidRange(3, 2);
    ExpectInvalidRange(INT32_MAX, INT32_MIN);
}

TEST(RandomDigits, CountAndCharacters) {
    for (int32_t count : {-1, 0, 1, 100}) {
        SCOPED_TRACE(count);
        const std::string digits = Util::GetRandomDigits(count);
        EXPECT_EQ(digits.size(), size_t(std::max(count, 0)));
        for (char c : digits) EXPECT_TRUE(c >= '0' && c <= '9') << c;
    }
}

TEST(RandomDigits, EveryDigitEquallyLikely) {
    // A byte taken modulo 10 favours 0 to 5 by 26 to 25; over a million digits that shows as a
    // statistic near 370, a fair source stays near 9.
    constexpr int count = 1000000;
    const std::string digits = Util::GetRandomDigits(count);
    ASSERT_EQ(digits.size(), size_t(count));
    std::vector<int> counts(10);
    for (char c : digits) ++counts[size_t(c - '0')];
    EXPECT_LT(ChiSquare(counts, count), 60.0);
}

TEST(RandomString, PicksOnlyFromTheSetAndHonoursTheLength) {
    struct Case {
        std::string characters;
        int32_t length;
        size_t expected;
    };
    const Case cases[] = {{"ab", 8, 8}, {"", 8, 0}, {"ab", 0, 0}, {"ab", -5, 0}, {"x", 3, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.characters + "/" + std::to_string(c.length));
        const std::string text = Util::GetRandomString(c.characters, c.length);
        EXPECT_EQ(text.size(), c.expected);
        for (char ch : text) EXPECT_NE(c.characters.find(ch), std::string::npos);
    }
}

TEST(RandomString, ReachesEveryPositionOfALongSet) {
    // 256 'a' followed by 256 'b': a pick limited to the first 256 positions never gives 'b'.
    const std::string characters = std::string(256, 'a') + std::string(256, 'b');
    constexpr int length = 4000;
    const std::string text = Util::GetRandomString(characters, length);
    std::vector<int> counts(2);
    for (char c : text) ++counts[c == 'b'];
    EXPECT_LT(ChiSquare(counts, length), 40.0);
}

}  // namespace
