// The ini functions beyond the basic reads and writes of util.h: whole sections, section
// names, wide texts, booleans, binary records, and deleting keys and sections. The file rules
// themselves (names without case, first match wins, line ends kept, ...) are platform/ini.h's.
//
// A missing file, section or key gives the default or an empty list; failures of writes come
// back as 0. Only running out of memory throws (0xE100FFFD).
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace Util {

// Empties `pairs`, then appends one (key, value) pair per key line of the first section of
// that name, in file order: the line split at its first "=" (key and value trimmed of blanks
// as every read trims them, quotes kept); a line without "=" gives its text as key and value.
void ReadIniSection(const std::string& section, const std::string& file,
                    std::vector<std::pair<std::string, std::string>>& pairs);

// Empties `names`, then appends the name of every section in file order.
void ReadIniSectionNames(const std::string& file, std::vector<std::string>& names);

// Wide twins of ReadIniString and WriteIniString. The file holds its text in the ANSI code
// page: names and values are converted to and from it (a text the code page cannot hold is
// written with "?" for what it lacks). A code page that cannot be used gives the default, or 0.
std::wstring ReadIniStringW(const std::wstring& section, const std::wstring& key,
                            const std::wstring& defaultValue, const std::wstring& file);
int WriteIniStringW(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                    const std::wstring& file);

// Writes 1 or 0, the values ReadIniBool reads as true and false; nonzero on success.
int WriteIniBool(const std::string& section, const std::string& key, bool value,
                 const std::string& file);

// Binary records in the form the profile functions of other programs store them: every byte as
// two upper-case hex digits, then one checksum byte (the sum of the bytes modulo 256) as two
// more, so {0x01, 0xAB} is stored as "01ABAC". A read fills `buffer` only when the stored
// record has exactly `size` bytes, only hex digits and the right checksum; otherwise it returns
// 0 and leaves the buffer unchanged. A write with a null buffer removes the key.
int ReadIniStruct(const std::string& section, const std::string& key, void* buffer, size_t size,
                  const std::string& file);
int WriteIniStruct(const std::string& section, const std::string& key, const void* buffer,
                   size_t size, const std::string& file);

// Removes the key's line, or the whole section (its header and every line up to the next
// section); every other line stays as it was. Removing what is not there succeeds.
int DeleteIniKey(const std::string& section, const std::string& key, const std::string& file);
int DeleteIniSection(const std::string& section, const std::string& file);

}  // namespace Util
