// WinFile inside an open file: pattern search forwards and backwards (block boundaries included),
// line reading, counting and seeking, range removal, insertion, the position and the errors.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/errorhandler.h"
#include "foundation/winfile.h"
#include "tests/support/temp_folder.h"

namespace {

// Every With call writes new bytes to the same file "f" and reopens the one WinFile member. The
// earlier open is closed by Open itself.
class OpenFile : public ::testing::Test {
protected:
    // Writes the bytes and opens the file for reading and writing.
    WinFile& With(const std::string& bytes) {
        const std::string path = folder_.Path("f");
        shelftest::WriteBytes(path, bytes);
        file_.Open(path, WinFile::GENERIC_READ | WinFile::GENERIC_WRITE, WinFile::FILE_SHARE_READ,
                   nullptr, WinFile::OPEN_EXISTING, WinFile::FILE_ATTRIBUTE_NORMAL,
                   platform::InvalidFileHandle);
        return file_;
    }
    std::string Content() {
        // Closing first flushes what WinFile wrote, so the separate read that follows sees the
        // final bytes.
        file_.Close();
        return shelftest::ReadBytes(folder_.Path("f"));
    }

    shelftest::TempFolder folder_;
    WinFile file_;
};

// All argument errors share kind 0, one fixed code, no system error, and exactly one location in
// winfile.cpp; only the location's line varies.
void ExpectInvalidArgument(const std::function<void()>& action, int32_t line) {
    try {
        action();
        ADD_FAILURE() << "no error thrown";
    } catch (const VorlaneException& error) {
        EXPECT_EQ(error.kind, 0);
        EXPECT_EQ(error.code, 0xE100FFFCu);
        EXPECT_EQ(error.systemError, 0);
        ASSERT_EQ(error.locations.size(), 1u);
        EXPECT_EQ(error.locations[0].file, L"winfile.cpp");
        EXPECT_EQ(error.locations[0].line, line);
    }
}

// An end of 0 means the end of the file, results are absolute offsets, and -2 means not found. For
// "abc" from 3, Find skips the match at 2 and gives 5. With end 5, FindLast gives 2, because a
// match must start before end. "x" in 1..2 sees only offset 1.
TEST_F(OpenFile, FindAndFindLast) {
    WinFile& f = With("xxabcabc");
    struct Case {
        const char* pattern;
        uint32_t begin, end;
        int32_t first, last;
    } cases[] = {
        {"abc", 0, 0, 2, 5},  {"abc", 3, 0, 5, 5},  {"abc", 0, 5, 2, 2},
        {"abc", 0, 6, 2, 5},  // an occurrence may start before end and reach beyond it
        {"zz", 0, 0, -2, -2}, {"cabc", 0, 0, 4, 4}, {"abcabcx", 0, 0, -2, -2},
        {"x", 1, 2, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.Find(std::string(c.pattern), c.begin, c.end), c.first) << c.pattern << c.begin;
        EXPECT_EQ(f.FindLast(std::string(c.pattern), c.begin, c.end), c.last)
            << c.pattern << c.begin;
    }
    // Length 0 takes the pattern as a NUL-terminated text.
    EXPECT_EQ(f.Find("bca", 0, 0, 0), 3);
    // With length 0 the pattern ends at the NUL, so only "ab" is searched, and its last start is
    // 5.
    EXPECT_EQ(f.FindLast("ab\0zz", 0, 0, 0), 5);
}

TEST_F(OpenFile, SearchesSeeOccurrencesAcrossBlocks) {
    // The placements test the block handling. XYZ at 102399 covers 102399 to 102401, across the
    // 102400 boundary. "Z." occurs only at 102401, which equals the end in the last check, so that
    // check gives -2.
    std::string bytes(250000, '.');
    bytes.replace(102399, 3, "XYZ");  // crosses the first block's end
    bytes.replace(204798, 4, "XYZW");
    WinFile& f = With(bytes);
    EXPECT_EQ(f.Find(std::string("XYZ"), 0, 0), 102399);
    EXPECT_EQ(f.FindLast(std::string("XYZ"), 0, 0), 204798);
    EXPECT_EQ(f.FindLast(std::string("XYZ"), 0, 204798), 102399);
    EXPECT_EQ(f.Find(std::string("XYZ"), 102400, 0), 204798);
    EXPECT_EQ(f.FindLast(std::string("XYZW"), 0, 0), 204798);
    EXPECT_EQ(f.FindLast(std::string("Z."), 0, 102401), -2);
}

// A range with begin at or after end is refused. On an empty file, 0..0 resolves to an empty range
// and is refused too.
TEST_F(OpenFile, SearchRangesThatAreEmptyThrow) {
    WinFile& f = With("abcdef");
    ExpectInvalidArgument([&] { f.Find(std::string("a"), 5, 5); }, 913);
    ExpectInvalidArgument([&] { f.FindLast(std::string("a"), 6, 2); }, 982);
    WinFile& empty = With("");
    ExpectInvalidArgument([&] { empty.Find(std::string("a"), 0, 0); }, 913);
    ExpectInvalidArgument([&] { empty.FindLast(std::string("a"), 0, 0); }, 982);
}

TEST_F(OpenFile, ReadLineBreaksAndTheEnd) {
    WinFile& f = With("a\r\nb\rc\n");
    std::string line;
    // ReadLine returns the line's length. CR LF is one break, as position 3 shows, while a lone CR
    // or LF each end a line. At the end it returns -1 and leaves the previous text in the string.
    EXPECT_EQ(f.ReadLine(line), 1);
    EXPECT_EQ(line, "a");
    EXPECT_EQ(f.GetPosition(), 3u);
    EXPECT_EQ(f.ReadLine(line), 1);
    EXPECT_EQ(line, "b");
    EXPECT_EQ(f.ReadLine(line), 1);
    EXPECT_EQ(line, "c");
    EXPECT_EQ(f.ReadLine(line), -1);
    EXPECT_EQ(line, "c");
    WinFile& x = With("x");
    EXPECT_EQ(x.ReadLine(line), 1);
    EXPECT_EQ(line, "x");
    EXPECT_EQ(x.ReadLine(line), -1);
}

TEST_F(OpenFile, LongLinesAndNulBytes) {
    const std::string longLine(250000, 'L');
    // The 17 given to the string keeps the embedded NUL. ReadLine returns the text before the NUL
    // as "next" with length 4, and the reported count matches that shortened text.
    WinFile& f = With(longLine + std::string("\nnext\0hidden\ntail", 17));
    std::string line;
    EXPECT_EQ(f.ReadLine(line), 250000);
    EXPECT_EQ(line, longLine);
    EXPECT_EQ(f.ReadLine(line), 4);
    EXPECT_EQ(line, "next");
    EXPECT_EQ(f.ReadLine(line), 4);
    EXPECT_EQ(line, "tail");
}

// A line that fills the first read to its last byte with its CR: the LF that the next read
// starts with belongs to the same line break.
TEST_F(OpenFile, ACrLfSplitBetweenTwoReadsIsOneBreak) {
    for (size_t length : {size_t{102400}, size_t{204801}}) {
        WinFile& f = With(std::string(length, 'L') + "\r\nnext\r\n");
        std::string line;
        // Position length + 2 shows both halves of the split break were consumed. A line count of
        // 2 shows the LF at the start of the next read was not taken as a break of its own.
        EXPECT_EQ(f.ReadLine(line), static_cast<int32_t>(length));
        EXPECT_EQ(f.GetPosition(), length + 2);
        EXPECT_EQ(f.ReadLine(line), 4);
        EXPECT_EQ(line, "next");
        EXPECT_EQ(f.CountLines(), 2) << length;
    }
}

TEST_F(OpenFile, CountGetAndSeekLines) {
    struct Case {
        std::string bytes;
        int32_t lines;
    } cases[] = {{"", 0}, {"a\n", 1}, {"a\nb", 2}, {"a\n\n", 2}, {"\r\n\r\n\r", 3}};
    for (const Case& c : cases) EXPECT_EQ(With(c.bytes).CountLines(), c.lines) << c.bytes;
    WinFile& f = With("ab\ncd");
    EXPECT_EQ(f.SeekLine(1), 0);
    EXPECT_EQ(f.SeekLine(2), 3);
    EXPECT_EQ(f.SeekLine(3), 5);
    EXPECT_EQ(f.SeekLine(4), -2);
    std::string line;
    f.GetLine(line, 5);
    EXPECT_EQ(line, "cd");
    f.GetLine(line, 1);
    EXPECT_EQ(line, "ab");
}

TEST_F(OpenFile, RemoveRange) {
    // An end of 0 means the end of the file, so (0, 0) empties it and (3, 0) cuts it to three
    // bytes. Begin past end, or any range in an empty file, is refused.
    With("abcdef").RemoveRange(2, 4);
    EXPECT_EQ(Content(), "abef");
    With("abcdef").RemoveRange(0, 0);
    EXPECT_EQ(Content(), "");
    With("abcdef").RemoveRange(3, 0);
    EXPECT_EQ(Content(), "abc");
    ExpectInvalidArgument([&] { With("").RemoveRange(0, 0); }, 862);
    ExpectInvalidArgument([&] { With("abc").RemoveRange(2, 1); }, 862);
    // A tail longer than one block moves whole.
    std::string big(10000, '.');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    // The distinct letter pattern makes any byte moved to the wrong offset show up in the
    // comparison.
    With(big).RemoveRange(1, 4001);
    EXPECT_EQ(Content(), big.substr(0, 1) + big.substr(4001));
}

TEST_F(OpenFile, Insert) {
    struct Case {
        int32_t position;  // -1: the end
        std::string expected;
        uint32_t after;
    } cases[] = {{2, "abXYcd", 4}, {-1, "abcdXY", 6}, {0, "XYabcd", 2}};
    for (const Case& c : cases) {
        WinFile& f = With("abcd");
        // Seek(-1) goes to the end. Insert moves the bytes after the position back and leaves the
        // position after the inserted data: at 2, plus two bytes, is 4.
        f.Seek(c.position);
        f.Insert(BinaryData("XY"));
        EXPECT_EQ(f.GetPosition(), c.after);
        EXPECT_EQ(Content(), c.expected);
    }
    std::string big(9000, '.');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    WinFile& f = With(big);
    f.Seek(100);
    // The inserted data is larger than the tail it moves, and the whole 9000-byte pattern must
    // still follow it unchanged.
    f.Insert(BinaryData(std::string(5000, '#')));
    EXPECT_EQ(Content(), big.substr(0, 100) + std::string(5000, '#') + big.substr(100));
}

TEST_F(OpenFile, TimesOfTheOpenFile) {
    WinFile& f = With("t");
    FILETIME creation, access, write;
    // GetTime fills FILETIME or SYSTEMTIME outputs, and a null pointer skips that time.
    f.GetTime(&creation, &access, &write, false);
    SYSTEMTIME written;
    f.GetTime(nullptr, nullptr, &written, false);
    EXPECT_GE(written.wYear, 2020);
    const uint64_t writeValue = (uint64_t{write.dwHighDateTime} << 32) | write.dwLowDateTime;
    const uint64_t creationValue =
        (uint64_t{creation.dwHighDateTime} << 32) | creation.dwLowDateTime;
    EXPECT_GT(writeValue, 116444736000000000ULL);
    // Made just now: born no later than written, give or take a clock tick.
    EXPECT_LE(creationValue, writeValue + 10000000ULL);
}

}  // namespace
