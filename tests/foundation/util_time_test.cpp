// Times on the file-time scale: the halves of a value, exact second arithmetic over the whole
// 32-bit range, and local/UTC conversions on both sides of a daylight-saving change.
#include "foundation/util_time.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "foundation/errorhandler.h"
#include "foundation/util.h"
#include "tests/support/env.h"
#include "tests/support/systemtime.h"

namespace {

using shelftest::MakeSystemTime;

// Writes every field except wDayOfWeek, with the year padded to five digits. Two records therefore
// compare as equal strings exactly when those fields match, and a failure shows the whole time.
std::string Text(const SYSTEMTIME& t) {
    char buffer[64];
    snprintf(buffer, sizeof(buffer), "%05u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth,
             t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return buffer;
}

TEST(FileTimeHalves, JoinHighAndLow) {
    // MakeInt64 takes the high half first and ToUInt64 the low half first: both give 1 * 2^32 + 2
    // = 4294967298.
    EXPECT_EQ(Util::MakeInt64(1, 2), 4294967298ULL);
    EXPECT_EQ(Util::ToUInt64(2, 1), 4294967298ULL);
    EXPECT_EQ(Util::ToUInt64(0xFFFFFFFFu, 0xFFFFFFFFu), UINT64_MAX);
    FILETIME halves;
    halves.dwLowDateTime = 0x89ABCDEFu;
    halves.dwHighDateTime = 0x01234567u;
    // dwHighDateTime becomes the upper 32 bits, so the halves join into 0x0123456789ABCDEF.
    EXPECT_EQ(Util::FileTimeToUInt64(halves), 0x0123456789ABCDEFULL);
}

TEST(FileTimeHalves, MakeSystemTimeSetsTheFieldsAndNothingElse) {
    // The fields are stored as given, with no normalisation, and the day of the week is left 0.
    const SYSTEMTIME t = Util::MakeSystemTime(2024, 2, 30, 25, 61, 99);  // nothing is checked
    EXPECT_EQ(Text(t), "02024-02-30 25:61:99.000");
    EXPECT_EQ(t.wDayOfWeek, 0);
}

// Second counts at the edges of the 32-bit range and of the bytes inside it.
class SecondCounts : public ::testing::TestWithParam<uint32_t> {};

// From each of three starts, including one in the year 30000, adding the seconds must move the
// value by exactly seconds times 10^7 ticks of 100 ns, and subtracting them must return the start.
// Year 30000 is used because the whole 32-bit range must fit above it.
TEST_P(SecondCounts, AddThenSubtractGivesTheStartBack) {
    const uint32_t seconds = GetParam();
    const uint64_t starts[] = {0, 133485408000000000ULL,
                               Util::ToFileTime(MakeSystemTime(30000, 1, 1))};
    for (uint64_t start : starts) {
        SCOPED_TRACE(start);
        const uint64_t later = Util::AddSecondsToFileTime(start, seconds);
        EXPECT_EQ(later - start, static_cast<uint64_t>(seconds) * 10000000ULL);
        EXPECT_EQ(Util::SubtractSecondsFromFileTime(later, seconds), start);
    }
    const SYSTEMTIME time = MakeSystemTime(2000, 2, 29, 12, 0, 0, 789);
    // Round trip through a leap day that keeps the 789 milliseconds.
    EXPECT_EQ(Text(Util::SubtractSeconds(Util::AddSeconds(time, seconds), seconds)), Text(time));
}

// The values sit on both sides of the minute, the day, 2^8, 2^16, 2^24, 2^31 and 2^32.
INSTANTIATE_TEST_SUITE_P(Boundaries, SecondCounts,
                         ::testing::Values(0u, 1u, 59u, 60u, 86399u, 86400u, 255u, 256u, 65535u,
                                           65536u, 16777215u, 16777216u, 2147483647u, 2147483648u,
                                           4294967294u, 4294967295u));

TEST(SubtractSeconds, CrossesDayAndYearAndKeepsMilliseconds) {
    // 00:00:15.250 minus 45 s is 30 s before midnight, so the result is 23:59:30.250 on the
    // previous day, in the previous year. Milliseconds are unchanged.
    EXPECT_EQ(Text(Util::SubtractSeconds(MakeSystemTime(2024, 1, 1, 0, 0, 15, 250), 45)),
              "02023-12-31 23:59:30.250");
    // 2024 is a leap year, so one day before 1 March is 29 February.
    EXPECT_EQ(Text(Util::SubtractSeconds(MakeSystemTime(2024, 3, 1), 86400)),
              "02024-02-29 00:00:00.000");
}

TEST(SubtractSeconds, BeforeTheFirstYearThrows) {
    try {
        // Going 6 s back from 00:00:05 would end before the first representable file time, so this
        // throws.
        Util::SubtractSeconds(MakeSystemTime(1601, 1, 1, 0, 0, 5), 6);
        ADD_FAILURE() << "no error thrown";
    } catch (const VorlaneException& error) {
        EXPECT_EQ(error.code, VorlaneCode::SystemCall);
        ASSERT_EQ(error.locations.size(), 1u);
        EXPECT_EQ(error.locations[0].line, 1974);
    }
}

// Conversions in a zone with daylight saving, at dates on both sides of a change: each date
// converts with its own offset, whatever the offset is today.
struct ZoneCase {
    const char* name;
    const char* zone;
    SYSTEMTIME local;
    SYSTEMTIME utc;
};

class LocalAndUtc : public ::testing::TestWithParam<ZoneCase> {
protected:
    // Sets TZ and calls tzset so that the C library reads the case's zone before any conversion
    // runs.
    void SetUp() override {
        tz_.Set(GetParam().zone);
        ::tzset();
    }
    // Removes TZ and calls tzset again, so later tests do not convert with this case's zone.
    void TearDown() override {
        tz_.Set(std::nullopt);
        ::tzset();
    }

    shelftest::ScopedEnv tz_{"TZ", std::nullopt};
};

// Checks both directions, so each case is also a round trip.
TEST_P(LocalAndUtc, EachDateUsesItsOwnOffset) {
    const ZoneCase& c = GetParam();
    EXPECT_EQ(Text(Util::LocalToUtc(c.local)), Text(c.utc));
    EXPECT_EQ(Text(Util::UtcToLocal(c.utc)), Text(c.local));
}

INSTANTIATE_TEST_SUITE_P(
    Zones, LocalAndUtc,
    ::testing::Values(
        // Berlin: winter +1, summer +2; clocks forward 2024-03-31 01:00 UTC, back 2024-10-27
        // 01:00 UTC.
        ZoneCase{"BerlinWinter", "Europe/Berlin", MakeSystemTime(2024, 1, 15, 12, 0, 0, 500),
                 MakeSystemTime(2024, 1, 15, 11, 0, 0, 500)},
        ZoneCase{"BerlinSummer", "Europe/Berlin", MakeSystemTime(2024, 7, 15, 12, 0, 0),
                 MakeSystemTime(2024, 7, 15, 10, 0, 0)},
        ZoneCase{"BerlinJustBeforeSpring", "Europe/Berlin", MakeSystemTime(2024, 3, 31, 1, 59, 59),
                 MakeSystemTime(2024, 3, 31, 0, 59, 59)},
        ZoneCase{"BerlinJustAfterSpring", "Europe/Berlin", MakeSystemTime(2024, 3, 31, 3, 0, 0),
                 MakeSystemTime(2024, 3, 31, 1, 0, 0)},
        ZoneCase{"BerlinBeforeAutumn", "Europe/Berlin", MakeSystemTime(2024, 10, 27, 1, 30, 0),
                 MakeSystemTime(2024, 10, 26, 23, 30, 0)},
        ZoneCase{"BerlinAfterAutumn", "Europe/Berlin", MakeSystemTime(2024, 10, 27, 3, 30, 0),
                 MakeSystemTime(2024, 10, 27, 2, 30, 0)},
        // New York: winter -5, summer -4; a change on 2024-03-10 and 2024-11-03.
        ZoneCase{"NewYorkWinter", "America/New_York", MakeSystemTime(2024, 3, 10, 1, 30, 0),
                 MakeSystemTime(2024, 3, 10, 6, 30, 0)},
        ZoneCase{"NewYorkSummer", "America/New_York", MakeSystemTime(2024, 3, 10, 3, 30, 0),
                 MakeSystemTime(2024, 3, 10, 7, 30, 0)},
        ZoneCase{"NewYorkAcrossMidnight", "America/New_York",
                 MakeSystemTime(2024, 12, 31, 20, 0, 0), MakeSystemTime(2025, 1, 1, 1, 0, 0)},
        ZoneCase{"NoDaylightSaving", "UTC", MakeSystemTime(2024, 7, 1, 8, 0, 0),
                 MakeSystemTime(2024, 7, 1, 8, 0, 0)}),
    [](const ::testing::TestParamInfo<ZoneCase>& info) { return info.param.name; });

// Reuses LocalAndUtc only to set up the zone; the local and utc fields of its case stay empty.
class ChangeHours : public LocalAndUtc {};

TEST_P(ChangeHours, AmbiguousAndSkippedReadingsAreSettled) {
    // The hour the clocks go back happens twice: it is read as the later one (standard time).
    EXPECT_EQ(Text(Util::LocalToUtc(MakeSystemTime(2024, 10, 27, 2, 30, 0))),
              "02024-10-27 01:30:00.000");
    // The hour the clocks skip is read with the offset before the change.
    EXPECT_EQ(Text(Util::LocalToUtc(MakeSystemTime(2024, 3, 31, 2, 30, 0))),
              "02024-03-31 01:30:00.000");
}

INSTANTIATE_TEST_SUITE_P(Berlin, ChangeHours,
                         ::testing::Values(ZoneCase{"Berlin", "Europe/Berlin", {}, {}}),
                         [](const ::testing::TestParamInfo<ZoneCase>& info) {
                             return info.param.name;
                         });

// Failed conversions return an all-zero record instead of throwing. 29 February 2023 does not
// exist, because 2023 is not a leap year.
TEST(LocalAndUtcFailures, GiveARecordOfZerosWithoutThrowing) {
    const SYSTEMTIME zeros{};
    const SYSTEMTIME invalid = MakeSystemTime(2023, 2, 29);
    EXPECT_EQ(Text(Util::LocalToUtc(invalid)), Text(zeros));
    EXPECT_EQ(Text(Util::UtcToLocal(invalid)), Text(zeros));
    shelftest::ScopedEnv tz("TZ", "Asia/Tokyo");
    ::tzset();
    // 1601-01-01 00:00 local in a zone east of UTC lies before the first file time.
    EXPECT_EQ(Text(Util::LocalToUtc(MakeSystemTime(1601, 1, 1))), Text(zeros));
    // Sets UTC and re-reads it while tz is still in scope, so the C library does not keep the
    // Tokyo zone once the test ends.
    tz.Set("UTC");
    ::tzset();
}

// Each calendar record is read on both sides of the file-time call, so the file time must fall
// between them. For local time only the lower bound is checked.
TEST(CurrentFileTimes, AgreeWithTheCalendarRecords) {
    const uint64_t before = Util::ToFileTime(Util::GetCurrentSystemTime());
    const uint64_t now = Util::GetSystemFileTime();
    const uint64_t after = Util::ToFileTime(Util::GetCurrentSystemTime());
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
    const uint64_t localBefore = Util::ToFileTime(Util::GetCurrentLocalTime());
    const uint64_t local = Util::GetLocalFileTime();
    EXPECT_LE(localBefore, local);
}

}  // namespace
