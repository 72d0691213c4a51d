/*
 * Implements the general utilities declared in util.h on top of the platform layer. Each function
 * hands its work to a platform call and turns a failed call into a thrown VorlaneError carrying
 * this file's name and a fixed location from the constants below. Times round-trip through 64-bit
 * file-time counts, so comparison and addition become plain integer steps. The path helpers work
 * on "/"-separated text and build on one another: GetModuleRelativePath and GetParentFolder
 * combine RemoveFileSpec with AddBackslash. Ini reads go either to the file for each key or,
 * through IniSection, to one section read once and then queried.
 */
#include "foundation/util.h"

#include <cerrno>
#include <climits>

#include "foundation/errorhandler.h"
#include "foundation/util_string.h"
#include "platform/file.h"
#include "platform/filetree.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/syserror.h"
#include "platform/tempdir.h"

namespace {

// The file name reported with every error thrown here; each number below is the location paired
// with one failing call, and the header documents some of them to callers.
constexpr const char* kSource = "util.cpp";
constexpr int32_t kLineExecute = 684;
constexpr int32_t kLineWait = 691;
constexpr int32_t kLineModulePath = 1541;
// A listing that could not be whole (a tree deeper than the descriptors the process may open, a
// file whose path no system call takes); a location of our own, fixed like the others.
constexpr int32_t kLineListFiles = 1580;
constexpr int32_t kLineTempFolder = 1658;
constexpr int32_t kLineTempFile = 1662;
constexpr int32_t kLineSpecialFolder = 1777;
constexpr int32_t kLineToFileTime = 1968;
constexpr int32_t kLineToSystemTime = 1974;

// Throws a SystemCall error with the given error number at one of the locations above; it never
// returns, so callers need no value after it.
[[noreturn]] void ThrowSystem(int32_t error, int32_t line) {
    VorlaneLib::ThrowError(VorlaneCode::SystemCall, error, kSource, line);
}

// A default comes back without its trailing blanks, as the profile functions of other programs
// give it; leading blanks stay.
std::string TrimDefault(const std::string& value) {
    // For a default of only blanks, find_last_not_of gives npos, and npos + 1 wraps to 0, so "   "
    // comes back empty; "ab  " gives substr(0, 2) = "ab"; an empty default stays empty.
    return value.substr(0, value.find_last_not_of(' ') + 1);
}

bool IsRoot(const std::string& path) {
    // A path made only of slashes is a root: "/" and "//" count, "" does not.
    return !path.empty() && path.find_first_not_of('/') == std::string::npos;
}

}  // namespace

namespace Util {

int32_t ParseDecimal(const std::string& text) {
    // Skips the blanks isspace knows in the C locale: the space, and tab through carriage return.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The value is accumulated in 64 bits and held at INT32_MAX + 1 once passed, so a long run of
    // digits cannot overflow and the negative end stays reachable: "-2147483648" reaches
    // 2147483648 and negates to exactly INT32_MIN, while "99999999999" stops at 2147483648 and
    // returns INT32_MAX.
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<int64_t>(INT32_MAX) + 1)
            value = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace Util

namespace Util {

SYSTEMTIME GetCurrentLocalTime() {
    return platform::CurrentLocalTime();
}

SYSTEMTIME GetCurrentSystemTime() {
    return platform::CurrentUtcTime();
}

uint64_t ToFileTime(const SYSTEMTIME& time) {
    uint64_t value = 0;
    if (!platform::SystemTimeToFileTime(time, value)) {
        ThrowSystem(platform::LastError(), kLineToFileTime);
    }
    return value;
}

SYSTEMTIME ToSystemTime(uint64_t value) {
    SYSTEMTIME time;
    if (!platform::FileTimeToSystemTime(value, time)) {
        ThrowSystem(platform::LastError(), kLineToSystemTime);
    }
    return time;
}

// Both sides go through file time, so an invalid record on either side throws instead of being
// compared; `a` is converted first, so when both are bad, the error reported is the one from `a`.
int CompareSystemTime(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    const uint64_t left = ToFileTime(a);
    const uint64_t right = ToFileTime(b);
    if (left < right) return -1;
    if (left > right) return 1;
    return 0;
}

SYSTEMTIME AddSeconds(const SYSTEMTIME& time, uint32_t seconds) {
    // Seconds are widened to 64 bits before they are multiplied by the tick rate, so even
    // UINT32_MAX seconds cannot overflow; the sum is converted back, and that conversion throws
    // when the sum passes the last representable time.
    return ToSystemTime(ToFileTime(time) +
                        static_cast<uint64_t>(seconds) * platform::FileTimeTicksPerSecond);
}

void ListFiles(const std::string& folder, std::vector<std::string>& files, bool clear) {
    // Files are gathered here first and moved into `files` only after the whole walk has
    // succeeded, so a throw leaves the caller's list untouched.
    std::vector<std::string> found;
    platform::TreeFailure failure;
    // A link to a folder is not followed: a link back up the tree would never end.
    const bool listed = platform::ListTree(
        AddBackslash(folder),
        [&](const platform::TreeEntry& entry) {
            // Folders and links to folders add nothing and return 0; any other entry is a file to
            // record.
            if (entry.folder || entry.linkToFolder) return 0;
            std::string path;
            // When a path cannot be built, the callback hands its error number back to the walk
            // instead of 0.
            if (!entry.Path(path)) return platform::LastError();
            found.push_back(std::move(path));
            return 0;
        },
        failure);
    // A listing that misses files would pass for the whole folder: it is reported instead, and
    // the caller's list stays as it was.
    if (!listed) {
        // The error number and the path where the walk stopped both come from `failure`; the path
        // is quoted when it holds a blank and attached as the error's detail.
        VorlaneLib::ThrowError(
            VorlaneCode::SystemCall, failure.error, kSource, kLineListFiles,
            {VorlaneError::AddInfo(L"", ToWideString(QuoteSpaces(failure.path), 0))});
    }
    // Clearing waits until after the walk for the same reason; with `clear` false, the new paths
    // follow whatever the list already held.
    if (clear) files.clear();
    files.insert(files.end(), std::make_move_iterator(found.begin()),
                 std::make_move_iterator(found.end()));
}

std::string GetSpecialFolderPath(uint32_t kind) {
    // Desktop is the starting value, so kind 5 and every number outside 0 to 5 both give the
    // desktop.
    platform::SpecialFolder folder = platform::SpecialFolder::Desktop;
    switch (kind) {
        case SpecialFolderRoamingAppData:
            folder = platform::SpecialFolder::RoamingAppData;
            break;
        case SpecialFolderLocalAppData:
            folder = platform::SpecialFolder::LocalAppData;
            break;
        case SpecialFolderCommonAppData:
            folder = platform::SpecialFolder::CommonAppData;
            break;
        case SpecialFolderSystem:
            folder = platform::SpecialFolder::System;
            break;
        case SpecialFolderProgramFiles:
            folder = platform::SpecialFolder::ProgramFiles;
            break;
        default:
            break;
    }
    std::string path;
    if (!platform::GetSpecialFolder(folder, true, path)) {
        // Unlike the other failures in this file, this one is thrown with the HResult kind,
        // carrying the platform's last error.
        VorlaneLib::ThrowError(VorlaneCode::HResult, platform::LastError(), kSource,
                               kLineSpecialFolder);
    }
    return path;
}

std::string GetModuleRelativePath(platform::ModuleHandle module, const std::string& name) {
    std::string path;
    if (!platform::GetModuleFileName(module, path)) {
        ThrowSystem(platform::LastError(), kLineModulePath);
    }
    // The file name is cut off and a "/" put back before `name`: "/opt/app/bin/tool" with
    // "data.ini" gives "/opt/app/bin/" + "data.ini".
    return AddBackslash(RemoveFileSpec(path)) + name;
}

std::string GetParentFolder(const std::string& path) {
    if (IsRoot(path)) return path;
    std::string folder = path;
    // A trailing "/" is dropped only for an existing folder, so that the folder's own name is
    // removed next: for a folder, "/a/b/" becomes "/a/b" and then "/a/". A "/a/b/" that is not a
    // folder loses only the final "/" inside RemoveFileSpec and gives "/a/b/".
    if (folder.size() > 1 && folder.back() == '/' && platform::IsDirectory(folder)) {
        folder.pop_back();
    }
    // A bare name without any "/" comes back empty, since RemoveFileSpec gives "" and AddBackslash
    // keeps it.
    return AddBackslash(RemoveFileSpec(folder));
}

std::string AddBackslash(const std::string& path) {
    if (path.empty() || path.back() == '/') return path;
    return path + "/";
}

std::string QuoteSpaces(const std::string& text) {
    if (text.find(' ') == std::string::npos) return text;
    return "\"" + text + "\"";
}

std::string RemoveFileSpec(const std::string& path) {
    // The cut is at the last "/", which may be a trailing one: "/a/b" gives "/a", "a/b" gives "a",
    // and "/a/b/" gives "/a/b".
    const size_t last = path.rfind('/');
    if (last == std::string::npos) return std::string();
    // When only slashes precede the last one, the root is kept with all of them: "/a" gives "/",
    // and "//x" gives "//".
    if (path.find_last_not_of('/', last) == std::string::npos) {
        // Only the root is left before the last component.
        return path.substr(0, last + 1);
    }
    return path.substr(0, last);
}

std::string CreateTempFileName(const std::string& prefix, const std::string& folder) {
    std::string target = folder;
    // An empty `folder`, or one that does not exist, falls back to the process's temporary folder;
    // a `folder` that exists but is a file is passed on, and the creation then fails.
    if (target.empty() || !platform::PathExists(target)) {
        if (!platform::GetTempFolder(target)) ThrowSystem(platform::LastError(), kLineTempFolder);
    }
    std::string path;
    if (!platform::CreateTempFile(target, prefix, path)) {
        ThrowSystem(platform::LastError(), kLineTempFile);
    }
    return path;
}

bool ReadIniBool(const std::string& section, const std::string& key, bool defaultValue,
                 const std::string& file) {
    // The default goes in as 1 or 0, and only an exact 1 reads as true, so a stored 2 or -1 reads
    // as false.
    return ReadIniInt(section, key, defaultValue ? 1 : 0, file) == 1;
}

int ReadIniInt(const std::string& section, const std::string& key, int defaultValue,
               const std::string& file) {
    return platform::ReadProfileInt(file, section, key, defaultValue);
}

std::string ReadIniString(const std::string& section, const std::string& key,
                          const std::string& defaultValue, const std::string& file) {
    std::string value;
    // Only the default is trimmed; a value found in the file comes back exactly as read.
    if (!platform::ReadProfileString(file, section, key, value)) return TrimDefault(defaultValue);
    return value;
}

bool IniSection::Load(const std::string& section, const std::string& file) {
    // Every later read on this object answers from the section read here, not from the file.
    return keys_.Read(file, section);
}

std::string IniSection::ReadString(const std::string& key, const std::string& defaultValue) const {
    std::string value;
    if (!keys_.ReadString(key, value)) return TrimDefault(defaultValue);
    return value;
}

int IniSection::ReadInt(const std::string& key, int defaultValue) const {
    return keys_.ReadInt(key, defaultValue);
}

bool IniSection::Has(const std::string& key) const {
    // Only whether the string read finds the key matters; the value itself is discarded.
    std::string ignored;
    return keys_.ReadString(key, ignored);
}

void WriteIniInt(const std::string& section, const std::string& key, int value,
                 const std::string& file) {
    // Writes through the string form, so the same creation of file and section applies; the result
    // is dropped.
    WriteIniString(section, key, std::to_string(value), file);
}

int WriteIniString(const std::string& section, const std::string& key, const std::string& value,
                   const std::string& file) {
    return platform::WriteProfileString(file, section, &key, &value) ? 1 : 0;
}

int32_t ExecuteProgram(uint64_t /*window*/, const char* verb, const char* file,
                       const char* parameters, const char* directory, int show, bool wait,
                       ProcessHandle* processHandle, uint32_t mask) {
    // A null file becomes an empty text, so it can still be quoted into the error detail; a null
    // verb becomes empty too.
    const std::string fileText = file != nullptr ? file : "";
    ProcessHandle child;
    // The hide flag passed to the start is true only when `show` equals platform::SW_HIDE.
    if (!platform::ShellExecute(verb != nullptr ? verb : "", fileText, parameters, directory, child,
                                show == platform::SW_HIDE)) {
        const int32_t error = platform::LastError();
        VorlaneLib::ThrowError(
            VorlaneCode::SystemCall, error, kSource, kLineExecute,
            {VorlaneError::AddInfo(L"", ToWideString(QuoteSpaces(fileText), 0))});
    }
    // Without the keep-handle flag the start hands out no handle; the child is collected in
    // the background.
    if ((mask & platform::SEE_MASK_NOCLOSEPROCESS) == 0) child.reset();
    // The raw pointer is taken before the handle may move to the caller. The object stays alive
    // either way, owned by the caller's handle or by `child` until return, so the wait below can
    // use it.
    platform::ChildProcess* process = child.get();
    // Moving into the caller's handle replaces, and so destroys, whatever that handle held before.
    if (processHandle != nullptr && child) *processHandle = std::move(child);
    if (!wait) return 0;
    // A wait needs a handle, so waiting without SEE_MASK_NOCLOSEPROCESS in the mask throws EBADF
    // at the wait location.
    if (process == nullptr) ThrowSystem(EBADF, kLineWait);
    int32_t exitCode = 0;
    if (!process->Wait(exitCode)) ThrowSystem(platform::LastError(), kLineWait);
    return exitCode;
}

}  // namespace Util
