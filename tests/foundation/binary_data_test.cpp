// The byte buffer, the scoped array, hex and Base64 conversions and EnsureCrLf.
#include "foundation/binary_data.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "foundation/errorhandler.h"
#include "tests/support/bounded_child.h"

using namespace std::string_literals;

namespace {

// Builds a buffer from a brace list, copied out of a temporary vector.
BinaryData Bytes(std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> v(bytes);
    return BinaryData(v.data(), static_cast<uint32_t>(v.size()));
}

// Byte i holds i modulo 256 through the cast, so 65536 bytes repeat 0 to 255 exactly 256 times.
BinaryData Counting(uint32_t count) {
    std::vector<uint8_t> v(count);
    for (uint32_t i = 0; i < count; ++i) v[i] = static_cast<uint8_t>(i);
    return BinaryData(v.data(), count);
}

// Checks every field of the allocation error: kind 0, its code, no system error, and one location
// in binary_data.cpp.
void ExpectAllocationError(const VorlaneException& error) {
    EXPECT_EQ(error.kind, 0);
    EXPECT_EQ(error.code, 0xE100FFFDu);
    EXPECT_EQ(error.systemError, 0);
    ASSERT_EQ(error.locations.size(), 1u);
    EXPECT_EQ(error.locations[0].file, L"binary_data.cpp");
    EXPECT_EQ(error.locations[0].line, 86);
}

// Numbers are stored least significant byte first: 258 is 0x0102 and becomes 02 01. A std::string
// keeps its embedded NUL (size 3), and so does a pointer given with an explicit length.
TEST(BinaryData, ConstructorsStoreLittleEndianNumbersAndTexts) {
    EXPECT_EQ(BinaryData(uint16_t{258}), Bytes({0x02, 0x01}));
    EXPECT_EQ(BinaryData(uint32_t{0x11223344}), Bytes({0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(BinaryData(uint8_t{0xAB}), Bytes({0xAB}));
    EXPECT_EQ(BinaryData("a\0b"s).Size(), 3u);
    EXPECT_EQ(BinaryData("abc").ToString(), "abc");
    const char raw[] = {'x', '\0', 'y'};
    EXPECT_EQ(BinaryData(raw, 3).ToString(), "x\0y"s);
}

// A null pointer with a nonzero length, a zero length, and an empty text all give a buffer with no
// block, so Data() is null and not a pointer to empty storage.
TEST(BinaryData, EmptySourcesGiveEmptyBuffers) {
    const char* nothing = nullptr;
    BinaryData cases[] = {BinaryData(),         BinaryData(std::string()), BinaryData(""),
                          BinaryData("abc", 0), BinaryData(nothing),       BinaryData(nullptr, 5)};
    for (const BinaryData& data : cases) {
        EXPECT_EQ(data.Size(), 0u);
        EXPECT_EQ(data.Data(), nullptr);
        EXPECT_EQ(data.ToString(), "");
    }
}

// Indices 3 to 12 follow the three content bytes and must all be zero.
TEST(BinaryData, ContentIsFollowedByTenZeroBytes) {
    BinaryData data("abc");
    for (uint32_t i = 3; i < 13; ++i) EXPECT_EQ(data.Data()[i], 0) << i;
}

// Each reader takes the first N bytes, least significant first, and gives 0 when the buffer is
// shorter. Three bytes give 0x0201 for 16 bits but 0 for 32, and bytes past N are ignored.
TEST(BinaryData, NumbersReadBack) {
    struct Case {
        BinaryData data;
        uint8_t u8;
        uint16_t u16;
        uint32_t u32;
    } cases[] = {
        {BinaryData(), 0, 0, 0},
        {Bytes({0x7F}), 0x7F, 0, 0},
        {Bytes({0x02, 0x01}), 0x02, 258, 0},
        {Bytes({0x01, 0x02, 0x03}), 0x01, 0x0201, 0},
        {BinaryData(uint32_t{0xDEADBEEF}), 0xEF, 0xBEEF, 0xDEADBEEF},
        {Bytes({0x01, 0x02, 0x03, 0x04, 0x05}), 0x01, 0x0201, 0x04030201},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.data.ToUInt8(), c.u8);
        EXPECT_EQ(c.data.ToUInt16(), c.u16);
        EXPECT_EQ(c.data.ToUInt32(), c.u32);
    }
}

// Assigning an empty buffer, a null pointer, or a zero length leaves the old content, and so does
// self-assignment; only Clear empties the buffer and drops its block.
TEST(BinaryData, AssigningEmptyKeepsTheOldContentAndClearEmpties) {
    BinaryData target("old");
    target = BinaryData();
    EXPECT_EQ(target.ToString(), "old");
    target.Assign(nullptr, 4);
    target.Assign("x", 0);
    EXPECT_EQ(target.ToString(), "old");
    target = target;
    EXPECT_EQ(target.ToString(), "old");
    target = BinaryData("new!");
    EXPECT_EQ(target.ToString(), "new!");
    target.Clear();
    EXPECT_EQ(target.Size(), 0u);
    EXPECT_EQ(target.Data(), nullptr);
}

// The original is changed and then destroyed after the copies are made, so the copies pass only if
// they hold their own storage.
TEST(BinaryData, CopiesAreDeep) {
    auto original = std::make_unique<BinaryData>("abc");
    BinaryData copy(*original);
    BinaryData assigned;
    assigned = *original;
    original->Data()[0] = 'X';
    original.reset();
    EXPECT_EQ(copy.ToString(), "abc");
    EXPECT_EQ(assigned.ToString(), "abc");
}

// Appending a buffer to itself leaves 01 02 03 rather than doubling it; appending an empty buffer
// changes nothing, and two empty buffers stay blockless.
TEST(BinaryData, Append) {
    BinaryData data = Bytes({0x01});
    data += Bytes({0x02, 0x03});
    EXPECT_EQ(data, Bytes({0x01, 0x02, 0x03}));
    data += data;
    EXPECT_EQ(data, Bytes({0x01, 0x02, 0x03}));
    data += BinaryData();
    EXPECT_EQ(data, Bytes({0x01, 0x02, 0x03}));
    BinaryData empty;
    empty += BinaryData();
    EXPECT_EQ(empty.Data(), nullptr);
    empty += Bytes({0x09});
    EXPECT_EQ(empty, Bytes({0x09}));
}

// Appends that reuse the room of a grown block still end every content with ten zero bytes, also
// after a cut and a longer append over what the cut left.
TEST(BinaryData, AppendsIntoARoomyBlockKeepTheZeroBytes) {
    // Each round grows the buffer by one byte and checks the size, the new last byte and the ten
    // zeros that follow, for i from 2 to 39.
    BinaryData data = Bytes({0x01});
    for (uint8_t i = 2; i < 40; ++i) {
        data += Bytes({i});
        ASSERT_EQ(data.Size(), i);
        EXPECT_EQ(data.Data()[i - 1], i);
        for (uint32_t z = 0; z < 10; ++z) ASSERT_EQ(data.Data()[i + z], 0) << i << " " << z;
    }
    // After cutting to 5 bytes and appending one, the bytes the cut left in the block past index 6
    // must not show through the zeros.
    data.Truncate(5);
    data += Bytes({0xAA});
    EXPECT_EQ(data, Bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0xAA}));
    for (uint32_t z = 0; z < 10; ++z) EXPECT_EQ(data.Data()[6 + z], 0) << z;
    // A buffer moved into must keep the content and still be able to grow.
    BinaryData moved(std::move(data));
    moved += Bytes({0xBB});
    EXPECT_EQ(moved, Bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0xAA, 0xBB}));
}

// A body received in 64 KiB pieces: copying the whole buffer at every piece makes 128 MiB take
// over a minute; a growing block takes a fraction of a second. The child stops at a generous
// CPU limit.
TEST(BinaryData, AppendingManyPiecesCopiesABoundedAmount) {
    // 2048 pieces of 65536 bytes make 2^27 bytes (128 MiB), which still fits the uint32 product.
    // The child fails if it exceeds 20 seconds of CPU.
    const shelftest::ChildEnd end = shelftest::RunWithCpuLimit(20, [] {
        const BinaryData piece = Counting(65536);
        BinaryData body;
        for (int i = 0; i < 2048; ++i) body += piece;
        if (body.Size() != 2048u * 65536u) return false;
        // Only the start of every 97th piece is compared, which is enough to catch misplaced
        // pieces without scanning all 128 MiB.
        for (uint32_t offset = 0; offset < body.Size(); offset += 65536 * 97) {
            if (std::memcmp(body.Data() + offset, piece.Data(), piece.Size()) != 0) return false;
        }
        // The byte just past the content, the first of the terminating zeros, must be zero.
        return body.Data()[body.Size()] == 0;
    });
    EXPECT_TRUE(end.exited && end.exitCode == 0) << end.Describe();
}

// Allocate replaces the old content with a block of the asked size. Truncate only shortens:
// keeping 20 of 8 leaves 8, and keeping 0 leaves no block.
TEST(BinaryData, AllocatedBlocksAreFilledThenCut) {
    const struct {
        uint32_t allocate;
        uint32_t keep;
        uint32_t expected;
    } cases[] = {{8, 8, 8}, {8, 3, 3}, {8, 20, 8}, {8, 0, 0}, {1, 1, 1}};
    for (const auto& c : cases) {
        BinaryData data("old content");
        uint8_t* block = data.Allocate(c.allocate);
        ASSERT_NE(block, nullptr);
        for (uint32_t i = 0; i < c.allocate; ++i) block[i] = static_cast<uint8_t>('a' + i);
        data.Truncate(c.keep);
        ASSERT_EQ(data.Size(), c.expected) << c.allocate << "/" << c.keep;
        EXPECT_EQ(data.ToString(), std::string("abcdefgh").substr(0, c.expected));
        if (c.expected == 0) {
            EXPECT_EQ(data.Data(), nullptr);
        } else {
            // The ten terminating zeros follow the kept content.
            for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(data.Data()[c.expected + i], 0);
        }
    }
    // Allocate(0) gives no block and still empties the buffer.
    BinaryData empty("x");
    EXPECT_EQ(empty.Allocate(0), nullptr);
    EXPECT_EQ(empty.Size(), 0u);
}

// Equality needs the same size and bytes, so a trailing zero byte makes buffers differ, and an
// empty buffer differs from a single 0x00.
TEST(BinaryData, Equality) {
    EXPECT_TRUE(BinaryData() == BinaryData());
    EXPECT_TRUE(Bytes({1, 2}) == Bytes({1, 2}));
    EXPECT_FALSE(Bytes({1, 2}) == Bytes({1, 3}));
    EXPECT_FALSE(Bytes({1, 2}) == Bytes({1, 2, 0}));
    EXPECT_FALSE(Bytes({0}) == BinaryData());
}

// Find gives the offset of the first match or -1; an empty pattern or one longer than the data
// gives -1, and "ca" in "abcabc" is found at 2.
TEST(BinaryData, Find) {
    BinaryData data = Bytes({0x01, 0x02, 0x03});
    struct Case {
        BinaryData pattern;
        int32_t expected;
    } cases[] = {
        {BinaryData(), -1}, {Bytes({0x01, 0x02, 0x03}), 0}, {Bytes({0x02, 0x03}), 1},
        {Bytes({0x03}), 2}, {Bytes({0x03, 0x04}), -1},      {Bytes({0x01, 0x02, 0x03, 0x04}), -1},
    };
    for (const Case& c : cases) EXPECT_EQ(data.Find(c.pattern), c.expected);
    EXPECT_EQ(BinaryData("abcabc").Find(BinaryData("ca")), 2);
}

// Mid gives the range only when it has a nonzero length and ends within the buffer; otherwise it
// returns the whole buffer unchanged. For {5, max}, the 32-bit sum wraps to 4, which would wrongly
// look like a range inside.
TEST(BinaryData, Mid) {
    BinaryData ten = Counting(10);
    struct Case {
        uint32_t offset;
        uint32_t length;
        BinaryData expected;
    } cases[] = {
        {2, 3, Bytes({2, 3, 4})},
        {5, 5, Bytes({5, 6, 7, 8, 9})},
        {0, 10, ten},
        {10, 1, ten},
        {2, 0, ten},
        {5, 6, ten},
        // A range whose end passes 4 GiB is not inside the buffer either.
        {5, std::numeric_limits<uint32_t>::max(), ten},
        {std::numeric_limits<uint32_t>::max(), 2, ten},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ten.Mid(c.offset, c.length), c.expected) << c.offset << "," << c.length;
    }
    EXPECT_EQ(BinaryData().Mid(0, 1).Size(), 0u);
}

// Two hex digits per byte; the flag chooses upper-case letters.
TEST(BinaryData, HexString) {
    EXPECT_EQ(Bytes({0x0A, 0xFF}).ToHexString(false), "0aff");
    EXPECT_EQ(Bytes({0x0A, 0xFF}).ToHexString(true), "0AFF");
    EXPECT_EQ(BinaryData().ToHexString(true), "");
}

// UINT32_MAX - 5 cannot hold the content plus its ten terminating zeros, so Assign throws the
// allocation error.
TEST(BinaryData, LengthsThatDoNotFitThrowTheAllocationError) {
    BinaryData data("content");
    try {
        data.Assign("x", std::numeric_limits<uint32_t>::max() - 5);
        FAIL() << "nothing thrown";
    } catch (const VorlaneException& error) {
        ExpectAllocationError(error);
    }
    // The old block is already gone at that point.
    EXPECT_EQ(data.Size(), 0u);
    EXPECT_EQ(data.Data(), nullptr);

    try {
        // Array(count, extra) holds count + extra elements; UINT32_MAX + 10 overflows 32 bits and
        // throws the allocation error.
        Util::Array<char> array(std::numeric_limits<uint32_t>::max(), 10);
        FAIL() << "nothing thrown";
    } catch (const VorlaneException& error) {
        ExpectAllocationError(error);
    }
    // AddLengths gives the sum while it fits in 32 bits; UINT32_MAX - 9 + 10 is 2^32, one past the
    // top, and throws.
    EXPECT_EQ(Util::AddLengths(std::numeric_limits<uint32_t>::max() - 10, 10),
              std::numeric_limits<uint32_t>::max());
    EXPECT_THROW(Util::AddLengths(std::numeric_limits<uint32_t>::max() - 9, 10), VorlaneException);
}

struct CapacityCase {
    const char* name;
    uint32_t size;
    uint32_t capacity;
    // Kept in 64 bits so that joined sizes at and past 4 GiB can be stated without wrapping.
    uint64_t total;
    uint64_t expected;  // 0: the allocation error
};

// The block that a join needs, also where 32 bits run out: a size the buffer can hold gets a
// block that holds it; a larger one is the allocation error, before any block is taken or any
// byte written.
TEST(BinaryData, CapacityForAJoinHoldsItOrIsTheAllocationError) {
    constexpr uint32_t kMost = BinaryData::MaxSize;
    constexpr uint64_t k4GiB = uint64_t{1} << 32;
    // Traced: a size of 100 in a block of 100 joined to 101 grows by half to 150; joined to 400,
    // which is more than 150, it takes 400. 3000000000 grown by half would be 4500000000, so it
    // stops at kMost.
    std::vector<CapacityCase> cases = {
        {"a first append takes the exact size", 0, 0, 5, 5},
        {"what fits keeps the block", 100, 200, 150, 200},
        {"a later append grows by half", 100, 100, 101, 150},
        {"a join larger than half again takes its own size", 100, 100, 400, 400},
        {"growth by half stops at the most a buffer holds", 3'000'000'000u, 3'000'000'000u,
         3'000'000'001u, kMost},
        {"the most a buffer holds, as a first append", 0, 0, kMost, kMost},
        {"the most a buffer holds, as a later append", 10, 10, kMost, kMost},
        {"the most a buffer holds, into a block that holds it", 10, kMost, kMost, kMost},
        {"4 GiB", 10, 10, k4GiB, 0},
        {"past 4 GiB, onto a full buffer", kMost, kMost, 2 * uint64_t{kMost}, 0},
    };
    // Every joined size in the last bytes below 4 GiB, where the terminating zeros no longer
    // fit in 32 bits, as a first and as a later append.
    for (uint64_t total = uint64_t{kMost} + 1; total < k4GiB; ++total) {
        cases.push_back({"a first append in the last bytes below 4 GiB", 0, 0, total, 0});
        cases.push_back({"a later append in the last bytes below 4 GiB", 10, 10, total, 0});
        cases.push_back({"an append onto a full buffer", kMost, kMost, total, 0});
    }
    for (const CapacityCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", total " + std::to_string(c.total));
        // An expected value of 0 marks the cases that must throw.
        if (c.expected != 0) {
            EXPECT_EQ(BinaryData::CapacityFor(c.size, c.capacity, c.total), c.expected);
            continue;
        }
        try {
            const uint32_t capacity = BinaryData::CapacityFor(c.size, c.capacity, c.total);
            ADD_FAILURE() << "capacity " << capacity << " instead of the allocation error";
        } catch (const VorlaneException& error) {
            ExpectAllocationError(error);
        }
    }
}

// One real join at the edge: a buffer of nearly 4 GiB (its block is taken but none of it is
// written, so the system gives it pages only on paper) joined with bytes that take it past the
// most a buffer holds. The join throws the allocation error and the buffer keeps its block. In a
// child, so that a join that writes past its block ends the child and not the suite.
TEST(BinaryData, AJoinPastTheMostABufferHoldsLeavesTheBufferAsItWas) {
    // A distinct exit code for an allocation the machine refused, so the parent can skip the test
    // instead of failing it.
    constexpr int kNoBlock = 3;
    const shelftest::ChildEnd end = shelftest::RunWithCpuLimit(30, [] {
        // Never given back: the child ends right after, and a sanitizer would mark all 4 GiB as
        // freed first, which takes longer than everything else here.
        BinaryData& large = *new BinaryData;
        // MaxSize - 5 plus the 8 appended bytes is MaxSize + 3, past the most a buffer holds.
        const uint32_t size = BinaryData::MaxSize - 5;
        const uint8_t* block = large.Allocate(size);
        if (block == nullptr) ::_exit(kNoBlock);
        try {
            large += Counting(8);
            return false;
        } catch (const VorlaneException& error) {
            if (error.code != 0xE100FFFDu) return false;
        }
        // After the failed join the buffer must keep the same block, the same size, and the zero
        // right after its content.
        return large.Data() == block && large.Size() == size && large.Data()[size] == 0;
    });
    if (end.exited && end.exitCode == kNoBlock) {
        GTEST_SKIP() << "this machine gives no process a block of 4 GiB";
    }
    EXPECT_TRUE(end.exited && end.exitCode == 0) << end.Describe();
}

// Array(5, 10) holds 15 elements, all zero; Array(0) holds none and has no block.
TEST(UtilArray, ZeroFilledOfTheAskedLength) {
    Util::Array<wchar_t> wide(5, 10);
    ASSERT_EQ(wide.Count(), 15u);
    for (uint32_t i = 0; i < wide.Count(); ++i) EXPECT_EQ(wide[i], L'\0');
    Util::Array<unsigned char> bytes(3);
    EXPECT_EQ(bytes.Count(), 3u);
    bytes[2] = 7;
    EXPECT_EQ(bytes.Data()[2], 7);
    Util::Array<char> none(0);
    EXPECT_EQ(none.Count(), 0u);
    EXPECT_EQ(none.Data(), nullptr);
}

// HexDecode skips non-hex characters and drops a lone last digit, so "abc" gives AB. HexToBinary
// reads two characters at a time, counting a non-hex character as 0 and padding an odd last digit
// with 0. So "0a:FF" reads as "0a", ":F", "F" and gives 0A 0F F0.
TEST(HexText, EncodeAndDecode) {
    EXPECT_EQ(Util::HexEncode(Bytes({0x0A, 0xFF}), false), "0aff");
    EXPECT_EQ(Util::HexEncode(Bytes({0x0A, 0xFF}), true), "0AFF");
    EXPECT_EQ(Util::HexEncode(BinaryData(), true), "");
    struct Case {
        std::string text;
        BinaryData decode;
        BinaryData toBinary;
    } cases[] = {
        {"0aFF", Bytes({0x0A, 0xFF}), Bytes({0x0A, 0xFF})},
        {"0a:FF", Bytes({0x0A, 0xFF}), Bytes({0x0A, 0x0F, 0xF0})},
        {"abc", Bytes({0xAB}), Bytes({0xAB, 0xC0})},
        {"zz", BinaryData(), Bytes({0x00})},
        {"", BinaryData(), BinaryData()},
        {"0a ff\n10", Bytes({0x0A, 0xFF, 0x10}), Bytes({0x0A, 0x0F, 0xF0, 0x10})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Util::HexDecode(c.text), c.decode) << c.text;
        EXPECT_EQ(Util::HexToBinary(c.text), c.toBinary) << c.text;
    }
}

// With line breaks, a line feed follows every 72 characters and also ends the last line. 54 bytes
// encode to exactly 72 characters; 55 bytes give 76, split 72 + 4. Without breaks there is one
// line and no feed.
TEST(Base64, Encode) {
    struct Case {
        uint32_t size;
        bool lineBreaks;
        std::vector<size_t> lines;  // the length of each line, without its line feed
        bool unbroken;
    } cases[] = {
        {1, false, {4}, true},      {3, false, {4}, true},   {54, true, {72}, false},
        {55, true, {72, 4}, false}, {55, false, {76}, true}, {108, true, {72, 72}, false},
    };
    for (const Case& c : cases) {
        std::string text = Util::Base64Encode(Counting(c.size), c.lineBreaks);
        std::string expected;
        size_t at = 0;
        // Each expected line must lie within the text, contain no line feed, and, when broken, be
        // followed by one; at the end the whole text must have been consumed.
        for (size_t length : c.lines) {
            ASSERT_LE(at + length, text.size()) << c.size;
            EXPECT_EQ(text.substr(at, length).find('\n'), std::string::npos);
            at += length;
            if (!c.unbroken) {
                ASSERT_LT(at, text.size());
                EXPECT_EQ(text[at], '\n') << c.size;
                ++at;
            }
        }
        EXPECT_EQ(at, text.size()) << c.size << " " << text;
    }
    EXPECT_EQ(Util::Base64Encode(Bytes({0xFF}), false), "/w==");
    EXPECT_EQ(Util::Base64Encode(BinaryData("Man"), false), "TWFu");
    EXPECT_EQ(Util::Base64Encode(BinaryData("Ma"), true), "TWE=\n");
    EXPECT_EQ(Util::Base64Encode(BinaryData(), true), "");
}

// Characters outside the alphabet, such as spaces, CR and LF, or '!', are skipped. Three letters
// still give two bytes, and "!!!" gives nothing.
TEST(Base64, DecodeSkipsWhatIsNotInTheAlphabet) {
    struct Case {
        std::string text;
        BinaryData expected;
    } cases[] = {
        {"TWFu", BinaryData("Man")}, {"TW\r\nFu", BinaryData("Man")}, {"TWE=", BinaryData("Ma")},
        {"T W E", BinaryData("Ma")}, {"/w==", Bytes({0xFF})},         {"", BinaryData()},
        {"!!!", BinaryData()},
    };
    for (const Case& c : cases) EXPECT_EQ(Util::Base64Decode(c.text), c.expected) << c.text;
    BinaryData data = Counting(200);
    EXPECT_EQ(Util::Base64Decode(Util::Base64Encode(data, true)), data);
    EXPECT_EQ(Util::Base64Decode(Util::Base64Encode(data, false)), data);
}

// "\r\n" is appended unless the text already ends with it; a lone '\n' or '\r' at the end still
// gets the full pair, so "a\n" becomes "a\n\r\n".
TEST(EnsureCrLf, Cases) {
    struct Case {
        std::string line;
        std::string expected;
    } cases[] = {
        {"Host: a", "Host: a\r\n"}, {"", "\r\n"},     {"a\r\n", "a\r\n"}, {"\r\n", "\r\n"},
        {"a\n", "a\n\r\n"},         {"\r", "\r\r\n"}, {"\n", "\n\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Util::EnsureCrLf(c.line), c.expected);
}

}  // namespace

// Each character becomes a 16-bit unit, low byte first; a wchar_t pointer stops at its NUL.
TEST(BinaryData, WideTextsAreStoredAsLittleEndianUtf16Units) {
    EXPECT_EQ(BinaryData(std::wstring(L"AB")), Bytes({0x41, 0x00, 0x42, 0x00}));
    EXPECT_EQ(BinaryData(L"AB"), Bytes({0x41, 0x00, 0x42, 0x00}));
    // Units before the NUL only; a character beyond U+FFFF is a surrogate pair.
    EXPECT_EQ(BinaryData(L"\u00e9\0x"), Bytes({0xE9, 0x00}));
    EXPECT_EQ(BinaryData(std::wstring(L"\U0001F600")), Bytes({0x3D, 0xD8, 0x00, 0xDE}));
    BinaryData wide;
    wide.Assign(std::wstring(L"\u3042"));
    EXPECT_EQ(wide, Bytes({0x42, 0x30}));
    wide.Assign(L"z");
    EXPECT_EQ(wide, Bytes({0x7A, 0x00}));
}

// Signed values are stored in two's complement: -2 becomes FE, FE FF, or FE FF FF FF by width.
TEST(BinaryData, AssignFromTextsAndIntegers) {
    struct Case {
        const char* name;
        std::function<void(BinaryData&)> assign;
        BinaryData expected;
    } cases[] = {
        {"narrow string", [](BinaryData& d) { d.Assign("a\0b"s); }, Bytes({'a', 0, 'b'})},
        {"narrow pointer", [](BinaryData& d) { d.Assign("ab"); }, Bytes({'a', 'b'})},
        {"char", [](BinaryData& d) { d.Assign('x'); }, Bytes({'x'})},
        {"int8", [](BinaryData& d) { d.Assign(int8_t{-2}); }, Bytes({0xFE})},
        {"uint8", [](BinaryData& d) { d.Assign(uint8_t{0x80}); }, Bytes({0x80})},
        {"int16", [](BinaryData& d) { d.Assign(int16_t{-2}); }, Bytes({0xFE, 0xFF})},
        {"uint16", [](BinaryData& d) { d.Assign(uint16_t{0x1234}); }, Bytes({0x34, 0x12})},
        {"int32", [](BinaryData& d) { d.Assign(int32_t{-2}); }, Bytes({0xFE, 0xFF, 0xFF, 0xFF})},
        {"uint32", [](BinaryData& d) { d.Assign(uint32_t{0x01020304}); },
         Bytes({0x04, 0x03, 0x02, 0x01})},
        // Empty or null sources keep what was there.
        {"empty string", [](BinaryData& d) { d.Assign(std::string()); }, Bytes({'o', 'l', 'd'})},
        {"null narrow", [](BinaryData& d) { d.Assign(static_cast<const char*>(nullptr)); },
         Bytes({'o', 'l', 'd'})},
        {"empty wide", [](BinaryData& d) { d.Assign(std::wstring()); }, Bytes({'o', 'l', 'd'})},
        {"null wide", [](BinaryData& d) { d.Assign(static_cast<const wchar_t*>(nullptr)); },
         Bytes({'o', 'l', 'd'})},
    };
    for (const Case& c : cases) {
        BinaryData data("old");
        c.assign(data);
        EXPECT_EQ(data, c.expected) << c.name;
        // The literal's ten NULs are compared against the ten bytes after the content, whatever
        // was assigned.
        EXPECT_EQ(std::memcmp(data.Data() + data.Size(), "\0\0\0\0\0\0\0\0\0\0", 10), 0) << c.name;
    }
}

// Replace returns 4, the buffer's size, though only two bytes change. At and Data take offsets
// into the content.
TEST(BinaryData, ReplaceChangesBytesInPlaceAndKeepsTheSize) {
    BinaryData data(L"AB");
    EXPECT_EQ(data.Replace(0x00, 0x20), 4u);
    EXPECT_EQ(data, Bytes({0x41, 0x20, 0x42, 0x20}));
    EXPECT_EQ(data.At(2), 0x42);
    EXPECT_EQ(*data.Data(3), 0x20);
    BinaryData empty;
    EXPECT_EQ(empty.Replace(1, 2), 0u);
}

// Encoding keeps the first byte and replaces each later one by its difference from the previous
// plain byte, modulo 256: 1 - 2 wraps to FF. Decoding adds the differences back and returns the
// size.
TEST(DeltaCoding, EncodesDifferencesAndDecodesThemBack) {
    struct Case {
        BinaryData plain;
        BinaryData encoded;
    } cases[] = {
        {Bytes({0x01, 0x03, 0x06, 0x0A}), Bytes({0x01, 0x02, 0x03, 0x04})},
        {Bytes({0x02, 0x01}), Bytes({0x02, 0xFF})},  // differences wrap modulo 256
        {Bytes({0xFF, 0x00, 0xFF}), Bytes({0xFF, 0x01, 0xFF})},
        {Bytes({0x7F}), Bytes({0x7F})},
        {BinaryData(), BinaryData()},
    };
    for (const Case& c : cases) {
        BinaryData data = c.plain;
        Util::DeltaEncode(data);
        EXPECT_EQ(data, c.encoded) << c.plain.ToHexString(true);
        EXPECT_EQ(Util::DeltaDecode(data), c.plain.Size());
        EXPECT_EQ(data, c.plain) << c.plain.ToHexString(true);
    }
}

// The input may be in either case; the output is always lower-case hex, and an empty text stays
// empty.
TEST(DeltaCoding, HexFormsGiveLowerCaseHex) {
    EXPECT_EQ(Util::DeltaEncodeHex("0103060A"), "01020304");
    EXPECT_EQ(Util::DeltaDecodeHex("01020304"), "0103060a");
    EXPECT_EQ(Util::DeltaEncodeHex("0201"), "02ff");
    EXPECT_EQ(Util::DeltaEncodeHex(""), "");
}
