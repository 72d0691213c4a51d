// General utilities of the foundation library: versions, times, file listings, special and
// module folders, small path operations, ini files, temporary file names and running programs.
//
// Strings are narrow texts in the ANSI code page. Paths use "/"; a function named for the
// backslash works with "/". Failures throw VorlaneException (kind 0) with a location in
// "util.cpp"; functions that do not say so do not throw on their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/util_args.h"
#include "foundation/util_dialog.h"
#include "foundation/util_image.h"
#include "foundation/util_process.h"
#include "foundation/util_random.h"
#include "foundation/util_resource.h"
#include "foundation/util_version.h"
#include "foundation/util_window_find.h"
#include "platform/ini.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/time.h"

// The further general utilities, each concern in a header of its own.
#include "foundation/util_env.h"
#include "foundation/util_ini.h"
#include "foundation/util_shell.h"
#include "foundation/util_system.h"
#include "foundation/util_temp.h"
#include "foundation/util_time.h"

namespace Util {

// Reads a number as the run-time library's atoi does: leading blanks, an optional sign, decimal
// digits up to the first other character; nothing readable gives 0, and a value beyond the int
// range gives the range's end instead of wrapping.
int32_t ParseDecimal(const std::string& text);

// Times. A file-time value counts 100-nanosecond intervals since 1 January 1601 on the clock
// of the record it came from.
SYSTEMTIME GetCurrentLocalTime();
SYSTEMTIME GetCurrentSystemTime();
// Throws 0xE100FFF1 (EINVAL) for an invalid record (years 1601 to 30827, real dates, ...).
uint64_t ToFileTime(const SYSTEMTIME& time);
// Throws 0xE100FFF1 (EINVAL) for a value beyond the year 30827.
SYSTEMTIME ToSystemTime(uint64_t value);
// -1 when a is earlier, 0 when equal, 1 when later; throws as ToFileTime.
int CompareSystemTime(const SYSTEMTIME& a, const SYSTEMTIME& b);
// The time plus exactly that many seconds, milliseconds kept; throws as the two above.
SYSTEMTIME AddSeconds(const SYSTEMTIME& time, uint32_t seconds);

// Appends the full path of every file below the folder, depth first in the file system's
// order (each folder's files where the folder was met). Folders are never appended, and a
// symbolic link to a folder is neither listed nor followed. `clear` empties the list first.
// A missing or unreadable folder adds nothing. A listing that cannot be whole throws, with the
// list left as it was: a tree deeper than the process may open descriptors for (EMFILE), or a
// file whose path is longer than any system call takes (ENAMETOOLONG, PATH_MAX), which could
// not be named to the caller.
void ListFiles(const std::string& folder, std::vector<std::string>& files, bool clear);

// Kinds of GetSpecialFolderPath.
constexpr uint32_t SpecialFolderRoamingAppData = 0;  // $XDG_CONFIG_HOME
constexpr uint32_t SpecialFolderLocalAppData = 1;    // $XDG_DATA_HOME
constexpr uint32_t SpecialFolderCommonAppData = 2;   // /var/lib
constexpr uint32_t SpecialFolderSystem = 3;          // /usr/lib
constexpr uint32_t SpecialFolderProgramFiles = 4;    // /opt
constexpr uint32_t SpecialFolderDesktop = 5;         // the XDG desktop; any other kind too

// The folder of that kind, created when missing, without a trailing "/". Throws 0xE100FFF2
// with the error number when it is unknown or cannot be created.
std::string GetSpecialFolderPath(uint32_t kind);

// The folder of the module's file (null: the program), a "/", then `name` as given. Throws
// 0xE100FFF1 when the module's file name cannot be read.
std::string GetModuleRelativePath(platform::ModuleHandle module, const std::string& name);

// The folder that holds the file or folder, with a trailing "/": "/" stays "/"; an existing
// folder given with a trailing "/" gives its parent.
std::string GetParentFolder(const std::string& path);

// The path with a "/" appended unless it ends with one; an empty path stays empty.
std::string AddBackslash(const std::string& path);

// The text in double quotes when it holds a blank, else unchanged (quotes inside are not
// escaped: for arguments of outside origin use platform::QuoteCommandLineArgument).
std::string QuoteSpaces(const std::string& text);

// The path without its last component and the "/" before it; a root stays; a path without
// "/" gives an empty text.
std::string RemoveFileSpec(const std::string& path);

// Creates a new empty file exclusively and returns its path: in `folder` when it names an
// existing folder, else in the process's private temporary folder; the name is the first three
// characters of the prefix, four hex digits and ".tmp". The caller deletes it. Throws
// 0xE100FFF1 when the temporary folder cannot be had or the file cannot be created (also when
// `folder` is a file).
std::string CreateTempFileName(const std::string& prefix, const std::string& folder);

// Ini files (section and key names compared without case; see platform/ini.h).
// True exactly when the key's integer (default 1 or 0) is 1.
bool ReadIniBool(const std::string& section, const std::string& key, bool defaultValue,
                 const std::string& file);
// The key's integer; the default when the file, section or key is missing or the value empty.
int ReadIniInt(const std::string& section, const std::string& key, int defaultValue,
               const std::string& file);
// The key's value of any length; when missing, the default without its trailing blanks.
std::string ReadIniString(const std::string& section, const std::string& key,
                          const std::string& defaultValue, const std::string& file);
// One section of an ini file read once, with one wait for a held lock: its keys then read as
// ReadIniString and ReadIniInt read them, from that one state of the file.
class IniSection {
public:
    // False when the file could not be read (someone held it locked for the whole wait, a file
    // the process may not read): every key then gives its default, as each read of it would.
    // A missing file or section is read: it has no keys.
    bool Load(const std::string& section, const std::string& file);
    std::string ReadString(const std::string& key, const std::string& defaultValue) const;
    int ReadInt(const std::string& key, int defaultValue) const;
    // Whether the section as read holds the key.
    bool Has(const std::string& key) const;

private:
    platform::ProfileSection keys_;
};
// Writes "%d" of the value; a failure is not reported.
void WriteIniInt(const std::string& section, const std::string& key, int value,
                 const std::string& file);
// Writes the text, creating the file and the section when missing; nonzero on success.
int WriteIniString(const std::string& section, const std::string& key, const std::string& value,
                   const std::string& file);

// The process handle ExecuteProgram can hand out: the caller owns it; a child not waited for
// when it is destroyed is collected in the background.
using ProcessHandle = std::unique_ptr<platform::ChildProcess>;

// Runs a program, or opens a document (verb "open"), never through a shell: the parameters
// text is split into arguments by the Windows command-line rules. `window` (an X11 window id)
// and `show` are accepted and ignored. With SEE_MASK_NOCLOSEPROCESS in `mask` the start gives a
// process handle, stored in `processHandle` when it is not null. Without `wait` returns 0 at
// once; with `wait` waits without time limit and returns the exit code (128 + signal number
// for a program ended by a signal). Throws 0xE100FFF1: the start failed (line 684, detail: the
// quoted file), the wait failed or there was no handle to wait for (line 691). The wait ends
// when the program ends, whoever collects its exit code; a host whose own handling of SIGCHLD
// takes it (a handler that collects any child, or SIGCHLD ignored) gets ECHILD at line 691
// instead of a code.
int32_t ExecuteProgram(uint64_t window, const char* verb, const char* file, const char* parameters,
                       const char* directory, int show, bool wait, ProcessHandle* processHandle,
                       uint32_t mask);

}  // namespace Util
