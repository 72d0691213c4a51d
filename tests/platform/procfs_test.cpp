// The /proc reader's own rules: the ELF class of a program file, and which mapped files count
// as modules.
#include "platform/procfs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/unique_fd.h"

namespace fs = std::filesystem;

namespace {

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("procfs_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    fs::path dir_;
};

TEST_F(Files, ElfClassComesFromTheHeader) {
    const std::string padding(12, '\0');
    const struct {
        const char* title;
        std::string bytes;
        int elfClass;  // 0: fails
        int error;
    } cases[] = {
        {"32-bit",
         std::string("\x7f"
                     "ELF\x01\x01\x01",
                     7) +
             padding,
         1, 0},
        {"64-bit",
         std::string("\x7f"
                     "ELF\x02\x01\x01",
                     7) +
             padding,
         2, 0},
        {"unknown class",
         std::string("\x7f"
                     "ELF\x03\x01\x01",
                     7) +
             padding,
         0, ENOEXEC},
        {"script", "#!/bin/sh\nexit 0\n", 0, ENOEXEC},
        {"header cut short",
         std::string("\x7f"
                     "ELF\x02",
                     5),
         0, ENOEXEC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        int elfClass = 0;
        errno = 0;
        const bool ok = platform::ReadElfClass(Write("file", c.bytes), elfClass);
        EXPECT_EQ(ok, c.elfClass != 0);
        if (ok)
            EXPECT_EQ(elfClass, c.elfClass);
        else
            EXPECT_EQ(errno, c.error);
    }
    int elfClass = 0;
    EXPECT_FALSE(platform::ReadElfClass((dir_ / "missing").string(), elfClass));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(Files, DataFileMappedForReadingIsNoModule) {
    const std::string path = Write("data.bin", std::string(8192, 'x'));
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());
    void* view = ::mmap(nullptr, 8192, PROT_READ, MAP_PRIVATE, fd.Get(), 0);
    ASSERT_NE(view, MAP_FAILED);
    std::vector<platform::MappedModule> modules;
    ASSERT_TRUE(platform::ListMappedModules(0, modules));
    for (const platform::MappedModule& module : modules) EXPECT_NE(module.path, path);
    uint64_t start = 0;
    ASSERT_TRUE(platform::FindMappingStart(reinterpret_cast<uint64_t>(view) + 100, start));
    EXPECT_EQ(start, reinterpret_cast<uint64_t>(view));
    ::munmap(view, 8192);
}

}  // namespace
