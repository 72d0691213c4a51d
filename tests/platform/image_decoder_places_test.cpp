// Whose program a host runs as its image decoder, tried as another user on the same machine and
// as a user who installs in a home of their own would: a host loads a library that carries the
// image code from the case's folder and decodes a real PNG with the decoder program it finds
// beside that library, else at the build's place. The decoder is the real program, and the
// library a copy of the probe library; each case runs in a forked host with a mount namespace
// (bind mounts of the case's tree, /proc where the case has it) and user database of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

class DecoderPlacements : public ::testing::TestWithParam<Placement> {};

TEST_P(DecoderPlacements, TheHostRunsOnlyADecoderThatNoOtherUserChose) {
    SHELF_REQUIRE_ROOT(
        "the trees are other users', looked at in a mount namespace of the case's own");
    const Placement& placement = GetParam();
    const std::string decoder = shelftest::ReadFileText(SHELF_IMAGE_DECODER);
    const fs::path built = fs::path(SHELF_IMAGE_DECODER).parent_path();
    shelftest::TempDir folder("shelfplaces");
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    const std::string image = folder.File("small.png");
    shelftest::WriteFileText(image, shelftest::BlackPng(kWidth, kHeight));
    ASSERT_EQ(::chmod(image.c_str(), 0644), 0);
    const std::string root = folder.File("tree");
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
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
            const std::string builtDecoder =
                (built / platform::image::kDecoderProgramName).string();
            if (placement.builtHasDecoder &&
                !shelftest::MakeTree(built.string(),
                                     {{kProgram, platform::image::kDecoderProgramName, 0, 0, 0755}},
                                     decoder))
                return false;
            // A program run in the decoder's place with its arguments (the name, "png", the
            // answer's kind) would act on files of those names here, as tee does.
            if (::chdir(folder.Path().c_str()) != 0 ||
                (placement.host != 0 && !shelftest::BecomeUser(placement.host, placement.host)))
                return false;
            void* loaded = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (loaded == nullptr) {
                std::fprintf(stderr, "%s\n", ::dlerror());
                return false;
            }
            auto decode = reinterpret_cast<DecodeProbe>(::dlsym(loaded, "ProbeDecodeFile"));
            int width = 0;
            int height = 0;
            const int error = decode != nullptr ? decode(image.c_str(), &width, &height) : -1;
            const bool touched = fs::exists(folder.File("png"));
            std::fprintf(stderr, "error %d, %d x %d%s\n", error, width, height,
                         touched ? "; a file \"png\" was made" : "");
            return error == placement.error && !touched &&
                   (error != 0 || (width == kWidth && height == kHeight));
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
        {"a 0700 home runs its users decoder whatever group may write below it",
         home(0700, shelftest::TeamGid), "home/app/lib", kUser, false, 0},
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

}  // namespace
