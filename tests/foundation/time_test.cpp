// Times of the general utilities: conversions with their errors, comparison, adding seconds.
#include <gtest/gtest.h>

#include <functional>

#include "foundation/errorhandler.h"
#include "foundation/util.h"
#include "tests/support/systemtime.h"

namespace {

using shelftest::MakeSystemTime;

std::string Text(const SYSTEMTIME& t) {
    char buffer[64];
    snprintf(buffer, sizeof(buffer), "%05u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth,
             t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return buffer;
}

// Runs `action` and requires that it throws a VorlaneException with code SystemCall, systemError
// EINVAL and exactly one recorded location, in util.cpp at `line`. If nothing is thrown, the
// failure is non-fatal and the test goes on. If the location count is wrong, the ASSERT leaves
// only this helper, and the file and line checks are skipped.
void ExpectTimeError(const std::function<void()>& action, int32_t line) {
    try {
        action();
        ADD_FAILURE() << "no error thrown";
    } catch (const VorlaneException& error) {
        EXPECT_EQ(error.code, VorlaneCode::SystemCall);
        EXPECT_EQ(error.systemError, EINVAL);
        ASSERT_EQ(error.locations.size(), 1u);
        EXPECT_EQ(error.locations[0].file, L"util.cpp");
        EXPECT_EQ(error.locations[0].line, line);
    }
}

// Rows: a carry of 30 + 45 = 75 s giving 15 s and rolling minute, hour, day, month and year, with
// milliseconds untouched; zero seconds as identity; one day after 28 February in a leap and a
// non-leap year; and the largest uint32_t count.
TEST(Times, AddSeconds) {
    struct Case {
        SYSTEMTIME start;
        uint32_t seconds;
        SYSTEMTIME expected;
    } cases[] = {
        {MakeSystemTime(2023, 12, 31, 23, 59, 30, 250), 45,
         MakeSystemTime(2024, 1, 1, 0, 0, 15, 250)},
        {MakeSystemTime(2023, 12, 31, 23, 59, 30, 250), 0,
         MakeSystemTime(2023, 12, 31, 23, 59, 30, 250)},
        {MakeSystemTime(2024, 2, 28, 12, 0, 0, 0), 86400, MakeSystemTime(2024, 2, 29, 12, 0, 0, 0)},
        {MakeSystemTime(2023, 2, 28, 12, 0, 0, 0), 86400, MakeSystemTime(2023, 3, 1, 12, 0, 0, 0)},
        // 4,294,967,295 s = 49,710 days 6:28:15.
        {MakeSystemTime(2000, 1, 1, 0, 0, 0, 999), 4294967295u,
         MakeSystemTime(2136, 2, 7, 6, 28, 15, 999)},
    };
    for (const Case& c : cases) {
        // Labels any failure in this loop with its start time and seconds, since the rows have no
        // names.
        SCOPED_TRACE(Text(c.start) + " + " + std::to_string(c.seconds));
        EXPECT_EQ(Text(Util::AddSeconds(c.start, c.seconds)), Text(c.expected));
    }
}

// CompareSystemTime gives -1, 0 or 1. One millisecond alone decides the order, and wDayOfWeek
// takes no part in it.
TEST(Times, Compare) {
    EXPECT_EQ(Util::CompareSystemTime(MakeSystemTime(2024, 1, 1), MakeSystemTime(2024, 1, 2)), -1);
    EXPECT_EQ(Util::CompareSystemTime(MakeSystemTime(2024, 1, 2), MakeSystemTime(2024, 1, 1)), 1);
    EXPECT_EQ(
        Util::CompareSystemTime(MakeSystemTime(2024, 1, 1, 0, 0, 0, 1), MakeSystemTime(2024, 1, 1)),
        1);
    SYSTEMTIME withWeekday = MakeSystemTime(2024, 1, 1);
    withWeekday.wDayOfWeek = 5;  // a wrong day of week changes nothing
    EXPECT_EQ(Util::CompareSystemTime(withWeekday, MakeSystemTime(2024, 1, 1)), 0);
}

// Invalid records all fail at the same location: 29 February of a non-leap year, year 1600 in
// either operand of a comparison, and month 13 given to AddSeconds.
TEST(Times, InvalidRecordsAndValuesThrow) {
    ExpectTimeError([] { Util::ToFileTime(MakeSystemTime(2023, 2, 29)); }, 1968);
    ExpectTimeError(
        [] { Util::CompareSystemTime(MakeSystemTime(2024, 1, 1), MakeSystemTime(1600, 1, 1)); },
        1968);
    ExpectTimeError([] { Util::AddSeconds(MakeSystemTime(2024, 13, 1), 1); }, 1968);
    // A file-time value that cannot convert back, and a sum past the last second of year 30827,
    // fail at a second location, apart from invalid records.
    ExpectTimeError([] { Util::ToSystemTime(0x8000000000000000ULL); }, 1974);
    ExpectTimeError([] { Util::AddSeconds(MakeSystemTime(30827, 12, 31, 23, 59, 59), 1); }, 1974);
}

// The exact file-time value checks the conversion itself, not only that it round-trips. The
// weekday of `back` is filled in by ToSystemTime, since Text leaves it out.
TEST(Times, ConversionsRoundTrip) {
    const SYSTEMTIME t = MakeSystemTime(2024, 5, 1, 13, 2, 3, 45);
    const uint64_t value = Util::ToFileTime(t);
    EXPECT_EQ(value, 133590421230450000ULL);
    const SYSTEMTIME back = Util::ToSystemTime(value);
    EXPECT_EQ(Text(back), Text(t));
    EXPECT_EQ(back.wDayOfWeek, 3);  // a Wednesday
}

// Both clocks must give records that ToFileTime accepts. The year bound catches a zeroed record,
// and the weekday must match the one a round trip recomputes.
TEST(Times, CurrentTimesAreValidRecords) {
    const SYSTEMTIME local = Util::GetCurrentLocalTime();
    const SYSTEMTIME utc = Util::GetCurrentSystemTime();
    EXPECT_NO_THROW(Util::ToFileTime(local));
    EXPECT_NO_THROW(Util::ToFileTime(utc));
    EXPECT_GE(utc.wYear, 2024);
    EXPECT_EQ(Util::ToSystemTime(Util::ToFileTime(utc)).wDayOfWeek, utc.wDayOfWeek);
}

}  // namespace
