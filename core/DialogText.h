// Texts between the core and its windows: the core's narrow texts are in the ANSI code page,
// the windows take UTF-8. The core's message tables are UTF-8 already.
#pragma once

#include <string>

namespace DialogText {

// Conversions that never fail on content (an unmappable character becomes "?").
std::string AnsiToUtf8(const std::string& text);
std::string Utf8ToAnsi(const std::string& text);

}  // namespace DialogText
