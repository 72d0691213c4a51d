// WinFile: open, read, write, seek, copy and whole-file operations on real files, and the
// errors they throw (code, system error, location, detail line).
#include "foundation/winfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "foundation/errorhandler.h"

namespace fs = std::filesystem;

namespace {

// Reads and writes go through standard streams, not WinFile, so the checks do not depend on the
// code under test.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// What a failure is expected to carry.
struct Expected {
    uint32_t code;
    int32_t systemError;
    int32_t line;
    const wchar_t* detail;  // nullptr: no detail line
};

// Every WinFile error has kind 0 and exactly one location in winfile.cpp. It has either no extra
// information or one unnamed detail line, usually the path, quoted at some raise points and bare
// at others.
void ExpectError(const std::function<void()>& action, const Expected& expected) {
    try {
        action();
        ADD_FAILURE() << "no error thrown";
    } catch (const VorlaneException& error) {
        EXPECT_EQ(error.kind, 0);
        EXPECT_EQ(error.code, expected.code);
        EXPECT_EQ(error.systemError, expected.systemError);
        ASSERT_EQ(error.locations.size(), 1u);
        EXPECT_EQ(error.locations[0].file, L"winfile.cpp");
        EXPECT_EQ(error.locations[0].line, expected.line);
        if (expected.detail == nullptr) {
            EXPECT_TRUE(error.addInfos.empty());
        } else {
            ASSERT_EQ(error.addInfos.size(), 1u);
            EXPECT_EQ(error.addInfos[0].name, L"");
            EXPECT_EQ(error.addInfos[0].value, expected.detail);
        }
    }
}

std::wstring Wide(const std::string& text) {
    // Widens byte by byte, so it matches WinFile's detail only for paths whose bytes are each one
    // character, such as ASCII paths.
    return std::wstring(text.begin(), text.end());
}

class WinFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep parallel runs and separate tests out of each
        // other's folders. remove_all first clears leftovers from an earlier crash.
        dir_ = fs::temp_directory_path() /
               ("winfile_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    void OpenForReading(WinFile& file, const std::string& path) {
        file.Open(path, WinFile::GENERIC_READ, WinFile::FILE_SHARE_READ, nullptr,
                  WinFile::OPEN_EXISTING, WinFile::FILE_ATTRIBUTE_NORMAL,
                  platform::InvalidFileHandle);
    }

    fs::path dir_;
};

TEST_F(WinFiles, OpenTrimsBlanksThenQuotes) {
    WriteBytes(Path("a b.txt"), "content");
    struct Case {
        std::string given;
        bool opens;
    } cases[] = {
        {"  \"" + Path("a b.txt") + "\"  ", true},
        {"\"" + Path("a b.txt") + "\"", true},
        {"   " + Path("a b.txt"), true},
        {"\" " + Path("a b.txt") + "\"", false},  // the blank inside the quotes stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        WinFile file;
        if (c.opens) {
            OpenForReading(file, c.given);
            EXPECT_EQ(file.GetPath(), Path("a b.txt"));
            BinaryData data;
            file.Read(data, 100);
            EXPECT_EQ(data.ToString(), "content");
        } else {
            const std::string stored = " " + Path("a b.txt");
            ExpectError(
                [&] { OpenForReading(file, c.given); },
                {VorlaneCode::SystemCall, ENOENT, 507, (L"\"" + Wide(stored) + L"\"").c_str()});
            EXPECT_EQ(file.GetPath(), stored);
            EXPECT_FALSE(file.IsOpen());
        }
    }
    EXPECT_EQ(WinFile::TrimPath(" \"\"x\"\" "), "x");
    EXPECT_EQ(WinFile::TrimPath("\" x \""), " x ");
}

TEST_F(WinFiles, ReadAllAndWriteAll) {
    const std::string path = Path("data.bin");
    // The explicit length 13 keeps the embedded NUL bytes that a plain C-string constructor would
    // cut off.
    std::string bytes("\0\1\2binary\0end", 13);
    WinFile::WriteAll(path, BinaryData(bytes.data(), static_cast<uint32_t>(bytes.size())));
    EXPECT_EQ(ReadBytes(path), bytes);
    BinaryData read("previous content");
    WinFile::ReadAll(path, read);
    EXPECT_EQ(read.ToString(), bytes);

    // An empty file gives an empty buffer, whatever it held before.
    WinFile::WriteAll(path, BinaryData());
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);
    WinFile::ReadAll(path, read);
    EXPECT_EQ(read.Size(), 0u);
    // An empty result holds no buffer at all, not an empty allocated one.
    EXPECT_EQ(read.Data(), nullptr);
}

TEST_F(WinFiles, ReadAllOfAMissingFileNamesIt) {
    const std::string path = Path("no such file.bin");
    BinaryData read("kept");
    ExpectError([&] { WinFile::ReadAll(path, read); },
                {VorlaneCode::SystemCall, ENOENT, 507, (L"\"" + Wide(path) + L"\"").c_str()});
    // A failed ReadAll leaves the output buffer as it was.
    EXPECT_EQ(read.ToString(), "kept");
    try {
        WinFile::ReadAll(path, read);
    } catch (const std::exception& error) {
        const std::string text = error.what();
        // what() writes the code and the system error in hex, followed by the source place in
        // parentheses.
        EXPECT_NE(text.find("ErrorCode: 0xe100fff1, 0x00000002\n"), std::string::npos) << text;
        EXPECT_NE(text.find("winfile.cpp(507)"), std::string::npos) << text;
    }
}

TEST_F(WinFiles, ReadCountsAndRanges) {
    const std::string path = Path("r.bin");
    WriteBytes(path, "0123456789");
    WinFile file;
    OpenForReading(file, path);
    BinaryData data("old");
    struct Case {
        uint32_t begin;
        uint32_t end;
        const char* expected;
    } cases[] = {
        {0, 10, "0123456789"}, {2, 5, "234"}, {4, 4, ""}, {8, 100, "89"},
        {10, 12, ""},          {50, 60, ""},  {0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.begin) + ".." + std::to_string(c.end));
        file.ReadRange(data, c.begin, c.end);
        EXPECT_EQ(data.ToString(), c.expected);
    }
    file.Seek(7);
    file.Read(data, 0);
    EXPECT_EQ(data.Size(), 0u);
    file.Read(data, 1000);
    EXPECT_EQ(data.ToString(), "789");
    EXPECT_EQ(file.GetSize(), 10u);
}

TEST_F(WinFiles, RangeAndSeekArgumentErrors) {
    // A reversed range is refused before the closed file is touched, so no system error appears.
    WinFile closed;  // the argument is refused before the file is touched
    ExpectError(
        [&] {
            BinaryData out;
            closed.ReadRange(out, 5, 4);
        },
        {VorlaneCode::InvalidArgument, 0, 685, nullptr});

    const std::string path = Path("s.bin");
    WriteBytes(path, "abc");
    WinFile file;
    OpenForReading(file, path);
    const std::wstring detail = Wide(path);
    BinaryData out("x");
    // Offsets of 0x80000000 and above do not fit the seek, which fails with EOVERFLOW at the
    // seek's place. Seek(-2) gives EINVAL, since -1 is the only negative value with a meaning,
    // namely the end.
    ExpectError([&] { file.ReadRange(out, 0x80000000u, 0x80000010u); },
                {VorlaneCode::SystemCall, EOVERFLOW, 631, detail.c_str()});
    ExpectError([&] { file.ReadRange(out, 0xFFFFFFFFu, 0xFFFFFFFFu); },
                {VorlaneCode::SystemCall, EOVERFLOW, 631, detail.c_str()});
    ExpectError([&] { file.Seek(-2); }, {VorlaneCode::SystemCall, EINVAL, 631, detail.c_str()});
}

TEST_F(WinFiles, OperationsOnAClosedFileFailWithTheirOwnPlace) {
    const std::string path = Path("closed file.bin");
    WriteBytes(path, "abc");
    WinFile file;
    OpenForReading(file, path);
    file.Close();
    const std::wstring quoted = L"\"" + Wide(path) + L"\"";
    struct Case {
        const char* name;
        std::function<void()> action;
        Expected expected;
    } cases[] = {
        {"size", [&] { file.GetSize(); }, {VorlaneCode::SystemCall, EBADF, 532, quoted.c_str()}},
        {"seek to the end",
         [&] { file.Seek(-1); },
         {VorlaneCode::SystemCall, EBADF, 625, quoted.c_str()}},
        {"seek", [&] { file.Seek(1); }, {VorlaneCode::SystemCall, EBADF, 631, quoted.c_str()}},
        {"read",
         [&] {
             BinaryData out;
             file.Read(out, 2);
         },
         {VorlaneCode::SystemCall, EBADF, 666, nullptr}},
        {"read nothing",
         [&] {
             BinaryData out;
             file.Read(out, 0);
         },
         {VorlaneCode::SystemCall, EBADF, 666, nullptr}},
        {"write",
         [&] { file.Write(BinaryData("x")); },
         {VorlaneCode::SystemCall, EBADF, 792, nullptr}},
        {"write nothing",
         [&] { file.Write(BinaryData()); },
         {VorlaneCode::SystemCall, EBADF, 792, nullptr}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectError(c.action, c.expected);
    }
    // Writing no data to an open file is no error.
    WinFile open;
    open.Open(path, WinFile::GENERIC_READ | WinFile::GENERIC_WRITE, WinFile::FILE_SHARE_READ,
              nullptr, WinFile::OPEN_EXISTING, WinFile::FILE_ATTRIBUTE_NORMAL,
              platform::InvalidFileHandle);
    open.Write(BinaryData());
    EXPECT_EQ(ReadBytes(path), "abc");
}

TEST_F(WinFiles, SeekToTheEndAppends) {
    const std::string path = Path("append.txt");
    WriteBytes(path, "first");
    WinFile file;
    file.Open(path, WinFile::GENERIC_READ | WinFile::GENERIC_WRITE, WinFile::FILE_SHARE_READ,
              nullptr, WinFile::OPEN_EXISTING, WinFile::FILE_ATTRIBUTE_NORMAL,
              platform::InvalidFileHandle);
    file.Seek(-1);
    file.Write(BinaryData(" second"));
    file.Close();
    file.Close();  // closing a closed file does nothing
    EXPECT_EQ(ReadBytes(path), "first second");
}

// A derived file that closes its own way.
class CountingFile : public WinFile {
public:
    // Close is virtual, and Open's own close of the previous file goes through this override.
    void Close() override {
        ++closes;
        WinFile::Close();
    }
    int closes = 0;
};

TEST_F(WinFiles, ReopeningClosesThePreviousFileThroughTheOverride) {
    WriteBytes(Path("one"), "1");
    WriteBytes(Path("two"), "2");
    CountingFile file;
    OpenForReading(file, Path("one"));
    OpenForReading(file, Path("two"));
    // Two closes for two opens means Open calls Close even when nothing was open yet.
    EXPECT_EQ(file.closes, 2);
    BinaryData data;
    file.Read(data, 10);
    EXPECT_EQ(data.ToString(), "2");
}

TEST_F(WinFiles, FoldersAreNoFilesToOpen) {
    const std::wstring detail = Wide(dir_.string());
    BinaryData data;
    // Opening a folder fails with EISDIR, while CheckExists accepts it and fails only for a
    // missing path, with ENOENT.
    ExpectError([&] { WinFile::ReadAll(dir_.string(), data); },
                {VorlaneCode::SystemCall, EISDIR, 507, detail.c_str()});
    // ... but they exist.
    WinFile::CheckExists(dir_.string());
    const std::string missing = Path("gone");
    ExpectError([&] { WinFile::CheckExists(missing); },
                {VorlaneCode::SystemCall, ENOENT, 289, Wide(missing).c_str()});
}

TEST_F(WinFiles, WriteAllIntoAMissingFolderCreatesNothing) {
    const std::string path = Path("missing/out.bin");
    ExpectError([&] { WinFile::WriteAll(path, BinaryData("data")); },
                {VorlaneCode::SystemCall, ENOENT, 507, Wide(path).c_str()});
    // WriteAll does not create missing parent folders.
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(WinFiles, WriteAllRemovesAPartlyWrittenFile) {
    // The file-size limit lets the first bytes through and makes the rest fail.
    const std::string path = "  \"" + Path("partial.bin") + "\"";
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    // Ignoring SIGXFSZ turns an over-limit write into an EFBIG error instead of ending the
    // process. Both the limit and the handler are restored before any EXPECT, so a failure leaves
    // the process as it was.
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string big(5000, 'x');
    bool thrown = false;
    int32_t systemError = 0;
    int32_t line = 0;
    try {
        WinFile::WriteAll(path, BinaryData(big));
    } catch (const VorlaneException& error) {
        thrown = true;
        systemError = error.systemError;
        line = error.locations.empty() ? 0 : error.locations[0].line;
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_TRUE(thrown);
    EXPECT_EQ(systemError, EFBIG);
    EXPECT_EQ(line, 792);
    // The quotes and blanks in the given path show that the removal uses the trimmed name.
    EXPECT_FALSE(fs::exists(Path("partial.bin")));
}

TEST_F(WinFiles, WriteAllReplacesAnExistingFile) {
    const std::string path = Path("replace.txt");
    WriteBytes(path, "a much longer old content");
    WinFile::WriteAll(path, BinaryData("new"));
    EXPECT_EQ(ReadBytes(path), "new");
}

TEST_F(WinFiles, FilesOf4GiBOrMoreFailClearly) {
    const std::string path = Path("huge.bin");
    WriteBytes(path, "");
    std::error_code error;
    // 0x100000000 is one byte more than a 32-bit size can hold. ReadAll fails at the size place
    // with EFBIG, and seeking to the end fails too.
    fs::resize_file(path, 0x100000000ULL, error);  // sparse: no disk space is used
    if (error) GTEST_SKIP() << "no sparse file of 4 GiB here: " << error.message();
    const std::wstring detail = Wide(path);
    BinaryData data;
    ExpectError([&] { WinFile::ReadAll(path, data); },
                {VorlaneCode::SystemCall, EFBIG, 532, detail.c_str()});
    WinFile file;
    OpenForReading(file, path);
    ExpectError([&] { file.Seek(-1); }, {VorlaneCode::SystemCall, EFBIG, 625, detail.c_str()});
    // Just below the limit everything still works.
    fs::resize_file(path, 0xFFFFFFFFULL);
    // A size of 0xFFFFFFFF still fits, and a range just below 0x80000000 reads the zeros of the
    // sparse file.
    EXPECT_EQ(file.GetSize(), 0xFFFFFFFFu);
    file.Seek(-1);
    file.ReadRange(data, 0x7FFFFFF0u, 0x7FFFFFF4u);
    EXPECT_EQ(data.ToString(), std::string(4, '\0'));
}

TEST_F(WinFiles, CopyAndItsTwoLineDetail) {
    const std::string source = Path("src file.txt");
    const std::string target = Path("target.txt");
    WriteBytes(source, "copied");
    WinFile::Copy(source, target, true);
    EXPECT_EQ(ReadBytes(target), "copied");
    // The detail spans two lines, with the source in doubled quotes and the target in single ones.
    const std::wstring detail =
        L"Copy From: \"\"" + Wide(source) + L"\"\"\n       To: \"" + Wide(target) + L"\"";
    // With its third argument true, Copy refuses an existing target with EEXIST; with false it
    // overwrites the target.
    ExpectError([&] { WinFile::Copy(source, target, true); },
                {VorlaneCode::SystemCall, EEXIST, 102, detail.c_str()});
    WriteBytes(source, "again");
    WinFile::Copy(source, target, false);
    EXPECT_EQ(ReadBytes(target), "again");
}

TEST_F(WinFiles, DestroyingAnOpenFileClosesIt) {
    WriteBytes(Path("f"), "x");
    platform::FileHandle handle;
    {
        WinFile file;
        OpenForReading(file, Path("f"));
        handle = file.GetHandle();
        EXPECT_NE(::fcntl(handle, F_GETFD), -1);
    }
    // Once the destructor has run, the descriptor no longer exists, so fcntl fails with -1.
    EXPECT_EQ(::fcntl(handle, F_GETFD), -1);
}

}  // namespace
