// Environment variables of this process: reading one, appending to a list variable, and
// expanding %NAME% references in a text. The environment itself is platform/sysinfo's.
#pragma once

#include <string>

namespace Util {

// The variable's value of any length; an empty text when it is not set.
std::string GetEnvironmentVariable(const std::string& name);

// Sets the variable to its old value, a ":" unless the old value is empty or already ends with
// ":", then `value`, so that a path list such as PATH grows by one entry. ":" is this system's
// list separator; a ";" would join two entries into one. Throws 0xE100FFF1 when the variable
// cannot be set (an empty name or one holding "=").
void AppendEnvironmentVariable(const std::string& name, const std::string& value);

// The text with every %NAME% replaced by the variable's value. A name that is not set stays as
// written, "%NAME%" included, and the scan goes on after its closing "%"; a "%" without a
// closing one stays; "%%" stays. Names are compared with their case, as this system's
// environment does. Never throws.
std::string ExpandEnvironmentStrings(const std::string& text);

}  // namespace Util
