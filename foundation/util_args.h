// The option reader and command lines of the general utilities: options looked up by their
// exact name (letters A-Z matched in either case) among a program's arguments, the value being
// the argument that follows. Narrow texts are in the ANSI code page, wide texts are wchar_t.
// Nothing here throws on its own.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Util {

// Index of the first argument equal to `name` with A-Z folded to a-z (index 0, the program,
// included), or -1. No prefixes, no "=" forms: a value that equals the name is found too.
int32_t FindArgIndex(int32_t argc, const char* const* argv, const std::string& name);
int32_t FindArgIndex(int32_t argc, const wchar_t* const* argv, const std::wstring& name);

bool HasArg(int32_t argc, const char* const* argv, const std::string& name);
bool HasArg(int32_t argc, const wchar_t* const* argv, const std::wstring& name);

// The argument after the option read as atoi / _wtoi do (no digits give 0); the default when
// the option is absent or is the last argument.
int32_t GetArgInt(int32_t argc, const char* const* argv, const std::string& name,
                  int32_t defaultValue);
int32_t GetArgInt(int32_t argc, const wchar_t* const* argv, const std::wstring& name,
                  int32_t defaultValue);

// The argument after the option, whatever it is; the default when the option is absent or is
// the last argument.
std::string GetArgString(int32_t argc, const char* const* argv, const std::string& name,
                         const std::string& defaultValue);
std::wstring GetArgString(int32_t argc, const wchar_t* const* argv, const std::wstring& name,
                          const std::wstring& defaultValue);

// The options of a program whose every option takes a value, read in pairs from argument 1 on:
// an argument equal to one of `names` (A-Z in either case) takes the next argument as its value,
// whatever it is, and that value is never read as an option, so a text equal to an option name
// ("-c") travels as a value. The first pair of a name counts; other arguments are passed over;
// an option that is the last argument has no value. Keys are the names as given.
std::map<std::string, std::string> ReadOptionValues(int32_t argc, const char* const* argv,
                                                    const std::vector<std::string>& names);
// The same on this process's own arguments.
std::map<std::string, std::string> ReadOptionValues(const std::vector<std::string>& names);

// The same on this process's own arguments, read from /proc/self/cmdline, so they work inside a
// shared library too; when they cannot be read, nothing is found and defaults are returned.
bool HasArg(const std::string& name);
bool HasArg(const std::wstring& name);
int32_t GetArgInt(const std::string& name, int32_t defaultValue);
int32_t GetArgInt(const std::wstring& name, int32_t defaultValue);
std::string GetArgString(const std::string& name, const std::string& defaultValue);
std::wstring GetArgString(const std::wstring& name, const std::wstring& defaultValue);

// This process's arguments from `start` on, each through QuoteSpaces, joined by one blank;
// empty when `start` is not below the count. Quotes inside arguments are not escaped.
std::string JoinCommandLine(int32_t start);
// JoinCommandLine(1): the arguments without the program.
std::string GetCommandLineArguments();
// JoinCommandLine(0): the program and all its arguments.
std::string GetFullCommandLine();

// The text in double quotes when it holds a blank; other text unchanged.
std::string QuoteIfSpaces(const std::string& text);

// Every argument, from index 0 in order, whose extension (the last "." of the last path
// component and what follows, or empty) equals `extension`, or `secondExtension` when that is
// not empty, letters A-Z compared in either case. Extensions are given with their dot.
std::vector<std::string> FilterArgsByExtension(int32_t argc, const char* const* argv,
                                               const std::string& extension,
                                               const std::string& secondExtension);

}  // namespace Util
