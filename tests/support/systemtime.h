// A calendar record from its fields, for the tests of times.
#pragma once

#include <cstdint>

#include "platform/time.h"

namespace shelftest {

// Builds a SYSTEMTIME from a zeroed record, each field cast to 16 bits without any check, so a
// month of 13 stays 13 and a year of 65537 becomes 1; the day of the week is never worked out from
// the date, and is 0 unless passed.
inline SYSTEMTIME MakeSystemTime(int year, int month, int day, int hour = 0, int minute = 0,
                                 int second = 0, int milliseconds = 0, int dayOfWeek = 0) {
    SYSTEMTIME t{};
    t.wYear = static_cast<uint16_t>(year);
    t.wMonth = static_cast<uint16_t>(month);
    t.wDay = static_cast<uint16_t>(day);
    t.wHour = static_cast<uint16_t>(hour);
    t.wMinute = static_cast<uint16_t>(minute);
    t.wSecond = static_cast<uint16_t>(second);
    t.wMilliseconds = static_cast<uint16_t>(milliseconds);
    t.wDayOfWeek = static_cast<uint16_t>(dayOfWeek);
    return t;
}

}  // namespace shelftest
