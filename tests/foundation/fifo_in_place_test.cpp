// A FIFO where a file is expected: every operation that reads or writes a file's contents fails
// at once with a clear error (EINVAL, the path named; an ini read gives its default), instead of
// waiting in open() for a writer that never comes. Each case runs in a child of its own with an
// alarm, so that a hang is a failed case, not a hung suite.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/errorhandler.h"
#include "foundation/util.h"
#include "foundation/util_image.h"
#include "foundation/util_shell.h"
#include "foundation/util_version.h"
#include "foundation/winfile.h"
#include "tests/support/bounded_child.h"
#include "tests/support/temp_folder.h"
#include "tests/support/thrown.h"

namespace fs = std::filesystem;

namespace {

// Far above what a failing open takes; only a hang reaches it.
constexpr unsigned kAlarmSeconds = 20;

// The four paths each case works on; SetUp creates fifo, tree and file under the fixture's
// temporary folder and leaves target absent, so a case can test whether an operation created it.
struct Places {
    std::string fifo;    // a FIFO nobody writes to or reads from
    std::string tree;    // a folder holding a file and the FIFO "pipe"
    std::string file;    // a regular file
    std::string target;  // a path where nothing is yet
};

using shelftest::ErrorOf;

// True only when the error has the given code and system error, exactly one recorded location with
// the given line, and some added-info value containing namedPath in its wide form. Any mismatch
// prints the error's text to stderr, so a failing case shows what was actually thrown.
bool Reports(const VorlaneException& error, uint32_t code, int32_t systemError, int32_t line,
             const std::string& namedPath) {
    // An empty namedPath counts as found from the start, which turns the path check off for errors
    // that name no path.
    bool named = namedPath.empty();
    for (const VorlaneError::AddInfo& info : error.addInfos) {
        // This is a substring match, so a value that wraps the path in other text still counts as
        // naming it.
        if (info.value.find(fs::path(namedPath).wstring()) != std::wstring::npos) named = true;
    }
    const bool ok = error.code == code && error.systemError == systemError &&
                    error.locations.size() == 1 && error.locations[0].line == line && named;
    if (!ok) std::fprintf(stderr, "error: %s\n", error.what());
    return ok;
}

// One parameter of the suite; name becomes the case's gtest name through the generator at the end
// of the instantiation, so each name must be unique and a valid identifier.
struct SpecialCase {
    const char* name;
    // True when the operation failed or answered as it should.
    std::function<bool(const Places&)> check;
};

// Lets gtest print a parameter by its name, since the std::function member has no printable form.
void PrintTo(const SpecialCase& c, std::ostream* out) {
    *out << c.name;
}

class AFifoInsteadOfAFile : public ::testing::TestWithParam<SpecialCase> {
protected:
    void SetUp() override {
        places_.fifo = folder_.Path("fifo");
        places_.tree = folder_.Path("tree");
        places_.file = folder_.Path("file");
        places_.target = folder_.Path("target");
        // A failed mkfifo stops the case in SetUp before any operation runs.
        ASSERT_EQ(::mkfifo(places_.fifo.c_str(), 0600), 0);
        // The tree holds a regular file as well as the FIFO "pipe", so CopyFolder meets a copyable
        // entry as well as the one it must refuse.
        fs::create_directory(places_.tree);
        shelftest::WriteBytes(places_.tree + "/a.txt", "a");
        ASSERT_EQ(::mkfifo((places_.tree + "/pipe").c_str(), 0600), 0);
        shelftest::WriteBytes(places_.file, "bytes");
    }

    // Declared before places_, so it is built first; SetUp takes every path from it.
    shelftest::TempFolder folder_;
    Places places_;
};

TEST_P(AFifoInsteadOfAFile, FailsAtOnce) {
    const SpecialCase& c = GetParam();
    // The paths are copied out of the fixture, so the lambda run in the child captures only
    // locals.
    const Places places = places_;
    // kAlarmSeconds serves both as the child's CPU limit and as an alarm armed inside the child;
    // an open that blocks uses no CPU, so the alarm is what ends that kind of hang.
    const shelftest::ChildEnd end = shelftest::RunWithCpuLimit(kAlarmSeconds, [&] {
        ::alarm(kAlarmSeconds);
        return c.check(places);
    });
    // A child killed by the alarm's signal does not count as exited, so a hang fails here just as
    // a false check does; Describe tells which of the two happened.
    EXPECT_TRUE(end.exited && end.exitCode == 0) << end.Describe();
}

INSTANTIATE_TEST_SUITE_P(
    Operations, AFifoInsteadOfAFile,
    ::testing::Values(
        SpecialCase{"CopyFrom",
                    [](const Places& p) {
                        // Copying from the FIFO must name the FIFO as the source and must not
                        // leave a partial target behind.
                        return Reports(ErrorOf([&] { WinFile::Copy(p.fifo, p.target, false); }),
                                       0xE100FFF1u, EINVAL, 102, p.fifo) &&
                               !fs::exists(p.target);
                    }},
        SpecialCase{"CopyOnto",
                    [](const Places& p) {
                        // Copying onto the FIFO must also name the FIFO, and must leave it a FIFO
                        // rather than replacing it with a regular file.
                        return Reports(ErrorOf([&] { WinFile::Copy(p.file, p.fifo, false); }),
                                       0xE100FFF1u, EINVAL, 102, p.fifo) &&
                               fs::is_fifo(p.fifo);
                    }},
        SpecialCase{"CopyPath",
                    [](const Places& p) {
                        return Reports(ErrorOf([&] { WinFile::CopyPath(p.fifo, p.target); }),
                                       0xE100FFF1u, EINVAL, 102, p.fifo);
                    }},
        SpecialCase{"CopyFolder",
                    [](const Places& p) {
                        // The error names the FIFO inside the tree (tree/pipe), not the tree that
                        // was passed in.
                        return Reports(ErrorOf([&] { WinFile::CopyFolder(p.tree, p.target); }),
                                       0xE100FFF1u, EINVAL, 102, p.tree + "/pipe");
                    }},
        SpecialCase{"ShellFileOperation",
                    [](const Places& p) {
                        // The empty namedPath skips the path check; only the code, the system
                        // error and the location's line must match.
                        return Reports(
                            ErrorOf([&] { Util::ShellFileOperation(0, p.tree, p.target); }),
                            0xE100FFF1u, EINVAL, 1929, "");
                    }},
        SpecialCase{"ReadAll",
                    [](const Places& p) {
                        BinaryData data;
                        // The FIFO must be refused by ReadAll and WriteAll alike, and WriteAll
                        // must leave it a FIFO.
                        return Reports(ErrorOf([&] { WinFile::ReadAll(p.fifo, data); }),
                                       0xE100FFF1u, EINVAL, 507, p.fifo);
                    }},
        SpecialCase{"WriteAll",
                    [](const Places& p) {
                        return Reports(ErrorOf([&] { WinFile::WriteAll(p.fifo, BinaryData("x")); }),
                                       0xE100FFF1u, EINVAL, 507, p.fifo) &&
                               fs::is_fifo(p.fifo);
                    }},
        SpecialCase{"FileVersion",
                    [](const Places& p) {
                        // GetFileVersion does not throw here and gives an all-zero version, while
                        // GetFileVersionString throws with no path in its added info.
                        const Util::Version version = Util::GetFileVersion(p.fifo);
                        return version.major == 0 && version.minor == 0 && version.build == 0 &&
                               version.revision == 0 &&
                               Reports(ErrorOf([&] {
                                           Util::GetFileVersionString(p.fifo, "FileVersion");
                                       }),
                                       0xE100FFF1u, EINVAL, 472, "");
                    }},
        SpecialCase{"ReadIniString",
                    [](const Places& p) {
                        // An ini read on the FIFO does not throw; it gives back the default it was
                        // passed.
                        return Util::ReadIniString("Section", "key", "default", p.fifo) ==
                               "default";
                    }},
        SpecialCase{"LoadBitmapPixels",
                    [](const Places& p) {
                        // Width, height and pixels start at -1, -1 and one byte, so ending at 0, 0
                        // and empty shows the call reset all three.
                        int32_t width = -1;
                        int32_t height = -1;
                        std::vector<uint8_t> pixels(1);
                        Util::LoadBitmapPixels(fs::path(p.fifo).wstring(), width, height, pixels);
                        return width == 0 && height == 0 && pixels.empty();
                    }},
        SpecialCase{"LoadPicture",
                    [](const Places& p) {
                        // Through a file URL the FIFO fails with another code and a not-found
                        // system error, not with EINVAL.
                        const VorlaneException error =
                            ErrorOf([&] { Util::LoadPicture("file://" + p.fifo); });
                        return error.code == 0xE100FFF2u &&
                               error.systemError == Util::INET_E_RESOURCE_NOT_FOUND;
                    }}),
    [](const ::testing::TestParamInfo<SpecialCase>& info) { return info.param.name; });

}  // namespace
