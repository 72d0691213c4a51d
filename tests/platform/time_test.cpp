// Calendar records and file times: validity rules, known values, range ends, local time.
#include "platform/time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/syserror.h"
#include "tests/support/env.h"
#include "tests/support/systemtime.h"

namespace {

using shelftest::MakeSystemTime;

// Every field, the day of week included, goes into the text, so comparing two texts compares whole
// records and shows on failure what differed.
std::string Text(const SYSTEMTIME& t) {
    char buffer[64];
    snprintf(buffer, sizeof(buffer), "%05u-%02u-%02u %02u:%02u:%02u.%03u w%u", t.wYear, t.wMonth,
             t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, t.wDayOfWeek);
    return buffer;
}

// The first file time beyond 30827-12-31 23:59:59.999.
constexpr uint64_t kLimit = 9223149888000000000ULL;

TEST(SystemTimeValidity, WindowsRules) {
    struct Case {
        SYSTEMTIME time;
        bool valid;
    } cases[] = {
        {MakeSystemTime(1601, 1, 1), true},
        {MakeSystemTime(1600, 12, 31, 23, 59, 59, 999), false},
        {MakeSystemTime(30827, 12, 31, 23, 59, 59, 999), true},
        {MakeSystemTime(30828, 1, 1), false},
        {MakeSystemTime(0, 1, 1), false},
        {MakeSystemTime(2024, 0, 1), false},
        {MakeSystemTime(2024, 13, 1), false},
        {MakeSystemTime(2024, 1, 0), false},
        {MakeSystemTime(2024, 1, 31), true},
        {MakeSystemTime(2024, 4, 31), false},
        {MakeSystemTime(2024, 2, 29), true},
        {MakeSystemTime(2023, 2, 29), false},
        {MakeSystemTime(2000, 2, 29), true},
        {MakeSystemTime(1900, 2, 29), false},
        {MakeSystemTime(2024, 1, 1, 24), false},
        {MakeSystemTime(2024, 1, 1, 23, 60), false},
        {MakeSystemTime(2024, 1, 1, 23, 59, 60), false},
        {MakeSystemTime(2024, 1, 1, 23, 59, 59, 1000), false},
        {MakeSystemTime(2024, 1, 1, 0, 0, 0, 0, 9), true},  // the day of week is not checked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Text(c.time));
        EXPECT_EQ(platform::IsValidSystemTime(c.time), c.valid);
        // The output is filled with a marker first, so the test can see that a rejected record
        // leaves it untouched.
        uint64_t value = 12345;
        EXPECT_EQ(platform::SystemTimeToFileTime(c.time, value), c.valid);
        if (!c.valid) {
            EXPECT_EQ(platform::LastError(), EINVAL);
            EXPECT_EQ(value, 12345u);
        }
    }
}

TEST(FileTime, KnownValuesBothWays) {
    struct Case {
        SYSTEMTIME time;  // with its day of week
        uint64_t value;
    } cases[] = {
        {MakeSystemTime(1601, 1, 1, 0, 0, 0, 0, 1), 0},
        {MakeSystemTime(1752, 9, 14, 0, 0, 0, 0, 4), 47872512000000000ULL},
        {MakeSystemTime(1970, 1, 1, 0, 0, 0, 0, 4), platform::FileTimeUnixEpoch},
        {MakeSystemTime(1999, 12, 31, 23, 59, 59, 999, 5), 125911583999990000ULL},
        {MakeSystemTime(2000, 1, 1, 0, 0, 0, 0, 6), 125911584000000000ULL},
        {MakeSystemTime(2024, 2, 29, 12, 34, 56, 789, 4), 133536836967890000ULL},
        {MakeSystemTime(9999, 12, 31, 23, 59, 59, 999, 5), 2650467743999990000ULL},
        {MakeSystemTime(30827, 12, 31, 23, 59, 59, 999, 5), kLimit - 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Text(c.time));
        uint64_t value = 0;
        ASSERT_TRUE(platform::SystemTimeToFileTime(c.time, value));
        EXPECT_EQ(value, c.value);
        SYSTEMTIME back;
        ASSERT_TRUE(platform::FileTimeToSystemTime(c.value, back));
        // The reverse conversion has to work out the day of week, since the expected records carry
        // one.
        EXPECT_EQ(Text(back), Text(c.time));
    }
}

TEST(FileTime, SubMillisecondTicksAreDroppedAndTheRangeEndHolds) {
    SYSTEMTIME t;
    // 9999 ticks is less than one millisecond of 10000 ticks, so it is truncated away rather than
    // rounded.
    ASSERT_TRUE(platform::FileTimeToSystemTime(platform::FileTimeUnixEpoch + 9999, t));
    EXPECT_EQ(Text(t), Text(MakeSystemTime(1970, 1, 1, 0, 0, 0, 0, 4)));
    ASSERT_TRUE(platform::FileTimeToSystemTime(kLimit - 1, t));
    EXPECT_EQ(Text(t), Text(MakeSystemTime(30827, 12, 31, 23, 59, 59, 999, 5)));
    SYSTEMTIME untouched = MakeSystemTime(2000, 1, 1);
    // The values at and above the limit, up to the all-ones value, must all fail and leave the
    // record exactly as it was.
    for (uint64_t value :
         {kLimit, uint64_t{0x7FFFFFFFFFFFFFFFULL}, uint64_t{0x8000000000000000ULL}, ~uint64_t{0}}) {
        SCOPED_TRACE(value);
        EXPECT_FALSE(platform::FileTimeToSystemTime(value, untouched));
        EXPECT_EQ(platform::LastError(), EINVAL);
        EXPECT_EQ(Text(untouched), Text(MakeSystemTime(2000, 1, 1)));
    }
}

// 74200 days from 1899-01-01 reach past 2101, covering 1900 and 2100 (no leap day) and 2000 (leap
// day). Each step adds one day of ticks, checks that the weekday moves on by one, and converts
// back exactly.
TEST(FileTime, EveryDayRoundTripsWithItsDayOfWeek) {
    // Every day of 1899 to 2101: leap rules of centuries included.
    uint64_t value = 0;
    ASSERT_TRUE(platform::SystemTimeToFileTime(MakeSystemTime(1899, 1, 1), value));
    const uint64_t day = 86400ULL * platform::FileTimeTicksPerSecond;
    SYSTEMTIME previous;
    ASSERT_TRUE(platform::FileTimeToSystemTime(value, previous));
    for (int i = 1; i < 74200; ++i) {
        value += day;
        SYSTEMTIME t;
        ASSERT_TRUE(platform::FileTimeToSystemTime(value, t));
        ASSERT_EQ(t.wDayOfWeek, (previous.wDayOfWeek + 1) % 7) << Text(t);
        uint64_t back = 0;
        ASSERT_TRUE(platform::SystemTimeToFileTime(t, back));
        ASSERT_EQ(back, value) << Text(t);
        previous = t;
    }
    EXPECT_GT(previous.wYear, 2101);
}

class LocalTime : public ::testing::Test {
protected:
    // The saved TZ is put back and tzset reloads it, so a zone set by a case cannot reach later
    // tests.
    void TearDown() override {
        env_.Restore();
        ::tzset();
    }
    void Use(const char* zone) {
        // tzset must run after TZ changes, or the C library keeps using the zone it loaded before.
        env_.Set("TZ", zone);
        ::tzset();
    }
    shelftest::ScopedEnvironment env_;
};

TEST_F(LocalTime, FollowsTheTimeZone) {
    // In the POSIX TZ form the sign is reversed: JST-9 means nine hours ahead of UTC.
    Use("JST-9");
    uint64_t local = 0;
    ASSERT_TRUE(platform::UtcFileTimeToLocal(platform::FileTimeUnixEpoch, local));
    EXPECT_EQ(local - platform::FileTimeUnixEpoch, 9ULL * 3600 * platform::FileTimeTicksPerSecond);
    uint64_t utc = 0;
    ASSERT_TRUE(platform::LocalFileTimeToUtc(local, utc));
    EXPECT_EQ(utc, platform::FileTimeUnixEpoch);
    // The two clocks read now are 9 hours apart (give or take the moment between the reads).
    uint64_t localNow = 0;
    uint64_t utcNow = 0;
    ASSERT_TRUE(platform::SystemTimeToFileTime(platform::CurrentLocalTime(), localNow));
    ASSERT_TRUE(platform::SystemTimeToFileTime(platform::CurrentUtcTime(), utcNow));
    // The two clocks are read one after the other, hence the 60-second tolerance.
    const int64_t difference = static_cast<int64_t>(localNow - utcNow) /
                               static_cast<int64_t>(platform::FileTimeTicksPerSecond);
    EXPECT_NEAR(static_cast<double>(difference), 9.0 * 3600, 60.0);
}

TEST_F(LocalTime, ReadsTheTimeZoneDatabase) {
    if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Paris")) {
        GTEST_SKIP() << "no time zone database";
    }
    Use("Europe/Paris");
    time_t now = ::time(nullptr);
    struct tm fields {};
    ::localtime_r(&now, &fields);
    // The expected shift is the offset in force now, one or two hours depending on summer time,
    // and it is applied even to the 1970 time being converted.
    const int64_t offset = fields.tm_gmtoff;
    EXPECT_TRUE(offset == 3600 || offset == 7200);
    uint64_t local = 0;
    ASSERT_TRUE(platform::UtcFileTimeToLocal(platform::FileTimeUnixEpoch, local));
    EXPECT_EQ(static_cast<int64_t>(local - platform::FileTimeUnixEpoch),
              offset * static_cast<int64_t>(platform::FileTimeTicksPerSecond));
}

TEST_F(LocalTime, ShiftsOutsideTheRangeFail) {
    Use("JST-9");
    uint64_t out = 7;
    // Shifting local time 0 back by nine hours would fall below the range's start, and shifting
    // the last UTC tick forward would pass its end; both fail and leave the output alone.
    EXPECT_FALSE(platform::LocalFileTimeToUtc(0, out));
    EXPECT_EQ(out, 7u);
    EXPECT_FALSE(platform::UtcFileTimeToLocal(kLimit - 1, out));
    EXPECT_EQ(platform::LastError(), EINVAL);
}

}  // namespace
