// Environment variables of the process on top of platform/sysinfo.
#include "foundation/util_env.h"

#include "foundation/errorhandler.h"
#include "platform/syserror.h"
#include "platform/sysinfo.h"

namespace {

// Error location: a fixed number that logs and callers match (see foundation/errorhandler.h).
constexpr const char* kSource = "util.cpp";
constexpr int32_t kLineAppendEnvironment = 1039;

constexpr char kListSeparator = ':';

}  // namespace

namespace Util {

std::string GetEnvironmentVariable(const std::string& name) {
    std::string value;
    // A failed lookup gives the same empty text as an empty value, so AppendEnvironmentVariable
    // starts an unset variable without a leading separator.
    if (!platform::GetEnvironmentValue(name, value)) return std::string();
    return value;
}

void AppendEnvironmentVariable(const std::string& name, const std::string& value) {
    std::string joined = GetEnvironmentVariable(name);
    // Old "/bin" and value "/usr/bin" give "/bin:/usr/bin"; old "/bin:" gives the same; unset
    // gives "/usr/bin".
    if (!joined.empty() && joined.back() != kListSeparator) joined += kListSeparator;
    joined += value;
    if (!platform::SetEnvironmentValue(name, joined)) {
        // The error of the failed set is reported with the fixed location 1039.
        VorlaneLib::ThrowError(VorlaneCode::SystemCall, platform::LastError(), kSource,
                               kLineAppendEnvironment);
    }
}

std::string ExpandEnvironmentStrings(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t position = 0;
    while (position < text.size()) {
        const size_t open = text.find('%', position);
        // A lone "%" stops the scan; the append after the loop copies the rest as written.
        if (open == std::string::npos) break;
        const size_t close = text.find('%', open + 1);
        if (close == std::string::npos) break;
        out.append(text, position, open - position);
        const std::string name = text.substr(open + 1, close - open - 1);
        std::string value;
        // An empty name, from "%%", is never looked up and is copied as written.
        if (!name.empty() && platform::GetEnvironmentValue(name, value)) {
            out += value;
        } else {
            out.append(text, open, close - open + 1);
        }
        // The scan resumes after the closing "%": with NOPE unset, "%NOPE%HOME%" keeps "%NOPE%",
        // then "HOME%" has no closing "%" and is copied.
        position = close + 1;
    }
    out.append(text, position, std::string::npos);
    return out;
}

}  // namespace Util
