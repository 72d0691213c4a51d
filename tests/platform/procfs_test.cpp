// The /proc reader's own rules: the ELF class of a program file, which mapped files count as
// modules and where a module lies.
#include "platform/procfs.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/unique_fd.h"

namespace fs = std::filesystem;

namespace {

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is named by process id only, so every test in this fixture uses the same
        // folder, and TearDown removes it after each test.
        dir_ = fs::temp_directory_path() / ("procfs_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes the bytes as given in binary mode, and returns the full path for calls that take a
    // string.
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    fs::path dir_;
};

TEST_F(Files, ElfClassComesFromTheHeader) {
    // Twelve zero bytes after the 7 leading bytes make the 16-byte ELF identification complete, so
    // only the class byte at index 4 differs between the first three cases.
    const std::string padding(12, '\0');
    const struct {
        const char* title;
        std::string bytes;
        // When the reader fails, the error below is the errno it must leave behind.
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
        // errno is cleared before each call, so the value checked below can only have been set by
        // this call.
        errno = 0;
        const bool ok = platform::ReadElfClass(Write("file", c.bytes), elfClass);
        EXPECT_EQ(ok, c.elfClass != 0);
        if (ok)
            EXPECT_EQ(elfClass, c.elfClass);
        else
            EXPECT_EQ(errno, c.error);
    }
    int elfClass = 0;
    // A file that cannot be opened fails with the open's own ENOENT instead of ENOEXEC.
    EXPECT_FALSE(platform::ReadElfClass((dir_ / "missing").string(), elfClass));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(Files, DataFileMappedForReadingIsNoModule) {
    const std::string path = Write("data.bin", std::string(8192, 'x'));
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());
    // A private read-only mapping of a plain data file; ListMappedModules must not count it as a
    // module, even though it maps a real file.
    void* view = ::mmap(nullptr, 8192, PROT_READ, MAP_PRIVATE, fd.Get(), 0);
    ASSERT_NE(view, MAP_FAILED);
    std::vector<platform::MappedModule> modules;
    ASSERT_TRUE(platform::ListMappedModules(0, modules));
    for (const platform::MappedModule& module : modules) EXPECT_NE(module.path, path);
    uint64_t start = 0;
    // An address 100 bytes into the view must lead back to the start of the mapping that contains
    // it.
    ASSERT_TRUE(platform::FindMappingStart(reinterpret_cast<uint64_t>(view) + 100, start));
    EXPECT_EQ(start, reinterpret_cast<uint64_t>(view));
    ::munmap(view, 8192);
}

TEST(Mappings, AModuleIsTheRunAroundItsCodeNotEveryMappingOfItsFile) {
    // libc, mapped again the way a program reading its own libraries maps it: one page, read-only,
    // at another offset, just below it where there is room.
    Dl_info libc{};
    // dladdr on getpid gives libc's file name and the address it was loaded at, which is the base
    // the module must be reported at.
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::getpid), &libc), 0);
    const auto base = reinterpret_cast<uint64_t>(libc.dli_fbase);
    const long page = ::sysconf(_SC_PAGESIZE);
    platform::UniqueFd fd(::open(libc.dli_fname, O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());
    // The address is only a hint, since MAP_FIXED is not given; the test uses the address mmap
    // actually returned, so the checks hold wherever the kernel put the page.
    void* view = ::mmap(reinterpret_cast<void*>(base - 16 * page), page, PROT_READ, MAP_PRIVATE,
                        fd.Get(), 4 * page);
    ASSERT_NE(view, MAP_FAILED);
    const auto viewAt = reinterpret_cast<uint64_t>(view);
    struct stat file;
    ASSERT_EQ(::fstat(fd.Get(), &file), 0);

    platform::FileMappings listing;
    ASSERT_TRUE(platform::ListFileMappings(0, listing));
    EXPECT_FALSE(listing.cut);
    const std::vector<platform::FileMapping>& mappings = listing.mappings;
    const auto found = std::find_if(mappings.begin(), mappings.end(),
                                    [viewAt](const auto& m) { return m.start == viewAt; });
    // The extra view must appear in the raw listing with its own offset, permissions, device and
    // inode, the last two matching fstat of the same file.
    ASSERT_NE(found, mappings.end());
    EXPECT_EQ(found->end, viewAt + page);
    EXPECT_EQ(found->offset, static_cast<uint64_t>(4 * page));
    EXPECT_TRUE(found->readable && !found->writable && !found->executable);
    EXPECT_EQ(found->device, static_cast<uint64_t>(file.st_dev));
    EXPECT_EQ(found->inode, static_cast<uint64_t>(file.st_ino));

    std::vector<platform::MappedModule> modules;
    ASSERT_TRUE(platform::ListMappedModules(0, modules));
    const auto module = std::find_if(modules.begin(), modules.end(), [base](const auto& m) {
        return base >= m.base && base < m.end;
    });
    ASSERT_NE(module, modules.end());
    EXPECT_EQ(module->base, base);
    EXPECT_EQ(module->baseOffset, 0u);
    // Although it maps the same file, the extra page is not part of libc's module range: a module
    // is the run of mappings around its code, starting at offset 0.
    EXPECT_FALSE(viewAt >= module->base && viewAt < module->end);
    ::munmap(view, page);
}

TEST(Mappings, AMapIsReadWithinItsBoundsAndEachPathIsKeptOnce) {
    // Many mappings of one file, so that the map is long and names one path many times.
    Dl_info libc{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::getpid), &libc), 0);
    platform::UniqueFd fd(::open(libc.dli_fname, O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<void*> views;
    // 200 one-page mappings of the same file make the map long and repeat one path many times.
    for (int i = 0; i < 200; ++i) {
        void* view = ::mmap(nullptr, page, PROT_READ, MAP_PRIVATE, fd.Get(), 0);
        ASSERT_NE(view, MAP_FAILED);
        views.push_back(view);
    }
    platform::FileMappings whole;
    ASSERT_TRUE(platform::ListFileMappings(0, whole));
    EXPECT_FALSE(whole.cut);
    const auto& all = whole.mappings;
    ASSERT_GE(all.size(), 200u);
    // For each entry, finds the first earlier entry with the same path text and expects the very
    // same path object, so each distinct path is stored only once.
    for (size_t i = 1; i < all.size(); ++i) {
        const auto same = std::find_if(all.begin(), all.begin() + static_cast<ptrdiff_t>(i),
                                       [&](const auto& m) { return *m.path == *all[i].path; });
        if (same != all.begin() + static_cast<ptrdiff_t>(i)) {
            EXPECT_EQ(same->path, all[i].path);
        }
    }

    struct Case {
        const char* name;
        platform::MapBounds bounds;
    };
    // Each MapBounds sets a single field; the others keep their defaults, so each case trips
    // exactly one bound.
    platform::MapBounds fewBytes;
    fewBytes.bytes = 8192;
    platform::MapBounds fewLines;
    fewLines.lines = 20;
    platform::MapBounds littleMemory;
    littleMemory.memoryBytes = 4096;
    for (const Case& c :
         {Case{"a bound on the bytes read", fewBytes}, Case{"a bound on the lines read", fewLines},
          Case{"a bound on the memory the listing takes", littleMemory}}) {
        SCOPED_TRACE(c.name);
        platform::FileMappings cut;
        ASSERT_TRUE(platform::ListFileMappings(0, cut, c.bounds));
        EXPECT_TRUE(cut.cut);
        // What was listed is the whole listing's beginning, within the memory allowed.
        ASSERT_LT(cut.mappings.size(), all.size());
        // For the byte and line bounds this compares against the default memory bound, which a
        // listing cut short must also stay within.
        EXPECT_LE(cut.memoryBytes, c.bounds.memoryBytes);
        // A cut listing must be the full listing's beginning, entry by entry, and not a sample
        // taken from anywhere in the map.
        for (size_t i = 0; i < cut.mappings.size(); ++i) {
            EXPECT_EQ(cut.mappings[i].start, all[i].start);
            EXPECT_EQ(*cut.mappings[i].path, *all[i].path);
        }
    }
    for (void* view : views) ::munmap(view, page);
}

}  // namespace
