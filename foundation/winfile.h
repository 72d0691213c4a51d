// The foundation library's file class: one open file and the path it was opened with, with
// open, close, size, seek, read, write and copy, and whole-file reads and writes.
//
// Paths are narrow texts in the ANSI code page. Every failure throws a VorlaneException of code
// 0xE100FFF1 with the system's error number (or 0xE100FFFC / 0xE100FFFD as listed) and, for
// most operations, the quoted path as a detail line.
//
// Positions and sizes are 32-bit: a file of 4 GiB or more and a position beyond the signed
// 32-bit range fail with EFBIG or EOVERFLOW instead of being read short or wrapped.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/binary_data.h"
#include "platform/file.h"
#include "platform/time.h"

class WinFile {
public:
    // The open-call values, so that callers of Open need no other header.
    static constexpr uint32_t GENERIC_READ = platform::GENERIC_READ;
    static constexpr uint32_t GENERIC_WRITE = platform::GENERIC_WRITE;
    static constexpr uint32_t FILE_SHARE_READ = platform::FILE_SHARE_READ;
    static constexpr uint32_t FILE_SHARE_WRITE = platform::FILE_SHARE_WRITE;
    static constexpr uint32_t FILE_SHARE_DELETE = platform::FILE_SHARE_DELETE;
    static constexpr uint32_t CREATE_NEW = platform::CREATE_NEW;
    static constexpr uint32_t CREATE_ALWAYS = platform::CREATE_ALWAYS;
    static constexpr uint32_t OPEN_EXISTING = platform::OPEN_EXISTING;
    static constexpr uint32_t OPEN_ALWAYS = platform::OPEN_ALWAYS;
    static constexpr uint32_t TRUNCATE_EXISTING = platform::TRUNCATE_EXISTING;
    static constexpr uint32_t FILE_ATTRIBUTE_NORMAL = platform::FILE_ATTRIBUTE_NORMAL;

    WinFile();
    // Closes the file; an error of that close is dropped.
    virtual ~WinFile();
    WinFile(const WinFile&) = delete;
    WinFile& operator=(const WinFile&) = delete;

    // Closes a file that is still open (through Close, so a derived class closes its own way),
    // stores TrimPath(path) as the path and opens it. Returns the handle; throws when the open
    // fails (the handle then counts as closed, the new path stays stored).
    virtual platform::FileHandle Open(const std::string& path, uint32_t desiredAccess,
                                      uint32_t shareMode,
                                      const platform::SecurityAttributes* security,
                                      uint32_t creationDisposition, uint32_t flagsAndAttributes,
                                      platform::FileHandle templateFile);

    // Closes the file; nothing when it is closed already. After a failed close the handle
    // counts as closed all the same (this system releases it).
    virtual void Close();

    // The file's size; a file of 4 GiB or more throws EFBIG.
    uint32_t GetSize();

    // -1 moves to the end of the file (a file of 4 GiB or more throws EFBIG); any other
    // position moves there from the beginning (a negative one throws EINVAL).
    void Seek(int32_t position);

    // Empties `output`, then reads up to `count` bytes from the current position: fewer at the
    // end of the file, none for count 0.
    void Read(BinaryData& output, uint32_t count);

    // The bytes [begin, end) as far as the file holds them. end < begin throws 0xE100FFFC
    // before the file is touched; a begin beyond the signed 32-bit range throws EOVERFLOW.
    void ReadRange(BinaryData& output, uint32_t begin, uint32_t end);

    // Writes all bytes at the current position. A write call that takes no byte while bytes
    // remain is an error (EIO), not a short success.
    void Write(const BinaryData& data);

    bool IsOpen() const { return handle_ != platform::InvalidFileHandle; }
    platform::FileHandle GetHandle() const { return handle_; }
    const std::string& GetPath() const { return path_; }

    // Returns when a file-system object (file or folder) exists at the path; throws otherwise.
    static void CheckExists(const std::string& path);

    // The path without blanks at both ends, then without double quotes at both ends.
    static std::string TrimPath(const std::string& path);

    // Copies a file; with failIfExists an existing target throws. The error's detail names both
    // paths on two lines.
    static void Copy(const std::string& source, const std::string& target, bool failIfExists);

    // Reads the whole file into `output`.
    static void ReadAll(const std::string& path, BinaryData& output);

    // Creates or empties the file and writes the data. When anything fails after the file was
    // opened, the partly written file is removed and the error travels on.
    static void WriteAll(const std::string& path, const BinaryData& data);

    // Operations on named files and folders. Tree walks (copy, delete, security) never follow
    // a symbolic link: a link is copied or deleted as a link.

    // Nothing when the path does not exist; otherwise asks whether to overwrite it (Yes and No,
    // through the UI layer, `owner` an X11 window id); any answer but Yes throws the cancel
    // error 0xE100FFFA (kind 0).
    static void ConfirmOverwrite(uint64_t owner, const std::string& path,
                                 const std::string& caption);
    // A folder through CopyFolder, a file through Copy (an existing target is overwritten);
    // nothing when either is empty or the source does not exist.
    static void CopyPath(const std::string& source, const std::string& target);
    // Replaces the target by a copy of the source tree. A target that is the source, lies inside
    // it or contains it throws 0xE100FFFC and nothing is deleted. An error stops the copy; what
    // was copied stays.
    static void CopyFolder(const std::string& source, const std::string& target);
    // Creates every missing folder along the path.
    static void CreateFolderTree(const std::string& path);
    // Creates an empty file (emptying an existing one with overwrite; failing without).
    static void CreateEmptyFile(const std::string& path, bool overwrite);
    static void Delete(const std::string& path);
    // Deletes the folder and everything below it; nothing when empty or missing.
    static void DeleteFolder(const std::string& path);
    static void DeletePath(const std::string& path);
    // Never replaces an existing target. A file moved to another file system is copied and then
    // deleted; the source stays when the copy fails.
    static void Move(const std::string& from, const std::string& to);
    static bool IsFolder(const std::string& path);
    // False when missing, true for a folder, for a file whether its size is not 0.
    static bool HasContent(const std::string& path);
    static uint32_t GetSize(const std::string& path);
    // The times as stored (UTC). The creation time is the birth time where the file system
    // records it, else the last status change; SetTime cannot set it here and ignores it.
    static void GetTime(const std::string& path, FILETIME* creation, FILETIME* access,
                        FILETIME* write);
    static void SetTime(const std::string& path, const FILETIME* creation, const FILETIME* access,
                        const FILETIME* write);
    // Copies unless the target exists with the same or a newer file version: 0 for a missing
    // source or equal versions, -1 for an older source; otherwise nonzero for the copy (with
    // deleteSource, whether the source could be deleted).
    static int32_t CopyIfNewer(const std::string& from, const std::string& to, bool deleteSource);

    // Member operations on the open file. Positions are below 4 GiB; -2 stands for not found.

    uint32_t GetPosition();
    // The first (Find) or last (FindLast) occurrence of the pattern that starts in [begin, end)
    // and lies wholly in the file; length 0 takes the pattern as a NUL-terminated text, begin 0
    // the start and end 0 the end of the file. begin not below end throws 0xE100FFFC.
    int32_t Find(const void* pattern, uint32_t length, uint32_t begin, uint32_t end);
    int32_t Find(const std::string& pattern, uint32_t begin, uint32_t end);
    int32_t FindLast(const void* pattern, uint32_t length, uint32_t begin, uint32_t end);
    int32_t FindLast(const std::string& pattern, uint32_t begin, uint32_t end);
    // One line from the current position (CR LF, CR or LF ends it; text after a NUL byte of a
    // read is dropped); its length, or -1 at the end of the file with `output` unchanged.
    int32_t ReadLine(std::string& output);
    int32_t CountLines();
    // Line n (from 1), or the last line of a shorter file.
    void GetLine(std::string& output, uint32_t n);
    // Where line n (from 1) starts; -2 when the file has fewer than n - 1 lines.
    int32_t SeekLine(uint32_t n);
    // Removes [begin, end) (0: the start, the end of the file); begin not below end throws
    // 0xE100FFFC.
    void RemoveRange(uint32_t begin, uint32_t end);
    // Inserts the bytes at the current position; the position ends after them.
    void Insert(const BinaryData& data);
    // The file's times; with toLocal converted to local time.
    void GetTime(FILETIME* creation, FILETIME* access, FILETIME* write, bool toLocal);
    void GetTime(SYSTEMTIME* creation, SYSTEMTIME* access, SYSTEMTIME* write, bool toLocal);

    // Applies the parts of the SDDL text (foundation/security.h) that it holds, in the order
    // owner, group, DACL, SACL; a failing part ends the call, the parts before it stay applied.
    // The text is read first: one that cannot be represented (an empty one too) changes
    // nothing. A symbolic link is not secured (ELOOP); a SACL cannot be applied here (ENOTSUP).
    static void SetSecurity(const std::string& path, const std::string& sddl);
    // SetSecurity on the folder and on everything below it, the folder first or, with
    // folderLast, last. Symbolic links below the folder are neither followed nor secured. An
    // error stops the walk; what was secured stays.
    static void SetSecurityRecursive(const std::string& folder, const std::string& sddl,
                                     bool folderLast);

protected:
    // Moves to a 64-bit position from the beginning, or to the end (position null result in
    // `end`); throw at `line` on failure.
    void MoveTo(uint64_t position, int32_t line);
    uint64_t MoveToEnd(int32_t line);
    // Reads up to `count` bytes at the current position into `output`; fewer at the end.
    void ReadSome(BinaryData& output, uint32_t count, int32_t line);

    platform::FileHandle handle_ = platform::InvalidFileHandle;
    std::string path_;
};
