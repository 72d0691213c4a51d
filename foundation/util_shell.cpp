// Shell and path helpers of util_shell.h.
#include "foundation/util_shell.h"

#include <cerrno>

#include "foundation/errorhandler.h"
#include "foundation/util.h"
#include "platform/association.h"
#include "platform/file.h"
#include "platform/filetree.h"
#include "platform/syserror.h"

namespace {

// Error locations: fixed numbers that logs and callers match (see foundation/errorhandler.h).
constexpr const char* kSource = "util.cpp";
constexpr int32_t kLineCompactPath = 1620;
constexpr int32_t kLineFindExecutable = 1906;
constexpr int32_t kLineShellFileOperation = 1929;

constexpr char kEllipsis[] = "...";
constexpr size_t kEllipsisLength = 3;

[[noreturn]] void ThrowError(int32_t error, int32_t line) {
    VorlaneLib::ThrowError(VorlaneCode::SystemCall, error, kSource, line);
}

bool HasWildcards(const std::string& path) {
    return path.find_first_of("*?[") != std::string::npos;
}

// Copies one path to another through the tree walker; throws its failure.
void CopyOrThrow(const std::string& source, const std::string& target) {
    platform::TreeFailure failure;
    if (!platform::CopyTree(source, target, failure))
        ThrowError(failure.error, kLineShellFileOperation);
}

// The length of the longest start of `text` no longer than `limit` bytes that does not cut a
// UTF-8 character.
size_t CutLength(const std::string& text, size_t limit) {
    if (limit >= text.size()) return text.size();
    size_t length = limit;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    return length;
}

// Where the extension of the path's last component begins (its last "."), or npos.
size_t ExtensionStart(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return std::string::npos;
    }
    return dot;
}

}  // namespace

namespace Util {

std::string FindExecutable(const std::string& document) {
    std::string program;
    if (!platform::FindAssociatedProgram(document, program)) {
        ThrowError(platform::LastError(), kLineFindExecutable);
    }
    return program;
}

void ShellFileOperation(uint64_t /*window*/, const std::string& from, const std::string& to) {
    if (!HasWildcards(from)) {
        CopyOrThrow(from, to);
        return;
    }
    std::vector<std::string> sources;
    if (!platform::ExpandWildcards(from, sources)) {
        ThrowError(platform::LastError(), kLineShellFileOperation);
    }
    if (!platform::IsDirectory(to) && !platform::CreateDirectory(to)) {
        ThrowError(platform::LastError(), kLineShellFileOperation);
    }
    for (const std::string& source : sources) {
        const size_t slash = source.rfind('/');
        const std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
        CopyOrThrow(source, AddBackslash(to) + name);
    }
}

std::string CompactPath(const std::string& path, size_t maxCharacters) {
    if (maxCharacters == 0) ThrowError(EINVAL, kLineCompactPath);
    const size_t limit = maxCharacters - 1;
    if (path.size() <= limit) return path;
    const size_t slash = path.rfind('/');
    const std::string tail = slash == std::string::npos ? path : path.substr(slash);
    if (slash != std::string::npos && kEllipsisLength + tail.size() <= limit) {
        const size_t keep = CutLength(path, limit - kEllipsisLength - tail.size());
        return path.substr(0, keep) + kEllipsis + tail;
    }
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (slash != std::string::npos && kEllipsisLength + name.size() <= limit) {
        return kEllipsis + name;
    }
    if (limit <= kEllipsisLength) return std::string(limit, '.');
    return name.substr(0, CutLength(name, limit - kEllipsisLength)) + kEllipsis;
}

std::string RenameExtension(const std::string& path, const std::string& extension) {
    if (path.empty()) return std::string();
    return path.substr(0, ExtensionStart(path)) + extension;
}

std::string MakeUniqueFileName(const std::string& path) {
    // A name counts as taken when anything is there, a dangling link too: a caller that writes
    // to the name would write through it.
    auto taken = [](const std::string& name) {
        return platform::GetNodeKind(name) != platform::NodeKind::Missing;
    };
    if (!taken(path)) return path;
    const size_t dot = ExtensionStart(path);
    const std::string stem = path.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : path.substr(dot);
    for (uint64_t n = 0;; ++n) {
        const std::string candidate = stem + "~" + std::to_string(n) + extension;
        if (!taken(candidate)) return candidate;
    }
}

}  // namespace Util
