// The profile (ini) file functions. Other programs and people write these files too, so they
// follow the established rules of the format:
//
// - a section starts at a line "[name]" (text between "[" and the last "]", blanks trimmed);
//   a key line is "key=value"; the key is the text before the first "=", the value the text
//   after it, both trimmed of blanks; a line without "=" is a key with an empty value;
// - lines whose first non-blank character is ";" are comments; blank lines are ignored;
// - section and key names are compared without regard to ASCII case; the first matching
//   section and the first matching key in it win;
// - a value read loses one pair of surrounding double or single quotes;
// - CRLF, LF and lone CR line ends all read, also mixed in one file; a UTF-8 byte-order mark at
//   the start is kept and skipped; a NUL byte ends the text (some programs end their file with
//   one): nothing from it on is read, and a write keeps it and what follows at the file's end;
// - a write changes only the one line it concerns and keeps every other line byte for byte
//   and the file's line ends (a new line takes the end of the file's first line; "\n" for a
//   new file); spaces at the very end of the file, which a stopped rewrite in place leaves, it
//   leaves out. It creates the file and the section when missing, and replaces the file as a
//   whole (a new file renamed over the old one), so that a reader never sees half a file; the
//   new file is made whole before it takes a name (without one while it is written, where the
//   file system offers that: platform/madefile.h), and a file made where none was takes the
//   file's name only while that is free, private to its maker; once named, the folder is
//   flushed too. A file that someone removes, without the lock, while a write works on it
//   counts as missing: the write makes it;
// - a write changes nothing of the file but its text: not its owner, group, mode, access list or
//   extended attributes, and not its link to a second name. The copy carries all of them; where
//   it cannot (a writer who may not give it the file's owner or group, an attribute only a
//   privileged process sets, a file with a second name), the write is a rewrite in place, as
//   below. A rewrite in place that a stop at any system call interrupts leaves the old text or
//   the new one (platform/profilestore.h tells how, and what a power cut can leave). A write
//   removes the whole copies that writers stopped before their rename left beside the file,
//   ".name.XXXXXX", where it may;
// - a write holds the writers' lock of platform/replacelock.h, an exclusive flock on the file
//   itself (the file a link names), from its read to its rename, so that writers in other
//   processes that take the same lock never lose each other's changes; threads of one process
//   that write the same file also wait for each other, and never for a write of another file;
// - where the rename of a new copy is not possible or would change the file (as above) but the
//   writer may write the file (a folder that takes no new file, a sticky folder that refuses the
//   rename over another user's file),
//   the write is a rewrite in place, which also holds the readers' lock (a record lock over the
//   whole file) exclusively while it writes; every read holds that lock shared on the file it
//   reads, so that a reader sees the file as it was before or after such a rewrite, never a mix;
//   reads and writes that rename never wait for each other;
// - no write or read waits longer than kProfileWaitBound for a lock: after it, the call fails
//   with ETIMEDOUT and the file stays as it was. Whoever may open the file can hold its writers'
//   lock (or, for a write in place, its readers' lock shared) and so delay a write up to the
//   bound and then make it fail; only someone who may write the file can hold the readers' lock
//   exclusively and so do the same to a read. No one can make a write or read wait longer, or
//   make a write change the file without the lock; nothing that lies beside the file takes part;
// - a write fails with EACCES, and leaves the file as it was byte for byte, when the writer's
//   effective ids may not write the file it would replace (after a link to it is followed),
//   whatever the folder allows: a read-only file stays read-only for whoever it is read-only for.
//   A write that the writer's file size limit (RLIMIT_FSIZE) would cut fails with EFBIG before
//   it writes a byte. A write that fails makes no file and leaves nothing in the folder.
//
// File paths are in the ANSI code page; the file's bytes are neither converted nor checked.
// Failures return false with the error number in platform::LastError().
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// The longest a write waits for the locks it holds, together, and a read for the shared lock.
constexpr std::chrono::milliseconds kProfileWaitBound{10000};

// For tests only: the bound that the writes and reads of this process use from now on
// (kProfileWaitBound restores it). The code and its waits are the same; only the figure
// changes, so that a test of a held lock need not wait ten seconds each time.
void SetProfileWaitBoundForTesting(std::chrono::milliseconds bound);

// The value of the key. False when the file, the section or the key is missing (error number
// ENOENT) or the file cannot be read (ETIMEDOUT: someone held it locked past the bound).
bool ReadProfileString(const std::string& file, const std::string& section, const std::string& key,
                       std::string& value);

// The key's value read as an integer: blanks first, an optional sign, then decimal digits, or
// hexadecimal after "0x", octal after "0o", binary after "0b", up to the first other
// character, wrapping at 32 bits. A missing file, section or key, or an empty value, gives
// `defaultValue`; a value without digits gives 0.
int32_t ReadProfileInt(const std::string& file, const std::string& section, const std::string& key,
                       int32_t defaultValue);

// The integer reading of a value text used by ReadProfileInt (an empty text gives 0).
int32_t ParseProfileInt(const std::string& text);

// Sets key=value in the section. A null `value` removes the key's line; a null `key` removes
// the whole section (its header and every line up to the next section). Removing what is not
// there succeeds and changes nothing. A section, key or value that holds a line end, or a key
// that holds "=", is refused (EINVAL): it would change other lines of the file. A lock still
// held by someone else at the bound fails the write with ETIMEDOUT, a file the writer may not
// write with EACCES; where no new copy can take the file's place the write goes on as a rewrite
// in place.
bool WriteProfileString(const std::string& file, const std::string& section, const std::string* key,
                        const std::string* value);

// Sets key=value in the section only where the section lacks the key: a line of the key that
// someone else wrote, whatever its value, stays as it is, and the call succeeds without a
// change. The lack is judged under the writers' lock, with the file that the write would change.
// Otherwise as WriteProfileString.
bool AddProfileString(const std::string& file, const std::string& section, const std::string& key,
                      const std::string& value);

// One section of a profile file as a single read found it, for a caller that takes many keys
// from one state of the file: it waits for the readers' lock once, not once for every key.
class ProfileSection {
public:
    // Reads the file once, under the readers' lock as every read does. A missing file or section
    // gives a section without keys. False when the file cannot be read (ETIMEDOUT: someone held
    // it locked past the bound), with no keys either.
    bool Read(const std::string& file, const std::string& section);

    // What ReadProfileString and ReadProfileInt give for the key from that state of the file.
    bool ReadString(const std::string& key, std::string& value) const;
    int32_t ReadInt(const std::string& key, int32_t defaultValue) const;

private:
    std::vector<std::pair<std::string, std::string>> keys_;  // key and trimmed value, file order
};

// The key lines of the first section of that name, in file order, in the form "key=value" (a
// line without "=" as its trimmed text; quotes kept). An absent section gives an empty list.
// False when the file cannot be read.
bool ReadProfileSection(const std::string& file, const std::string& section,
                        std::vector<std::string>& lines);

// The names of all sections in file order. False when the file cannot be read.
bool ReadProfileSectionNames(const std::string& file, std::vector<std::string>& names);

}  // namespace platform
