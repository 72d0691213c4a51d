// Temporary objects tied to an object's lifetime: a file (TempFile), a folder tree (TempDir)
// and a backup copy that undoes uncommitted changes to a file (BackupFile); and the process's
// temporary folder, paths in it and wide temporary names. The folder itself and the exclusive
// creation of names are platform/tempdir's.
#pragma once

#include <string>

#include "platform/fileops.h"

namespace Util {

// Owns a file and deletes it when it goes (a failure to delete is ignored).
class TempFile {
public:
    // A new empty file in the temporary folder whose name begins with "tmp"; throws as
    // CreateTempFileName.
    TempFile();
    // Takes over the file at `path` (existing or to come); nothing is created. An empty path
    // owns nothing.
    explicit TempFile(const std::string& path);
    virtual ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& GetPath() const { return path_; }

private:
    std::string path_;
};

// Owns a folder and deletes it with everything in it when it goes. Symbolic links inside are
// removed as links, never followed; what cannot be deleted (a file in use elsewhere, a folder
// without rights) is left, and the destructor returns normally.
class TempDir {
public:
    // Takes over the folder at `path`; nothing is created. An empty path owns nothing.
    explicit TempDir(const std::string& path);
    virtual ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& GetPath() const { return path_; }

private:
    std::string path_;
};

// Protects a file during a series of changes: construction copies it to a backup in the
// temporary folder (its name begins with "VL") and records who the file is (device and inode,
// owner, group, mode); destruction puts the copy back unless Commit() was called, then deletes
// the backup. The good copy is never lost, and a restore never writes anywhere but the file:
// - a restore writes the backup to a new file beside the protected one, gives it the file's
//   owner, group and mode and renames it over the file, so a restore that fails leaves the file
//   as it was, never half-written;
// - a restore is refused when the path names another file by then, or a symbolic link where
//   there was none (someone may have put it there to send the restore elsewhere); a file that
//   is gone is made again;
// - when the restore fails or is refused, the backup is kept and its path goes to the debugger
//   output;
// - when the file did not exist at construction, a restore deletes it again (rather than
//   leaving an empty file in its place);
// - when the file existed but could not be copied (a folder, a FIFO, no right to read it),
//   there is nothing to put back: it is left as it is, and that is said in the debugger output.
class BackupFile {
public:
    // Throws as CreateTempFileName when no backup file can be made.
    explicit BackupFile(const std::string& path);
    virtual ~BackupFile();
    BackupFile(const BackupFile&) = delete;
    BackupFile& operator=(const BackupFile&) = delete;

    // Keeps the changes: destruction then only deletes the backup.
    void Commit() { restore_ = false; }

    const std::string& GetPath() const { return path_; }
    const std::string& GetBackupPath() const { return backupPath_; }

private:
    std::string path_;
    std::string backupPath_;
    bool restore_ = true;
    bool existed_ = false;
    bool copied_ = false;
    platform::FileIdentity identity_;
};

// The process's private temporary folder, ending with "/". Throws 0xE100FFF1 when it cannot
// be made.
std::string GetTempFolder();

// The temporary folder followed by `name` as given (no file is created). Throws as
// GetTempFolder.
std::string MakeTempPath(const std::string& name);

// Wide twin of CreateTempFileName: a new empty file in `folder`, or in the temporary folder
// when `folder` is empty or missing. Throws 0xE100FFF1 when the temporary folder cannot be
// made or the file cannot be created, and as ToNarrowString for a text the ANSI code page
// cannot take.
std::wstring CreateTempFileNameW(const std::wstring& prefix, const std::wstring& folder);

}  // namespace Util
