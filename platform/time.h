// The system's time records and their conversions: the eight-field calendar record
// (SYSTEMTIME), the 64-bit file-time count (100-nanosecond intervals since 1 January 1601) and
// the local time of the TZ database.
//
// A record is valid when its year is 1601 to 30827, its month 1 to 12, its day within that
// month (Gregorian leap years), its hour below 24, its minute and second below 60 and its
// milliseconds below 1000; the day of week is not checked. Both directions keep to that range,
// so every record a conversion gives converts back.
#pragma once

#include <cstdint>

// The calendar record: local or UTC as the function that made it says.
struct SYSTEMTIME {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0;  // 0 = Sunday
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};

// The file-time value as two 32-bit halves.
struct FILETIME {
    uint32_t dwLowDateTime = 0;
    uint32_t dwHighDateTime = 0;
};

namespace platform {

// Number of 100-nanosecond intervals in one second.
constexpr uint64_t FileTimeTicksPerSecond = 10000000ULL;

// File time of 1 January 1970 00:00:00 (the Unix epoch).
constexpr uint64_t FileTimeUnixEpoch = 116444736000000000ULL;

// The current time, every field set (day of week and milliseconds included).
SYSTEMTIME CurrentLocalTime();
SYSTEMTIME CurrentUtcTime();

// True when the record is valid (see above).
bool IsValidSystemTime(const SYSTEMTIME& time);

// Record to file time. False (error number EINVAL) for an invalid record; `out` is unchanged.
bool SystemTimeToFileTime(const SYSTEMTIME& time, uint64_t& out);

// File time to record, day of week included. False (error number EINVAL) for a value beyond
// the last millisecond of the year 30827; `out` is unchanged.
bool FileTimeToSystemTime(uint64_t value, SYSTEMTIME& out);

// Between UTC and local file times with the time zone's current offset from UTC (not the
// offset in force at that date). False (error number EINVAL) when the result would leave the
// range of file times.
bool UtcFileTimeToLocal(uint64_t utc, uint64_t& local);
bool LocalFileTimeToUtc(uint64_t local, uint64_t& utc);

// Between UTC and local file times with the offset the time zone's rules give for that date
// (daylight-saving time included), so that a summer date converts with the summer offset
// whatever the date today. A local time that the clocks skip (the hour they go forward) is read
// with the offset in force before the change; one they pass twice (the hour they go back) with
// the offset after it, that is as the later of the two instants. False (error number EINVAL) when
// the result would leave the range of file times.
bool UtcFileTimeToLocalForDate(uint64_t utc, uint64_t& local);
bool LocalFileTimeToUtcForDate(uint64_t local, uint64_t& utc);

}  // namespace platform
