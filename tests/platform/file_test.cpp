// The file stand-ins: open dispositions, copies, folder reading.
#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/syserror.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file through its stream buffer in binary mode, so the bytes come back unchanged,
// zero bytes included.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class Files : public ::testing::Test {
protected:
    // The folder's name joins the process id and the test's name, so concurrent runs and separate
    // tests never share a folder. Any leftover folder with the same name is removed before
    // creating a fresh one.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("file_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const char* name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

// A table-driven test: each row says whether f.bin holds "old" beforehand, whether the open should
// succeed, and what remains afterwards. For example, CREATE_ALWAYS on an existing file opens and
// empties it to "". TRUNCATE_EXISTING on a missing one fails with ENOENT and creates nothing. The
// values 0 and 6 are not dispositions, so they fail with EINVAL and leave any file as it was.
TEST_F(Files, DispositionsOnExistingAndMissingFiles) {
    struct Case {
        uint32_t disposition;
        bool existing;
        bool opens;
        // Checked only when the open fails.
        int error;
        const char* contentAfter;  // nullptr: no file afterwards
    } cases[] = {
        {platform::CREATE_NEW, false, true, 0, ""},
        {platform::CREATE_NEW, true, false, EEXIST, "old"},
        {platform::CREATE_ALWAYS, false, true, 0, ""},
        {platform::CREATE_ALWAYS, true, true, 0, ""},
        {platform::OPEN_EXISTING, false, false, ENOENT, nullptr},
        {platform::OPEN_EXISTING, true, true, 0, "old"},
        {platform::OPEN_ALWAYS, false, true, 0, ""},
        {platform::OPEN_ALWAYS, true, true, 0, "old"},
        {platform::TRUNCATE_EXISTING, false, false, ENOENT, nullptr},
        {platform::TRUNCATE_EXISTING, true, true, 0, ""},
        {0, true, false, EINVAL, "old"},
        {6, false, false, EINVAL, nullptr},
    };
    // Each row starts from a known state: the file is removed, then rewritten when the row wants
    // it existing.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.disposition) + (c.existing ? " existing" : " missing"));
        const std::string path = Path("f.bin");
        fs::remove(path);
        // The temporary stream is closed at the end of this statement, so "old" is on disk before
        // CreateFile runs.
        if (c.existing) std::ofstream(path) << "old";
        platform::FileHandle handle = platform::CreateFile(
            path, platform::GENERIC_READ | platform::GENERIC_WRITE, platform::FILE_SHARE_READ,
            nullptr, c.disposition, platform::FILE_ATTRIBUTE_NORMAL, platform::InvalidFileHandle);
        EXPECT_EQ(handle != platform::InvalidFileHandle, c.opens);
        if (handle != platform::InvalidFileHandle) {
            // Handles are descriptors opened close-on-exec, so a program started later does not
            // inherit them.
            EXPECT_EQ(::fcntl(handle, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
            EXPECT_TRUE(platform::CloseFile(handle));
        } else {
            EXPECT_EQ(platform::LastError(), c.error);
        }
        // An empty string means an empty file, and nullptr means no file, so both existence and
        // content are compared.
        EXPECT_EQ(fs::exists(path), c.contentAfter != nullptr);
        if (c.contentAfter != nullptr) {
            EXPECT_EQ(ReadBytes(path), c.contentAfter);
        }
    }
}

// Opening a directory read-only succeeds for open(2). Refusing it with EISDIR for both access
// modes is therefore CreateFile's own check.
TEST_F(Files, AFolderIsNoFile) {
    for (uint32_t access :
         {platform::GENERIC_READ, platform::GENERIC_READ | platform::GENERIC_WRITE}) {
        EXPECT_EQ(platform::CreateFile(dir_.string(), access, 0, nullptr, platform::OPEN_EXISTING,
                                       0, platform::InvalidFileHandle),
                  platform::InvalidFileHandle);
        EXPECT_EQ(platform::LastError(), EISDIR);
    }
}

// After writing 11 bytes and seeking to 6, a read returns the last 5, "world". A second read at
// the end succeeds with 0 bytes, so end of file is not an error. A negative position fails with
// EINVAL. Closing the invalid handle reports failure.
TEST_F(Files, ReadWriteSeekAndSize) {
    platform::FileHandle handle =
        platform::CreateFile(Path("rw"), platform::GENERIC_READ | platform::GENERIC_WRITE, 0,
                             nullptr, platform::CREATE_ALWAYS, 0, platform::InvalidFileHandle);
    ASSERT_NE(handle, platform::InvalidFileHandle);
    uint32_t done = 0;
    ASSERT_TRUE(platform::WriteFile(handle, "hello world", 11, done));
    EXPECT_EQ(done, 11u);
    uint64_t size = 0;
    ASSERT_TRUE(platform::GetFileSize(handle, size));
    EXPECT_EQ(size, 11u);
    uint64_t position = 0;
    ASSERT_TRUE(platform::SetFilePosition(handle, 6, platform::SeekOrigin::Begin, &position));
    EXPECT_EQ(position, 6u);
    char buffer[16] = {};
    ASSERT_TRUE(platform::ReadFile(handle, buffer, sizeof(buffer), done));
    EXPECT_EQ(std::string(buffer, done), "world");
    ASSERT_TRUE(platform::ReadFile(handle, buffer, sizeof(buffer), done));
    EXPECT_EQ(done, 0u);
    EXPECT_FALSE(platform::SetFilePosition(handle, -1, platform::SeekOrigin::Begin, nullptr));
    EXPECT_EQ(platform::LastError(), EINVAL);
    EXPECT_TRUE(platform::CloseFile(handle));
    EXPECT_FALSE(platform::CloseFile(platform::InvalidFileHandle));
}

TEST_F(Files, CopyKeepsBytesModeAndTime) {
    const std::string source = Path("source");
    std::string bytes;
    // Byte i is i*7 truncated to char. Since 7 is odd, the pattern runs through all 256 values,
    // zero included, so a copy that treats the data as text would differ.
    for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7);
    std::ofstream(source, std::ios::binary) << bytes;
    ::chmod(source.c_str(), 0751);
    // The time is moved 30 hours back, so a copy that stamped the current time would not match.
    const fs::file_time_type when = fs::last_write_time(source) - std::chrono::hours(30);
    fs::last_write_time(source, when);
    const std::string target = Path("target");
    ASSERT_TRUE(platform::CopyFile(source, target, true));
    EXPECT_EQ(ReadBytes(target), bytes);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The mask keeps the permission bits together with setuid, setgid and sticky, and drops the
    // file type.
    EXPECT_EQ(info.st_mode & 07777, 0751u);
    EXPECT_EQ(fs::last_write_time(target), when);

    // An existing target: refused with failIfExists, replaced without.
    std::ofstream(target) << "other";
    // With failIfExists set, an existing target is refused with EEXIST and keeps its bytes.
    // Without it, the target is overwritten.
    EXPECT_FALSE(platform::CopyFile(source, target, true));
    EXPECT_EQ(platform::LastError(), EEXIST);
    EXPECT_EQ(ReadBytes(target), "other");
    ASSERT_TRUE(platform::CopyFile(source, target, false));
    EXPECT_EQ(ReadBytes(target), bytes);
}

TEST_F(Files, CopyFailuresLeaveTheFilesAlone) {
    const std::string source = Path("source");
    std::ofstream(source) << "precious";
    // Onto itself, directly and through a link: the source must survive.
    EXPECT_FALSE(platform::CopyFile(source, source, false));
    EXPECT_EQ(platform::LastError(), EINVAL);
    fs::create_symlink(source, Path("link"));
    EXPECT_FALSE(platform::CopyFile(source, Path("link"), false));
    EXPECT_EQ(ReadBytes(source), "precious");
    // A folder as the source, a missing source, a target in a missing folder.
    EXPECT_FALSE(platform::CopyFile(dir_.string(), Path("x"), false));
    EXPECT_EQ(platform::LastError(), EISDIR);
    EXPECT_FALSE(fs::exists(Path("x")));
    EXPECT_FALSE(platform::CopyFile(Path("missing"), Path("x"), false));
    EXPECT_EQ(platform::LastError(), ENOENT);
    EXPECT_FALSE(platform::CopyFile(source, Path("no/x"), false));
    EXPECT_EQ(platform::LastError(), ENOENT);
}

TEST_F(Files, ExistsDeleteAndFolders) {
    const std::string file = Path("file");
    // A false answer sets the last error, here ENOENT. An empty path also answers false.
    EXPECT_FALSE(platform::PathExists(file));
    EXPECT_EQ(platform::LastError(), ENOENT);
    EXPECT_FALSE(platform::PathExists(""));
    std::ofstream(file) << "x";
    EXPECT_TRUE(platform::PathExists(file));
    EXPECT_TRUE(platform::PathExists(dir_.string()));
    EXPECT_FALSE(platform::IsDirectory(file));
    EXPECT_TRUE(platform::IsDirectory(dir_.string()));
    EXPECT_TRUE(platform::DeleteFile(file));
    // Deleting a file twice, or creating a folder twice, fails on the second call with ENOENT or
    // EEXIST respectively.
    EXPECT_FALSE(platform::DeleteFile(file));
    EXPECT_EQ(platform::LastError(), ENOENT);
    EXPECT_TRUE(platform::CreateDirectory(Path("sub")));
    EXPECT_FALSE(platform::CreateDirectory(Path("sub")));
    EXPECT_EQ(platform::LastError(), EEXIST);
    EXPECT_TRUE(platform::RemoveDirectory(Path("sub")));
}

// One entry of each kind is built: a folder, a file, links to each, and a link to nothing. The
// reader's order is not fixed, so the entries are gathered into a set.
TEST_F(Files, FolderReaderTellsFoldersAndLinksApart) {
    fs::create_directories(dir_ / "sub");
    std::ofstream(dir_ / "file.txt") << "x";
    fs::create_directory_symlink(dir_ / "sub", dir_ / "link-to-folder");
    fs::create_symlink(dir_ / "file.txt", dir_ / "link-to-file");
    fs::create_symlink(dir_ / "gone", dir_ / "dangling");
    platform::DirectoryReader reader;
    ASSERT_TRUE(reader.Open(dir_.string()));
    std::set<std::string> seen;
    platform::DirectoryEntry entry;
    while (reader.Next(entry)) {
        // isDirectory follows a link: link-to-folder is "DL", and the dangling link is "-L".
        // isLink describes the entry itself. "." and ".." are listed too, so callers must skip
        // them.
        std::string kind = std::string(entry.isDirectory ? "D" : "-") + (entry.isLink ? "L" : "-");
        seen.insert(entry.name + ":" + kind);
    }
    EXPECT_EQ(seen, (std::set<std::string>{".:D-", "..:D-", "sub:D-", "file.txt:--",
                                           "link-to-folder:DL", "link-to-file:-L", "dangling:-L"}));
    // At its end the reader stays at its end.
    EXPECT_FALSE(reader.Next(entry));
    // Open fails on a missing path and on a plain file, the latter with ENOTDIR. After a failed
    // Open, Next yields nothing.
    EXPECT_FALSE(reader.Open((dir_ / "missing").string()));
    EXPECT_FALSE(reader.Open((dir_ / "file.txt").string()));
    EXPECT_EQ(platform::LastError(), ENOTDIR);
    EXPECT_FALSE(reader.Next(entry));
}

}  // namespace
