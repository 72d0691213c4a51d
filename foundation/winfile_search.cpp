// WinFile's operations inside an open file: the position, forward and backward pattern search,
// line reading, line counting and seeking, removing a byte range and inserting bytes. Opening,
// reading and writing themselves are in winfile.cpp.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/winfile.h"
#include "foundation/winfile_errors.h"
#include "platform/fileops.h"
#include "platform/syserror.h"

using namespace winfile_errors;

namespace {

// Published error locations of these operations: fixed numbers that logs and callers match.
constexpr int32_t kLinePosition = 644;
constexpr int32_t kLineReadLine = 710;
constexpr int32_t kLineInsertGrow = 810;
constexpr int32_t kLineRemoveStart = 856;
constexpr int32_t kLineRemoveEnd = 860;
constexpr int32_t kLineRemoveRange = 862;
constexpr int32_t kLineFindStart = 906;
constexpr int32_t kLineFindEnd = 910;
constexpr int32_t kLineFindRange = 913;
constexpr int32_t kLineFindLastStart = 975;
constexpr int32_t kLineFindLastEnd = 979;
constexpr int32_t kLineFindLastRange = 982;
// Reads, writes and moves inside these operations report where the class's own do.
constexpr int32_t kLineRead = 666;
constexpr int32_t kLineSeek = 631;

// Searches read blocks of this size plus the pattern's length, so an occurrence that crosses
// into the next block is seen whole.
constexpr uint32_t kSearchBlock = 102400;
// A line is read in pieces of this size from its start.
constexpr uint32_t kLineBlock = 102401;
// Bytes moved for a removal or an insertion go in blocks of this size.
constexpr uint32_t kMoveBlock = 4096;

uint32_t PatternLength(const void* pattern, uint32_t length) {
    if (length != 0 || pattern == nullptr) return length;
    return Util::AddLengths(std::strlen(static_cast<const char*>(pattern)), 0);
}

bool MatchesAt(const BinaryData& bytes, uint32_t offset, const void* pattern, uint32_t length) {
    if (static_cast<uint64_t>(offset) + length > bytes.Size()) return false;
    return length == 0 || std::memcmp(bytes.Data() + offset, pattern, length) == 0;
}

// The bytes of `text` up to its first NUL.
std::string UpToNul(const uint8_t* bytes, uint32_t count) {
    const void* nul = std::memchr(bytes, 0, count);
    const uint32_t length =
        nul == nullptr ? count : static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - bytes);
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

}  // namespace

void WinFile::MoveTo(uint64_t position, int32_t line) {
    if (!platform::SetFilePosition(handle_, static_cast<int64_t>(position),
                                   platform::SeekOrigin::Begin, nullptr)) {
        ThrowForPath(platform::LastError(), line, path_);
    }
}

uint64_t WinFile::MoveToEnd(int32_t line) {
    uint64_t end = 0;
    if (!platform::SetFilePosition(handle_, 0, platform::SeekOrigin::End, &end)) {
        ThrowSystem(platform::LastError(), line);
    }
    // Positions are 32-bit: a larger file cannot be searched or edited here.
    if (end > 0xFFFFFFFFull) ThrowSystem(EFBIG, line);
    return end;
}

void WinFile::ReadSome(BinaryData& output, uint32_t count, int32_t line) {
    output.Clear();
    if (count == 0) return;
    uint8_t* target = output.Allocate(count);
    if (target == nullptr) Util::ThrowAllocationError();
    uint32_t total = 0;
    while (total < count) {
        uint32_t done = 0;
        if (!platform::ReadFile(handle_, target + total, count - total, done)) {
            const int32_t error = platform::LastError();
            output.Clear();
            ThrowSystem(error, line);
        }
        if (done == 0) break;
        total += done;
    }
    output.Truncate(total);
}

uint32_t WinFile::GetPosition() {
    uint64_t position = 0;
    if (!platform::SetFilePosition(handle_, 0, platform::SeekOrigin::Current, &position)) {
        ThrowForPath(platform::LastError(), kLinePosition, path_);
    }
    if (position > 0xFFFFFFFFull) ThrowForPath(EOVERFLOW, kLinePosition, path_);
    return static_cast<uint32_t>(position);
}

int32_t WinFile::Find(const void* pattern, uint32_t length, uint32_t begin, uint32_t end) {
    length = PatternLength(pattern, length);
    if (begin == 0) MoveTo(0, kLineFindStart);
    if (end == 0) end = static_cast<uint32_t>(MoveToEnd(kLineFindEnd));
    if (begin >= end)
        VorlaneLib::ThrowError(VorlaneCode::InvalidArgument, 0, kSource, kLineFindRange);
    BinaryData bytes;
    for (uint32_t position = begin; position != end;) {
        const uint32_t block = std::min(kSearchBlock, end - position);
        MoveTo(position, kLineSeek);
        ReadSome(bytes, Util::AddLengths(block, length), kLineRead);
        for (uint32_t i = 0; i < block; ++i) {
            if (MatchesAt(bytes, i, pattern, length)) return static_cast<int32_t>(position + i);
        }
        position += block;
    }
    return -2;
}

int32_t WinFile::Find(const std::string& pattern, uint32_t begin, uint32_t end) {
    if (pattern.empty()) return Find("", 0, begin, end);
    return Find(pattern.data(), Util::AddLengths(pattern.size(), 0), begin, end);
}

int32_t WinFile::FindLast(const void* pattern, uint32_t length, uint32_t begin, uint32_t end) {
    length = PatternLength(pattern, length);
    if (begin == 0) MoveTo(0, kLineFindLastStart);
    if (end == 0) end = static_cast<uint32_t>(MoveToEnd(kLineFindLastEnd));
    if (begin >= end) {
        VorlaneLib::ThrowError(VorlaneCode::InvalidArgument, 0, kSource, kLineFindLastRange);
    }
    BinaryData bytes;
    for (uint32_t cursor = end; cursor != begin;) {
        const uint32_t block = std::min(kSearchBlock, cursor - begin);
        const uint32_t start = cursor - block;
        MoveTo(start, kLineSeek);
        ReadSome(bytes, Util::AddLengths(block, length), kLineRead);
        for (uint32_t i = block; i-- > 0;) {
            if (MatchesAt(bytes, i, pattern, length)) return static_cast<int32_t>(start + i);
        }
        cursor = start;
    }
    return -2;
}

int32_t WinFile::FindLast(const std::string& pattern, uint32_t begin, uint32_t end) {
    if (pattern.empty()) return FindLast("", 0, begin, end);
    return FindLast(pattern.data(), Util::AddLengths(pattern.size(), 0), begin, end);
}

int32_t WinFile::ReadLine(std::string& output) {
    uint64_t position = GetPosition();
    std::string text;
    bool gathered = false;
    BinaryData bytes;
    for (;;) {
        ReadSome(bytes, kLineBlock, kLineReadLine);
        const uint32_t count = bytes.Size();
        if (count == 0) {
            if (!gathered) return -1;
            output = text;
            return static_cast<int32_t>(text.size());
        }
        gathered = true;
        const uint8_t* data = bytes.Data();
        for (uint32_t i = 0; i < count; ++i) {
            if (data[i] != '\r' && data[i] != '\n') continue;
            uint32_t breakLength = 1;
            if (data[i] == '\r' && i + 1 < count) {
                if (data[i + 1] == '\n') breakLength = 2;
            } else if (data[i] == '\r') {
                // The read ended on the CR: its LF, if it has one, is the next byte of the file.
                BinaryData next;
                MoveTo(position + count, kLineSeek);
                ReadSome(next, 1, kLineReadLine);
                if (next.Size() == 1 && next.Data()[0] == '\n') breakLength = 2;
            }
            text += UpToNul(data, i);
            output = text;
            MoveTo(position + i + breakLength, kLineSeek);
            return static_cast<int32_t>(text.size());
        }
        text += UpToNul(data, count);
        position += count;
    }
}

int32_t WinFile::CountLines() {
    MoveTo(0, kLineSeek);
    std::string line;
    int32_t count = 0;
    while (ReadLine(line) != -1) ++count;
    return count;
}

void WinFile::GetLine(std::string& output, uint32_t n) {
    MoveTo(0, kLineSeek);
    for (uint32_t i = 0; i < n; ++i) {
        if (ReadLine(output) == -1) return;
    }
}

int32_t WinFile::SeekLine(uint32_t n) {
    MoveTo(0, kLineSeek);
    if (n <= 1) return 0;
    std::string line;
    for (uint32_t i = 1; i < n; ++i) {
        if (ReadLine(line) == -1) return -2;
    }
    return static_cast<int32_t>(GetPosition());
}

void WinFile::RemoveRange(uint32_t begin, uint32_t end) {
    if (begin == 0) MoveTo(0, kLineRemoveStart);
    if (end == 0) end = static_cast<uint32_t>(MoveToEnd(kLineRemoveEnd));
    if (begin >= end) {
        VorlaneLib::ThrowError(VorlaneCode::InvalidArgument, 0, kSource, kLineRemoveRange);
    }
    BinaryData bytes;
    for (;;) {
        MoveTo(end, kLineSeek);
        ReadSome(bytes, kMoveBlock, kLineRead);
        if (bytes.Size() == 0) break;
        MoveTo(begin, kLineSeek);
        Write(bytes);
        begin += bytes.Size();
        end += bytes.Size();
    }
    MoveTo(begin, kLineSeek);
    // Cutting the file where the moved tail now ends; a failure leaves the old bytes behind it,
    // which the published behaviour does not report either.
    platform::SetFileSize(handle_, begin);
}

void WinFile::Insert(const BinaryData& data) {
    const uint64_t a = GetPosition();
    uint64_t b = MoveToEnd(kLineSeek);
    uint64_t w = b + data.Size();
    if (w > 0xFFFFFFFFull) ThrowSystem(EFBIG, kLineInsertGrow);
    if (!platform::SetFileSize(handle_, w)) ThrowSystem(platform::LastError(), kLineInsertGrow);
    BinaryData bytes;
    // From the end towards the insertion point, so no byte is overwritten before it moved.
    while (b > a) {
        const uint64_t start = b - a > kMoveBlock ? b - kMoveBlock : a;
        MoveTo(start, kLineSeek);
        ReadSome(bytes, static_cast<uint32_t>(b - start), kLineRead);
        if (bytes.Size() != b - start) ThrowSystem(EIO, kLineRead);
        w -= bytes.Size();
        MoveTo(w, kLineSeek);
        Write(bytes);
        b = start;
    }
    MoveTo(a, kLineSeek);
    if (data.Size() != 0) Write(data);
}
