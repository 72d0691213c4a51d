#include "platform/ini.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "platform/paths.h"

namespace platform {

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

enum class LineKind { Blank, Comment, Section, Key };

struct Line {
    std::string text;  // without its line end
    std::string end;   // "\r\n", "\n", "\r", or "" for a last line without one
    LineKind kind = LineKind::Blank;
    std::string name;   // section name or key
    std::string value;  // trimmed value of a key line
    bool hasEquals = false;
};

struct Document {
    std::string byteOrderMark;
    std::vector<Line> lines;
    std::string lineEnd = "\n";
    std::string tail;  // from a NUL that ends the text to the end of the file
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

std::string Trim(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

void Classify(Line& line) {
    const std::string trimmed = Trim(line.text);
    line.name.clear();
    line.value.clear();
    line.hasEquals = false;
    if (trimmed.empty()) {
        line.kind = LineKind::Blank;
    } else if (trimmed[0] == ';') {
        line.kind = LineKind::Comment;
    } else if (trimmed[0] == '[' && trimmed.rfind(']') != std::string::npos &&
               trimmed.rfind(']') > 0) {
        line.kind = LineKind::Section;
        line.name = Trim(trimmed.substr(1, trimmed.rfind(']') - 1));
    } else {
        line.kind = LineKind::Key;
        const size_t equals = trimmed.find('=');
        if (equals == std::string::npos) {
            line.name = trimmed;
        } else {
            line.hasEquals = true;
            line.name = Trim(trimmed.substr(0, equals));
            line.value = Trim(trimmed.substr(equals + 1));
        }
    }
}

Document Parse(const std::string& content) {
    Document document;
    // Some programs end their file with a NUL: the text ends there. The NUL and whatever follows
    // it are kept as they are, after the lines, so that nothing is read from them or written
    // around them.
    const size_t textEnd = std::min(content.find('\0'), content.size());
    document.tail = content.substr(textEnd);
    size_t position = 0;
    if (content.compare(0, 3, kByteOrderMark) == 0) {
        document.byteOrderMark = kByteOrderMark;
        position = 3;
    }
    bool endKnown = false;
    while (position < textEnd) {
        // CRLF, LF and a lone CR all end a line.
        const size_t lineBreak = content.find_first_of("\r\n", position);
        Line line;
        if (lineBreak == std::string::npos || lineBreak >= textEnd) {
            line.text = content.substr(position, textEnd - position);
            position = textEnd;
        } else {
            size_t next = lineBreak + 1;
            if (content[lineBreak] == '\r' && next < textEnd && content[next] == '\n') ++next;
            line.text = content.substr(position, lineBreak - position);
            line.end = content.substr(lineBreak, next - lineBreak);
            position = next;
            if (!endKnown) {
                document.lineEnd = line.end;
                endKnown = true;
            }
        }
        Classify(line);
        document.lines.push_back(std::move(line));
    }
    return document;
}

// Reads the whole file in the file system's encoding. A missing file is `missing`, not an
// error.
bool ReadWholeFile(const std::string& fsPath, std::string& content, bool& missing) {
    content.clear();
    missing = false;
    int fd = ::open(fsPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            missing = true;
            return true;
        }
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return false;
    }
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            ::close(fd);
            errno = error;
            return false;
        }
        if (got == 0) break;
        content.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return true;
}

bool LoadDocument(const std::string& file, Document& document, bool& missing,
                  std::string* fsPathOut = nullptr) {
    std::string fsPath;
    if (!ToFileSystemPath(file, fsPath)) return false;
    if (fsPath.empty()) {
        errno = ENOENT;
        return false;
    }
    std::string content;
    if (!ReadWholeFile(fsPath, content, missing)) return false;
    document = Parse(content);
    if (fsPathOut != nullptr) *fsPathOut = fsPath;
    return true;
}

// LoadDocument of a file that must be there: a missing file fails with ENOENT.
bool LoadExistingDocument(const std::string& file, Document& document) {
    bool missing = false;
    if (!LoadDocument(file, document, missing)) return false;
    if (missing) {
        errno = ENOENT;
        return false;
    }
    return true;
}

// Index of the first section of that name, or lines.size().
size_t FindSection(const Document& document, const std::string& section) {
    for (size_t i = 0; i < document.lines.size(); ++i) {
        const Line& line = document.lines[i];
        if (line.kind == LineKind::Section && EqualsNoCase(line.name, section)) return i;
    }
    return document.lines.size();
}

// Index of the line after the section's last line (the next header, or the end).
size_t SectionEnd(const Document& document, size_t header) {
    size_t i = header + 1;
    while (i < document.lines.size() && document.lines[i].kind != LineKind::Section) ++i;
    return i;
}

size_t FindKey(const Document& document, size_t header, const std::string& key) {
    const size_t end = SectionEnd(document, header);
    for (size_t i = header + 1; i < end; ++i) {
        const Line& line = document.lines[i];
        if (line.kind == LineKind::Key && EqualsNoCase(line.name, key)) return i;
    }
    return document.lines.size();
}

std::string Unquote(const std::string& value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

std::string Serialise(const Document& document) {
    std::string out = document.byteOrderMark;
    for (const Line& line : document.lines) {
        out += line.text;
        out += line.end;
    }
    out += document.tail;
    return out;
}

bool WriteAllTo(int fd, const std::string& content) {
    size_t written = 0;
    while (written < content.size()) {
        ssize_t put = ::write(fd, content.data() + written, content.size() - written);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (put == 0) {
            errno = EIO;
            return false;
        }
        written += static_cast<size_t>(put);
    }
    return true;
}

// Writes the whole file: a new file is created directly; an existing one is replaced by a
// complete new file renamed over it, or, when its folder takes no new file, rewritten in place.
bool StoreFile(const std::string& fsPath, const std::string& content, bool missing) {
    if (missing) {
        int fd = ::open(fsPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return false;
        bool ok = WriteAllTo(fd, content);
        if (::close(fd) != 0) ok = false;
        if (!ok) {
            int error = errno;
            ::unlink(fsPath.c_str());
            errno = error;
        }
        return ok;
    }
    // Write through a symbolic link to the file it names.
    std::string target = fsPath;
    if (char* resolved = ::realpath(fsPath.c_str(), nullptr)) {
        target = resolved;
        ::free(resolved);
    }
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) return false;
    const size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
    if (folder.empty()) folder = "/";
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = folder + "/." + base + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        if (errno != EACCES && errno != EPERM && errno != EROFS) return false;
        // The folder takes no new file: rewrite the file where it is.
        int inPlace = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (inPlace < 0) return false;
        bool ok = WriteAllTo(inPlace, content);
        if (::close(inPlace) != 0) ok = false;
        return ok;
    }
    bool ok = WriteAllTo(fd, content);
    if (ok && ::fchmod(fd, info.st_mode & 07777) != 0) ok = false;
    if (ok && ::geteuid() == 0) {
        if (::fchown(fd, info.st_uid, info.st_gid) != 0) {
            // The file then belongs to its writer; its content is what matters.
        }
    }
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) {
        int error = errno;
        ::unlink(temp.c_str());
        errno = error;
    }
    return ok;
}

bool HoldsLineEnd(const std::string& text) {
    return text.find('\n') != std::string::npos || text.find('\r') != std::string::npos;
}

std::mutex& WriteMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

bool ReadProfileString(const std::string& file, const std::string& section, const std::string& key,
                       std::string& value) {
    Document document;
    bool missing = false;
    if (!LoadDocument(file, document, missing)) return false;
    const size_t header = FindSection(document, section);
    if (missing || header == document.lines.size()) {
        errno = ENOENT;
        return false;
    }
    const size_t index = FindKey(document, header, key);
    if (index == document.lines.size()) {
        errno = ENOENT;
        return false;
    }
    value = Unquote(document.lines[index].value);
    return true;
}

int32_t ParseProfileInt(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    unsigned base = 10;
    if (i + 1 < text.size() && text[i] == '0') {
        if (text[i + 1] == 'x') base = 16;
        if (text[i + 1] == 'o') base = 8;
        if (text[i + 1] == 'b') base = 2;
        if (base != 10) i += 2;
    }
    uint32_t result = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            break;
        }
        if (digit >= base) break;
        result = result * base + digit;
    }
    if (negative) result = 0u - result;
    return static_cast<int32_t>(result);
}

int32_t ReadProfileInt(const std::string& file, const std::string& section, const std::string& key,
                       int32_t defaultValue) {
    std::string value;
    if (!ReadProfileString(file, section, key, value) || value.empty()) return defaultValue;
    return ParseProfileInt(value);
}

bool WriteProfileString(const std::string& file, const std::string& section, const std::string* key,
                        const std::string* value) {
    if (HoldsLineEnd(section) || (key != nullptr && HoldsLineEnd(*key)) ||
        (key != nullptr && key->find('=') != std::string::npos) ||
        (value != nullptr && HoldsLineEnd(*value))) {
        errno = EINVAL;
        return false;
    }
    std::lock_guard<std::mutex> lock(WriteMutex());
    Document document;
    bool missing = false;
    std::string fsPath;
    if (!LoadDocument(file, document, missing, &fsPath)) return false;
    std::vector<Line>& lines = document.lines;
    const size_t header = FindSection(document, section);
    const bool sectionFound = header != lines.size();

    if (key == nullptr) {
        if (!sectionFound) return true;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(header),
                    lines.begin() + static_cast<std::ptrdiff_t>(SectionEnd(document, header)));
        return StoreFile(fsPath, Serialise(document), missing);
    }
    const size_t index = sectionFound ? FindKey(document, header, *key) : lines.size();
    if (value == nullptr) {
        if (index == lines.size()) return true;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index));
        return StoreFile(fsPath, Serialise(document), missing);
    }

    if (index != lines.size()) {
        // The key keeps the spelling the file gives it.
        Line& line = lines[index];
        line.text = line.name + "=" + *value;
        Classify(line);
        return StoreFile(fsPath, Serialise(document), missing);
    }
    Line newLine;
    newLine.text = Trim(*key) + "=" + *value;
    newLine.end = document.lineEnd;
    Classify(newLine);
    if (sectionFound) {
        // After the section's last key line (or its header), so that blank lines and comments
        // that lead into the next section stay with it.
        size_t after = header;
        const size_t end = SectionEnd(document, header);
        for (size_t i = header + 1; i < end; ++i) {
            if (lines[i].kind == LineKind::Key) after = i;
        }
        if (lines[after].end.empty()) lines[after].end = document.lineEnd;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(after) + 1, newLine);
    } else {
        if (!lines.empty() && lines.back().end.empty()) lines.back().end = document.lineEnd;
        Line headerLine;
        headerLine.text = "[" + section + "]";
        headerLine.end = document.lineEnd;
        Classify(headerLine);
        lines.push_back(headerLine);
        lines.push_back(newLine);
    }
    return StoreFile(fsPath, Serialise(document), missing);
}

bool ReadProfileSection(const std::string& file, const std::string& section,
                        std::vector<std::string>& lines) {
    lines.clear();
    Document document;
    if (!LoadExistingDocument(file, document)) return false;
    const size_t header = FindSection(document, section);
    if (header == document.lines.size()) return true;
    const size_t end = SectionEnd(document, header);
    for (size_t i = header + 1; i < end; ++i) {
        const Line& line = document.lines[i];
        if (line.kind != LineKind::Key) continue;
        lines.push_back(line.hasEquals ? line.name + "=" + line.value : line.name);
    }
    return true;
}

bool ReadProfileSectionNames(const std::string& file, std::vector<std::string>& names) {
    names.clear();
    Document document;
    if (!LoadExistingDocument(file, document)) return false;
    for (const Line& line : document.lines) {
        if (line.kind == LineKind::Section) names.push_back(line.name);
    }
    return true;
}

}  // namespace platform
