// Test support: one setting written to a profile file through platform/ini.h, as the writers of
// the profile tests write it, with the error number of a write that fails. Header-only.
#pragma once

#include <cerrno>
#include <string>

#include "platform/ini.h"

namespace shelftest {

// Sets key=value in the section "Setting".
inline bool WriteSetting(const std::string& file, const std::string& key,
                         const std::string& value) {
    return platform::WriteProfileString(file, "Setting", &key, &value);
}

// The same, giving 0 or the error number of the failed write.
inline int WriteSettingOrError(const std::string& file, const std::string& key,
                               const std::string& value) {
    return WriteSetting(file, key, value) ? 0 : errno;
}

}  // namespace shelftest
