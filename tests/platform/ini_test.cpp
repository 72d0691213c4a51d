// The profile-file stand-in: integer reading, removing keys and sections, whole sections, writes
// that cannot complete, writers stopped half way and files that their writer may not write.
#include "platform/ini.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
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

// A section read once gives each key as a read of that key alone gives it: the first section
// and key of any case, one pair of quotes gone, a line without "=" as an empty value, integers
// by the integer rule and an empty value as the default.
TEST_F(ProfileFile, ASectionReadOnceGivesEachKeyAsItsOwnReadDoes) {
    std::ofstream(file_, std::ios::binary | std::ios::trunc)
        << "[A]\r\nx=1\r\nY = \"two\"\r\nbare\r\nx=9\r\nhex=0x1F\r\nempty=\r\nq='\r\n"
           "[B]\r\nz=3\r\n[a]\r\nw=4\r\n";
    for (const char* section : {"A", "a", "B", "none"}) {
        SCOPED_TRACE(section);
        platform::ProfileSection once;
        ASSERT_TRUE(once.Read(file_, section));
        for (const char* key : {"x", "X", "y", "bare", "hex", "empty", "q", "z", "w", "none"}) {
            SCOPED_TRACE(key);
            std::string alone;
            std::string fromSection;
            const bool found = platform::ReadProfileString(file_, section, key, alone);
            EXPECT_EQ(once.ReadString(key, fromSection), found);
            if (found) {
                EXPECT_EQ(fromSection, alone);
            }
            EXPECT_EQ(once.ReadInt(key, -7), platform::ReadProfileInt(file_, section, key, -7));
        }
    }
    platform::ProfileSection missing;
    ASSERT_TRUE(missing.Read((dir_ / "none.ini").string(), "A"));
    std::string value;
    EXPECT_FALSE(missing.ReadString("x", value));
    EXPECT_EQ(missing.ReadInt("x", 5), 5);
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

// What a writer in a child process meets besides its file.
struct WriterCircumstances {
    rlim_t sizeLimit = 0;  // its files may not grow past this many bytes (0: no limit)
    // SIGXFSZ ignored, so that a write past the limit fails with EFBIG; else the signal's
    // default action kills the writer there.
    bool sizeSignalIgnored = true;
    // Adds no file to a folder it may not write, even as root.
    bool folderReadOnly = false;
    long killedAtCall = -1;    // the system call at which it is killed (SIGSYS); -1: none
    bool withoutProc = false;  // /proc is not mounted where it runs (root only)
};

// Gives up the capabilities that let root pass permission bits and name a file by its
// descriptor alone.
bool DropRootsFileCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Makes /proc disappear for the calling process (a forked child of root): a mount namespace of
// its own without it, as in a container that mounts none.
bool UnmountProc() {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::umount2("/proc", MNT_DETACH) == 0 && ::access("/proc/self", F_OK) != 0;
}

// Sets up `circumstances` in a forked child and runs `work` there: its exit code (0 for success,
// else an error number), minus the signal that killed it, 250 to 253 when the circumstances
// could not be set up, or 255 when it did not end within a minute.
int RunWriterInChild(const WriterCircumstances& circumstances, const std::function<int()>& work) {
    const pid_t pid = ::fork();
    if (pid < 0) return 255;
    if (pid == 0) {
        if (circumstances.sizeLimit != 0) {
            if (circumstances.sizeSignalIgnored) ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{circumstances.sizeLimit, circumstances.sizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(250);
        }
        if (circumstances.withoutProc && !UnmountProc()) ::_exit(251);
        if (circumstances.folderReadOnly && ::geteuid() == 0 && !DropRootsFileCapabilities()) {
            ::_exit(252);
        }
        if (circumstances.killedAtCall >= 0 &&
            !shelftest::KillAtSystemCall(circumstances.killedAtCall)) {
            ::_exit(253);
        }
        ::_exit(work());
    }
    const int status = shelftest::WaitForStatus(pid, std::chrono::seconds(60));
    if (status < 0) return 255;
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// One WriteProfileString of key=value in section "Setting" in such a child: 0 on success, else
// the error number (or minus the signal that killed the writer).
int WriteInChild(const std::string& file, const std::string& key, const std::string& value,
                 const WriterCircumstances& circumstances) {
    return RunWriterInChild(circumstances, [&] {
        const bool ok = platform::WriteProfileString(file, "Setting", &key, &value);
        return ok ? 0 : (errno > 0 && errno < 250 ? errno : 249);
    });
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

        WriterCircumstances circumstances;
        circumstances.sizeLimit = c.sizeLimit;
        circumstances.folderReadOnly = c.folderReadOnly;
        EXPECT_EQ(WriteInChild(file_, "license_host", c.value, circumstances), c.error);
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
// Whether the limit's signal is ignored or would kill the writer.
TEST_F(ProfileWriteFailure, ANewFileThatDoesNotFitIsNotMade) {
    const std::string longValue(200, 'h');
    for (const bool signalIgnored : {true, false}) {
        SCOPED_TRACE(signalIgnored ? "SIGXFSZ ignored" : "SIGXFSZ at its default action");
        for (const std::string& name : FolderEntries()) fs::remove(dir_ / name);
        WriterCircumstances circumstances;
        circumstances.sizeLimit = 64;
        circumstances.sizeSignalIgnored = signalIgnored;
        EXPECT_EQ(WriteInChild(file_, "license_host", longValue, circumstances), EFBIG);
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{});
    }
}

// A settings file of 3,000 keys, some 200 KB.
std::string LargeIni() {
    std::string text = "[Setting]\n";
    for (int i = 0; i < 3000; ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "%04d", i);
        text += std::string("key") + number + "=" + std::string(56, 'v') + "\n";
    }
    return text;
}

struct SizeLimitCase {
    const char* name;
    bool inPlace;  // the folder takes no new file: the write rewrites the file in place
    bool signalIgnored;
};

// A writer whose file size limit (100 KB) is below the size of the file it would write fails with
// EFBIG before it writes a byte, whether it replaces the file or rewrites it in place, and
// whether the limit's signal is ignored or would kill it half way: the file stays byte for byte
// as it was, and nothing lies beside it.
TEST_F(ProfileWriteFailure, AWriteTheFileSizeLimitWouldCutFailsBeforeItsFirstByte) {
    const std::string old = LargeIni();
    const SizeLimitCase cases[] = {
        {"a replacement, SIGXFSZ ignored", false, true},
        {"a replacement, SIGXFSZ at its default action", false, false},
        {"a rewrite in place, SIGXFSZ ignored", true, true},
        {"a rewrite in place, SIGXFSZ at its default action", true, false},
    };
    for (const SizeLimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::permissions(dir_, fs::perms::owner_all);
        for (const std::string& name : FolderEntries()) fs::remove(dir_ / name);
        shelftest::WriteBytes(file_, old);
        if (c.inPlace) MakeFolderReadOnly();
        WriterCircumstances circumstances;
        circumstances.sizeLimit = 100 * 1024;
        circumstances.sizeSignalIgnored = c.signalIgnored;
        circumstances.folderReadOnly = c.inPlace;
        EXPECT_EQ(WriteInChild(file_, "key0001", "changed", circumstances), EFBIG);
        EXPECT_TRUE(ReadBytes(file_) == old) << "the file changed";
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{"config.ini"});
    }
}

// A writer stopped before its new file is whole (killed here at the flush of the new file's
// bytes, as a signal, a crash or a limit could stop it at any point up to there) leaves nothing in
// the folder: the new file has no name until it is whole. The folder is in memory, where the
// file system offers such files.
TEST(ProfileWriterStopped, AWriterKilledBeforeItsNewFileIsWholeLeavesNothingBehind) {
    const shelftest::TempFolder folder(shelftest::MemoryFolderOrTemp());
    const std::string file = folder.Path("config.ini");
    for (const bool fileThere : {false, true}) {
        SCOPED_TRACE(fileThere ? "a replacement of the file" : "a new file");
        for (const std::string& name : Entries(folder.Path())) fs::remove(folder.Path() / name);
        if (fileThere) shelftest::WriteBytes(file, kOldIni);
        WriterCircumstances circumstances;
        circumstances.killedAtCall = SYS_fsync;
        EXPECT_EQ(WriteInChild(file, "license_host", "new", circumstances), -SIGSYS);
        EXPECT_EQ(Entries(folder.Path()),
                  fileThere ? std::vector<std::string>{"config.ini"} : std::vector<std::string>{});
        if (fileThere) {
            EXPECT_EQ(ReadBytes(file), kOldIni);
        }
    }
}

// Where /proc is missing, root names its new file through the file's descriptor; a writer that
// may not do that either copies the file into one made under a name of its own, and makes its
// later files that way from the start. Either way the file is made and replaced whole, keeps its
// mode, and nothing lies beside it.
TEST(ProfileWriterStopped, WithoutProcAWriteStillMakesAndReplacesTheFile) {
    SHELF_REQUIRE_ROOT("to unmount /proc for a writer");
    for (const bool mayNameByDescriptor : {true, false}) {
        SCOPED_TRACE(mayNameByDescriptor ? "root names it through its descriptor"
                                         : "a writer without that right");
        const shelftest::TempFolder folder(shelftest::MemoryFolderOrTemp());
        const std::string file = folder.Path("config.ini");
        WriterCircumstances circumstances;
        circumstances.withoutProc = true;
        const int result = RunWriterInChild(circumstances, [&] {
            if (!mayNameByDescriptor && !DropRootsFileCapabilities()) return 240;
            if (!shelftest::WriteSetting(file, "made", "1")) return errno;
            if (::chmod(file.c_str(), 0640) != 0) return 241;
            return shelftest::WriteSettingOrError(file, "replaced", "2");
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ReadBytes(file), "[Setting]\nmade=1\nreplaced=2\n");
        EXPECT_EQ(fs::status(file).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"config.ini"});
    }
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
