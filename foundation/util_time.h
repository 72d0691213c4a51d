// Times on the 64-bit file-time scale: the current time as a file time, the two halves of a
// file time, building a calendar record, local/UTC conversion and exact second arithmetic.
// The calendar conversions themselves (ToFileTime, ToSystemTime, AddSeconds) are in util.h.
#pragma once

#include <cstdint>

#include "platform/time.h"

namespace Util {

// ToFileTime of the current local time and of the current UTC time.
uint64_t GetLocalFileTime();
uint64_t GetSystemFileTime();

// The two halves of a file time as one value: high * 2^32 + low.
uint64_t FileTimeToUInt64(const FILETIME& fileTime);
uint64_t ToUInt64(uint32_t low, uint32_t high);
// The same with the high half first: MakeInt64(1, 2) == ToUInt64(2, 1) == 4294967298.
uint64_t MakeInt64(uint32_t high, uint32_t low);

// A record with those fields, day of week and milliseconds 0; nothing is checked.
SYSTEMTIME MakeSystemTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour,
                          uint16_t minute, uint16_t second);

// Local time to UTC and back with the offset the time zone (TZ) gives for that date, daylight
// saving included (see platform::LocalFileTimeToUtcForDate for the hours a change skips or
// repeats). An invalid record or a result outside the file-time range gives a record of zeros;
// neither throws.
SYSTEMTIME LocalToUtc(const SYSTEMTIME& time);
SYSTEMTIME UtcToLocal(const SYSTEMTIME& time);

// value + seconds * 10,000,000 and value - seconds * 10,000,000, exact on 64 bits.
uint64_t AddSecondsToFileTime(uint64_t value, uint32_t seconds);
uint64_t SubtractSecondsFromFileTime(uint64_t value, uint32_t seconds);

// The time minus exactly that many seconds, milliseconds kept; throws as ToFileTime and
// ToSystemTime do (an invalid record, a result before 1601).
SYSTEMTIME SubtractSeconds(const SYSTEMTIME& time, uint32_t seconds);

}  // namespace Util
