// WinFile's operations on named files and folders: the overwrite question, copying, moving and
// deleting files and folder trees, folder paths, empty files, tests, sizes, times and the copy
// when newer. The system calls are platform/file.h's and platform/fileops.h's.
#include <cerrno>

#include "foundation/messagecatalogue.h"
#include "foundation/util_version.h"
#include "foundation/winfile.h"
#include "foundation/winfile_errors.h"
#include "platform/fileops.h"
#include "platform/filetree.h"
#include "platform/syserror.h"
#include "platform/ui.h"

using namespace winfile_errors;

namespace {

// Published error locations of these operations: fixed numbers that logs and callers match.
constexpr int32_t kLineCreateEmpty = 78;
constexpr int32_t kLineCopy = 102;
constexpr int32_t kLineDelete = 89;
constexpr int32_t kLineMove = 182;
constexpr int32_t kLineRemoveFolder = 229;
// A copy target that is the source, lies inside it or contains it; a location of our own,
// fixed like the others.
constexpr int32_t kLineCopyIntoItself = 248;
constexpr int32_t kLineCreateFolder = 277;
constexpr int32_t kLineConfirm = 301;
constexpr int32_t kLineGetTime = 444;
constexpr int32_t kLineSetTime = 455;
constexpr int32_t kLineFileTimeToSystem[3] = {550, 556, 562};
constexpr int32_t kLineGetFileTime = 569;
constexpr int32_t kLineFileTimeToLocal[3] = {579, 587, 595};

// The catalogue text of the overwrite question.
constexpr int32_t kMessageOverwrite = 30;

// Readers open with read and write sharing, so other handles to the file may keep both while this
// one reads.
constexpr uint32_t kReadShare = WinFile::FILE_SHARE_READ | WinFile::FILE_SHARE_WRITE;

// Opens an existing file for reading only; GetSize and the path form of GetTime use it for a
// short-lived WinFile whose handle is all they need.
void OpenForReading(WinFile& file, const std::string& path) {
    file.Open(path, WinFile::GENERIC_READ, kReadShare, nullptr, WinFile::OPEN_EXISTING,
              WinFile::FILE_ATTRIBUTE_NORMAL, platform::InvalidFileHandle);
}

// Goes by GetNodeKind, not PathExists: anything whose kind is not Missing counts as present.
bool Exists(const std::string& path) {
    return platform::GetNodeKind(path) != platform::NodeKind::Missing;
}

[[noreturn]] void ThrowCopyIntoItself(const std::string& source, const std::string& target) {
    VorlaneLib::ThrowError(VorlaneCode::InvalidArgument, 0, kSource, kLineCopyIntoItself,
                           {TwoPathInfo("Copy", source, target)});
}

// A null target is skipped, so callers ask only for the times they want. For example,
// 0x0000000100000002 gives dwHighDateTime 1 and dwLowDateTime 2.
void SplitFileTime(uint64_t value, FILETIME* out) {
    if (out == nullptr) return;
    out->dwLowDateTime = static_cast<uint32_t>(value);
    out->dwHighDateTime = static_cast<uint32_t>(value >> 32);
}

// The inverse of SplitFileTime: high 1 and low 2 join back to 0x0000000100000002.
uint64_t JoinFileTime(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

// A missing path returns at once with no question. Otherwise the catalogue text, a separator and
// the quoted path are shown with Yes and No, and any answer other than Yes throws.
void WinFile::ConfirmOverwrite(uint64_t owner, const std::string& path,
                               const std::string& caption) {
    if (!platform::PathExists(path)) return;
    const std::string text =
        Util::ToNarrowString(VorlaneLib::GetMessageText(kMessageOverwrite), 0) + "\n-----\n\"" +
        path + "\"\n";
    if (platform::ui::MessageBox(text, platform::ui::MB_YESNO, caption, owner) ==
        platform::ui::IDYES) {
        return;
    }
    // The library's cancel code with kind 0: callers know a cancel by its text.
    VorlaneLib::ThrowError(VorlaneCode::Cancel, 0, kSource, kLineConfirm);
}

// An empty source or target, or a source that does not exist, is a silent no-op; a folder goes to
// CopyFolder and anything else to Copy.
void WinFile::CopyPath(const std::string& source, const std::string& target) {
    if (source.empty() || target.empty() || !platform::PathExists(source)) return;
    if (platform::GetNodeKind(source) == platform::NodeKind::Folder) {
        CopyFolder(source, target);
    } else {
        Copy(source, target, false);
    }
}

// The order matters: the containment check and the link check both come before DeletePath(target).
// For example, source "/a" and target "/a/b" make IsSameOrInsideFolder(target, source) true, and
// the call throws before anything is deleted.
void WinFile::CopyFolder(const std::string& source, const std::string& target) {
    if (source.empty() || target.empty() || !platform::PathExists(source)) return;
    // Deleting the target first would delete the source, and a copy into itself never ends.
    if (platform::IsSameOrInsideFolder(target, source) ||
        platform::IsSameOrInsideFolder(source, target)) {
        ThrowCopyIntoItself(source, target);
    }
    const platform::NodeKind kind = platform::GetNodeKind(source);
    // A walk never follows a link, its root included.
    if (kind == platform::NodeKind::Link) {
        VorlaneLib::ThrowError(VorlaneCode::SystemCall, ELOOP, kSource, kLineCopy,
                               {TwoPathInfo("Copy", source, target)});
    }
    // The whole existing target is removed and created again empty, so the tree copy never merges
    // into old contents.
    DeletePath(target);
    CreateFolderTree(target);
    // A source that is no folder has nothing to list: the empty target remains.
    if (kind != platform::NodeKind::Folder) return;
    platform::TreeFailure failure;
    if (platform::CopyTree(source, target, failure)) return;
    // Each case calls a [[noreturn]] thrower, so no case falls through to the next.
    switch (failure.step) {
        case platform::TreeStep::IntoItself:
            ThrowCopyIntoItself(failure.path, failure.target);
        case platform::TreeStep::CreateFolder:
            ThrowForPath(failure.error, kLineCreateFolder, failure.target);
        default:
            VorlaneLib::ThrowError(VorlaneCode::SystemCall, failure.error, kSource, kLineCopy,
                                   {TwoPathInfo("Copy", failure.path, failure.target)});
    }
}

// On failure `failed` holds the part of the path that could not be created, and the error names
// that part rather than the full path.
void WinFile::CreateFolderTree(const std::string& path) {
    std::string failed;
    if (!platform::CreateFolderPath(path, failed)) {
        ThrowForPath(platform::LastError(), kLineCreateFolder, failed);
    }
}

// With `overwrite`, CREATE_ALWAYS empties an existing file; without it, CREATE_NEW fails when the
// file exists. The trimmed path is opened, but the error names the path as given. The handle is
// closed at once.
void WinFile::CreateEmptyFile(const std::string& path, bool overwrite) {
    const platform::FileHandle handle = platform::CreateFile(
        TrimPath(path), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
        overwrite ? CREATE_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, platform::InvalidFileHandle);
    if (handle == platform::InvalidFileHandle) {
        ThrowForPath(platform::LastError(), kLineCreateEmpty, path);
    }
    platform::CloseFile(handle);
}

void WinFile::Delete(const std::string& path) {
    if (!platform::DeleteFile(path)) ThrowForPath(platform::LastError(), kLineDelete, path);
}

// An empty or missing path is a no-op, and any other kind than folder or link throws ENOTDIR. A
// failed removal of a file is reported at the delete location, and every other failure at the
// folder location.
void WinFile::DeleteFolder(const std::string& path) {
    if (path.empty()) return;
    switch (platform::GetNodeKind(path)) {
        case platform::NodeKind::Missing:
            return;
        case platform::NodeKind::Folder:
        case platform::NodeKind::Link:
            // A link to a folder goes as a link; the folder it leads to is not touched.
            break;
        default:
            ThrowForPath(ENOTDIR, kLineRemoveFolder, path);
    }
    platform::TreeFailure failure;
    if (platform::DeleteTree(path, true, failure)) return;
    ThrowForPath(failure.error,
                 failure.step == platform::TreeStep::RemoveFile ? kLineDelete : kLineRemoveFolder,
                 failure.path);
}

// Folders and links go through DeleteFolder, and any other existing kind goes through Delete.
void WinFile::DeletePath(const std::string& path) {
    if (path.empty()) return;
    switch (platform::GetNodeKind(path)) {
        case platform::NodeKind::Missing:
            return;
        case platform::NodeKind::Folder:
        case platform::NodeKind::Link:
            DeleteFolder(path);
            return;
        default:
            Delete(path);
    }
}

// MoveNoReplace is tried first. Only a file that crosses file systems (EXDEV) falls back to copy
// and delete. A folder gets the EXDEV error, and so does a failed copy. When the copy works but
// the delete fails, both copies remain and the delete error is thrown.
void WinFile::Move(const std::string& from, const std::string& to) {
    if (platform::MoveNoReplace(from, to)) return;
    int32_t error = platform::LastError();
    // Another file system: a file is copied, then deleted; a failed copy keeps the source.
    if (error == EXDEV && platform::GetNodeKind(from) == platform::NodeKind::File) {
        if (platform::CopyFile(from, to, true)) {
            if (platform::DeleteFile(from)) return;
            error = platform::LastError();
        } else {
            error = platform::LastError();
        }
    }
    VorlaneLib::ThrowError(VorlaneCode::SystemCall, error, kSource, kLineMove,
                           {TwoPathInfo("Move", from, to)});
}

bool WinFile::IsFolder(const std::string& path) {
    return platform::PathExists(path) && platform::IsDirectory(path);
}

// A folder counts as having content even when it is empty, a missing path never does, and a file
// counts when its size is not 0.
bool WinFile::HasContent(const std::string& path) {
    if (!platform::PathExists(path)) return false;
    if (platform::IsDirectory(path)) return true;
    return GetSize(path) != 0;
}

uint32_t WinFile::GetSize(const std::string& path) {
    WinFile file;
    OpenForReading(file, path);
    return file.GetSize();
}

// The three times come back in the order creation, access, write, and each null output pointer is
// skipped.
void WinFile::GetTime(const std::string& path, FILETIME* creation, FILETIME* access,
                      FILETIME* write) {
    WinFile file;
    OpenForReading(file, path);
    uint64_t times[3] = {};
    if (!platform::GetFileTimes(file.handle_, times[0], times[1], times[2])) {
        ThrowForPath(platform::LastError(), kLineGetTime, file.path_);
    }
    SplitFileTime(times[0], creation);
    SplitFileTime(times[1], access);
    SplitFileTime(times[2], write);
}

// The file is opened for writing because setting times needs it. An access or write time that is
// null is passed on as null.
void WinFile::SetTime(const std::string& path, const FILETIME* /*creation*/, const FILETIME* access,
                      const FILETIME* write) {
    WinFile file;
    file.Open(path, GENERIC_READ | GENERIC_WRITE, kReadShare, nullptr, OPEN_EXISTING,
              FILE_ATTRIBUTE_NORMAL, platform::InvalidFileHandle);
    // This system cannot set a birth time: the creation time is left as it is.
    const uint64_t accessValue = access != nullptr ? JoinFileTime(*access) : 0;
    const uint64_t writeValue = write != nullptr ? JoinFileTime(*write) : 0;
    if (!platform::SetFileTimes(file.handle_, access != nullptr ? &accessValue : nullptr,
                                write != nullptr ? &writeValue : nullptr)) {
        ThrowForPath(platform::LastError(), kLineSetTime, file.path_);
    }
}

// Returns 0 when the source is missing. When the target exists and the version comparison is 0 or
// below, that comparison is returned as it is and nothing is copied. Otherwise the file is copied
// and 1 is returned, unless deleteSource is set and the delete fails, which returns 0 even though
// the copy was made.
int32_t WinFile::CopyIfNewer(const std::string& from, const std::string& to, bool deleteSource) {
    if (!platform::PathExists(from)) return 0;
    if (Exists(to)) {
        const int comparison =
            Util::CompareVersion(Util::GetFileVersion(from), Util::GetFileVersion(to));
        if (comparison <= 0) return comparison;
    }
    Copy(from, to, false);
    if (deleteSource) return platform::DeleteFile(from) ? 1 : 0;
    return 1;
}

// Each requested time is converted to local time only when toLocal is set, and a failed conversion
// is reported at the location for that index: 0 creation, 1 access, 2 write.
void WinFile::GetTime(FILETIME* creation, FILETIME* access, FILETIME* write, bool toLocal) {
    uint64_t times[3] = {};
    if (!platform::GetFileTimes(handle_, times[0], times[1], times[2])) {
        ThrowForPath(platform::LastError(), kLineGetFileTime, path_);
    }
    FILETIME* out[3] = {creation, access, write};
    for (int i = 0; i < 3; ++i) {
        if (out[i] == nullptr) continue;
        uint64_t value = times[i];
        if (toLocal && !platform::UtcFileTimeToLocal(times[i], value)) {
            ThrowForPath(platform::LastError(), kLineFileTimeToLocal[i], path_);
        }
        SplitFileTime(value, out[i]);
    }
}

// All three FILETIMEs are always fetched into locals, so with toLocal a failed conversion of a
// time the caller did not ask for still throws.
void WinFile::GetTime(SYSTEMTIME* creation, SYSTEMTIME* access, SYSTEMTIME* write, bool toLocal) {
    FILETIME times[3];
    GetTime(&times[0], &times[1], &times[2], toLocal);
    SYSTEMTIME* out[3] = {creation, access, write};
    for (int i = 0; i < 3; ++i) {
        if (out[i] == nullptr) continue;
        // A failed conversion is reported at the location for this index, in the same creation,
        // access, write order.
        if (!platform::FileTimeToSystemTime(JoinFileTime(times[i]), *out[i])) {
            ThrowForPath(platform::LastError(), kLineFileTimeToSystem[i], path_);
        }
    }
}
