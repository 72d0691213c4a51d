// Test support: a parameterised case's name from the sentence that describes it ("a link of
// another user's" gives "ALinkOfAnotherUsers"), as GoogleTest takes names. Header-only.
#pragma once

#include <cctype>
#include <string>

namespace shelftest {

inline std::string CaseName(const std::string& sentence) {
    std::string out;
    bool upper = true;
    for (char c : sentence) {
        if (c == ' ' || c == '-') {
            upper = true;
        } else if (std::isalnum(static_cast<unsigned char>(c))) {
            out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        }
    }
    return out;
}

}  // namespace shelftest
