// Whose program a host runs as its image decoder, tried as another user on the same machine and
// as a user who installs in a home of their own would: a host loads a library that carries the
// image code from the case's folder and decodes a real PNG with the decoder program it finds
// beside that library, else at the build's place. The decoder is the real program, and the
// library a copy of the probe library; each case runs in a forked host with a mount namespace
// (bind mounts of the case's tree, /proc where the case has it) and user database of its own.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/image_protocol.h"
#include "tests/support/case_name.h"
#include "tests/support/host_kinds.h"
#include "tests/support/image_bytes.h"
#include "tests/support/other_user.h"
#include "tests/support/owned_tree.h"
#include "tests/support/service.h"
#include "tests/support/user_database.h"

namespace {

namespace fs = std::filesystem;
using shelftest::TreeEntry;

constexpr auto kFolder = TreeEntry::kFolder;
constexpr auto kProgram = TreeEntry::kProgram;
constexpr auto kLink = TreeEntry::kLink;
constexpr auto kBindMount = TreeEntry::kBindMount;
constexpr uid_t kUser = shelftest::OtherUid;
constexpr gid_t kUsers = shelftest::OtherGid;
constexpr uid_t kTwin = shelftest::TwinUid;
constexpr int kWidth = 24;
constexpr int kHeight = 16;
constexpr unsigned kCaseSeconds = 60;

using DecodeProbe = int (*)(const char*, int*, int*);

struct Placement {
    const char* name;
    std::vector<TreeEntry> tree;  // its programs are copies of the decoder program
    const char* library;          // the folder the host loads the library from
    uid_t host;
    bool builtHasDecoder;      // the build's place, looked at next, holds root's decoder program
    int error;                 // of the decode; 0: the image decodes whole
    bool withoutProc = false;  // the host's mount namespace has no /proc, as some containers
};

void PrintTo(const Placement& placement, std::ostream* out) {
    *out << placement.name;
}

// The case's folder, which everyone may pass: a small PNG, and the root of the case's tree.
class CaseFolder {
public:
    // False when a part could not be made.
    bool Make() {
        shelftest::WriteFileText(image_, shelftest::BlackPng(kWidth, kHeight));
        return ::chmod(folder_.Path().c_str(), 0755) == 0 && ::chmod(image_.c_str(), 0644) == 0 &&
               ::mkdir(root_.c_str(), 0755) == 0;
    }
    std::string Path() const { return folder_.Path(); }
    const std::string& Root() const { return root_; }

    // Loads the library at `library` as the host, in this folder as its working folder, and
    // decodes the image with the decoder program that the library finds: the decode's error (-1:
    // the library could not be loaded), and true when the image decoded whole. `madeFile` tells
    // whether a program run in the decoder's place acted on its arguments (the name, "png", the
    // answer's kind) as on files here, as tee does.
    int Decode(const std::string& library, bool& whole, bool& madeFile) const {
        whole = false;
        madeFile = false;
        if (::chdir(folder_.Path().c_str()) != 0) return -1;
        void* loaded = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (loaded == nullptr) {
            std::fprintf(stderr, "%s\n", ::dlerror());
            return -1;
        }
        auto decode = reinterpret_cast<DecodeProbe>(::dlsym(loaded, "ProbeDecodeFile"));
        int width = 0;
        int height = 0;
        const int error = decode != nullptr ? decode(image_.c_str(), &width, &height) : -1;
        madeFile = fs::exists(folder_.File("png"));
        whole = error == 0 && width == kWidth && height == kHeight;
        std::fprintf(stderr, "error %d, %d x %d%s\n", error, width, height,
                     madeFile ? "; a file \"png\" was made" : "");
        return error;
    }

private:
    shelftest::TempDir folder_{"shelfplaces"};
    std::string image_ = folder_.File("small.png");
    std::string root_ = folder_.File("tree");
};

class DecoderPlacements : public ::testing::TestWithParam<Placement> {};

TEST_P(DecoderPlacements, TheHostRunsOnlyADecoderThatNoOtherUserChose) {
    SHELF_REQUIRE_ROOT(
        "the trees are other users', looked at in a mount namespace of the case's own");
    const Placement& placement = GetParam();
    const std::string decoder = shelftest::ReadFileText(SHELF_IMAGE_DECODER);
    const fs::path built = fs::path(SHELF_IMAGE_DECODER).parent_path();
    CaseFolder folder;
    ASSERT_TRUE(folder.Make());
    const std::string& root = folder.Root();
    ASSERT_TRUE(shelftest::MakeTree(root, placement.tree, decoder));
    const std::string library =
        root + "/" + placement.library + "/" + fs::path(SHELF_MODULE_PROBE).filename().string();

    const shelftest::WithinEnd run =
        shelftest::RunWithin(kCaseSeconds, shelftest::HostKind::kPlain, [&] {
            // The build's place is emptied, or holds only root's decoder. The library is copied
            // once the tree's mounts are made: its folder may lie in one.
            std::error_code copied;
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("none", built.c_str(), "tmpfs", 0, "mode=0755") != 0 ||
                !shelftest::UseCaseUserDatabase(folder.Path()) ||
                !shelftest::MountTree(root, placement.tree) ||
                !fs::copy_file(SHELF_MODULE_PROBE, library, copied) ||
                ::chmod(library.c_str(), 0755) != 0 ||
                (placement.withoutProc && !shelftest::HideProc()))
                return false;
            if (placement.builtHasDecoder &&
                !shelftest::MakeTree(built.string(),
                                     {{kProgram, platform::image::kDecoderProgramName, 0, 0, 0755}},
                                     decoder))
                return false;
            if (placement.host != 0 && !shelftest::BecomeUser(placement.host, placement.host))
                return false;
            bool whole = false;
            bool madeFile = false;
            const int error = folder.Decode(library, whole, madeFile);
            return error == placement.error && !madeFile && (error != 0 || whole);
        });
    EXPECT_TRUE(run.Held()) << run.Describe();
}

const char* const kName = platform::image::kDecoderProgramName;

// The decoder program where root keeps it in the tree.
const TreeEntry kRootsBin = {kFolder, "bin", 0, 0, 0755};
const TreeEntry kRootsDecoder = {kProgram, "bin/decoder", 0, 0, 0755};

std::string Entry(const char* folder) {
    return std::string(folder) + "/" + kName;
}

// Names that the entries below point into; they live as long as the program.
const std::string kTeamEntry = Entry("team");
const std::string kTmpEntry = Entry("tmp");
const std::string kLibEntry = Entry("home/app/lib");
const std::string kProjectEntry = Entry("project/lib");
const std::string kRootsLibEntry = Entry("lib");

std::vector<Placement> Placements() {
    const auto home = [](mode_t homeMode, gid_t group) {
        return std::vector<TreeEntry>{
            {kFolder, "home", kUser, kUsers, homeMode},
            {kFolder, "home/app", kUser, group, 0775},
            {kFolder, "home/app/lib", kUser, group, 0775},
            {kProgram, kLibEntry.c_str(), kUser, group, 0775},
        };
    };
    // clang-format off
    return {
        // The library's folder is root's, group-writable and sticky, a team's shared folder.
        {"a link that a member of the group made to roots shell is refused and the next place "
         "decodes",
         {{kFolder, "team", 0, shelftest::TeamGid, 01775},
          {kLink, kTeamEntry.c_str(), kUser, kUsers, 0, "/bin/sh"}},
         "team", 0, true, 0},
        {"a link that a member of the group made to roots tee is refused and nothing runs",
         {{kFolder, "team", 0, shelftest::TeamGid, 01775},
          {kLink, kTeamEntry.c_str(), kUser, kUsers, 0, "/usr/bin/tee"}},
         "team", 0, false, ENOENT},
        // The kernel's protection of links in sticky folders open to all (fs.protected_symlinks)
        // would refuse to follow this one too; the rule refuses it by its owner before it is
        // followed, whether that protection is on or off.
        {"a link that another user made in a sticky folder open to all is refused",
         {{kFolder, "tmp", 0, 0, 01777}, {kLink, kTmpEntry.c_str(), kUser, kUsers, 0, "/bin/sh"}},
         "tmp", 0, true, 0},
        {"roots own link in the groups sticky folder runs the decoder it leads to",
         {{kFolder, "team", 0, shelftest::TeamGid, 01775}, kRootsBin, kRootsDecoder,
          {kLink, kTeamEntry.c_str(), 0, 0, 0, "../bin/decoder"}},
         "team", 0, false, 0},
        {"the users own link in a sticky folder open to all runs for that user",
         {{kFolder, "tmp", 0, 0, 01777}, kRootsBin, kRootsDecoder,
          {kLink, kTmpEntry.c_str(), kUser, kUsers, 0, "../bin/decoder"}},
         "tmp", kUser, false, 0},
        // A user installs into their own home with umask 002.
        {"a 0700 home with folders of 0775 below runs its users decoder",
         home(0700, kUsers), "home/app/lib", kUser, false, 0},
        {"a 0700 home whose folders a group of two users may write runs nothing",
         home(0700, shelftest::TeamGid), "home/app/lib", kUser, false, ENOENT},
        {"a 0755 home whose folders only the users private group may write runs its decoder",
         home(0755, kUsers), "home/app/lib", kUser, false, 0},
        {"a 0755 home whose folders a group of two users may write runs nothing",
         home(0755, shelftest::TeamGid), "home/app/lib", kUser, false, ENOENT},
        // `groupadd -o -g GID extra` adds a second entry of the user's private group's gid, and
        // lists another user in it.
        {"a 0755 home whose private group has a second entry that lists another user runs nothing",
         {{kFolder, "home", kTwin, kTwin, 0755}, {kFolder, "home/app", kTwin, kTwin, 0775},
          {kFolder, "home/app/lib", kTwin, kTwin, 0775},
          {kProgram, kLibEntry.c_str(), kTwin, kTwin, 0775}},
         "home/app/lib", kTwin, false, ENOENT},
        // A team's project folder, which the user bound into a closed home: the other members
        // may write it through its own path.
        {"a shared groups project folder bound into the users 0700 home runs nothing",
         {{kFolder, "project", kUser, shelftest::TeamGid, 02775},
          {kFolder, "project/lib", kUser, shelftest::TeamGid, 02775},
          {kProgram, kProjectEntry.c_str(), kUser, shelftest::TeamGid, 0775},
          {kFolder, "home", kUser, kUsers, 0700}, {kFolder, "home/app", kUser, kUsers, 0755},
          {kBindMount, "home/app", 0, 0, 0, "project"}},
         "home/app/lib", kUser, false, ENOENT},
        {"without proc a 0755 home whose folders only the users private group may write runs its "
         "decoder",
         home(0755, kUsers), "home/app/lib", kUser, false, 0, true},
        {"without proc roots own 0775 folders run roots decoder",
         {{kFolder, "lib", 0, 0, 0775}, {kProgram, kRootsLibEntry.c_str(), 0, 0, 0755}},
         "lib", 0, false, 0, true},
        {"without proc a folder that a group of two users may write runs nothing",
         home(0755, shelftest::TeamGid), "home/app/lib", kUser, false, ENOENT, true},
    };
    // clang-format on
}

INSTANTIATE_TEST_SUITE_P(Places, DecoderPlacements, ::testing::ValuesIn(Placements()),
                         [](const auto& info) { return shelftest::CaseName(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Ways around a closed folder

// Root keeps the decoder program, which anyone may write, in a folder that anyone may write,
// inside a folder of its own that it then closes (0700). Another user reaches the program all the
// same, by a way the folder's mode does not close, and puts tee's bytes in it.
enum class WayAround {
    kKeptDescriptor,   // they opened the folder before it was closed, and write through that
    kPublicBindMount,  // root bound the folder to a place that everyone may pass
};

struct Around {
    const char* name;
    WayAround way;
};

void PrintTo(const Around& around, std::ostream* out) {
    *out << around.name;
}

class ClosedFolders : public ::testing::TestWithParam<Around> {};

// What the other user writes there is never run: the build's place, next, decodes the image with
// root's decoder.
TEST_P(ClosedFolders, VouchForNothingThatAnotherUserMayWriteInside) {
    SHELF_REQUIRE_ROOT("another user writes into root's tree, in a mount namespace of the case's");
    const Around& around = GetParam();
    const std::string decoder = shelftest::ReadFileText(SHELF_IMAGE_DECODER);
    const std::string tee = shelftest::ReadFileText("/usr/bin/tee");
    const fs::path built = fs::path(SHELF_IMAGE_DECODER).parent_path();
    CaseFolder folder;
    ASSERT_TRUE(folder.Make());
    const std::string& root = folder.Root();
    const std::string entry = "lib/app/" + std::string(kName);
    ASSERT_TRUE(shelftest::MakeTree(root,
                                    {{kFolder, "lib", 0, 0, 0755},
                                     {kFolder, "lib/app", 0, 0, 0777},
                                     {kProgram, entry.c_str(), 0, 0, 0777},
                                     {kFolder, "pub", 0, 0, 0755},
                                     {kFolder, "pub/app", 0, 0, 0755}},
                                    decoder));
    const std::string library =
        root + "/lib/app/" + fs::path(SHELF_MODULE_PROBE).filename().string();
    std::error_code copied;
    ASSERT_TRUE(fs::copy_file(SHELF_MODULE_PROBE, library, copied));
    ASSERT_EQ(::chmod(library.c_str(), 0755), 0);

    const shelftest::WithinEnd run =
        shelftest::RunWithin(kCaseSeconds, shelftest::HostKind::kPlain, [&] {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("none", built.c_str(), "tmpfs", 0, "mode=0755") != 0 ||
                !shelftest::MakeTree(built.string(), {{kProgram, kName, 0, 0, 0755}}, decoder) ||
                !shelftest::UseCaseUserDatabase(folder.Path()))
                return false;
            int opened[2];
            int closed[2];
            if (::pipe(opened) != 0 || ::pipe(closed) != 0) return false;
            const pid_t other = shelftest::ForkAs(shelftest::OtherUser, [&] {
                ::close(opened[0]);
                ::close(closed[1]);
                const int kept = ::open((root + "/lib/app").c_str(), O_RDONLY | O_DIRECTORY);
                char byte = 0;
                if (::write(opened[1], &byte, 1) != 1 || ::read(closed[0], &byte, 1) != 1) return 3;
                const int program =
                    around.way == WayAround::kKeptDescriptor
                        ? ::openat(kept, kName, O_WRONLY | O_TRUNC)
                        : ::open((root + "/pub/app/" + kName).c_str(), O_WRONLY | O_TRUNC);
                if (program < 0) return 4;
                const bool written =
                    ::write(program, tee.data(), tee.size()) == static_cast<ssize_t>(tee.size());
                return ::close(program) == 0 && written ? 0 : 5;
            });
            ::close(opened[1]);
            ::close(closed[0]);
            char byte = 0;
            // Root closes its folder once the other user has had the chance to open it, and
            // binds it to the public place.
            const bool closedNow =
                ::read(opened[0], &byte, 1) == 1 && ::chmod((root + "/lib").c_str(), 0700) == 0 &&
                (around.way != WayAround::kPublicBindMount ||
                 ::mount((root + "/lib/app").c_str(), (root + "/pub/app").c_str(), nullptr, MS_BIND,
                         nullptr) == 0) &&
                ::write(closed[1], &byte, 1) == 1;
            const int wrote = shelftest::WaitForExit(other, std::chrono::seconds(20));
            if (!closedNow || wrote != 0 || shelftest::ReadFileText(root + "/" + entry) != tee) {
                std::fprintf(stderr, "the other user could not write the program (%d)\n", wrote);
                return false;
            }
            bool whole = false;
            bool madeFile = false;
            return folder.Decode(library, whole, madeFile) == 0 && whole && !madeFile;
        });
    EXPECT_TRUE(run.Held()) << run.Describe();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ClosedFolders,
    ::testing::Values(Around{"a descriptor of the folder kept from before it was closed",
                             WayAround::kKeptDescriptor},
                      Around{"a bind mount of the folder to a public place",
                             WayAround::kPublicBindMount}),
    [](const auto& info) { return shelftest::CaseName(info.param.name); });

}  // namespace
