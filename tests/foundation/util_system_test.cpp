// Environment variables and system facts, each checked against what the system's own tools
// report (id, df, du, /proc/mounts) on trees and files of the test's own.
#include "foundation/util_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "foundation/errorhandler.h"
#include "foundation/util.h"
#include "foundation/util_env.h"
#include "platform/unique_fd.h"
#include "tests/support/command.h"
#include "tests/support/env.h"
#include "tests/support/other_user.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

// The standard output of a shell command line that the test writes itself, without its final
// line end.
std::string Output(const std::string& command) {
    // Only trailing line ends are stripped, so a multi-line output keeps its inner ones.
    std::string out;
    shelftest::RunAndCapture({"sh", "-c", command}, out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

class Scratch : public shelftest::ScratchFolder {
protected:
    // Nested paths are written without first creating their folders, so the tests rely on
    // WriteFileBytes to make them.
    void WriteFile(const fs::path& path, size_t size) {
        shelftest::WriteFileBytes(path, std::string(size, 'x'));
    }
};

struct AppendCase {
    const char* name;
    // std::nullopt means the variable is unset before the append, which differs from an empty
    // value.
    std::optional<std::string> before;
    const char* added;
    const char* after;
};

class AppendToList : public ::testing::TestWithParam<AppendCase> {};

// A colon is added only when the old value is set, non-empty and does not already end in one. A
// semicolon is not treated as a separator.
TEST_P(AppendToList, JoinsWithAColonOnlyWhereNeeded) {
    const AppendCase& c = GetParam();
    shelftest::ScopedEnv variable("SHELF_TEST_LIST", c.before);
    Util::AppendEnvironmentVariable("SHELF_TEST_LIST", c.added);
    EXPECT_EQ(Util::GetEnvironmentVariable("SHELF_TEST_LIST"), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Values, AppendToList,
    ::testing::Values(AppendCase{"ToAList", "/usr/bin:/bin", "/opt/x", "/usr/bin:/bin:/opt/x"},
                      AppendCase{"ToAListEndingInAColon", "/usr/bin:", "/opt/x", "/usr/bin:/opt/x"},
                      AppendCase{"ToAnEmptyValue", "", "/opt/x", "/opt/x"},
                      AppendCase{"ToAnUnsetVariable", std::nullopt, "/opt/x", "/opt/x"},
                      AppendCase{"AValueWithASemicolon", "a;b", "c", "a;b:c"}),
    [](const ::testing::TestParamInfo<AppendCase>& info) { return info.param.name; });

TEST(Environment, AppendToAnImpossibleNameThrows) {
    try {
        // A name containing '=' cannot be set, so the append reports a SystemCall error with
        // EINVAL.
        Util::AppendEnvironmentVariable("A=B", "x");
        ADD_FAILURE() << "no error thrown";
    } catch (const VorlaneException& error) {
        EXPECT_EQ(error.code, VorlaneCode::SystemCall);
        EXPECT_EQ(error.systemError, EINVAL);
        ASSERT_EQ(error.locations.size(), 1u);
        EXPECT_EQ(error.locations[0].line, 1039);
    }
}

TEST(Environment, ValuesOfAnyLengthAndUnsetOnesEmpty) {
    const std::string longValue(100000, 'v');
    shelftest::ScopedEnv set("SHELF_TEST_LONG", longValue);
    shelftest::ScopedEnv unset("SHELF_TEST_UNSET", std::nullopt);
    EXPECT_EQ(Util::GetEnvironmentVariable("SHELF_TEST_LONG"), longValue);
    // An unset variable reads as the empty text, the same as an empty value.
    EXPECT_EQ(Util::GetEnvironmentVariable("SHELF_TEST_UNSET"), "");
}

TEST(Environment, ExpandsPercentNamesAndLeavesUnknownOnesAsWritten) {
    shelftest::ScopedEnvironment env;
    env.Set("SHELF_A", "alpha");
    env.Set("SHELF_EMPTY", "");
    env.Unset("SHELF_UNSET");
    // A set name is replaced even when its value is empty, and an unset name keeps its percent
    // signs. The percent that closes an unknown name is not reused to open the next one, so
    // "%SHELF_UNSET%SHELF_A%" does not become "%SHELF_UNSETalpha". A lone, unclosed or doubled
    // percent stays as written.
    const std::pair<std::string, std::string> cases[] = {
        {"%SHELF_A%", "alpha"},
        {"x%SHELF_A%y%SHELF_A%z", "xalphayalphaz"},
        {"[%SHELF_EMPTY%]", "[]"},
        {"%SHELF_UNSET%", "%SHELF_UNSET%"},
        {"%SHELF_UNSET%SHELF_A%", "%SHELF_UNSET%SHELF_A%"},
        {"%SHELF_A", "%SHELF_A"},
        {"100%", "100%"},
        {"%%", "%%"},
        {"%shelf_a%", "%shelf_a%"},  // names keep their case here
        {"", ""},
        {std::string(1000, 'p'), std::string(1000, 'p')},
    };
    for (const auto& [text, expected] : cases) {
        // Only the first 40 characters are traced, which keeps the 1000-character case readable.
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_EQ(Util::ExpandEnvironmentStrings(text), expected);
    }
}

TEST(SystemFacts, UserNameIsTheEffectiveUsers) {
    EXPECT_EQ(Util::GetUserName(), Output("id -un"));
}

TEST(SystemFacts, AvailableMemoryMatchesMemInfoCappedAt32Bits) {
    std::ifstream in("/proc/meminfo");
    std::string line;
    uint64_t kibibytes = 0;
    while (std::getline(in, line)) {
        // rfind at position 0 tests for a prefix. substr(13) skips the 13 characters of
        // "MemAvailable:", and stoull skips the blanks and stops at " kB".
        if (line.rfind("MemAvailable:", 0) == 0) kibibytes = std::stoull(line.substr(13));
    }
    ASSERT_GT(kibibytes, 0u);
    // The value is in bytes, capped at 32 bits, so 8 GiB available is expected as 4294967295.
    const uint64_t expected = std::min<uint64_t>(kibibytes * 1024, 0xFFFFFFFFull);
    const uint64_t got = Util::GetAvailablePhysicalMemory();
    // Memory moves between the two reads: within 64 MiB, or both at the cap.
    EXPECT_LE(got > expected ? got - expected : expected - got, 64ull << 20);
    if (expected == 0xFFFFFFFFull) {
        EXPECT_EQ(got, 0xFFFFFFFFull);
    }
}

TEST(SystemFacts, DrivesAreRootThenBlockDeviceMounts) {
    // The expected list is "/" first, then each block-device mount target with a slash added, in
    // /proc/mounts order. Each drive appears once, so a second mount on "/" adds nothing.
    std::vector<std::string> expected = {"/"};
    std::ifstream mounts("/proc/mounts");
    std::string source, target, rest;
    while (mounts >> source >> target && std::getline(mounts, rest)) {
        std::error_code ignored;
        // Sources such as "proc" are not paths; the ignored error lets them be skipped.
        if (!fs::is_block_file(source, ignored)) continue;
        std::string drive = target == "/" ? target : target + "/";
        if (std::find(expected.begin(), expected.end(), drive) == expected.end())
            expected.push_back(drive);
    }
    EXPECT_EQ(Util::GetLogicalDrives(), expected);
    EXPECT_EQ(Util::GetSystemDrive(), "/");
}

TEST_F(Scratch, DiskSpaceAsDfReportsIt) {
    uint64_t available = 0;
    uint64_t total = 0;
    Util::GetDiskFreeSpace(dir_.string(), &available, &total);
    // -B1 reports bytes, and tail -1 drops the header line. The path is quoted because it may hold
    // blanks.
    const std::string df = Output("df -B1 --output=size,avail '" + dir_.string() + "' | tail -1");
    std::istringstream fields(df);
    uint64_t dfTotal = 0;
    uint64_t dfAvailable = 0;
    ASSERT_TRUE(fields >> dfTotal >> dfAvailable) << df;
    EXPECT_EQ(total, dfTotal);
    // Other programs write meanwhile.
    EXPECT_LE(available > dfAvailable ? available - dfAvailable : dfAvailable - available,
              256ull << 20);
    // Either place may be left out.
    uint64_t onlyTotal = 0;
    // Either output pointer may be null, and with both null the call must still succeed.
    Util::GetDiskFreeSpace(dir_.string(), nullptr, &onlyTotal);
    EXPECT_EQ(onlyTotal, total);
    Util::GetDiskFreeSpace(dir_.string(), nullptr, nullptr);
}

TEST_F(Scratch, DiskSpaceOfAMissingFolderThrows) {
    try {
        Util::GetDiskFreeSpace((dir_ / "missing").string(), nullptr, nullptr);
        ADD_FAILURE() << "no error thrown";
    } catch (const VorlaneException& error) {
        EXPECT_EQ(error.systemError, ENOENT);
        ASSERT_EQ(error.locations.size(), 1u);
        // A missing folder is an error here, unlike GetFolderSize, which gives zero.
        EXPECT_EQ(error.locations[0].line, 296);
    }
}

TEST_F(Scratch, FolderSizeAsDuCountsFilesAndFollowsNoLinks) {
    // The expected size is 1000 + 12345 + 1 + 0 = 13346. The 50000 bytes behind the links must add
    // nothing, and the loop link back to dir_ must not be followed.
    WriteFile(dir_ / "a.bin", 1000);
    WriteFile(dir_ / "sub" / "b.bin", 12345);
    WriteFile(dir_ / "sub" / "deeper" / "c.bin", 1);
    WriteFile(dir_ / "sub" / "empty.bin", 0);
    // The outside folder sits beside dir_, so its file is reachable only through the links. It is
    // removed before the checks, so it goes even when a check fails.
    const fs::path outside = dir_.parent_path() / (dir_.filename().string() + "_outside");
    WriteFile(outside / "big.bin", 50000);
    fs::create_directory_symlink(outside, dir_ / "link-to-folder");
    fs::create_symlink(outside / "big.bin", dir_ / "link-to-file");
    fs::create_directory_symlink(dir_, dir_ / "sub" / "loop");
    const uint64_t size = Util::GetFolderSize(dir_.string());
    fs::remove_all(outside);
    EXPECT_EQ(size, 1000u + 12345u + 1u);
    // du -sb would add the folders' and links' own sizes: it is given the regular files.
    const std::string du = Output("find '" + dir_.string() +
                                  "' -type f -print0 | du -cb --files0-from=- | tail -1 | cut -f1");
    EXPECT_EQ(std::to_string(size), du);
}

// Root reads every folder: the tree's owner, whom its modes bind, asks for its size.
TEST_F(Scratch, UnreadableFolderAddsNothing) {
    WriteFile(dir_ / "a.bin", 10);
    WriteFile(dir_ / "locked" / "b.bin", 20);
    for (const fs::path& p : {dir_, dir_ / "a.bin", dir_ / "locked", dir_ / "locked" / "b.bin"}) {
        ASSERT_TRUE(shelftest::GiveToModeBoundUser(p));
    }
    // With no permissions on "locked", its 20-byte file cannot be reached, and the folder must add
    // nothing rather than fail. So the total is 10.
    fs::permissions(dir_ / "locked", fs::perms::none);
    const shelftest::ChildEnd end =
        shelftest::RunAsModeBoundUser([&] { return Util::GetFolderSize(dir_.string()) == 10u; });
    EXPECT_EQ(end.exitCode, 0) << end.Describe();
}

// With the Western European code page "日本.txt" is listed as "??.txt": each file is counted
// once, by its name on disk, and so is a folder of such a name.
TEST_F(Scratch, FolderSizeCountsFilesByTheirNamesOnDisk) {
    // The sizes 1, 10 and 100 make each file show in the sum. Counting "日本.txt" under its listed
    // name would give 10 twice, and missing the "日本" folder would drop 100.
    const shelftest::ScopedEnv codePage("SHELF_ACP", "1252");
    WriteFile(dir_ / "日本.txt", 1);
    WriteFile(dir_ / "??.txt", 10);
    WriteFile(dir_ / "日本" / "inner.bin", 100);
    EXPECT_EQ(Util::GetFolderSize(dir_.string()), 111u);
}

TEST_F(Scratch, MissingFolderHasSizeZero) {
    // A missing folder has size zero rather than throwing.
    EXPECT_EQ(Util::GetFolderSize((dir_ / "missing").string()), 0u);
}

TEST_F(Scratch, FileNameBehindAnOpenHandle) {
    const fs::path file = dir_ / "name with blank.txt";
    WriteFile(file, 3);
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    // The name is compared with the canonical path, and the blank in the name must survive.
    EXPECT_EQ(Util::GetFileNameByHandle(fd.Get()), fs::canonical(file).string());
    // The invalid handle gives the empty text without throwing.
    EXPECT_EQ(Util::GetFileNameByHandle(platform::InvalidFileHandle), "");
    const int closed = fd.Get();
    fd.Reset();
    try {
        // The number kept from before Reset now names a closed descriptor, so the call must throw
        // with EBADF.
        Util::GetFileNameByHandle(closed);
        ADD_FAILURE() << "no error thrown";
    } catch (const VorlaneException& error) {
        EXPECT_EQ(error.systemError, EBADF);
        ASSERT_EQ(error.locations.size(), 1u);
        EXPECT_EQ(error.locations[0].line, 1844);
    }
}

}  // namespace
