// The profile-file engine of ini.h: the line rules, reads under a shared lock of the file, and
// whole writes under the writers' lock (platform/replacelock.h) and a per-file gate of this
// process, every wait bounded. How a write's text takes the file's place is
// platform/profilestore.h's.
#include "platform/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/deadline.h"
#include "platform/filerules.h"
#include "platform/paths.h"
#include "platform/profilestore.h"
#include "platform/replacelock.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// A write starts again from its read when another writer made the missing file first, or someone
// who does not take the lock put another file at the name; that can only go on while someone
// keeps doing so.
constexpr int kWriteAttempts = 100;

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
    // Spaces at the very end of the file: what a rewrite in place that was stopped before its cut
    // leaves (platform/profilestore.h). Nothing reads them, and a write leaves them out.
    bool padded = false;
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
    // around them. Spaces at the very end of the file are left out: blanks to every reader, and
    // what a stopped rewrite in place leaves there, which the next write must not carry on.
    const size_t contentEnd = content.find_last_not_of(' ') + 1;  // npos + 1: only spaces
    document.padded = contentEnd < content.size();
    const size_t textEnd = std::min(content.find('\0'), contentEnd);
    document.tail = content.substr(textEnd, contentEnd - textEnd);
    size_t position = 0;
    if (content.compare(0, 3, kByteOrderMark) == 0) {
        document.byteOrderMark = kByteOrderMark;
        position = 3;
    }
    // One block for all lines: a file of thousands of keys is read again for every write.
    document.lines.reserve(
        static_cast<size_t>(std::count_if(content.begin() + static_cast<std::ptrdiff_t>(position),
                                          content.begin() + static_cast<std::ptrdiff_t>(textEnd),
                                          [](char c) { return c == '\n' || c == '\r'; }) +
                            1));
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

std::atomic<std::chrono::milliseconds::rep> g_waitBound{kProfileWaitBound.count()};

Deadline WaitDeadline() {
    return DeadlineIn(std::chrono::milliseconds(g_waitBound.load()));
}

// Reads everything from the current position of `fd` to its end.
bool ReadToEnd(int fd, std::string& content) {
    content.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = RetryOnInterrupt([&] { return ::read(fd, buffer, sizeof(buffer)); });
        if (got < 0) return false;
        if (got == 0) return true;
        content.append(buffer, static_cast<size_t>(got));
    }
}

// Reads the whole file in the file system's encoding, for a reader. A missing file is `missing`,
// not an error.
//
// A reader holds the readers' lock of platform/replacelock.h, a shared record lock, on the file
// it opened while it reads it. Where the folder takes no new file, writers rewrite the file in
// place under that lock held exclusively, and only that lock tells a reader that the bytes are
// changing: neither the times nor the size of a file tell that for sure, since the clock that
// stamps them moves in steps of milliseconds. A reader cannot know beforehand whether the file it
// reads is replaced or rewritten in place (that depends on what the folder allows each writer),
// so every reader takes the lock; writers that rename a new copy over the file never take it, so
// it costs readers nothing there, and readers never hold up such writers. A reader that opened
// the file just before a rename put a new one in its place reads the old file, whole: no writer
// changes a file that no longer has the name. Someone else who holds the file's record lock
// exclusively (a writer of it) delays a read up to the bound and then makes it fail
// (ETIMEDOUT), as for a write.
bool ReadWholeFile(const std::string& fsPath, std::string& content, bool& missing) {
    content.clear();
    missing = false;
    struct stat info {};
    UniqueFd opened = OpenRegular(AT_FDCWD, fsPath, O_RDONLY, 0, info);
    if (!opened) {
        if (errno == ENOENT) {
            missing = true;
            return true;
        }
        return false;
    }
    if (!LockRecordBefore(opened.Get(), F_RDLCK, WaitDeadline())) return false;
    const HeldLock fd(std::move(opened), HeldLock::Kind::kRecord);
    return ReadToEnd(fd.Get(), content);
}

// The file's path in the file system's encoding; an empty path names no file (ENOENT).
bool FileSystemPathOfFile(const std::string& file, std::string& fsPath) {
    if (!ToFileSystemPath(file, fsPath)) return false;
    if (fsPath.empty()) {
        errno = ENOENT;
        return false;
    }
    return true;
}

// A reader's load of the file: under the shared lock of ReadWholeFile.
bool LoadDocument(const std::string& file, Document& document, bool& missing) {
    std::string fsPath;
    std::string content;
    if (!FileSystemPathOfFile(file, fsPath) || !ReadWholeFile(fsPath, content, missing)) {
        return false;
    }
    document = Parse(content);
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

// Threads of this process that write the same file wait for each other at its gate, before they
// take the writers' lock between processes: one gate per replaced file (its resolved path), so
// that a write held up by another program's lock on one file holds up no write of another. The
// gate's wait has the same deadline as the lock's. A gate is a flag under the table's mutex with
// a condition to wait on, not a timed mutex of its own: a timed wait on a mutex is a call that
// the thread checker of the sanitized builds does not see, where a timed wait on a condition is.
class WriteGate {
public:
    WriteGate() = default;
    ~WriteGate() { Leave(); }
    WriteGate(const WriteGate&) = delete;
    WriteGate& operator=(const WriteGate&) = delete;

    // False with ETIMEDOUT when another thread of this process still wrote the file at the
    // deadline.
    bool Enter(const std::string& target, Deadline deadline) {
        Table& table = Gates();
        std::unique_lock<std::mutex> lock(table.mutex);
        std::unique_ptr<Gate>& slot = table.gates[target];
        if (!slot) slot = std::make_unique<Gate>();
        gate_ = slot.get();
        key_ = target;
        ++gate_->users;
        // The time left is taken from the absolute deadline at every wake-up.
        if (!gate_->free.wait_until(lock, deadline, [this] { return !gate_->busy; })) {
            LeaveLocked(table);
            errno = ETIMEDOUT;
            return false;
        }
        gate_->busy = true;
        entered_ = true;
        return true;
    }

private:
    struct Gate {
        bool busy = false;  // a thread has entered and not left
        size_t users = 0;   // threads that entered or wait; the gate goes with the last
        std::condition_variable free;
    };
    struct Table {
        std::mutex mutex;
        std::map<std::string, std::unique_ptr<Gate>> gates;
    };
    static Table& Gates() {
        static Table table;
        return table;
    }

    void Leave() {
        if (gate_ == nullptr) return;
        Table& table = Gates();
        const std::lock_guard<std::mutex> lock(table.mutex);
        LeaveLocked(table);
    }

    // With the table's mutex held.
    void LeaveLocked(Table& table) {
        if (entered_) {
            gate_->busy = false;
            gate_->free.notify_one();
        }
        if (--gate_->users == 0) table.gates.erase(key_);
        gate_ = nullptr;
        entered_ = false;
    }

    Gate* gate_ = nullptr;
    std::string key_;
    bool entered_ = false;
};

// Whether the first section of that name holds a line of the key.
bool HoldsKey(const Document& document, const std::string& section, const std::string& key) {
    const size_t header = FindSection(document, section);
    return header != document.lines.size() &&
           FindKey(document, header, key) != document.lines.size();
}

bool HoldsLineEnd(const std::string& text) {
    return text.find('\n') != std::string::npos || text.find('\r') != std::string::npos;
}

// Applies a write to the document: key=value set in the section, or (a null `value`) the key's
// line removed, or (a null `key`) the whole section. False when that changes nothing.
bool ApplyWrite(Document& document, const std::string& section, const std::string* key,
                const std::string* value) {
    std::vector<Line>& lines = document.lines;
    const size_t header = FindSection(document, section);
    const bool sectionFound = header != lines.size();
    if (key == nullptr) {
        if (!sectionFound) return false;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(header),
                    lines.begin() + static_cast<std::ptrdiff_t>(SectionEnd(document, header)));
        return true;
    }
    const size_t index = sectionFound ? FindKey(document, header, *key) : lines.size();
    if (value == nullptr) {
        if (index == lines.size()) return false;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index));
        return true;
    }
    if (index != lines.size()) {
        // The key keeps the spelling the file gives it.
        Line& line = lines[index];
        line.text = line.name + "=" + *value;
        Classify(line);
        return true;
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
    return true;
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

namespace {

// The integer of a key's value as read (`found`): a missing key or an empty value gives the
// default.
int32_t IntOrDefault(bool found, const std::string& value, int32_t defaultValue) {
    return found && !value.empty() ? ParseProfileInt(value) : defaultValue;
}

}  // namespace

int32_t ReadProfileInt(const std::string& file, const std::string& section, const std::string& key,
                       int32_t defaultValue) {
    std::string value;
    const bool found = ReadProfileString(file, section, key, value);
    return IntOrDefault(found, value, defaultValue);
}

bool ProfileSection::Read(const std::string& file, const std::string& section) {
    keys_.clear();
    Document document;
    bool missing = false;
    if (!LoadDocument(file, document, missing)) return false;
    const size_t header = FindSection(document, section);
    if (header == document.lines.size()) return true;
    const size_t end = SectionEnd(document, header);
    for (size_t i = header + 1; i < end; ++i) {
        Line& line = document.lines[i];
        if (line.kind == LineKind::Key) {
            keys_.emplace_back(std::move(line.name), std::move(line.value));
        }
    }
    return true;
}

bool ProfileSection::ReadString(const std::string& key, std::string& value) const {
    // The first key of that name wins, as in the file.
    for (const auto& [name, text] : keys_) {
        if (EqualsNoCase(name, key)) {
            value = Unquote(text);
            return true;
        }
    }
    errno = ENOENT;
    return false;
}

int32_t ProfileSection::ReadInt(const std::string& key, int32_t defaultValue) const {
    std::string value;
    const bool found = ReadString(key, value);
    return IntOrDefault(found, value, defaultValue);
}

namespace {

// WriteProfileString, and with `onlyWhereMissing` AddProfileString.
bool WriteProfile(const std::string& file, const std::string& section, const std::string* key,
                  const std::string* value, bool onlyWhereMissing) {
    if (HoldsLineEnd(section) || (key != nullptr && HoldsLineEnd(*key)) ||
        (key != nullptr && key->find('=') != std::string::npos) ||
        (value != nullptr && HoldsLineEnd(*value))) {
        errno = EINVAL;
        return false;
    }
    const bool removal = key == nullptr || value == nullptr;
    std::string fsPath;
    if (!FileSystemPathOfFile(file, fsPath)) return false;
    // Removing from a file that is not there changes nothing.
    struct stat info {};
    if (removal && ::stat(fsPath.c_str(), &info) != 0 && errno == ENOENT) return true;

    // Threads of this process wait at the file's gate, other processes on the file's lock; both
    // are held from the read to the rename, so that no write works from a file that another one
    // is about to replace. One deadline bounds every wait of the write together.
    const Deadline deadline = WaitDeadline();
    WriteGate gate;
    std::string target = ReplacedFilePath(fsPath);
    if (!gate.Enter(target, deadline)) return false;
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        LockedFile locked;
        // The first attempt takes the file that the gate was found for.
        if (!LockForReplace(fsPath, deadline, locked, std::exchange(target, std::string()))) {
            return false;
        }
        // Read through the locked descriptor: the very file that no other writer changes now.
        std::string oldContent;
        if (locked.lock && !ReadToEnd(locked.lock.Get(), oldContent)) return false;
        Document document = Parse(oldContent);
        const bool changed = (!onlyWhereMissing || !HoldsKey(document, section, *key)) &&
                             ApplyWrite(document, section, key, value);
        // A write that changes no line still leaves out what a stopped writer left.
        if (!changed && !document.padded) return true;
        switch (StoreProfileFile(fsPath, Serialise(document), locked, oldContent, deadline)) {
            case Store::kDone:
                return true;
            case Store::kFailed:
                return false;
            case Store::kAgain:
                break;
        }
    }
    errno = EAGAIN;
    return false;
}

}  // namespace

bool WriteProfileString(const std::string& file, const std::string& section, const std::string* key,
                        const std::string* value) {
    return WriteProfile(file, section, key, value, false);
}

bool AddProfileString(const std::string& file, const std::string& section, const std::string& key,
                      const std::string& value) {
    return WriteProfile(file, section, &key, &value, true);
}

void SetProfileWaitBoundForTesting(std::chrono::milliseconds bound) {
    g_waitBound.store(bound.count());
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
