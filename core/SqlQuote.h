// Text of outside origin goes into an SQL statement only as a string literal made here, so that
// a quote inside it ends nothing: every "'" is doubled and the whole is put in single quotes.
#pragma once

#include <string>

inline std::string sqlQuote(const std::string& text) {
    std::string literal;
    literal.reserve(text.size() + 2);
    literal.push_back('\'');
    for (char c : text) {
        if (c == '\'') {
            literal.push_back('\'');
        }
        literal.push_back(c);
    }
    literal.push_back('\'');
    return literal;
}
