// Test support: the recipes that README.md and the pages under docs/ print, taken from the
// document itself so that a test runs them as printed: fenced code blocks by their info word,
// command lines by their first words, and the README's install command run into a prefix of the
// test's. Header-only; needs SHELF_SOURCE_DIR and SHELF_BINARY_DIR (the source and build trees).
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/command.h"

namespace shelftest {

// A document of the tree by its path from the top ("README.md", "docs/host.md").
inline std::string DocumentPath(const std::string& name) {
    return std::string(SHELF_SOURCE_DIR) + "/" + name;
}

// One fenced code block of a document: the word after its opening fence ("c", "sh", "text", ""
// for a bare fence) and its text, each line with its line end.
struct FencedBlock {
    std::string info;
    std::string text;
};

// Every fenced code block of a document, in their order.
inline std::vector<FencedBlock> AllFencedBlocks(const std::string& document) {
    std::ifstream in(DocumentPath(document));
    std::vector<FencedBlock> blocks;
    bool inBlock = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("```", 0) == 0) {
            inBlock = !inBlock;
            if (inBlock) blocks.push_back(FencedBlock{line.substr(3), std::string()});
        } else if (inBlock) {
            blocks.back().text += line + "\n";
        }
    }
    return blocks;
}

// The texts of the fenced code blocks of a document whose opening fence carries `info`.
inline std::vector<std::string> FencedBlocks(const std::string& document, const std::string& info) {
    std::vector<std::string> texts;
    for (const FencedBlock& block : AllFencedBlocks(document))
        if (block.info == info) texts.push_back(block.text);
    return texts;
}

// The words of the first line in any code block of a document that begins with `start`, a
// comment after it ("# ...") left out; empty when there is none. The recipes these tests run
// quote nothing, so blanks part the words.
inline std::vector<std::string> DocumentCommand(const std::string& document,
                                                const std::string& start) {
    std::ifstream in(DocumentPath(document));
    bool inBlock = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("```", 0) == 0) {
            inBlock = !inBlock;
        } else if (inBlock && line.rfind(start, 0) == 0) {
            std::istringstream text(line.substr(0, line.find(" #")));
            std::vector<std::string> words;
            for (std::string word; text >> word;) words.push_back(word);
            return words;
        }
    }
    return {};
}

// Runs the README's install command, as printed but for its build folder (this build's) and its
// prefix, under the umask `mask`, with DESTDIR set to `destdir` when that is not empty. What went
// wrong, empty when the install ran.
inline std::string InstallAsTheReadmeShows(const std::string& prefix, mode_t mask,
                                           const std::string& destdir = std::string()) {
    std::vector<std::string> command = DocumentCommand("README.md", "cmake --install ");
    if (command.size() < 5) return "README.md shows no \"cmake --install\" command";
    if (command[2] != "build") return "the command installs from " + command[2] + ", not build";
    command[2] = SHELF_BINARY_DIR;
    auto option = std::find(command.begin(), command.end(), "--prefix");
    if (option == command.end() || option + 1 == command.end()) return "no --prefix";
    *(option + 1) = prefix;
    if (!destdir.empty()) command.insert(command.begin(), {"env", "DESTDIR=" + destdir});
    const mode_t before = ::umask(mask);
    std::string output;
    const int status = RunAndCapture(command, output);
    ::umask(before);
    return status == 0 ? "" : "the install ended with " + std::to_string(status) + ": " + output;
}

}  // namespace shelftest
