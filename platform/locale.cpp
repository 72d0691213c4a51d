/*
 * Turns a POSIX locale name into a numeric locale id, taking the name from the first set and
 * non-empty variable among LC_ALL, LC_MESSAGES and LANG, and falling back to LocaleEnglishUS.
 */
#include "platform/locale.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace platform {

namespace {

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The language and territory part of a locale name ("fr_CA" of "fr_CA.UTF-8@euro") matches
// `tag` exactly.
bool IsTerritory(const char* name, const char* tag) {
    size_t n = std::strlen(tag);
    if (std::strncmp(name, tag, n) != 0) return false;
    char next = name[n];
    // Only an end, codeset or modifier may follow the tag: "fr_CA.UTF-8" matches "fr_CA", but
    // "fr_CAN" stops at 'N' and does not.
    return next == '\0' || next == '.' || next == '@';
}

}  // namespace

uint32_t LocaleIdForName(const char* name) {
    if (name == nullptr) return LocaleEnglishUS;
    if (StartsWith(name, "ja")) return LocaleJapanese;
    if (StartsWith(name, "fr")) {
        if (IsTerritory(name, "fr_BE")) return 2060;
        if (IsTerritory(name, "fr_CA")) return 3084;
        if (IsTerritory(name, "fr_CH")) return 4108;
        if (IsTerritory(name, "fr_LU")) return 5132;
        // Any other "fr" name, such as "fr_FR.UTF-8", lands here.
        return 1036;
    }
    if (IsTerritory(name, "en_GB")) return 2057;
    return LocaleEnglishUS;
}

uint32_t UserDefaultLCID() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // An empty variable is skipped: with LC_ALL="" and LANG=ja_JP, LANG decides.
        if (value != nullptr && *value != '\0') return LocaleIdForName(value);
    }
    return LocaleEnglishUS;
}

}  // namespace platform
