// Versions: the version value, file versions and version-resource strings of PE32 and PE32+
// files made here, damaged and truncated files, and the running system's version.
#include "foundation/util_version.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "foundation/errorhandler.h"
#include "foundation/util.h"
#include "tests/support/pe_image.h"
#include "tests/support/temp_folder.h"

namespace {

using shelftest::BuildPeImage;
using shelftest::PeSpec;

// Turns a version into its dotted text, so a failure shows all four parts at once.
std::string Parts(const Util::Version& v) {
    return v.ToString();
}

// Index 0 to 3 maps to major, minor, build and revision; SetValue(2, 77) changes build.
TEST(VersionValue, PartsTextAndComparison) {
    Util::Version v(1, 2, 3, 4);
    EXPECT_EQ(v.ToString(), "1.2.3.4");
    EXPECT_EQ(Util::Version(-1, 0, 0, 0).ToString(), "-1.0.0.0");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v.GetValue(i), i + 1);
    v.SetValue(2, 77);
    EXPECT_EQ(v.build, 77);
    // Indexes outside 0 to 3 read 0 and change nothing.
    v.SetValue(4, 9);
    v.SetValue(-1, 9);
    EXPECT_EQ(v.ToString(), "1.2.77.4");
    EXPECT_EQ(v.GetValue(4), 0);
    EXPECT_EQ(Util::CompareVersion(Util::Version("1.2.3.5"), Util::Version(1, 2, 3, 4)), 1);
    EXPECT_EQ(Util::CompareVersion(Util::Version(-1, 9, 9, 9), Util::Version(0, 0, 0, 0)), -1);
    EXPECT_EQ(Util::CompareVersion(Util::Version("2.0"), Util::Version(2, 0, 0, 0)), 0);
}

class VersionFiles : public ::testing::Test {
protected:
    // Writes the bytes to a file in the temporary folder and returns its path. Reusing a name
    // overwrites the earlier file.
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = folder_.Path(name);
        shelftest::WriteBytes(path, bytes);
        return path;
    }
    shelftest::TempFolder folder_;
};

// The single string table is named by the one translation's language and code page written as
// eight hex digits: 0x0411 and 0x04b0 give "041104b0".
PeSpec Japanese(bool pe64) {
    PeSpec spec;
    spec.pe64 = pe64;
    spec.version[0] = 10;
    spec.version[1] = 0;
    spec.version[2] = 19041;
    spec.version[3] = 1;
    spec.translations = {{0x0411, 0x04b0}};
    spec.tables = {
        {"041104b0", {{"FileDescription", "Japanese text"}, {"ProductVersion", "10.0"}}}};
    return spec;
}

// PE32 and PE32+ must give the same version.
TEST_F(VersionFiles, FixedFileVersionOfPe32AndPe32Plus) {
    for (bool pe64 : {false, true}) {
        const std::string path = Write("a.exe", BuildPeImage(Japanese(pe64)));
        EXPECT_EQ(Parts(Util::GetFileVersion(path)), "10.0.19041.1") << pe64;
    }
    // The build and revision values 2 and 3 in the expected text come from PeSpec's defaults.
    // 65535 and 40000 come back as themselves, not as negative numbers.
    PeSpec high;
    high.version[0] = 65535;
    high.version[3] = 40000;
    EXPECT_EQ(Parts(Util::GetFileVersion(Write("h.exe", BuildPeImage(high)))), "65535.2.3.40000");
}

// None of these inputs throws, even those that are not PE files or do not exist.
TEST_F(VersionFiles, FilesWithoutVersionGiveZero) {
    PeSpec none;
    none.withVersion = false;
    const std::string cases[] = {
        Write("text.txt", "just some text, long enough to be read as headers...\n"),
        Write("empty", ""),
        Write("none.exe", BuildPeImage(none)),
        folder_.Path("missing.exe"),
        "/proc/self/exe",  // an ELF program
        folder_.Path(""),  // a folder
    };
    for (const std::string& path : cases) {
        EXPECT_EQ(Parts(Util::GetFileVersion(path)), "0.0.0.0") << path;
    }
}

// When a translation table exists, a 040904e4 block that holds the name wins. Otherwise the
// translation entries are tried in order, and the first block that holds the name gives the value.
// With no translation table the result is empty even though a 040904e4 block exists. A name found
// in no block gives "" rather than an error. Block names and keys compare without case.
TEST_F(VersionFiles, StringsFollowTheTranslationTable) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint16_t, uint16_t>> translations;
        std::vector<shelftest::PeStringTable> tables;
        const char* query;
        const char* expected;
    } cases[] = {
        {"the only translation's block has the name",
         {{0x0411, 0x04b0}},
         {{"041104b0", {{"FileDescription", "JA"}}}},
         "FileDescription",
         "JA"},
        {"the 040904e4 block wins when it has the name too",
         {{0x0411, 0x04b0}},
         {{"041104b0", {{"FileDescription", "JA"}}}, {"040904e4", {{"FileDescription", "EN"}}}},
         "FileDescription",
         "EN"},
        {"a 1033/1252 entry looked at keeps the translation's result",
         {{0x0409, 0x04e4}, {0x0411, 0x04b0}},
         {{"041104b0", {{"FileDescription", "JA"}}}},
         "FileDescription",
         "JA"},
        {"the name in no block",
         {{0x0411, 0x04b0}},
         {{"041104b0", {{"ProductVersion", "1"}}}},
         "FileDescription",
         ""},
        {"no translation table",
         {},
         {{"040904e4", {{"FileDescription", "EN"}}}},
         "FileDescription",
         ""},
        {"keys compare without case",
         {{0x0411, 0x04b0}},
         {{"041104B0", {{"fileDESCRIPTION", "JA"}}}},
         "FileDescription",
         "JA"},
        {"later entries are tried in order",
         {{0x0407, 0x04b0}, {0x0411, 0x04b0}},
         {{"041104b0", {{"CompanyName", "Co"}}}},
         "CompanyName",
         "Co"},
    };
    for (bool pe64 : {false, true}) {
        for (const Case& c : cases) {
            PeSpec spec;
            spec.pe64 = pe64;
            spec.translations = c.translations;
            spec.tables = c.tables;
            const std::string path = Write("s.exe", BuildPeImage(spec));
            EXPECT_EQ(Util::GetFileVersionString(path, c.query), c.expected) << c.name;
        }
    }
}

// Every version-information failure carries the code 0xE100FFF1 and the same single location in
// util.cpp. Only the system error tells ENODATA (no version resource) apart from ENOENT (no file).
void ExpectVersionInfoError(const std::function<void()>& action, int32_t systemError) {
    try {
        action();
        ADD_FAILURE() << "no error thrown";
    } catch (const VorlaneException& error) {
        EXPECT_EQ(error.code, 0xE100FFF1u);
        EXPECT_EQ(error.systemError, systemError);
        ASSERT_EQ(error.locations.size(), 1u);
        EXPECT_EQ(error.locations[0].file, L"util.cpp");
        EXPECT_EQ(error.locations[0].line, 472);
    }
}

TEST_F(VersionFiles, StringOfAFileWithoutVersionInformationThrows) {
    PeSpec none;
    none.withVersion = false;
    const std::string noVersion = Write("none.exe", BuildPeImage(none));
    const std::string text = Write("t.txt", "text");
    ExpectVersionInfoError([&] { Util::GetFileVersionString(noVersion, "FileVersion"); }, ENODATA);
    ExpectVersionInfoError([&] { Util::GetFileVersionString(text, "FileVersion"); }, ENODATA);
    ExpectVersionInfoError(
        [&] { Util::GetFileVersionString(folder_.Path("missing"), "FileVersion"); }, ENOENT);
}

// Every shorter file is read without a read past its data: the version comes only from a file
// that still holds the whole resource.
TEST_F(VersionFiles, EveryTruncationGivesNoVersionOrTheWholeOne) {
    for (bool pe64 : {false, true}) {
        const std::string full = BuildPeImage(Japanese(pe64));
        // The end of the version resource: the resource section at 0x400, plus 120 to the root
        // block, plus the resource's size.
        const size_t dataEnd =
            0x400 + 120 + shelftest::pe_detail::VersionInfo(Japanese(pe64)).size();
        // Every length from 0 up to one byte short of the full image is written and read.
        for (size_t length = 0; length < full.size(); ++length) {
            const std::string path = Write("t.exe", full.substr(0, length));
            const std::string version = Parts(Util::GetFileVersion(path));
            ASSERT_EQ(version, length < dataEnd ? "0.0.0.0" : "10.0.19041.1") << length;
            // Both functions read the file the same way; the strings (whose failures are
            // errors, and slow to build) are checked at every 16th length and at the end.
            if (length % 16 != 0 && length + 4 < dataEnd) continue;
            std::string description;
            try {
                description = Util::GetFileVersionString(path, "FileDescription");
            } catch (const VorlaneException& error) {
                EXPECT_EQ(error.code, 0xE100FFF1u);
            }
            ASSERT_EQ(description, length < dataEnd ? "" : "Japanese text") << length;
        }
    }
}

// Fields that point outside the file or claim impossible sizes.
TEST_F(VersionFiles, DamagedFieldsGiveNoVersion) {
    const std::string good = BuildPeImage(Japanese(true));
    // 0x3C is the DOS header field that holds the PE offset. The optional header follows the
    // 4-byte signature and the 20-byte file header. In PE32+ the data directories start at byte
    // 112 of the optional header, and the resource entry is the third 8-byte entry. The section
    // table follows the 240-byte PE32+ optional header.
    const size_t pe = 0x80;
    const size_t optional = pe + 24;
    const size_t resourceDirectory = optional + 112 + 2 * 8;
    const size_t sectionTable = optional + 240;
    const size_t rsrc = 0x400;
    struct Patch {
        size_t offset;
        int width;
        uint32_t value;
    };
    struct Case {
        const char* name;
        std::vector<Patch> patches;
        const char* description = "";  // the strings do not depend on the fixed information
    } cases[] = {
        {"PE offset beyond the file", {{0x3C, 4, 0xFFFFFFF0u}}},
        {"no PE signature", {{pe, 4, 0x00004551}}},
        {"section count huge", {{pe + 6, 2, 0xFFFF}}},
        {"optional header size 0", {{pe + 20, 2, 0}}},
        {"unknown optional header kind", {{optional, 2, 0x0107}}},
        {"two data directories only", {{optional + 108, 4, 2}}},
        {"resource address beyond every section", {{resourceDirectory, 4, 0x7FFFFFF0u}}},
        {"resource section raw data beyond the file", {{sectionTable + 40 + 20, 4, 0xFFFFFF00u}}},
        {"no version type, entry count huge", {{rsrc + 14, 2, 0xFFFF}, {rsrc + 24, 4, 17}}},
        {"version type not counted", {{rsrc + 14, 2, 1}}},
        {"type entry points outside the directory", {{rsrc + 28, 4, 0xFFFFFFFFu}}},
        {"language level is a folder again", {{rsrc + 80 + 20, 4, 0x80000000u | 80}}},
        {"data address overflows", {{rsrc + 104, 4, 0xFFFFFFFFu}}},
        {"data size huge", {{rsrc + 108, 4, 0xFFFFFFF0u}}},
        {"root block longer than the data", {{rsrc + 120, 2, 0xFFFF}}},
        {"root block shorter than its header", {{rsrc + 120, 2, 3}}},
        {"fixed information too short", {{rsrc + 122, 2, 8}}},
        {"fixed information without signature", {{rsrc + 160, 4, 0x12345678}}, "Japanese text"},
    };
    // Each case patches a fresh copy, so the damage never accumulates across cases.
    for (const Case& c : cases) {
        std::string bytes = good;
        for (const Patch& p : c.patches) {
            for (int i = 0; i < p.width; ++i) {
                // Writes the value little-endian, low byte first, over the given width.
                bytes[p.offset + i] = static_cast<char>(p.value >> (8 * i));
            }
        }
        const std::string path = Write("d.exe", bytes);
        // Every case must give 0.0.0.0. The strings must be empty or fail with the
        // version-information code. The last case keeps its description, because it damages only
        // the fixed information.
        EXPECT_EQ(Parts(Util::GetFileVersion(path)), "0.0.0.0") << c.name;
        try {
            EXPECT_EQ(Util::GetFileVersionString(path, "FileDescription"), c.description) << c.name;
        } catch (const VorlaneException& error) {
            EXPECT_EQ(error.code, 0xE100FFF1u) << c.name;
        }
    }
}

// Random bytes changed in the headers and the resource: whatever comes out, nothing is read
// outside the data (the sanitizer build checks that).
TEST_F(VersionFiles, RandomDamageIsReadSafely) {
    const std::string good = BuildPeImage(Japanese(false));
    // A fixed seed makes the 400 rounds repeat the same damage on every run.
    std::mt19937 random(20261212);
    for (int round = 0; round < 400; ++round) {
        std::string bytes = good;
        for (int n = 0; n < 4; ++n) {
            // Each of the four changed bytes falls, with equal odds, in the first 0x200 bytes (the
            // headers) or in the 0x200 bytes starting at the resource at 0x400.
            const size_t at = random() % 2 == 0 ? random() % 0x200 : 0x400 + random() % 0x200;
            bytes[at] = static_cast<char>(random());
        }
        const std::string path = Write("r.exe", bytes);
        // The results are ignored. The round passes if neither call ends the process or throws
        // anything other than a VorlaneException.
        Util::GetFileVersion(path);
        try {
            Util::GetFileVersionString(path, "FileDescription");
        } catch (const VorlaneException&) {
        }
    }
}

// GetWindowsVersion is 0 here. The version string is the first three numbers of the uname release
// followed by ".0".
TEST(SystemVersion, NoWindowsCodeAndTheKernelRelease) {
    EXPECT_EQ(Util::GetWindowsVersion(), 0);
    struct utsname names;
    ASSERT_EQ(uname(&names), 0);
    int major = -1, minor = -1, patch = -1;
    std::sscanf(names.release, "%d.%d.%d", &major, &minor, &patch);
    EXPECT_EQ(Util::GetWindowsVersionString(), std::to_string(major) + "." + std::to_string(minor) +
                                                   "." + std::to_string(patch) + ".0");
}

}  // namespace
