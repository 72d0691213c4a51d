// Temporary files, folders and backup copies on top of platform/tempdir and platform/filetree.
#include "foundation/util_temp.h"

#include <cerrno>

#include "foundation/errorhandler.h"
#include "foundation/util.h"
#include "foundation/util_string.h"
#include "platform/debugout.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/filetree.h"
#include "platform/syserror.h"
#include "platform/tempdir.h"

namespace {

// Error locations: fixed numbers that logs and callers match (see foundation/errorhandler.h).
constexpr const char* kSource = "util.cpp";
constexpr int32_t kLineGetTempFolder = 1630;
constexpr int32_t kLineTempFolderWide = 1671;
constexpr int32_t kLineTempFileWide = 1675;
constexpr int32_t kLineMakeTempPath = 1686;

// Shared by every function here that needs the folder; each passes its own line constant, so the
// error shows which entry point failed.
std::string TempFolderOrThrow(int32_t line) {
    std::string folder;
    if (!platform::GetTempFolder(folder)) {
        VorlaneLib::ThrowError(VorlaneCode::SystemCall, platform::LastError(), kSource, line);
    }
    return folder;
}

}  // namespace

namespace Util {

// If CreateTempFileName throws, no object exists and the destructor never runs.
TempFile::TempFile() : path_(CreateTempFileName("tmp", "")) {}

TempFile::TempFile(const std::string& path) : path_(path) {}

TempFile::~TempFile() {
    // The result of the delete is ignored, so a destructor never throws here.
    if (!path_.empty()) platform::DeleteFile(path_);
}

TempDir::TempDir(const std::string& path) : path_(path) {}

TempDir::~TempDir() {
    if (!path_.empty()) platform::DeleteTree(path_);
}

BackupFile::BackupFile(const std::string& path)
    : path_(path), backupPath_(CreateTempFileName("VL", "")) {
    existed_ = platform::GetNodeKind(path_) != platform::NodeKind::Missing;
    // BackUpFile also fills identity_, which RestoreFile later compares against so that it
    // restores only to the same file.
    copied_ = existed_ && platform::BackUpFile(path_, backupPath_, identity_);
}

BackupFile::~BackupFile() {
    // With restore_ cleared by Commit(), only the backup is deleted.
    if (restore_) {
        if (!existed_) {
            platform::DeleteFile(path_);
        } else if (!copied_) {
            platform::DebugOutput(("BackupFile: no backup of " + path_ + " was taken").c_str());
        } else if (!platform::RestoreFile(backupPath_, path_, identity_)) {
            const int32_t error = platform::LastError();
            // ESTALE from the restore means the path now names another file, so a fixed reason
            // replaces the system's generic text.
            std::string reason = error == ESTALE ? std::string("the path names another file now")
                                                 : platform::SystemErrorText(error);
            while (!reason.empty() && reason.back() == '\n') reason.pop_back();
            platform::DebugOutput(("BackupFile: restoring " + path_ + " failed (" + reason +
                                   "); its backup is kept as " + backupPath_)
                                      .c_str());
            // Returning here skips the delete below, so the backup survives for manual recovery at
            // the path just reported.
            return;
        }
    }
    platform::DeleteFile(backupPath_);
}

std::string GetTempFolder() {
    return TempFolderOrThrow(kLineGetTempFolder);
}

std::string MakeTempPath(const std::string& name) {
    return AddBackslash(TempFolderOrThrow(kLineMakeTempPath)) + name;
}

std::wstring CreateTempFileNameW(const std::wstring& prefix, const std::wstring& folder) {
    std::string target = ToNarrowString(folder, CodePageAnsi);
    // An empty or missing folder falls back to the process's temporary folder instead of failing.
    if (target.empty() || !platform::PathExists(target))
        target = TempFolderOrThrow(kLineTempFolderWide);
    std::string path;
    if (!platform::CreateTempFile(target, ToNarrowString(prefix, CodePageAnsi), path)) {
        VorlaneLib::ThrowError(VorlaneCode::SystemCall, platform::LastError(), kSource,
                               kLineTempFileWide);
    }
    // The created path goes back through the same ANSI code page that the folder and prefix went
    // through.
    return ToWideString(path, CodePageAnsi);
}

}  // namespace Util
