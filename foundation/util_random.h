// Random numbers, decimal digit strings and strings drawn from a character set, all taken from
// the system's cryptographic generator (foundation/rand.h). Every value of a range is equally
// likely: draws that would favour some values are thrown away and drawn again.
#pragma once

#include <cstdint>
#include <string>

namespace Util {

// A number from min to max, both included; any 32-bit range, the whole one too. Max below min
// throws 0xE100FFFC; a failing generator throws 0xE100FFF1.
int32_t GetRandomNumber(int32_t min, int32_t max);

// `count` decimal digits (the first may be 0); an empty text for a count of 0 or less.
std::string GetRandomDigits(int32_t count);

// `length` characters, each picked from `characters` at a random position; an empty text when
// the set is empty or the length is 0 or less.
std::string GetRandomString(const std::string& characters, int32_t length);

}  // namespace Util
