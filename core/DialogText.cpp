#include "core/DialogText.h"

#include <exception>

#include "foundation/util_string.h"

namespace DialogText {

std::string AnsiToUtf8(const std::string& text) {
    try {
        return Util::ToNarrowString(Util::ToWideString(text, Util::CodePageAnsi),
                                    Util::CodePageUtf8);
    } catch (const std::exception&) {
        // Only an unknown ANSI code page fails; the bytes are then shown as they are.
        return text;
    }
}

std::string Utf8ToAnsi(const std::string& text) {
    try {
        return Util::ToNarrowString(Util::ToWideString(text, Util::CodePageUtf8),
                                    Util::CodePageAnsi);
    } catch (const std::exception&) {
        return text;
    }
}

}  // namespace DialogText
