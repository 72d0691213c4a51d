// Test support: stack walkers that keep the lines they produce, for the tests that read them,
// and the search of such lines for a pattern.
// CollectingWalker keeps every line and opens the report operations to the test;
// FramesOnlyWalker drops the module lines, as a log that wants only the stack would.
#pragma once

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "foundation/stackwalker.h"

namespace shelftest {

// The lines in which the pattern occurs.
inline std::vector<std::string> MatchingLines(const std::vector<std::string>& lines,
                                              const std::string& pattern) {
    std::vector<std::string> found;
    const std::regex expression(pattern);
    for (const auto& line : lines) {
        if (std::regex_search(line, expression)) found.push_back(line);
    }
    return found;
}

class CollectingWalker : public StackWalker {
public:
    using StackWalker::ReportError;
    using StackWalker::ReportFrame;
    using StackWalker::ReportModule;
    using StackWalker::StackWalker;

    std::vector<std::string> lines;

    // The lines in which the pattern occurs.
    std::vector<std::string> Matching(const std::string& pattern) const {
        return MatchingLines(lines, pattern);
    }

protected:
    void WriteLine(const char* text) override { lines.emplace_back(text); }
};

class FramesOnlyWalker : public CollectingWalker {
public:
    using CollectingWalker::CollectingWalker;

protected:
    void ReportModule(const char*, const char*, uint64_t, uint32_t, uint32_t, const char*,
                      const char*, uint64_t) override {}
};

}  // namespace shelftest
