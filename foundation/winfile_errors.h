// The error helpers that WinFile's sources share: the source name of their locations and the
// detail line of a path. Not part of the public interface.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/errorhandler.h"
#include "foundation/util.h"
#include "foundation/util_string.h"

namespace winfile_errors {

// Every WinFile error names this source, whichever file of the class throws it.
constexpr const char* kSource = "winfile.cpp";

inline VorlaneError::AddInfo PathInfo(const std::string& path) {
    return VorlaneError::AddInfo(L"", Util::ToWideString(Util::QuoteSpaces(path), 0));
}

[[noreturn]] inline void ThrowForPath(int32_t error, int32_t line, const std::string& path) {
    VorlaneLib::ThrowError(VorlaneCode::SystemCall, error, kSource, line, {PathInfo(path)});
}

[[noreturn]] inline void ThrowSystem(int32_t error, int32_t line) {
    VorlaneLib::ThrowError(VorlaneCode::SystemCall, error, kSource, line);
}

// The detail of an operation on two paths: "<verb> From: "a"" and "       To: "b"".
inline VorlaneError::AddInfo TwoPathInfo(const std::string& verb, const std::string& from,
                                         const std::string& to) {
    const std::string text = verb + " From: \"" + Util::QuoteSpaces(from) + "\"\n" +
                             "       To: \"" + Util::QuoteSpaces(to) + "\"";
    return VorlaneError::AddInfo(L"", Util::ToWideString(text, 0));
}

}  // namespace winfile_errors
