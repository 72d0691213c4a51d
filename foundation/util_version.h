// Versions: the four-part version value, the file version and version-resource strings of a
// program file, and the running system's version. Reading a program file's resource is left to
// foundation/util_version_resource.h.
#pragma once

#include <cstdint>
#include <string>

namespace Util {

// A four-part version, compared part by part as signed numbers.
class Version {
public:
    Version() = default;
    Version(int32_t major, int32_t minor, int32_t build, int32_t revision)
        : major(major), minor(minor), build(build), revision(revision) {}
    // The text split at every ".": part n is the n-th item read as atoi does (leading blanks,
    // optional sign, digits up to the first other character; none gives 0); missing items give
    // 0, items after the fourth are ignored.
    explicit Version(const std::string& text);

    // Part 0 major, 1 minor, 2 build, 3 revision. Any other index reads 0 and writes nothing.
    int32_t GetValue(int index) const;
    void SetValue(int index, int32_t value);
    // "%d.%d.%d.%d" of the four parts.
    std::string ToString() const;

    int32_t major = 0;
    int32_t minor = 0;
    int32_t build = 0;
    int32_t revision = 0;
};

// 1 when a is greater, -1 when smaller, 0 when equal.
int CompareVersion(const Version& a, const Version& b);

// The file version in the fixed version information of a program file (PE32 or PE32+, read by
// our own bounds-checked reader): each part an unsigned 16-bit number. 0.0.0.0 for a missing
// file, any other kind of file (ELF, text) and a damaged one. Throws only when memory runs out.
Version GetFileVersion(const std::string& path);

// The string value `name` ("FileDescription", "ProductVersion", ...) of the file's version
// resource, looked up in the blocks its translation table names and, unless one of them is
// 1033/1252, in "040904e4", which wins when it has the name. Empty when none has it. Throws
// 0xE100FFF1 when the file has no version information (line 472; the system error is the
// open's, or ENODATA for a file without any) or it cannot be read (line 475).
std::string GetFileVersionString(const std::string& path, const std::string& name);

// The code of the running Windows version; this system is none of them: always 0.
int GetWindowsVersion();

// "major.minor.build.platform": the kernel's release numbers from uname ("6.1.0-13-amd64" gives
// 6.1.0) and platform id 0; "0.0.0.0" when the system does not tell.
std::string GetWindowsVersionString();

}  // namespace Util
