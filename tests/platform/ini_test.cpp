// The profile-file stand-in: integer reading, removing keys and sections, whole sections, writes
// that cannot complete and files that their writer may not write.
#include "platform/ini.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/acl.h"
#include "platform/syserror.h"
#include "tests/support/forked.h"
#include "tests/support/other_user.h"
#include "tests/support/profile_write.h"
#include "tests/support/syscall_filter.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// The names in a folder, sorted.
std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class ProfileFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("profile_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        file_ = (dir_ / "test.ini").string();
        std::ofstream(file_, std::ios::binary)
            << "; head\r\n[A]\r\nx=1\r\ny = \"two\"\r\nbare\r\n; note\r\n\r\n[B]\r\nz=3\r\n"
               "[a]\r\nw=4\r\n";
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    std::string file_;
};

TEST(ProfileInt, ReadsLikeTheSystemsIntegerReader) {
    struct Case {
        const char* text;
        int32_t expected;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"  42", 42},
        {"+7", 7},
        {"-7", -7},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"0x1F", 31},
        {"0xg", 0},
        {"0o17", 15},
        {"0b101", 5},
        {"-0x10", -16},
        {"019", 19},
        {"4294967295", -1},
        {"4294967296", 0},
        {"2147483648", INT32_MIN},
        {"\t 9 9", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::ParseProfileInt(c.text), c.expected);
    }
}

TEST_F(ProfileFile, MissingPiecesAreReportedAsNotFound) {
    std::string value;
    EXPECT_FALSE(platform::ReadProfileString(file_, "C", "x", value));
    EXPECT_EQ(platform::LastError(), ENOENT);
    EXPECT_FALSE(platform::ReadProfileString(file_, "A", "q", value));
    EXPECT_FALSE(platform::ReadProfileString((dir_ / "none.ini").string(), "A", "x", value));
    EXPECT_EQ(platform::LastError(), ENOENT);
    EXPECT_FALSE(platform::ReadProfileString(dir_.string(), "A", "x", value));  // a folder
    EXPECT_EQ(platform::LastError(), EISDIR);
    EXPECT_TRUE(platform::ReadProfileString(file_, "a", "Y", value));
    EXPECT_EQ(value, "two");
}

TEST_F(ProfileFile, RemovingAKeyTakesOnlyItsLine) {
    const std::string y = "y";
    ASSERT_TRUE(platform::WriteProfileString(file_, "a", &y, nullptr));
    EXPECT_EQ(ReadBytes(file_),
              "; head\r\n[A]\r\nx=1\r\nbare\r\n; note\r\n\r\n[B]\r\nz=3\r\n[a]\r\nw=4\r\n");
    // Removing what is not there changes nothing and succeeds.
    const std::string before = ReadBytes(file_);
    ASSERT_TRUE(platform::WriteProfileString(file_, "A", &y, nullptr));
    ASSERT_TRUE(platform::WriteProfileString(file_, "Z", &y, nullptr));
    EXPECT_EQ(ReadBytes(file_), before);
}

TEST_F(ProfileFile, RemovingASectionTakesItsLinesUpToTheNextSection) {
    ASSERT_TRUE(platform::WriteProfileString(file_, "a", nullptr, nullptr));
    EXPECT_EQ(ReadBytes(file_), "; head\r\n[B]\r\nz=3\r\n[a]\r\nw=4\r\n");
    // Now the later section of that name is the first.
    std::string value;
    EXPECT_TRUE(platform::ReadProfileString(file_, "A", "w", value));
    EXPECT_EQ(value, "4");
}

TEST_F(ProfileFile, RemovingFromAMissingFileCreatesNothing) {
    const std::string missing = (dir_ / "none.ini").string();
    const std::string key = "k";
    EXPECT_TRUE(platform::WriteProfileString(missing, "A", &key, nullptr));
    EXPECT_TRUE(platform::WriteProfileString(missing, "A", nullptr, nullptr));
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(ProfileFile, SectionsAndTheirKeyLines) {
    std::vector<std::string> lines;
    ASSERT_TRUE(platform::ReadProfileSection(file_, "A", lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"x=1", "y=\"two\"", "bare"}));
    ASSERT_TRUE(platform::ReadProfileSection(file_, "missing", lines));
    EXPECT_TRUE(lines.empty());
    std::vector<std::string> names;
    ASSERT_TRUE(platform::ReadProfileSectionNames(file_, names));
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "a"}));
    EXPECT_FALSE(platform::ReadProfileSectionNames((dir_ / "none.ini").string(), names));
}

// The same two sections written with each kind of line end other programs use.
struct LineEndCase {
    const char* name;
    std::string bytes;
};

class ProfileLineEnds : public ProfileFile, public ::testing::WithParamInterface<LineEndCase> {};

TEST_P(ProfileLineEnds, EveryLineEndSeparatesLines) {
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << GetParam().bytes;
    std::vector<std::string> names;
    ASSERT_TRUE(platform::ReadProfileSectionNames(file_, names));
    EXPECT_EQ(names, (std::vector<std::string>{"section1", "section2"}));
    std::vector<std::string> lines;
    ASSERT_TRUE(platform::ReadProfileSection(file_, "section1", lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"name1=val1", "name2=val2"}));
    std::string value;
    ASSERT_TRUE(platform::ReadProfileString(file_, "section2", "name3", value));
    EXPECT_EQ(value, "val3");
}

TEST_P(ProfileLineEnds, WriteKeepsTheFilesOwnLineEnds) {
    const std::string bytes = GetParam().bytes;
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << bytes;
    const std::string key = "name2";
    const std::string value = "new";
    ASSERT_TRUE(platform::WriteProfileString(file_, "section1", &key, &value));
    std::string expected = bytes;
    expected.replace(expected.find("name2=val2"), 10, "name2=new");
    EXPECT_EQ(ReadBytes(file_), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ProfileLineEnds,
    ::testing::Values(
        LineEndCase{"LineFeed", "[section1]\nname1=val1\nname2=val2\n[section2]\nname3=val3\n"},
        LineEndCase{"CarriageReturnLineFeed",
                    "[section1]\r\nname1=val1\r\nname2=val2\r\n[section2]\r\nname3=val3\r\n"},
        LineEndCase{"CarriageReturnOnly",
                    "[section1]\rname1=val1\rname2=val2\r[section2]\rname3=val3\r"},
        LineEndCase{"MixedInOneFile",
                    "[section1]\rname1=val1\r\nname2=val2\n\r[section2]\rname3=val3"}),
    [](const ::testing::TestParamInfo<LineEndCase>& info) { return info.param.name; });

TEST_F(ProfileFile, NewKeyInACarriageReturnFileEndsWithCarriageReturn) {
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << "[s]\ra=1\r";
    const std::string key = "b";
    const std::string value = "2";
    ASSERT_TRUE(platform::WriteProfileString(file_, "s", &key, &value));
    ASSERT_TRUE(platform::WriteProfileString(file_, "t", &key, &value));
    EXPECT_EQ(ReadBytes(file_), "[s]\ra=1\rb=2\r[t]\rb=2\r");
}

TEST_F(ProfileFile, ANulEndsTheText) {
    const std::string bytes = std::string("[s]\na=1\n\0", 9);
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << bytes;
    std::vector<std::string> lines;
    ASSERT_TRUE(platform::ReadProfileSection(file_, "s", lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"a=1"}));
    std::vector<std::string> names;
    ASSERT_TRUE(platform::ReadProfileSectionNames(file_, names));
    EXPECT_EQ(names, (std::vector<std::string>{"s"}));

    const std::string key = "b";
    const std::string value = "2";
    ASSERT_TRUE(platform::WriteProfileString(file_, "s", &key, &value));
    EXPECT_EQ(ReadBytes(file_), std::string("[s]\na=1\nb=2\n\0", 13));
    ASSERT_TRUE(platform::ReadProfileSection(file_, "s", lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"a=1", "b=2"}));
}

TEST_F(ProfileFile, NothingAfterANulIsRead) {
    std::ofstream(file_, std::ios::binary | std::ios::trunc)
        << std::string("[s]\na=1\0\n[hidden]\nc=3\n", 22);
    std::vector<std::string> names;
    ASSERT_TRUE(platform::ReadProfileSectionNames(file_, names));
    EXPECT_EQ(names, (std::vector<std::string>{"s"}));
    std::string value;
    EXPECT_FALSE(platform::ReadProfileString(file_, "hidden", "c", value));
    ASSERT_TRUE(platform::ReadProfileString(file_, "s", "a", value));
    EXPECT_EQ(value, "1");
}

// ---------------------------------------------------------------------------------------------
// Writes that cannot complete: a disk that takes no more bytes (a file size limit in a child
// process stands in for it), and a folder that takes no new file (the file is then rewritten
// where it is). The old file stays whole and the failure is reported.

// Runs one WriteProfileString in a child process whose files may not grow past `sizeLimit`
// bytes (0: no limit) and, when `folderReadOnly`, which cannot add a file to a folder it may not
// write even as root. Returns 0 on success, else the error number.
int WriteInChild(const std::string& file, const std::string& key, const std::string& value,
                 rlim_t sizeLimit, bool folderReadOnly) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (sizeLimit != 0) {
            ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
            const rlimit limit{sizeLimit, sizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(250);
        }
        if (folderReadOnly && ::geteuid() == 0) {
            // Root passes permission bits: give up the capabilities that let it.
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct data[2] = {};
            if (::syscall(SYS_capget, &header, data) != 0) ::_exit(251);
            for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
                data[cap / 32].effective &= ~(1u << (cap % 32));
            }
            if (::syscall(SYS_capset, &header, data) != 0) ::_exit(252);
        }
        const bool ok = platform::WriteProfileString(file, "Setting", &key, &value);
        ::_exit(ok ? 0 : (errno > 0 && errno < 250 ? errno : 253));
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class ProfileWriteFailure : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("profile_failure_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        file_ = (dir_ / "config.ini").string();
    }
    void TearDown() override {
        fs::permissions(dir_, fs::perms::owner_all);
        fs::remove_all(dir_);
    }
    void MakeFolderReadOnly() {
        fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    }
    std::vector<std::string> FolderEntries() const { return Entries(dir_); }

    fs::path dir_;
    std::string file_;
};

struct WriteFailureCase {
    const char* name;
    bool folderReadOnly;
    const char* value;
    rlim_t sizeLimit;   // 0: none
    int error;          // 0: the write succeeds
    const char* after;  // the file afterwards
};

const char kOldIni[] = "[Setting]\nlicense_host=library.example\ntimeout=30\nproxy_host=p\n";

TEST_F(ProfileWriteFailure, FailedWritesLeaveTheOldFileWhole) {
    const std::string longValue(200, 'h');
    const WriteFailureCase cases[] = {
        {"a replacement that does not fit leaves the old file", false, longValue.c_str(),
         sizeof kOldIni + 16, EFBIG, kOldIni},
        {"a rewrite in place that does not fit leaves the old file", true, longValue.c_str(),
         sizeof kOldIni + 16, EFBIG, kOldIni},
        {"a rewrite in place that grows the file", true, "a.much.longer.host.example", 0, 0,
         "[Setting]\nlicense_host=a.much.longer.host.example\ntimeout=30\nproxy_host=p\n"},
        {"a rewrite in place that shrinks the file", true, "x", 0, 0,
         "[Setting]\nlicense_host=x\ntimeout=30\nproxy_host=p\n"},
    };
    for (const WriteFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::permissions(dir_, fs::perms::owner_all);
        std::ofstream(file_, std::ios::binary | std::ios::trunc) << kOldIni;
        fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
        if (c.folderReadOnly) MakeFolderReadOnly();

        EXPECT_EQ(WriteInChild(file_, "license_host", c.value, c.sizeLimit, c.folderReadOnly),
                  c.error);
        EXPECT_EQ(ReadBytes(file_), c.after);
        // No leftovers: no copy and no other file beside the file.
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{"config.ini"});
        EXPECT_EQ(fs::status(file_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
}

// A new file may hold sealed secrets: only its owner reads it, whatever the umask allows.
TEST_F(ProfileWriteFailure, NewFileIsPrivate) {
    const mode_t previous = ::umask(0);
    const std::string key = "proxy_auth_passwd";
    const std::string value = "sealed";
    const bool written = platform::WriteProfileString(file_, "Setting", &key, &value);
    ::umask(previous);
    ASSERT_TRUE(written);
    EXPECT_EQ(fs::status(file_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadBytes(file_), "[Setting]\nproxy_auth_passwd=sealed\n");
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"config.ini"});
}

// A new file that the disk does not take whole is not made at all, not even in part.
TEST_F(ProfileWriteFailure, ANewFileThatDoesNotFitIsNotMade) {
    const std::string longValue(200, 'h');
    EXPECT_EQ(WriteInChild(file_, "license_host", longValue.c_str(), 64, false), EFBIG);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------
// A file that its writer may not write is not replaced, whatever its folder allows: the other
// user's own folder takes a new file from them, yet their read-only file stays as it was. The
// kernel decides with the writer's effective ids, access control lists included.

struct ReadOnlyCase {
    const char* name;
    bool byOtherUser;  // else written by root
    bool throughLink;  // the write names a link to the file
    uid_t fileOwner;
    mode_t mode;
    std::vector<platform::AclEntry> acl;  // none when empty
    int error;                            // 0: the write goes through
};

// Makes the calling process (a forked child) meet a kernel without faccessat2 (before 5.8, or
// behind a filter that does not know the call): the call fails with ENOSYS.
bool HideFaccessat2() {
    return shelftest::RefuseSystemCall(SYS_faccessat2, ENOSYS);
}

// Lays out the case in a folder of the other user's own, writes the file in a child and checks
// what became of it.
void CheckReadOnlyCase(const ReadOnlyCase& c, bool withoutFaccessat2) {
    const std::string old = "; kept\r\n[Setting]\r\nhost=old\r\n";
    const shelftest::TempFolder folder;
    ASSERT_TRUE(shelftest::LetOthersPass(folder.Path()));
    const std::string own = folder.Path("own");
    fs::create_directory(own);
    ASSERT_TRUE(shelftest::GiveToOtherUser(own));
    const std::string real = own + "/real.ini";
    shelftest::WriteBytes(real, old);
    ASSERT_EQ(::chown(real.c_str(), c.fileOwner, c.fileOwner), 0);
    ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
    if (!c.acl.empty()) {
        const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const bool set = platform::SetAcl(fd, c.acl, {});
        ::close(fd);
        ASSERT_TRUE(set) << "errno " << errno;
    }
    const std::string named = c.throughLink ? own + "/config.ini" : real;
    if (c.throughLink) {
        ASSERT_EQ(::symlink("real.ini", named.c_str()), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(real.c_str(), &before), 0);
    const std::vector<std::string> entriesBefore = Entries(own);

    const pid_t writer = shelftest::Fork([&] {
        if (c.byOtherUser && !shelftest::BecomeOtherUser()) return 250;
        if (withoutFaccessat2 && !HideFaccessat2()) return 251;
        return shelftest::WriteSettingOrError(named, "host", "new");
    });
    ASSERT_GT(writer, 0);
    EXPECT_EQ(shelftest::WaitForExit(writer, std::chrono::seconds(60)), c.error);

    struct stat after {};
    ASSERT_EQ(::stat(real.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (c.error != 0) {
        EXPECT_EQ(shelftest::ReadBytes(real), old);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(Entries(own), entriesBefore) << "a refused write made a file";
    } else {
        EXPECT_EQ(shelftest::ReadBytes(real), "; kept\r\n[Setting]\r\nhost=new\r\n");
    }
    if (c.throughLink) {
        EXPECT_TRUE(fs::is_symlink(named));
    }
}

TEST(ProfileReadOnlyFile, AFileTheWriterMayNotWriteStaysAsItWasByteForByte) {
    SHELF_REQUIRE_ROOT("to act as another user");
    using Tag = platform::AclEntry::Tag;
    constexpr uint32_t kRead = platform::AclRead;
    constexpr uint32_t kReadWrite = platform::AclRead | platform::AclWrite;
    const uid_t other = shelftest::OtherUid;
    const ReadOnlyCase cases[] = {
        {"the other user's read-only file in a folder of their own",
         true,
         false,
         other,
         0444,
         {},
         EACCES},
        {"a link to that file", true, true, other, 0444, {}, EACCES},
        {"root's read-only file, written by root", false, false, 0, 0444, {}, 0},
        {"a read-only file that an access list lets the other user write",
         true,
         false,
         0,
         0444,
         {{Tag::UserObj, 0, kRead},
          {Tag::User, other, kReadWrite},
          {Tag::GroupObj, 0, kRead},
          {Tag::Other, 0, kRead}},
         0},
        {"a file that others may write but an access list keeps from the other user",
         true,
         false,
         0,
         0666,
         {{Tag::UserObj, 0, kReadWrite},
          {Tag::User, other, kRead},
          {Tag::GroupObj, 0, kReadWrite},
          {Tag::Other, 0, kReadWrite}},
         EACCES},
    };
    for (const bool withoutFaccessat2 : {false, true}) {
        SCOPED_TRACE(withoutFaccessat2 ? "a kernel without faccessat2" : "the kernel's faccessat2");
        for (const ReadOnlyCase& c : cases) {
            SCOPED_TRACE(c.name);
            CheckReadOnlyCase(c, withoutFaccessat2);
        }
    }
}

}  // namespace
