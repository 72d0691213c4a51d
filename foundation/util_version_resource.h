// The version resource of a program file: finding it in a PE32 or PE32+ file and querying its
// blocks. Every offset and length is checked against the data, so a damaged or hostile file is
// "no version", never a read past the data. Used by foundation/util_version.cpp only.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/binary_data.h"

namespace Util::VersionResource {

enum class Status {
    Found,       // `data` holds the version resource
    None,        // the file cannot be opened, is no PE file or has no version resource
    Unreadable,  // the resource was found but reading it failed
};

// Reads the version resource (RT_VERSION, its first name and language) of the file into `data`.
// Without one, `error` receives the open's or the read's error number, or ENODATA for a file
// that is no PE file or has no (intact) version resource.
Status Read(const std::string& path, BinaryData& data, int32_t& error);

// What a sub-block query gives.
struct Value {
    uint32_t offset = 0;  // where the value starts in the data
    uint32_t length = 0;  // its bytes, cut to the block that holds it
    bool text = false;    // a text value (UTF-16)
};

// Looks up a path of block keys ("\\" the root, "\\VarFileInfo\\Translation",
// "\\StringFileInfo\\040904e4\\FileVersion"); keys compare without case.
bool Query(const BinaryData& data, const std::string& path, Value& value);

// A text value up to its NUL, in the ANSI code page.
std::string TextOf(const BinaryData& data, const Value& value);

}  // namespace Util::VersionResource
