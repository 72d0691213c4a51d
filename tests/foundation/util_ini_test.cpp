// Whole ini sections and section names, binary records, booleans, wide texts, and deleting keys
// and sections without disturbing the rest of the file.
#include "foundation/util_ini.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/util.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Each test writes its ini file inside the scratch folder; the file doesn't exist until Write or a
// write call creates it.
class IniSections : public shelftest::ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        file_ = (dir_ / "test.ini").string();
    }

    void Write(const std::string& bytes) { shelftest::WriteFileBytes(file_, bytes); }

    std::string file_;
};

TEST_F(IniSections, LinesSplitAtTheirFirstEquals) {
    Write("[S]\na=1\nb=x=y\nc\n; note\n\n[T]\nd=4\n");
    // The stale entry proves the output is replaced, not appended to.
    Pairs pairs = {{"stale", "entry"}};
    // The lowercase name "s" finds [S]. A line without '=' gives the whole line as both key and
    // value. Comments and blank lines are skipped, and the section ends at [T].
    Util::ReadIniSection("s", file_, pairs);
    EXPECT_EQ(pairs, (Pairs{{"a", "1"}, {"b", "x=y"}, {"c", "c"}}));
    Util::ReadIniSection("missing", file_, pairs);
    EXPECT_TRUE(pairs.empty());
    // A file that doesn't exist also empties the output.
    Util::ReadIniSection("S", (dir_ / "none.ini").string(), pairs);
    EXPECT_TRUE(pairs.empty());
}

TEST_F(IniSections, NamesInFileOrder) {
    // A key before any header names no section, and "One" and "one" are both listed with their own
    // case.
    Write("k=before any section\n[One]\na=1\n[Two]\n[one]\nb=2\n");
    std::vector<std::string> names = {"stale"};
    Util::ReadIniSectionNames(file_, names);
    EXPECT_EQ(names, (std::vector<std::string>{"One", "Two", "one"}));
    Util::ReadIniSectionNames((dir_ / "none.ini").string(), names);
    EXPECT_TRUE(names.empty());
}

// Sections whose data (each "key=value" line with its terminating zero, plus the final zero)
// is exactly at the first buffer's limit, just beyond it, and several buffers long.
class LargeSections : public IniSections, public ::testing::WithParamInterface<size_t> {};

TEST_P(LargeSections, ComeBackWhole) {
    const size_t dataSize = GetParam();
    Pairs expected;
    std::string text = "[Big]\n";
    // Each line then costs its key, the '=' (stored as the zero), its value and a terminating
    // zero, so a line of total length L adds L + 2.
    size_t used = 1;  // the final zero
    auto add = [&](int n, size_t valueLength) {
        const std::string key = "k" + std::to_string(n);
        const std::string value(valueLength - key.size(), static_cast<char>('a' + n % 26));
        used += key.size() + 1 + value.size() + 1;
        text += key + "=" + value + "\n";
        expected.emplace_back(key, value);
    };
    int n = 0;
    while (dataSize - used >= 200) add(n++, 90);
    add(n, dataSize - used - 2);  // the last line takes exactly what is left
    ASSERT_EQ(used, dataSize);
    Write(text + "[After]\nz=1\n");
    Pairs pairs;
    Util::ReadIniSection("Big", file_, pairs);
    EXPECT_EQ(pairs, expected);
}

// The sizes sit on both sides of 4096 and one is several times larger.
INSTANTIATE_TEST_SUITE_P(Sizes, LargeSections, ::testing::Values(4094, 4095, 4096, 20000));

struct RecordCase {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* stored;
};

class IniRecords : public IniSections, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(IniRecords, StoredAsUpperCaseHexWithAChecksumAndReadBack) {
    const RecordCase& c = GetParam();
    // An empty record still comes from a buffer: no buffer at all removes the key.
    const uint8_t none = 0;
    // A null buffer would delete the key (see ARecordWrittenFromNoBufferRemovesTheKey), so an
    // empty record passes a real address with a size of zero.
    const void* buffer = c.bytes.empty() ? &none : c.bytes.data();
    ASSERT_NE(Util::WriteIniStruct("Rec", "value", buffer, c.bytes.size(), file_), 0);
    EXPECT_EQ(shelftest::ReadFileBytes(file_), std::string("[Rec]\nvalue=") + c.stored + "\n");
    // The buffer is prefilled with 0x5A so the check proves every byte was read back.
    std::vector<uint8_t> back(c.bytes.size(), 0x5A);
    ASSERT_NE(Util::ReadIniStruct("Rec", "value", back.data(), back.size(), file_), 0);
    EXPECT_EQ(back, c.bytes);
}

// The last hex byte is the sum of the bytes modulo 256: 0x01 + 0xAB = 0xAC, and 0xFF + 0xFF + 0x03
// = 0x201, which keeps 01. An empty record is just the checksum 00.
INSTANTIATE_TEST_SUITE_P(
    Records, IniRecords,
    ::testing::Values(RecordCase{"TwoBytes", {0x01, 0xAB}, "01ABAC"},
                      RecordCase{"ChecksumWrapsAround", {0xFF, 0xFF, 0x03}, "FFFF0301"},
                      RecordCase{"AllZero", {0, 0, 0, 0}, "0000000000"},
                      RecordCase{"Empty", {}, "00"}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

TEST_F(IniSections, RecordReadFailsAndLeavesTheBufferForAnyDamage) {
    Write(
        "[Rec]\ngood=01ABAC\nlower=01abac\nbadsum=01ABAD\nshort=01AB\nlong=01ABAC00\n"
        "odd=01ABA\nnothex=01AXAC\nempty=\n");
    uint8_t buffer[2] = {0x11, 0x22};
    ASSERT_NE(Util::ReadIniStruct("Rec", "good", buffer, 2, file_), 0);
    EXPECT_EQ(buffer[0], 0x01);
    EXPECT_EQ(buffer[1], 0xAB);
    buffer[0] = 0x11;
    buffer[1] = 0x22;
    // Lowercase hex digits are accepted too.
    ASSERT_NE(Util::ReadIniStruct("Rec", "lower", buffer, 2, file_), 0);
    EXPECT_EQ(buffer[1], 0xAB);
    // These fail in turn on a wrong checksum, too few bytes, an extra byte, an odd digit count, a
    // non-hex digit, an empty value and a missing key.
    for (const char* key : {"badsum", "short", "long", "odd", "nothex", "empty", "missing"}) {
        SCOPED_TRACE(key);
        buffer[0] = 0x11;
        buffer[1] = 0x22;
        EXPECT_EQ(Util::ReadIniStruct("Rec", key, buffer, 2, file_), 0);
        // A failed read leaves the caller's buffer untouched.
        EXPECT_EQ(buffer[0], 0x11);
        EXPECT_EQ(buffer[1], 0x22);
    }
    // The right record read with another size fails too.
    uint8_t three[3] = {};
    EXPECT_EQ(Util::ReadIniStruct("Rec", "good", three, 3, file_), 0);
    uint8_t one[1] = {};
    EXPECT_EQ(Util::ReadIniStruct("Rec", "good", one, 1, file_), 0);
}

TEST_F(IniSections, BooleansWrittenAsTheReaderTakesThem) {
    ASSERT_NE(Util::WriteIniBool("S", "on", true, file_), 0);
    ASSERT_NE(Util::WriteIniBool("S", "off", false, file_), 0);
    // True is stored as 1 and false as 0, and the reads must return them over the opposite
    // default.
    EXPECT_EQ(shelftest::ReadFileBytes(file_), "[S]\non=1\noff=0\n");
    EXPECT_TRUE(Util::ReadIniBool("S", "on", false, file_));
    EXPECT_FALSE(Util::ReadIniBool("S", "off", true, file_));
}

TEST_F(IniSections, WideTextsGoThroughTheAnsiCodePage) {
    const std::wstring file(file_.begin(), file_.end());
    ASSERT_NE(Util::WriteIniStringW(L"Label", L"name", L"\u672c\u68da", file), 0);
    // The expected bytes are the UTF-8 encoding of the two characters.
    EXPECT_EQ(shelftest::ReadFileBytes(file_), "[Label]\nname=\xE6\x9C\xAC\xE6\xA3\x9A\n");
    // The section and the key are found regardless of case.
    EXPECT_EQ(Util::ReadIniStringW(L"label", L"NAME", L"x", file), L"\u672c\u68da");
    // The default comes back with its trailing spaces trimmed and its leading space kept.
    EXPECT_EQ(Util::ReadIniStringW(L"Label", L"missing", L" default  ", file), L" default");
}

TEST_F(IniSections, DeletingAKeyKeepsEveryOtherLine) {
    Write("; head\r\n[A]\r\nx=1\r\nY = 2\r\nz=3\r\n\r\n[B]\r\ny=4\r\n");
    // Section "a" and key "y" match "[A]" and "Y = 2" regardless of case and the spaces around the
    // key. The CRLF endings and the blank line survive.
    ASSERT_NE(Util::DeleteIniKey("a", "y", file_), 0);
    EXPECT_EQ(shelftest::ReadFileBytes(file_), "; head\r\n[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=4\r\n");
    // Deleting what is not there succeeds and changes nothing.
    ASSERT_NE(Util::DeleteIniKey("A", "y", file_), 0);
    // A section that doesn't exist also succeeds.
    ASSERT_NE(Util::DeleteIniKey("Q", "y", file_), 0);
    EXPECT_EQ(shelftest::ReadFileBytes(file_), "; head\r\n[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=4\r\n");
}

TEST_F(IniSections, ARecordWrittenFromNoBufferRemovesTheKey) {
    Write("[Rec]\nkept=00\nvalue=01ABAC\n");
    for (size_t size : {size_t{0}, size_t{2}}) {
        // A null buffer deletes the key whether the size is 0 or 2, with the section and the key
        // matched regardless of case.
        ASSERT_NE(Util::WriteIniStruct("rec", "VALUE", nullptr, size, file_), 0) << size;
        EXPECT_EQ(shelftest::ReadFileBytes(file_), "[Rec]\nkept=00\n") << size;
    }
}

TEST_F(IniSections, DeletingASectionKeepsEveryOtherLine) {
    Write("; head\n[A]\nx=1\n; about B\n[B]\ny=2\n[C]\nz=3\n");
    // Only the [B] header and its key line go; "; about B" comes before the header and stays.
    ASSERT_NE(Util::DeleteIniSection("b", file_), 0);
    EXPECT_EQ(shelftest::ReadFileBytes(file_), "; head\n[A]\nx=1\n; about B\n[C]\nz=3\n");
    std::vector<std::string> names;
    Util::ReadIniSectionNames(file_, names);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(Util::ReadIniString("C", "z", "", file_), "3");
}

}  // namespace
