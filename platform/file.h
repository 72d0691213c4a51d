// Files and folders: the stand-ins for the system's file calls (create/open, read, write, seek,
// size, close, copy, delete, exists) and a folder reader.
//
// Paths are narrow texts in the ANSI code page, as the callers hold them; they are converted to
// the file system's encoding (UTF-8) here, and names read from the file system are converted
// back. Every call that fails returns false (or InvalidFileHandle) and leaves its error number
// in platform::LastError().
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// An open file: a file descriptor, opened with close-on-exec.
using FileHandle = int;
constexpr FileHandle InvalidFileHandle = -1;

// Access rights.
inline constexpr uint32_t GENERIC_READ = 0x80000000u;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000u;
inline constexpr uint32_t GENERIC_ALL = 0x10000000u;

// Share modes. Accepted for the callers' sake; this system has no mandatory file locks, so
// other openers are never refused.
inline constexpr uint32_t FILE_SHARE_READ = 0x1u;
inline constexpr uint32_t FILE_SHARE_WRITE = 0x2u;
inline constexpr uint32_t FILE_SHARE_DELETE = 0x4u;

// Creation dispositions.
inline constexpr uint32_t CREATE_NEW = 1;         // create; fails when the file exists
inline constexpr uint32_t CREATE_ALWAYS = 2;      // create, or empty an existing file
inline constexpr uint32_t OPEN_EXISTING = 3;      // open; fails when the file is missing
inline constexpr uint32_t OPEN_ALWAYS = 4;        // open, or create when missing
inline constexpr uint32_t TRUNCATE_EXISTING = 5;  // open and empty; fails when missing

// Flags and attributes (no attribute changes anything here).
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80u;

// Security attributes are never applied to a new file here (it gets the usual mode 0666 less
// the umask) and handles are never inherited: callers pass null.
struct SecurityAttributes;

// Opens or creates a file. Only a regular file is opened: a folder fails with EISDIR, a FIFO,
// socket or device with EINVAL (the open never waits for the other end of a FIFO). An unknown
// disposition or an access without read or write right that needs one fails with EINVAL.
FileHandle CreateFile(const std::string& path, uint32_t desiredAccess, uint32_t shareMode,
                      const SecurityAttributes* security, uint32_t creationDisposition,
                      uint32_t flagsAndAttributes, FileHandle templateFile);

// Closes the handle. The handle is released even when the call reports an error (this system
// never lets a failed close keep a descriptor), so it must not be closed again.
bool CloseFile(FileHandle handle);

// The size of the open file in bytes.
bool GetFileSize(FileHandle handle, uint64_t& size);

// Origins of SetFilePosition.
enum class SeekOrigin { Begin, Current, End };

// Moves the file position; `position` receives the new position when not null. A position
// before the start of the file fails with EINVAL.
bool SetFilePosition(FileHandle handle, int64_t distance, SeekOrigin origin, uint64_t* position);

// One read or write call at the current position: `done` receives the number of bytes moved,
// which may be fewer than `count` (0 at the end of a file).
bool ReadFile(FileHandle handle, void* buffer, uint32_t count, uint32_t& done);
bool WriteFile(FileHandle handle, const void* buffer, uint32_t count, uint32_t& done);

// Copies a file's bytes, permission bits and modification time. With failIfExists an existing
// target fails with EEXIST; otherwise an existing target is replaced. Source and target are
// regular files: a folder fails with EISDIR, a FIFO, socket or device with EINVAL, and neither
// open waits. A source and target that are the same file fail with EINVAL and leave it
// untouched. A copy that fails after the target was opened removes the target.
bool CopyFile(const std::string& source, const std::string& target, bool failIfExists);

// Appends `data` at the end of the file at `path` in one write, creating the file private to its
// owner (mode 0600) when it is missing. A symbolic link as the file itself is refused (ELOOP),
// so a link planted in its place cannot send the text elsewhere; a file that is not a regular
// file is refused too (EINVAL).
bool AppendToFile(const std::string& path, const std::string& data);

// Removes a file (not a folder).
bool DeleteFile(const std::string& path);

// True when a file-system object (file, folder, ...) exists at the path; false otherwise with
// the error number of the test (ENOENT for a missing path).
bool PathExists(const std::string& path);

// What a path names, without following a symbolic link as its last component (also when the
// path ends in "/").
enum class NodeKind { Missing, File, Folder, Link, Other };
NodeKind GetNodeKind(const std::string& path);

// True when the path names an existing folder (a link to a folder counts).
bool IsDirectory(const std::string& path);

// Whether this process, with its effective ids, may pass through the folder at `path` and, when
// `write`, make and remove entries in it; false with the reason (ENOENT, ENOTDIR, EACCES, EROFS)
// when not. The kernel answers, so an access control list or a read-only mount counts.
bool MayUseFolder(const std::string& path, bool write);

// Creates one folder (mode 0777 less the umask, or `mode` when given).
bool CreateDirectory(const std::string& path, uint32_t mode = 0777);

// Creates every missing folder along the path (mode 0777 less the umask, or `mode`), from the
// top down; what exists already is left as it is (a file in the way makes the folder below it
// fail). False with the part that could not be made in `failed` (ANSI).
bool CreateFolderPath(const std::string& path, std::string& failed, uint32_t mode = 0777);

// Removes an empty folder.
bool RemoveDirectory(const std::string& path);

// One entry of a folder.
struct DirectoryEntry {
    std::string name;          // in the ANSI code page
    bool isDirectory = false;  // a folder, or a symbolic link that leads to one
    bool isLink = false;       // the entry itself is a symbolic link
};

// Reads the entries of one folder in the file system's order, "." and ".." included.
class DirectoryReader {
public:
    DirectoryReader();
    ~DirectoryReader();
    DirectoryReader(const DirectoryReader&) = delete;
    DirectoryReader& operator=(const DirectoryReader&) = delete;

    // Starts reading the folder; false when it cannot be read.
    bool Open(const std::string& path);
    // The next entry; false at the end of the folder and when the next entry cannot be read
    // (the reader then stays at its end, it never repeats an entry).
    bool Next(DirectoryEntry& entry);
    void Close();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
