/*
 * Converts between calendar records, file-time tick counts and local time. A date becomes a day
 * count from 1970 through DaysFromCivil and turns back through CivilFromDays; subtracting
 * kDaysTo1601 makes the count start in 1601, and the time of day is added as ticks. Records are
 * checked by IsValidSystemTime and tick counts against kFileTimeLimit, so both directions stay
 * within the years 1601 to 30827. Moves between UTC and local time go through ShiftFileTime, using
 * either today's offset (CurrentUtcOffsetSeconds) or the offset at that instant (UtcOffsetAt),
 * both read from tm_gmtoff.
 */
#include "platform/time.h"

#include <cerrno>
#include <ctime>

namespace platform {

namespace {

constexpr uint16_t kFirstYear = 1601;
constexpr uint16_t kLastYear = 30827;
constexpr uint64_t kTicksPerMillisecond = 10000ULL;
// 86400 seconds times 10,000,000 ticks gives 864,000,000,000 ticks a day.
constexpr uint64_t kTicksPerDay = 86400ULL * FileTimeTicksPerSecond;

bool IsLeapYear(unsigned year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned DaysInMonth(unsigned year, unsigned month) {
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && IsLeapYear(year)) return 29;
    // The month must be 1 to 12 or the table is read out of bounds; IsValidSystemTime checks the
    // month before it asks for the day.
    return kDays[month - 1];
}

// The date's day number counted from 1 January 1970, in the proleptic Gregorian calendar
// (years counted from 1 March, so that the leap day ends a year).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
    // Trace for 1 January 1970: the year becomes 1969, era 4, yearOfEra 369, dayOfYear
    // (153*10+2)/5 = 306, dayOfEra 134685+92-3+306 = 135080, and 4*146097 + 135080 - 719468 = 0.
    year -= month <= 2 ? 1 : 0;
    // A 400-year era has 146097 days; subtracting 399 first makes the division round down for
    // negative years.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    // Moves the count so that day 0 is 1 March of year 0; this is the inverse of the 719468 in
    // DaysFromCivil.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

// Comes to -134774, the days from 1601 to 1970, which matches FileTimeUnixEpoch / kTicksPerDay.
const int64_t kDaysTo1601 = DaysFromCivil(kFirstYear, 1, 1);

// The first file time that lies beyond the last valid year.
const uint64_t kFileTimeLimit =
    static_cast<uint64_t>(DaysFromCivil(kLastYear + 1, 1, 1) - kDaysTo1601) * kTicksPerDay;

SYSTEMTIME FromUnixTime(const struct tm& fields, long nanoseconds) {
    SYSTEMTIME out;
    out.wYear = static_cast<uint16_t>(fields.tm_year + 1900);
    out.wMonth = static_cast<uint16_t>(fields.tm_mon + 1);
    out.wDayOfWeek = static_cast<uint16_t>(fields.tm_wday);
    out.wDay = static_cast<uint16_t>(fields.tm_mday);
    out.wHour = static_cast<uint16_t>(fields.tm_hour);
    out.wMinute = static_cast<uint16_t>(fields.tm_min);
    // A leap second reads as the last second of its minute.
    out.wSecond = static_cast<uint16_t>(fields.tm_sec > 59 ? 59 : fields.tm_sec);
    // Truncates rather than rounds: 999,999,999 ns gives 999.
    out.wMilliseconds = static_cast<uint16_t>(nanoseconds / 1000000);
    return out;
}

int64_t CurrentUtcOffsetSeconds() {
    time_t now = ::time(nullptr);
    struct tm local {};
    // If localtime_r fails, the offset is 0, so local time is taken to be UTC.
    if (::localtime_r(&now, &local) == nullptr) return 0;
    return local.tm_gmtoff;
}

// The zone's offset from UTC in force at the UTC instant of a file time (whole seconds).
int64_t UtcOffsetAt(uint64_t utcFileTime) {
    const int64_t ticks =
        static_cast<int64_t>(utcFileTime) - static_cast<int64_t>(FileTimeUnixEpoch);
    int64_t seconds = ticks / static_cast<int64_t>(FileTimeTicksPerSecond);
    // Floor division: -1 tick gives -1 second, not 0, so an instant before 1970 reads the offset
    // of the second that contains it.
    if (ticks < 0 && ticks % static_cast<int64_t>(FileTimeTicksPerSecond) != 0) --seconds;
    const time_t instant = static_cast<time_t>(seconds);
    struct tm local {};
    if (::localtime_r(&instant, &local) == nullptr) return 0;
    return local.tm_gmtoff;
}

bool ShiftFileTime(uint64_t value, int64_t seconds, uint64_t& out) {
    const int64_t ticks = seconds * static_cast<int64_t>(FileTimeTicksPerSecond);
    // A negative shift larger than the value would wrap below 0.
    if (ticks < 0 && value < static_cast<uint64_t>(-ticks)) {
        errno = EINVAL;
        return false;
    }
    const uint64_t shifted = value + static_cast<uint64_t>(ticks);
    // Also rejects results past the last moment of 30827, so every shifted value still converts to
    // a record.
    if (shifted >= kFileTimeLimit) {
        errno = EINVAL;
        return false;
    }
    out = shifted;
    return true;
}

}  // namespace

SYSTEMTIME CurrentLocalTime() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct tm fields {};
    ::localtime_r(&now.tv_sec, &fields);
    return FromUnixTime(fields, now.tv_nsec);
}

SYSTEMTIME CurrentUtcTime() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct tm fields {};
    ::gmtime_r(&now.tv_sec, &fields);
    return FromUnixTime(fields, now.tv_nsec);
}

bool IsValidSystemTime(const SYSTEMTIME& time) {
    if (time.wYear < kFirstYear || time.wYear > kLastYear) return false;
    if (time.wMonth < 1 || time.wMonth > 12) return false;
    // The month was range-checked on the line above, so DaysInMonth gets 1 to 12.
    if (time.wDay < 1 || time.wDay > DaysInMonth(time.wYear, time.wMonth)) return false;
    if (time.wHour > 23 || time.wMinute > 59 || time.wSecond > 59) return false;
    if (time.wMilliseconds > 999) return false;
    return true;
}

bool SystemTimeToFileTime(const SYSTEMTIME& time, uint64_t& out) {
    if (!IsValidSystemTime(time)) {
        errno = EINVAL;
        return false;
    }
    // Never negative, because the year is at least 1601.
    const uint64_t days =
        static_cast<uint64_t>(DaysFromCivil(time.wYear, time.wMonth, time.wDay) - kDaysTo1601);
    const uint64_t seconds = static_cast<uint64_t>(time.wHour) * 3600 +
                             static_cast<uint64_t>(time.wMinute) * 60 + time.wSecond;
    out = days * kTicksPerDay + seconds * FileTimeTicksPerSecond +
          static_cast<uint64_t>(time.wMilliseconds) * kTicksPerMillisecond;
    return true;
}

bool FileTimeToSystemTime(uint64_t value, SYSTEMTIME& out) {
    if (value >= kFileTimeLimit) {
        errno = EINVAL;
        return false;
    }
    // Since value is below kFileTimeLimit, days fits the int64_t cast below.
    const uint64_t days = value / kTicksPerDay;
    uint64_t rest = value % kTicksPerDay;
    int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    CivilFromDays(static_cast<int64_t>(days) + kDaysTo1601, year, month, day);
    SYSTEMTIME result;
    result.wYear = static_cast<uint16_t>(year);
    result.wMonth = static_cast<uint16_t>(month);
    result.wDay = static_cast<uint16_t>(day);
    // 1 January 1601 was a Monday.
    result.wDayOfWeek = static_cast<uint16_t>((days + 1) % 7);
    const uint64_t seconds = rest / FileTimeTicksPerSecond;
    rest %= FileTimeTicksPerSecond;
    result.wHour = static_cast<uint16_t>(seconds / 3600);
    result.wMinute = static_cast<uint16_t>(seconds / 60 % 60);
    result.wSecond = static_cast<uint16_t>(seconds % 60);
    result.wMilliseconds = static_cast<uint16_t>(rest / kTicksPerMillisecond);
    out = result;
    return true;
}

bool UtcFileTimeToLocal(uint64_t utc, uint64_t& local) {
    return ShiftFileTime(utc, CurrentUtcOffsetSeconds(), local);
}

bool LocalFileTimeToUtc(uint64_t local, uint64_t& utc) {
    return ShiftFileTime(local, -CurrentUtcOffsetSeconds(), utc);
}

bool UtcFileTimeToLocalForDate(uint64_t utc, uint64_t& local) {
    return ShiftFileTime(utc, UtcOffsetAt(utc), local);
}

bool LocalFileTimeToUtcForDate(uint64_t local, uint64_t& utc) {
    // The offsets a day before and a day after the reading (taken as if it were UTC) are the
    // two the zone can mean, since no zone changes its offset twice in a day. The later offset
    // is right when its UTC instant has that offset; else the earlier one holds (also for a
    // reading the clocks skip).
    const uint64_t day = 86400ULL * FileTimeTicksPerSecond;
    // Near the start of the range the earlier probe is clamped to 0 so it does not wrap.
    const int64_t before = UtcOffsetAt(local > day ? local - day : 0);
    const int64_t after = UtcOffsetAt(local + day);
    uint64_t candidate = 0;
    // Example with offsets +1 in winter and +2 in summer. In autumn local 02:30: before=+2,
    // after=+1, candidate 01:30 UTC; it has offset +1, so the later instant wins. In spring local
    // 02:30: before=+1, after=+2, candidate 00:30 UTC has +1, so the result is 01:30 UTC.
    if (after != before && ShiftFileTime(local, -after, candidate) &&
        UtcOffsetAt(candidate) == after) {
        utc = candidate;
        return true;
    }
    return ShiftFileTime(local, -before, utc);
}

}  // namespace platform
