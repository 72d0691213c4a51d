// Test support: long texts made of one piece repeated, and their comparison by length and bytes,
// so that a failure tells the lengths rather than printing two texts of thousands of bytes.
// Header-only.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace shelftest {

inline std::string Repeat(const std::string& piece, size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i) out += piece;
    return out;
}

inline ::testing::AssertionResult SameLongText(const std::string& actual,
                                               const std::string& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "a text of " << actual.size() << " bytes where one of " << expected.size()
           << " was expected" << (actual.size() == expected.size() ? ", with other bytes" : "");
}

}  // namespace shelftest
