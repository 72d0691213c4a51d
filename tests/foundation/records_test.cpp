// The two serialisable records in a binary archive: their byte counts on this platform, round
// trips, lists replaced on reading, and the archive's own errors for bad bytes.
#include "foundation/records.h"

#include <gtest/gtest.h>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/vector.hpp>
#include <sstream>
#include <string>

namespace {

// Every string length and list count is written as a std::size_t, so the byte counts below depend
// on the platform's size_t width.
constexpr size_t SizeField = sizeof(std::size_t);
// Bytes the archive writes before any value, as this test counts them; every expected size starts
// from this sum.
constexpr size_t Header = SizeField + 22 + 2 + 4 + 4;
// Written once per class before its first object; the class version is stored from the second of
// these bytes, which BadBytesFailWithTheArchiveError overwrites.
constexpr size_t ClassInfo = 1 + 4;

// The archive lives in an inner block so it is finished and destroyed before the stream's bytes
// are taken.
template <class T>
std::string Write(const T& value) {
    std::stringstream stream(std::ios::in | std::ios::out | std::ios::binary);
    {
        boost::archive::binary_oarchive archive(stream);
        archive << value;
    }
    return stream.str();
}

template <class T>
void Read(const std::string& bytes, T& value) {
    std::istringstream stream(bytes, std::ios::in | std::ios::binary);
    boost::archive::binary_iarchive archive(stream);
    // On truncated or unreadable bytes this throws boost::archive::archive_exception, as the last
    // test relies on.
    archive >> value;
}

ProcessInfo Process(const std::string& a, const std::string& b, const std::string& c) {
    ProcessInfo info;
    info.first = a;
    info.second = b;
    info.third = c;
    return info;
}

bool Same(const ProcessInfo& a, const ProcessInfo& b) {
    return a.first == b.first && a.second == b.second && a.third == b.third;
}

TEST(Records, TimeWritesSixteenBytesOfNumbers) {
    VlTime time;
    time.year = 2024;
    time.month = 2;
    time.dayOfWeek = 4;
    time.day = 29;
    time.hour = 23;
    time.minute = 59;
    time.second = 58;
    time.milliseconds = 999;
    const std::string bytes = Write(time);
    // Eight fields of two bytes each give the 16 bytes after the header and the class information.
    ASSERT_EQ(bytes.size(), Header + ClassInfo + 16);
    // The numbers in order, each two bytes least significant first.
    EXPECT_EQ(bytes.substr(Header + ClassInfo),
              std::string("\xE8\x07\x02\x00\x04\x00\x1D\x00\x17\x00\x3B\x00\x3A\x00\xE7\x03", 16));
    VlTime back;
    Read(bytes, back);
    EXPECT_EQ(back.year, 2024);
    EXPECT_EQ(back.month, 2);
    EXPECT_EQ(back.dayOfWeek, 4);
    EXPECT_EQ(back.day, 29);
    EXPECT_EQ(back.hour, 23);
    EXPECT_EQ(back.minute, 59);
    EXPECT_EQ(back.second, 58);
    EXPECT_EQ(back.milliseconds, 999);
}

TEST(Records, ProcessInfoByteCountsAndRoundTrip) {
    const ProcessInfo cases[] = {Process("", "", ""), Process("lifeline", "/opt/app/lifeline", ""),
                                 Process("a", std::string("b\0c", 3), "\xE3\x81\x82")};
    for (const ProcessInfo& info : cases) {
        SCOPED_TRACE(info.first);
        const std::string bytes = Write(info);
        // Each string costs a size field plus its bytes; for the second case that is 3 * SizeField
        // + 8 + 17 + 0, and the embedded zero and multibyte text count byte for byte.
        EXPECT_EQ(bytes.size(), Header + ClassInfo + 3 * SizeField + info.first.size() +
                                    info.second.size() + info.third.size());
        // Filled with "old" beforehand so that a string the archive failed to overwrite would
        // show.
        ProcessInfo back = Process("old", "old", "old");
        Read(bytes, back);
        EXPECT_TRUE(Same(back, info));
    }
}

TEST(Records, ListsOfProcessInfo) {
    // An empty list is its count plus four more bytes after the header and class information; each
    // record then adds its strings.
    const size_t emptyList = Header + ClassInfo + SizeField + 4;
    struct Case {
        const char* label;
        ProcessInfoList list;
        size_t size;
    };
    // Class information is written once for all records: "two" adds one ClassInfo, six size fields
    // and 1 + 3 string bytes.
    const Case cases[] = {
        // No class information for the record when the list is empty.
        {"empty", {}, emptyList},
        {"one", {Process("a", "bb", "")}, emptyList + ClassInfo + 3 * SizeField + 3},
        {"two",
         {Process("a", "", ""), Process("", "", "xyz")},
         emptyList + ClassInfo + 6 * SizeField + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string bytes = Write(c.list);
        EXPECT_EQ(bytes.size(), c.size);
        // Reading replaces the list's contents, whatever it held.
        ProcessInfoList back = {Process("x", "y", "z"), Process("1", "2", "3"),
                                Process("4", "5", "6")};
        Read(bytes, back);
        ASSERT_EQ(back.size(), c.list.size());
        for (size_t i = 0; i < back.size(); ++i) EXPECT_TRUE(Same(back[i], c.list[i]));
    }
}

TEST(Records, BadBytesFailWithTheArchiveError) {
    VlTime time;
    time.year = 1601;
    const std::string good = Write(time);
    // Every proper prefix of a good archive, the empty one included, must throw rather than give a
    // half-read record.
    for (size_t length = 0; length < good.size(); ++length) {
        SCOPED_TRACE(length);
        VlTime back;
        EXPECT_THROW(Read(good.substr(0, length), back), boost::archive::archive_exception);
    }
    // A stored class version above 0, of a record or of the list.
    std::string newerClass = good;
    // Header + 1 is where the record's class version begins; raising it to 1 makes the read fail.
    newerClass[Header + 1] = 1;
    VlTime back;
    EXPECT_THROW(Read(newerClass, back), boost::archive::archive_exception);
    const ProcessInfoList list = {Process("a", "b", "c")};
    const std::string listBytes = Write(list);
    // The first offset is the list's own class version; the second is the record's, past the
    // list's class information, its count and four more bytes.
    for (size_t offset : {Header + 1, Header + ClassInfo + SizeField + 4 + 1}) {
        SCOPED_TRACE(offset);
        std::string raw = listBytes;
        raw[offset] = 1;
        ProcessInfoList readBack;
        EXPECT_THROW(Read(raw, readBack), boost::archive::archive_exception);
    }
}

}  // namespace
