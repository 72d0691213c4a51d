// Times on the file-time scale; the calendar conversions they build on are in util.cpp.
#include "foundation/util_time.h"

#include "foundation/util.h"

namespace {

using Conversion = bool (*)(uint64_t, uint64_t&);

// A record converted through file times; zeros when any step fails.
SYSTEMTIME ConvertClock(const SYSTEMTIME& time, Conversion convert) {
    // Both file times start at 0 and are only read after every step has succeeded.
    uint64_t from = 0;
    uint64_t to = 0;
    SYSTEMTIME result;
    // The steps short-circuit, so a failed step stops the chain before the next one reads its
    // input.
    if (!platform::SystemTimeToFileTime(time, from) || !convert(from, to) ||
        !platform::FileTimeToSystemTime(to, result)) {
        // An all-zero record (year 0) stands for failure; no valid conversion yields year 0.
        return SYSTEMTIME{};
    }
    return result;
}

}  // namespace

namespace Util {

uint64_t GetLocalFileTime() {
    // The current local clock is converted, so the value is local, not UTC, file time.
    return ToFileTime(GetCurrentLocalTime());
}

uint64_t GetSystemFileTime() {
    return ToFileTime(GetCurrentSystemTime());
}

uint64_t FileTimeToUInt64(const FILETIME& fileTime) {
    return ToUInt64(fileTime.dwLowDateTime, fileTime.dwHighDateTime);
}

uint64_t ToUInt64(uint32_t low, uint32_t high) {
    // High word in the top 32 bits: ToUInt64(2, 1) gives 0x0000000100000002.
    return (static_cast<uint64_t>(high) << 32) | low;
}

uint64_t MakeInt64(uint32_t high, uint32_t low) {
    // Same as ToUInt64 with the arguments in the other order: MakeInt64(1, 2) gives
    // 0x0000000100000002.
    return ToUInt64(low, high);
}

SYSTEMTIME MakeSystemTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour,
                          uint16_t minute, uint16_t second) {
    SYSTEMTIME time;
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    return time;
}

SYSTEMTIME LocalToUtc(const SYSTEMTIME& time) {
    // The platform converter is chosen by the given date, so the offset used can differ between
    // dates.
    return ConvertClock(time, platform::LocalFileTimeToUtcForDate);
}

SYSTEMTIME UtcToLocal(const SYSTEMTIME& time) {
    return ConvertClock(time, platform::UtcFileTimeToLocalForDate);
}

uint64_t AddSecondsToFileTime(uint64_t value, uint32_t seconds) {
    return value + static_cast<uint64_t>(seconds) * platform::FileTimeTicksPerSecond;
}

uint64_t SubtractSecondsFromFileTime(uint64_t value, uint32_t seconds) {
    return value - static_cast<uint64_t>(seconds) * platform::FileTimeTicksPerSecond;
}

SYSTEMTIME SubtractSeconds(const SYSTEMTIME& time, uint32_t seconds) {
    // The seconds are turned into file-time ticks and compared before subtracting, so the unsigned
    // subtraction cannot wrap below zero.
    const uint64_t start = ToFileTime(time);
    const uint64_t ticks = static_cast<uint64_t>(seconds) * platform::FileTimeTicksPerSecond;
    // A result before 1601 is out of range, as one beyond 30827 is.
    return ToSystemTime(ticks > start ? UINT64_MAX : start - ticks);
}

}  // namespace Util
