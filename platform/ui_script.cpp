/*
 * Gives dialogs answers from a script file and records what they show to a transcript file, each
 * named by an environment variable. Both files hold tab-separated fields with backslash escapes.
 * NextScriptAnswer rereads the script on every call and takes the line at a shared index; the
 * index goes back to the start when the script path changes or RestartScript is called. One mutex
 * guards that index and its path, and also keeps transcript appends from running at the same time.
 */
#include "platform/ui_script.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace platform::ui {

namespace {

std::mutex g_scriptMutex;
std::string g_scriptPath;  // the script whose position g_scriptIndex is
// Counts lines of the filtered list from ReadAnswerLines, not raw file lines, so comments and
// blank lines never use up an answer.
size_t g_scriptIndex = 0;  // answer lines already taken from it

std::string EnvValue(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// The answer lines of the file: without line ends, empty lines and comment lines.
std::vector<std::string> ReadAnswerLines(const std::string& path) {
    std::vector<std::string> lines;
    // A file that cannot be opened makes getline fail at once, so the result is an empty list and
    // no answer is present.
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Dropping a trailing carriage return lets files with CRLF line ends give the same answers
        // as LF files.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

bool ScriptActive() {
    return !EnvValue("SHELF_UI_SCRIPT").empty();
}

std::string EscapeScriptField(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string UnescapeScriptField(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A backslash that is the last character has nothing to escape and is kept as written.
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        char next = text[++i];
        switch (next) {
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:  // not an escape: kept as written
                out += '\\';
                out += next;
        }
    }
    return out;
}

std::vector<std::string> SplitScriptLine(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        size_t tab = line.find('\t', start);
        // With no further tab, substr takes the rest of the line, so "Yes\tbob" gives {"Yes",
        // "bob"}. An empty line gives one empty field, so the result always has a first field.
        fields.push_back(UnescapeScriptField(line.substr(start, tab - start)));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return fields;
}

ScriptAnswer NextScriptAnswer() {
    std::string path = EnvValue("SHELF_UI_SCRIPT");
    std::lock_guard<std::mutex> lock(g_scriptMutex);
    if (path != g_scriptPath) {
        g_scriptPath = path;
        g_scriptIndex = 0;
    }
    ScriptAnswer result;
    if (path.empty()) return result;
    // The file is read afresh each call, so edits made between two dialogs are seen; the index
    // then applies to that new reading.
    std::vector<std::string> lines = ReadAnswerLines(path);
    // Once every line is used, the answer stays not present until the path changes or
    // RestartScript runs.
    if (g_scriptIndex >= lines.size()) return result;
    std::vector<std::string> fields = SplitScriptLine(lines[g_scriptIndex++]);
    result.present = true;
    result.answer = fields.front();
    // Blanks around the answer word are not part of it.
    auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!result.answer.empty() && blank(result.answer.back())) result.answer.pop_back();
    result.answer.erase(result.answer.begin(),
                        std::find_if_not(result.answer.begin(), result.answer.end(), blank));
    // Lowercasing after the trim means "  OK " matches as "ok".
    std::transform(result.answer.begin(), result.answer.end(), result.answer.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The fields after the answer word keep their case and blanks, already unescaped.
    result.fields.assign(fields.begin() + 1, fields.end());
    return result;
}

void RestartScript() {
    std::lock_guard<std::mutex> lock(g_scriptMutex);
    g_scriptIndex = 0;
}

void AppendTranscript(const std::vector<std::string>& fields) {
    std::string path = EnvValue("SHELF_UI_TRANSCRIPT");
    if (path.empty()) return;
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i != 0) line += '\t';
        line += EscapeScriptField(fields[i]);
    }
    line += '\n';
    // The lock is held only around the file write, so lines from several threads never interleave.
    // Opening the file for each line means a failed open drops just that line.
    std::lock_guard<std::mutex> lock(g_scriptMutex);
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) return;
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
}

}  // namespace platform::ui
