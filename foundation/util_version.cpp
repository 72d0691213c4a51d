// Versions: the four-part version value, file versions and version-resource strings, and the
// running system's version. Finding and walking a file's version resource is left to
// util_version_resource.cpp, the system's own numbers to platform/modules.h.
#include "foundation/util_version.h"

#include <vector>

#include "foundation/errorhandler.h"
#include "foundation/util.h"
#include "foundation/util_string.h"
#include "foundation/util_version_resource.h"
#include "platform/modules.h"

namespace {

// Published error locations of the version functions: fixed numbers that logs and callers
// match, whatever line of this file throws.
constexpr const char* kSource = "util.cpp";
// Thrown with this location when the file yields no version resource at all (Status::None); a
// resource that was found but could not be read uses the next constant.
constexpr int32_t kLineVersionInfoSize = 472;
constexpr int32_t kLineVersionInfoRead = 475;

// The fixed version information: signature, structure version, then the file version's most
// and least significant halves.
constexpr uint32_t kFixedInfoSize = 52;
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;

// Assembles four bytes little-endian: bytes 01 02 03 04 give 0x04030201. Each caller checks the
// value's length before reading, e.g. fixed.length >= 52 covers offsets 8 to 15.
uint32_t Get32(const BinaryData& data, uint32_t offset) {
    return static_cast<uint32_t>(data.At(offset)) |
           (static_cast<uint32_t>(data.At(offset + 1)) << 8) |
           (static_cast<uint32_t>(data.At(offset + 2)) << 16) |
           (static_cast<uint32_t>(data.At(offset + 3)) << 24);
}

}  // namespace

namespace Util {

Version::Version(const std::string& text) {
    const std::vector<std::string> items = SplitByChar(text, '.');
    for (int n = 0; n < 4; ++n) {
        SetValue(n, static_cast<size_t>(n) < items.size() ? ParseDecimal(items[n]) : 0);
    }
}

int32_t Version::GetValue(int index) const {
    switch (index) {
        case 0:
            return major;
        case 1:
            return minor;
        case 2:
            return build;
        case 3:
            return revision;
        default:
            return 0;
    }
}

// An index outside 0 to 3 changes nothing, matching GetValue's read of 0 for the same indices.
void Version::SetValue(int index, int32_t value) {
    switch (index) {
        case 0:
            major = value;
            break;
        case 1:
            minor = value;
            break;
        case 2:
            build = value;
            break;
        case 3:
            revision = value;
            break;
        default:
            break;
    }
}

std::string Version::ToString() const {
    return FormatString("%d.%d.%d.%d", major, minor, build, revision);
}

int CompareVersion(const Version& a, const Version& b) {
    for (int n = 0; n < 4; ++n) {
        if (a.GetValue(n) > b.GetValue(n)) return 1;
        if (a.GetValue(n) < b.GetValue(n)) return -1;
    }
    return 0;
}

Version GetFileVersion(const std::string& path) {
    Version version;
    BinaryData data;
    int32_t error = 0;
    if (VersionResource::Read(path, data, error) != VersionResource::Status::Found) return version;
    VersionResource::Value fixed;
    // The root value is the fixed information; it must hold all 52 bytes and carry the signature
    // before offsets 8 and 12 are trusted.
    if (!VersionResource::Query(data, "\\", fixed) || fixed.length < kFixedInfoSize ||
        Get32(data, fixed.offset) != kFixedInfoSignature) {
        return version;
    }
    const uint32_t high = Get32(data, fixed.offset + 8);
    const uint32_t low = Get32(data, fixed.offset + 12);
    // Each half gives two 16-bit parts, high half first: high 0x00010002 and low 0x00030004 give
    // 1.2.3.4.
    return Version(static_cast<int32_t>(high >> 16), static_cast<int32_t>(high & 0xFFFF),
                   static_cast<int32_t>(low >> 16), static_cast<int32_t>(low & 0xFFFF));
}

std::string GetFileVersionString(const std::string& path, const std::string& name) {
    BinaryData data;
    int32_t error = 0;
    const VersionResource::Status status = VersionResource::Read(path, data, error);
    // Unlike GetFileVersion, a missing resource throws here; Unreadable selects the read location,
    // None the size location.
    if (status != VersionResource::Status::Found) {
        VorlaneLib::ThrowError(VorlaneCode::SystemCall, error, kSource,
                               status == VersionResource::Status::Unreadable
                                   ? kLineVersionInfoRead
                                   : kLineVersionInfoSize);
    }
    VersionResource::Value translation;
    if (!VersionResource::Query(data, "\\VarFileInfo\\Translation", translation)) {
        return std::string();
    }
    std::string result;
    bool sawUsEnglishAnsi = false;
    // Each entry takes 4 bytes, language in the low half and code page in the high half; a
    // trailing partial entry fails at + 4 <= length and is skipped.
    for (uint32_t at = 0; at + 4 <= translation.length; at += 4) {
        const uint32_t entry = Get32(data, translation.offset + at);
        const uint32_t language = entry & 0xFFFF;
        const uint32_t codePage = entry >> 16;
        // The flag is set before the lookup, so a 1033/1252 entry suppresses the fallback even
        // when its block lacks the name.
        if (language == 1033 && codePage == 1252) sawUsEnglishAnsi = true;
        VersionResource::Value text;
        const std::string query =
            FormatString("\\StringFileInfo\\%04x%04x\\%s", language, codePage, name.c_str());
        // The first block that has the name wins; later entries are not tried.
        if (VersionResource::Query(data, query, text)) {
            result = VersionResource::TextOf(data, text);
            break;
        }
    }
    // Otherwise the fallback block is queried, and a hit there replaces whatever the loop found.
    if (sawUsEnglishAnsi) return result;
    VersionResource::Value fallback;
    if (VersionResource::Query(data, "\\StringFileInfo\\040904e4\\" + name, fallback)) {
        result = VersionResource::TextOf(data, fallback);
    }
    return result;
}

int GetWindowsVersion() {
    return 0;
}

std::string GetWindowsVersionString() {
    platform::KernelVersion kernel;
    if (!platform::GetKernelVersion(kernel)) return "0.0.0.0";
    // Same shape as Version::ToString, so Version(text) reads the result back part by part.
    return FormatString("%d.%d.%d.%d", kernel.major, kernel.minor, kernel.patch, 0);
}

}  // namespace Util
