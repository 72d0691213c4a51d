// Tree walks of a folder chain that another local user (uid 65534) made 4,000 levels deep, with
// names of 255 bytes. Every walk (delete, the temporary folder's delete, copy, the shell's copy,
// secure, list, folder size) gets through it in memory that grows with the depth: a path held at
// each level would take the square of it, some 2 GB here. With fewer descriptors than levels the
// walk ends with EMFILE where it reports its errors, never with an allocation failure, and the
// chain is left whole. A listed file whose path no system call would take is reported, not listed,
// and every path a failure reports fits in what a call takes, cut between characters.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/errorhandler.h"
#include "foundation/util.h"
#include "foundation/util_string.h"
#include "foundation/util_system.h"
#include "foundation/util_temp.h"
#include "foundation/winfile.h"
#include "tests/support/bounded_child.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_folder.h"
#include "tests/support/thrown.h"

namespace fs = std::filesystem;

namespace {

constexpr int kDepth = 4000;
const std::string kName(255, 'd');
// The first levels hold a file each, of a name of its own, so that whatever order the file
// system lists a folder in, some of them come before the folder below.
constexpr int kNearLevels = 12;
const std::string kFarBytes = "at the bottom";

std::string NearName(int level) {
    return "near" + std::to_string(level);
}
std::string NearBytes(int level) {
    return "level " + std::to_string(level);
}

// A walk needs a descriptor per level (a copy two): these limits lie well above and well below.
constexpr rlim_t kDescriptorsAbove = 2 * kDepth + 256;
constexpr rlim_t kDescriptorsBelow = kDepth / 4;

// The walking child's address space (outside sanitizer builds): far below what paths at every
// level take, ample for the names at every level (about 1 MB) beside the test program itself.
constexpr size_t kAddressSpace = size_t{512} << 20;
// How far its resident set may grow beyond the test's own, in every build: the same order of
// generosity, for the sanitizer builds, where the address space cannot be limited.
constexpr long kGrowthKiB = 256 * 1024;

// The resident set of this process now, which a forked child starts with.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

bool SetDescriptorLimit(rlim_t limit) {
    struct rlimit now {};
    if (::getrlimit(RLIMIT_NOFILE, &now) != 0) return false;
    struct rlimit wanted {
        limit, std::max(limit, now.rlim_max)
    };
    return ::setrlimit(RLIMIT_NOFILE, &wanted) == 0;
}

// Descends `levels` folders named kName below the open folder `fd` (which it closes), each by its
// name in the one above: a deep chain's path is longer than any call takes. -1 when one is missing.
int Descend(int fd, int levels) {
    for (int i = 0; i < levels && fd >= 0; ++i) {
        const int next = ::openat(fd, kName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        ::close(fd);
        fd = next;
    }
    return fd;
}

// How many folders named kName lie one below the other under `root`.
int ChainDepth(const fs::path& root) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) return -1;
    int depth = 0;
    for (int next; (next = Descend(::dup(fd), 1)) >= 0; ++depth) {
        ::close(fd);
        fd = next;
    }
    ::close(fd);
    return depth;
}

std::string ReadAt(int folder, const char* name) {
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return "(missing)";
    std::string bytes(64, '\0');
    const ssize_t got = ::read(fd, bytes.data(), bytes.size());
    ::close(fd);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}

bool WriteAt(int folder, const char* name, const std::string& bytes) {
    const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool written = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    return ::close(fd) == 0 && written;
}

// Makes the folder `name` in the open folder `fd` and goes into it: the new folder's descriptor,
// with `fd` closed; -1 when it cannot.
int MakeAndEnter(int fd, const std::string& name) {
    const int next = ::mkdirat(fd, name.c_str(), 0700) == 0
                         ? ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW)
                         : -1;
    ::close(fd);
    return next;
}

// The bytes of the file "far" at the bottom of the chain under `root`.
std::string FarBytes(const fs::path& root) {
    const int bottom = Descend(::open(root.c_str(), O_RDONLY | O_DIRECTORY), kDepth);
    if (bottom < 0) return "(no bottom)";
    std::string bytes = ReadAt(bottom, "far");
    ::close(bottom);
    return bytes;
}

// Whether everyone may read and write the file at the bottom of the chain under `root`.
bool FarIsOpenToAll(const fs::path& root) {
    const int bottom = Descend(::open(root.c_str(), O_RDONLY | O_DIRECTORY), kDepth);
    struct stat info {};
    const bool open = bottom >= 0 && ::fstatat(bottom, "far", &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                      (info.st_mode & (S_IROTH | S_IWOTH)) == (S_IROTH | S_IWOTH);
    if (bottom >= 0) ::close(bottom);
    return open;
}

// Makes the chain in the existing folder `root`: kDepth folders one below the other, a near
// file in each of the first kNearLevels (made after the folder below it) and, with `far`, the
// file "far" at the bottom.
bool BuildChain(const fs::path& root, bool far) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    for (int level = 0; level < kDepth && fd >= 0; ++level) {
        if (::mkdirat(fd, kName.c_str(), 0755) != 0) break;
        if (level < kNearLevels && !WriteAt(fd, NearName(level).c_str(), NearBytes(level))) break;
        fd = Descend(fd, 1);
    }
    const bool built = fd >= 0 && (!far || WriteAt(fd, "far", kFarBytes));
    if (fd >= 0) ::close(fd);
    return built;
}

// The paths of the near files under `root`, as a listing gives them.
std::vector<std::string> NearPaths(const fs::path& root) {
    std::vector<std::string> paths;
    std::string folder = root.string();
    for (int level = 0; level < kNearLevels; ++level) {
        paths.push_back(folder + "/" + NearName(level));
        folder += "/" + kName;
    }
    return paths;
}

// How many of the near files under `root` are there with their bytes.
int NearFilesKept(const fs::path& root) {
    int kept = 0;
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    for (int level = 0; level < kNearLevels && fd >= 0; ++level) {
        kept += ReadAt(fd, NearName(level).c_str()) == NearBytes(level) ? 1 : 0;
        fd = Descend(fd, 1);
    }
    if (fd >= 0) ::close(fd);
    return kept;
}

uint64_t NearAndFarSize() {
    uint64_t size = kFarBytes.size();
    for (int level = 0; level < kNearLevels; ++level) size += NearBytes(level).size();
    return size;
}

// Removes a tree of any depth through descriptors: a removal by paths (std::filesystem's) stops
// where the paths grow too long. Takes a descriptor per level.
void RemoveDeepTree(const fs::path& root) {
    std::vector<int> folders;
    std::vector<std::string> names;  // names[i]: the name of folders[i + 1] in folders[i]
    const int top = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (top < 0) return;
    folders.push_back(top);
    while (!folders.empty()) {
        // Everything but folders goes; the first folder met is emptied next.
        std::string inner;
        DIR* dir = ::fdopendir(::dup(folders.back()));
        if (dir == nullptr) break;
        ::rewinddir(dir);
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || ::unlinkat(folders.back(), name.c_str(), 0) == 0) {
                continue;
            }
            inner = name;
            break;
        }
        ::closedir(dir);
        const int next = inner.empty() ? -1
                                       : ::openat(folders.back(), inner.c_str(),
                                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (next >= 0) {
            folders.push_back(next);
            names.push_back(inner);
            continue;
        }
        ::close(folders.back());
        folders.pop_back();
        if (names.empty()) break;
        ::unlinkat(folders.back(), names.back().c_str(), AT_REMOVEDIR);
        names.pop_back();
    }
    for (const int fd : folders) ::close(fd);
    ::rmdir(root.c_str());
}

struct Chain {
    fs::path tree;     // the chain's root
    fs::path scratch;  // a folder of the test's own for what a walk makes
};

// Where the copying walks put their copy.
fs::path CopyOf(const Chain& chain) {
    return chain.scratch / "copy";
}

struct DeepWalk {
    const char* name;
    bool far = true;  // whether the chain ends with a file
    // Whether a failed walk removes what it can (the temporary folder's): the near files may go.
    bool removesWhatItCan = false;
    // Walks the chain; true when what the walk did or gave is right for the whole chain. Throws
    // what the walk throws.
    std::function<bool(const Chain&)> walk;
    // Where the walk reports EMFILE; none for a walk that reports nothing (a destructor, the
    // folder size), which then does not get through the chain.
    std::vector<int32_t> lines = {};
};

void PrintTo(const DeepWalk& c, std::ostream* out) {
    *out << c.name;
}

// How the walk ends with fewer descriptors than levels: an EMFILE error at one of its locations
// whose detail is not a path of a megabyte, or, for a walk that reports nothing, not through.
bool EndsAtTheDescriptorLimit(const DeepWalk& c, const Chain& chain) {
    bool through = false;
    const VorlaneException error = shelftest::ErrorOf([&] { through = c.walk(chain); });
    if (c.lines.empty()) return error.code == 0 && !through;
    bool ok = error.code == 0xE100FFF1u && error.systemError == EMFILE &&
              error.locations.size() == 1 &&
              std::count(c.lines.begin(), c.lines.end(), error.locations[0].line) == 1;
    for (const VorlaneError::AddInfo& detail : error.addInfos) {
        // At most two paths (a copy's), each cut to what a call takes, with the mark of the cut.
        ok = ok && detail.value.size() < 2 * PATH_MAX + 64 &&
             detail.value.find(L"/.../") != std::wstring::npos;
    }
    if (!ok) {
        std::fprintf(stderr, "code 0x%08x, system error %d, %zu locations, line %d\n", error.code,
                     error.systemError, error.locations.size(),
                     error.locations.empty() ? 0 : error.locations[0].line);
    }
    return ok;
}

class DeepChainOfAnotherUser : public ::testing::TestWithParam<DeepWalk> {
protected:
    void SetUp() override {
        SHELF_REQUIRE_ROOT("the chain belongs to another user");
        // The test's own descriptors, for checking and removing the chain.
        ASSERT_TRUE(SetDescriptorLimit(kDescriptorsAbove));
        ASSERT_TRUE(shelftest::LetOthersPass(base_.Path()));
        chain_ = {base_.Path() / "tree", base_.Path() / "scratch"};
        fs::create_directory(chain_.tree);
        fs::create_directory(chain_.scratch);
        ASSERT_TRUE(shelftest::GiveToOtherUser(chain_.tree));
        const bool far = GetParam().far;
        const shelftest::ChildEnd built =
            shelftest::RunAsOtherUser([&] { return BuildChain(chain_.tree, far); });
        ASSERT_EQ(built.exitCode, 0) << built.Describe();
        ASSERT_EQ(ChainDepth(chain_.tree), kDepth);
    }
    void TearDown() override {
        RemoveDeepTree(chain_.tree);
        RemoveDeepTree(chain_.scratch);
    }

    // Runs the walk in a child with `descriptors` and the memory limits.
    void WalkWith(rlim_t descriptors, const std::function<bool()>& check) {
        const long before = ResidentKiB();
        const shelftest::ChildEnd end = shelftest::RunBounded(
            60, kAddressSpace, [&] { return SetDescriptorLimit(descriptors) && check(); });
        EXPECT_TRUE(end.exited && end.exitCode == 0) << end.Describe();
        EXPECT_LT(end.peakKiB - before, kGrowthKiB) << "peak " << end.peakKiB << " KiB";
    }

    shelftest::TempFolder base_;
    Chain chain_;
};

TEST_P(DeepChainOfAnotherUser, IsWalkedInMemoryOfItsDepthAndEndsWithEmfileBeyondTheLimit) {
    const DeepWalk& c = GetParam();
    WalkWith(kDescriptorsBelow, [&] { return EndsAtTheDescriptorLimit(c, chain_); });
    // The chain is whole from its root to its bottom, and unless the walk removes what it can,
    // with every file of the folders it went through.
    EXPECT_EQ(ChainDepth(chain_.tree), kDepth);
    if (!c.removesWhatItCan) {
        EXPECT_EQ(NearFilesKept(chain_.tree), kNearLevels);
    }
    if (c.far) {
        EXPECT_EQ(FarBytes(chain_.tree), kFarBytes);
    }
    RemoveDeepTree(CopyOf(chain_));

    WalkWith(kDescriptorsAbove, [&] { return c.walk(chain_); });
}

bool Gone(const fs::path& path) {
    return !fs::exists(fs::symlink_status(path));
}

bool CopiedWhole(const Chain& chain) {
    return ChainDepth(CopyOf(chain)) == kDepth && NearFilesKept(CopyOf(chain)) == kNearLevels &&
           FarBytes(CopyOf(chain)) == kFarBytes;
}

// Opens the chain to everyone; true when that reached the file at the bottom.
std::function<bool(const Chain&)> SecureAll(bool folderLast) {
    return [folderLast](const Chain& chain) {
        WinFile::SetSecurityRecursive(chain.tree.string(), "D:(A;;FA;;;WD)", folderLast);
        return FarIsOpenToAll(chain.tree);
    };
}

INSTANTIATE_TEST_SUITE_P(
    Walks, DeepChainOfAnotherUser,
    ::testing::Values(
        DeepWalk{.name = "DeleteFolder",
                 .walk =
                     [](const Chain& chain) {
                         WinFile::DeleteFolder(chain.tree.string());
                         return Gone(chain.tree);
                     },
                 .lines = {229}},
        DeepWalk{.name = "TempDir",
                 .removesWhatItCan = true,
                 .walk =
                     [](const Chain& chain) {
                         { Util::TempDir owner(chain.tree.string()); }
                         return Gone(chain.tree);
                     }},
        DeepWalk{.name = "CopyFolder",
                 .walk =
                     [](const Chain& chain) {
                         WinFile::CopyFolder(chain.tree.string(), CopyOf(chain).string());
                         return CopiedWhole(chain);
                     },
                 .lines = {102, 277}},
        DeepWalk{.name = "ShellFileOperation",
                 .walk =
                     [](const Chain& chain) {
                         Util::ShellFileOperation(0, chain.tree.string(), CopyOf(chain).string());
                         return CopiedWhole(chain);
                     },
                 .lines = {1929}},
        DeepWalk{.name = "SetSecurityRecursive", .walk = SecureAll(false), .lines = {382}},
        DeepWalk{.name = "SetSecurityRecursiveFolderLast", .walk = SecureAll(true), .lines = {382}},
        DeepWalk{.name = "GetFolderSize",
                 .walk =
                     [](const Chain& chain) {
                         return Util::GetFolderSize(chain.tree.string()) == NearAndFarSize();
                     }},
        // A file at the bottom would have a path of a megabyte, which no call takes (below).
        DeepWalk{.name = "ListFiles",
                 .far = false,
                 .walk =
                     [](const Chain& chain) {
                         std::vector<std::string> files;
                         Util::ListFiles(chain.tree.string(), files, true);
                         std::sort(files.begin(), files.end());
                         std::vector<std::string> near = NearPaths(chain.tree);
                         std::sort(near.begin(), near.end());
                         return files == near;
                     },
                 .lines = {1580}}),
    [](const ::testing::TestParamInfo<DeepWalk>& info) { return info.param.name; });

// Removes a deep tree when it goes, before the TempFolder that holds it tries by paths.
struct DeepTreeRemoval {
    fs::path root;
    ~DeepTreeRemoval() { RemoveDeepTree(root); }
};

// A file whose path is as long as a system call takes is listed; one byte more, and no caller
// could open it by the path the listing would give: the listing fails with ENAMETOOLONG, names
// the file by a path cut to that length, and leaves the caller's list as it was.

TEST(ListFilesNearThePathLimit, ListsWhatACallTakesAndReportsWhatItDoesNot) {
    shelftest::TempFolder base;
    const DeepTreeRemoval removal{base.Path()};
    const std::string root = base.Path().string();
    // Folders of 200 bytes, then a file name that brings the path to PATH_MAX - 1 bytes.
    size_t remaining = PATH_MAX - 1 - root.size();
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::string path = root;
    const std::string folder(200, 'f');
    for (; remaining > 255; remaining -= folder.size() + 1) {
        fd = MakeAndEnter(fd, folder);
        ASSERT_GE(fd, 0);
        path += "/" + folder;
    }
    const std::string fits(remaining - 1, 'a');
    const std::string over(remaining, 'b');
    ASSERT_TRUE(WriteAt(fd, fits.c_str(), "fits"));
    path += "/" + fits;
    ASSERT_EQ(path.size(), size_t{PATH_MAX - 1});

    std::vector<std::string> files{"kept"};
    Util::ListFiles(root, files, true);
    EXPECT_EQ(files, std::vector<std::string>{path});
    EXPECT_EQ(shelftest::ReadBytes(files.at(0)), "fits");

    ASSERT_TRUE(WriteAt(fd, over.c_str(), "over"));
    ::close(fd);
    files = {"kept"};
    const VorlaneException error = shelftest::ErrorOf([&] { Util::ListFiles(root, files, true); });
    EXPECT_EQ(error.code, 0xE100FFF1u);
    EXPECT_EQ(error.systemError, ENAMETOOLONG);
    ASSERT_EQ(error.locations.size(), 1u);
    EXPECT_EQ(error.locations[0].file, L"util.cpp");
    EXPECT_EQ(error.locations[0].line, 1580);
    ASSERT_EQ(error.addInfos.size(), 1u);
    const std::wstring detail = error.addInfos[0].value;
    const std::wstring wideRoot(root.begin(), root.end());
    const std::wstring wideOver(over.begin(), over.end());
    EXPECT_LE(detail.size(), size_t{PATH_MAX - 1});
    EXPECT_EQ(detail.rfind(wideRoot + L"/.../", 0), 0u)
        << std::string(detail.begin(), detail.end());
    EXPECT_EQ(detail.substr(detail.size() - wideOver.size() - 1), L"/" + wideOver);
    EXPECT_EQ(files, std::vector<std::string>{"kept"});
}

// A path that a failure reports fits in what a call takes (PATH_MAX - 1 bytes), however long the
// root and the names: cut in its middle, it holds the path's beginning up to a folder, the mark
// "/...", and the path's end with the entry's whole name, as much of both as fits.
struct ReportedCase {
    const char* name;
    size_t rootLength;
    int levels;  // folders of nameLength bytes below the root, the last one a file with a second
                 // name outside the root, which a secure walk refuses; none: the root fails
    size_t nameLength;
    int error;
};

void PrintTo(const ReportedCase& c, std::ostream* out) {
    *out << c.name;
}

class ReportedPath : public ::testing::TestWithParam<ReportedCase> {};

TEST_P(ReportedPath, FitsInWhatACallTakes) {
    const ReportedCase& c = GetParam();
    shelftest::TempFolder base;
    const DeepTreeRemoval removal{base.Path()};
    // The root's folders, of at most 200 bytes each, made through descriptors.
    std::string root = base.Path().string();
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const int baseFd = ::dup(fd);
    while (root.size() < c.rootLength) {
        const size_t remaining = c.rootLength - root.size() - 1;
        const std::string name(remaining <= 200 ? remaining : std::min<size_t>(200, remaining - 2),
                               'r');
        fd = MakeAndEnter(fd, name);
        ASSERT_GE(fd, 0);
        root += "/" + name;
    }
    ASSERT_EQ(root.size(), c.rootLength);
    const std::string name(c.nameLength, 'n');
    std::string whole = root;
    for (int level = 1; level <= c.levels; ++level) {
        whole += "/" + name;
        if (level < c.levels) {
            fd = MakeAndEnter(fd, name);
            ASSERT_GE(fd, 0);
        } else {
            ASSERT_TRUE(WriteAt(fd, name.c_str(), "x"));
            ASSERT_EQ(::linkat(fd, name.c_str(), baseFd, "elsewhere", 0), 0);
        }
    }
    ::close(fd);
    ::close(baseFd);

    const VorlaneException error =
        shelftest::ErrorOf([&] { WinFile::SetSecurityRecursive(root, "D:(A;;FA;;;CO)", false); });
    EXPECT_EQ(error.systemError, c.error);
    ASSERT_EQ(error.addInfos.size(), 1u);
    const std::wstring wide = error.addInfos[0].value;
    const std::string reported(wide.begin(), wide.end());
    EXPECT_LE(reported.size(), size_t{PATH_MAX - 1});
    if (whole.size() <= PATH_MAX - 1) {
        EXPECT_EQ(reported, whole);
        return;
    }
    const size_t mark = reported.find("/.../");
    ASSERT_NE(mark, std::string::npos) << reported;
    EXPECT_EQ(whole.compare(0, mark, reported, 0, mark), 0) << reported;
    EXPECT_EQ(whole.at(mark), '/');
    const std::string end = reported.substr(mark + 4);
    EXPECT_EQ(whole.substr(whole.size() - end.size()), end) << reported;
    EXPECT_GE(end.size(), name.size() + 1);
    // Nothing more left out than a name or two beside the mark.
    EXPECT_GT(reported.size(), size_t{PATH_MAX - 1} - 2 * 256) << reported;
}

INSTANTIATE_TEST_SUITE_P(
    Trees, ReportedPath,
    ::testing::Values(
        ReportedCase{"a path that fits stays whole", 300, 3, 254, EMLINK},
        ReportedCase{"a path of the longest length a call takes stays whole", 270, 15, 254, EMLINK},
        ReportedCase{"a cut path keeps room for its mark", 270, 20, 254, EMLINK},
        ReportedCase{"a cut path whose mark lands on the limit", 266, 20, 254, EMLINK},
        ReportedCase{"a root that leaves no room beside the name is cut after a folder", 3950, 2,
                     254, EMLINK},
        ReportedCase{"a root longer than a call takes keeps its last name", 4300, 0, 0,
                     ENAMETOOLONG}));

// A root named by a single name longer than any call takes fails at once (ENAMETOOLONG); the
// path that reports it keeps the name's end, cut between two characters, never inside one (a
// broken character would read as U+FFFD in the error's detail).
struct LongNameCase {
    const char* name;
    std::string rootName;
};

void PrintTo(const LongNameCase& c, std::ostream* out) {
    *out << c.name;
}

std::string Repeated(const std::string& character, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += character;
    return text;
}

class ReportedPathOfALongName : public ::testing::TestWithParam<LongNameCase> {};

TEST_P(ReportedPathOfALongName, IsCutBetweenCharacters) {
    shelftest::TempFolder base;
    const std::string root = base.Path().string() + "/" + GetParam().rootName;
    const VorlaneException error =
        shelftest::ErrorOf([&] { WinFile::SetSecurityRecursive(root, "D:(A;;FA;;;CO)", false); });
    EXPECT_EQ(error.systemError, ENAMETOOLONG);
    ASSERT_EQ(error.addInfos.size(), 1u);
    const std::wstring detail = error.addInfos[0].value;
    const std::wstring wideRoot = Util::ToWideString(root, 0);
    EXPECT_EQ(detail.find(L'\uFFFD'), std::wstring::npos);
    ASSERT_EQ(detail.rfind(L"...", 0), 0u);
    const std::wstring end = detail.substr(3);
    ASSERT_LE(end.size(), wideRoot.size());
    EXPECT_EQ(wideRoot.substr(wideRoot.size() - end.size()), end);
    const std::string reported = Util::ToNarrowString(detail, 0);
    EXPECT_LE(reported.size(), size_t{PATH_MAX - 1});
    // No more left out than the character that would not fit whole.
    EXPECT_GE(reported.size(), size_t{PATH_MAX - 1} - 3);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, ReportedPathOfALongName,
    ::testing::Values(
        LongNameCase{"a name of 3000 two-byte characters", Repeated("é", 3000)},
        LongNameCase{"3000 two-byte characters and a letter", Repeated("é", 3000) + "a"},
        LongNameCase{"3000 two-byte characters and a trailing slash", Repeated("é", 3000) + "/"},
        LongNameCase{"2000 three-byte characters and a letter", Repeated("あ", 2000) + "a"},
        LongNameCase{"1500 four-byte characters and two letters", Repeated("😀", 1500) + "ab"}));

}  // namespace
