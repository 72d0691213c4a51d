// The user's default locale, as the numeric locale id the rest of the system works with.
#pragma once

#include <cstdint>

namespace platform {

constexpr uint32_t LocaleEnglishUS = 1033;
constexpr uint32_t LocaleJapanese = 1041;

// Read from the environment on every call: LC_ALL, else LC_MESSAGES, else LANG (the first one
// set and not empty). "ja*" is 1041; fr_FR 1036, fr_BE 2060, fr_CA 3084, fr_CH 4108,
// fr_LU 5132, any other "fr*" 1036; en_GB 2057; everything else (C and unset included) 1033.
uint32_t UserDefaultLCID();

// The same mapping for one locale name ("ja_JP.UTF-8", "fr_CA", "C", ...).
uint32_t LocaleIdForName(const char* name);

}  // namespace platform
