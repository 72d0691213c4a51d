// String tables of a module: tables compiled into a program or shared library and registered
// under its module handle, read back by id with a default. Texts are stored in UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/module.h"

namespace Util {

struct StringResource {
    uint32_t id;
    const char* text;  // UTF-8
};

// Registers a table (not copied: it must outlive the registration) under the module that holds
// `module` (any address inside it; null: the program). A module may register several tables;
// the first one that has an id wins. The object's lifetime is the registration's: a static
// object of the module that carries the table is the usual owner.
class StringTableRegistration {
public:
    StringTableRegistration(platform::ModuleHandle module, const StringResource* table,
                            size_t count);
    ~StringTableRegistration();
    StringTableRegistration(const StringTableRegistration&) = delete;
    StringTableRegistration& operator=(const StringTableRegistration&) = delete;

private:
    const StringResource* table_;
};

// The string `id` of the module in the ANSI code page, cut at 4,095 bytes where a character
// ends; the default when the module has no such string or it is empty.
std::string LoadString(platform::ModuleHandle module, uint32_t id, const std::string& defaultText);
// The wide twin, cut at 4,095 characters.
std::wstring LoadStringW(platform::ModuleHandle module, uint32_t id,
                         const std::wstring& defaultText);

}  // namespace Util
