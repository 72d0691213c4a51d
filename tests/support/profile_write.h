// Test support: one setting written to a profile file through platform/ini.h, as the writers of
// the profile tests write it, with the error number of a write that fails; and a shorter wait
// bound for the tests of a held lock. Header-only.
#pragma once

#include <cerrno>
#include <chrono>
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

// For the life of the object the profile functions of this process (and of the children it
// forks) wait `bound` for a held lock instead of the production ten seconds, which come back
// after.
class ShortProfileWaits {
public:
    explicit ShortProfileWaits(std::chrono::milliseconds bound) {
        platform::SetProfileWaitBoundForTesting(bound);
    }
    ~ShortProfileWaits() { platform::SetProfileWaitBoundForTesting(platform::kProfileWaitBound); }
    ShortProfileWaits(const ShortProfileWaits&) = delete;
    ShortProfileWaits& operator=(const ShortProfileWaits&) = delete;
};

}  // namespace shelftest
