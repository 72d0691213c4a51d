// Conversions between narrow text in a Windows code page and wide text (UTF-32 wchar_t here).
//
// Code page 0 (and 3, the thread's code page) is the ANSI code page: UTF-8 (65001) unless the
// environment variable SHELF_ACP names another code page number. Conversions never fail on
// content: a character the target code page cannot hold becomes "?", an invalid input sequence
// becomes U+FFFD. A code page the system does not know fails with the error number EINVAL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

constexpr uint32_t CodePageAnsi = 0;
constexpr uint32_t CodePageUtf8 = 65001;

// The code page number that code page 0 stands for now (read from the environment every call).
uint32_t AnsiCodePage();

// True when the system can convert from and to the code page.
bool IsCodePageKnown(uint32_t codePage);

// Whole-text conversions. On failure they return false, leave `out` empty and set the thread's
// error number (platform::LastError) to EINVAL.
bool MultiByteToWide(uint32_t codePage, const char* bytes, size_t count, std::wstring& out);
bool WideToMultiByte(uint32_t codePage, const wchar_t* text, size_t count, std::string& out);

// The two conversions in the shape of the system calls they stand for: a null `out` asks for
// the length; otherwise up to `capacity` units are written. Returns the number of units, or 0
// on failure with the thread's error number set: EINVAL for an unknown code page or a bad
// argument, ENOBUFS when the capacity is too small. `count` -1 reads up to and including the
// terminating NUL.
int MultiByteToWideChar(uint32_t codePage, const char* bytes, int count, wchar_t* out,
                        int capacity);
int WideCharToMultiByte(uint32_t codePage, const wchar_t* text, int count, char* out, int capacity);

}  // namespace platform
