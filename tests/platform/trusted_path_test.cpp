// The rule that decides whether a program may be run: every folder and link met on the way to it
// and the program itself are root's or the user's and no one else can change them, where a
// sticky folder, a folder that no one else can reach, or a group that is its owner's alone lets
// others' write bits be. Each case makes a tree of real files with real owners and looks at it
// as root or as another user, in a forked process whose user database is the case's own.
#include "platform/trusted_path.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/host_kinds.h"
#include "tests/support/other_user.h"
#include "tests/support/owned_tree.h"
#include "tests/support/service.h"
#include "tests/support/user_database.h"

namespace {

using platform::PathTrust;
using shelftest::TreeEntry;

constexpr auto kFolder = TreeEntry::kFolder;
constexpr auto kProgram = TreeEntry::kProgram;
constexpr auto kLink = TreeEntry::kLink;
constexpr auto kSecondName = TreeEntry::kSecondName;
constexpr uid_t kUser = shelftest::OtherUid;   // the user of the cases that are not root's
constexpr gid_t kUsers = shelftest::OtherGid;  // that user's private group
constexpr unsigned kCaseSeconds = 60;

struct Look {
    const char* name;
    std::vector<TreeEntry> tree;
    const char* candidate;  // under the tree's root
    uid_t host;             // who looks: root or the user
    PathTrust verdict;
    const char* why;  // a part of the reason of a refusal, after the tree's root
};

void PrintTo(const Look& look, std::ostream* out) {
    *out << look.name;
}

const char* VerdictName(PathTrust verdict) {
    switch (verdict) {
        case PathTrust::kTrusted:
            return "trusted";
        case PathTrust::kMissing:
            return "missing";
        case PathTrust::kRefused:
            return "refused";
        case PathTrust::kShortage:
            return "shortage";
    }
    return "?";
}

class TrustedPrograms : public ::testing::TestWithParam<Look> {};

TEST_P(TrustedPrograms, AreTakenOnlyWhenNoOtherUserCouldHaveChosenOrChangedThem) {
    SHELF_REQUIRE_ROOT(
        "the trees are other users', looked at in a mount namespace of the case's own");
    const Look& look = GetParam();
    shelftest::TempDir folder("shelftrust");
    // The tree lies where everyone may pass, as a library's folder does.
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    const std::string root = folder.File("tree");
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    ASSERT_TRUE(shelftest::MakeTree(root, look.tree, shelftest::ReadFileText("/bin/true")));
    const shelftest::WithinEnd run =
        shelftest::RunWithin(kCaseSeconds, shelftest::HostKind::kPlain, [&] {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                !shelftest::UseCaseUserDatabase(folder.Path()))
                return false;
            if (look.host != 0 && !shelftest::BecomeUser(look.host, look.host)) return false;
            platform::UniqueFd program;
            std::string why;
            const PathTrust verdict =
                platform::OpenTrustedProgram(root + "/" + look.candidate, program, why);
            std::fprintf(stderr, "%s: %s\n", VerdictName(verdict), why.c_str());
            const bool opened = program.Valid() == (verdict == PathTrust::kTrusted);
            const std::string expected = root + "/" + look.why;
            return verdict == look.verdict && opened &&
                   (verdict != PathTrust::kRefused || why.find(expected) != std::string::npos);
        });
    EXPECT_TRUE(run.Held()) << run.Describe();
}

// The pieces of the trees below.
const TreeEntry kRootsBin = {kFolder, "bin", 0, 0, 0755};
const TreeEntry kRootsProgram = {kProgram, "bin/program", 0, 0, 0755};
const TreeEntry kUsersHome = {kFolder, "home", kUser, kUsers, 0755};
const TreeEntry kUsersClosedHome = {kFolder, "home", kUser, kUsers, 0700};

std::vector<Look> Links() {
    const char* theirs = "lib/entry: it belongs to uid 65534";
    // clang-format off
    return {
        {"roots link to roots program is taken",
         {{kFolder, "lib", 0, 0, 0755}, kRootsBin, kRootsProgram,
          {kLink, "lib/entry", 0, 0, 0, "../bin/program"}},
         "lib/entry", 0, PathTrust::kTrusted, ""},
        {"a link that a member of the group made in a group-writable sticky folder is refused",
         {{kFolder, "lib", 0, shelftest::TeamGid, 01775},
          {kLink, "lib/entry", kUser, kUsers, 0, "/bin/sh"}},
         "lib/entry", 0, PathTrust::kRefused, theirs},
        {"a link that another user made in a sticky folder open to all is refused",
         {{kFolder, "lib", 0, 0, 01777}, {kLink, "lib/entry", kUser, kUsers, 0, "/usr/bin/tee"}},
         "lib/entry", 0, PathTrust::kRefused, theirs},
        {"roots own link in a group-writable sticky folder is taken",
         {{kFolder, "lib", 0, shelftest::TeamGid, 01775}, kRootsBin, kRootsProgram,
          {kLink, "lib/entry", 0, 0, 0, "~/bin/program"}},
         "lib/entry", 0, PathTrust::kTrusted, ""},
        {"the users own link in a sticky folder open to all is taken for that user",
         {{kFolder, "lib", 0, 0, 01777}, kRootsBin, kRootsProgram,
          {kLink, "lib/entry", kUser, kUsers, 0, "../bin/program"}},
         "lib/entry", kUser, PathTrust::kTrusted, ""},
        {"another users link that roots link leads to is refused",
         {{kFolder, "lib", 0, 0, 0755}, {kLink, "lib/entry", 0, 0, 0, "../hop/next"},
          {kFolder, "hop", 0, 0, 01777}, {kLink, "hop/next", kUser, kUsers, 0, "/bin/sh"}},
         "lib/entry", 0, PathTrust::kRefused, "hop/next: it belongs to uid 65534"},
        {"another users link in a folders place is refused",
         {{kFolder, "lib", 0, 0, 01777}, {kLink, "lib/sub", kUser, kUsers, 0, "../bin"},
          kRootsBin, kRootsProgram},
         "lib/sub/program", 0, PathTrust::kRefused, "lib/sub: it belongs to uid 65534"},
        {"roots link in a folder of another users is refused",
         {{kFolder, "lib", kUser, kUsers, 0755}, kRootsBin, kRootsProgram,
          {kLink, "lib/entry", 0, 0, 0, "../bin/program"}},
         "lib/entry", 0, PathTrust::kRefused, "lib: it belongs to uid 65534"},
        {"a link into a folder that others may write is refused",
         {{kFolder, "lib", 0, 0, 0755}, {kLink, "lib/entry", 0, 0, 0, "../open/program"},
          {kFolder, "open", 0, 0, 0777}, {kProgram, "open/program", 0, 0, 0755}},
         "lib/entry", 0, PathTrust::kRefused, "open: others may write it"},
        {"a link up the tree is followed from the folder it lies in",
         {{kFolder, "lib", 0, 0, 0755}, {kFolder, "lib/deep", 0, 0, 0755}, kRootsBin,
          kRootsProgram, {kLink, "lib/deep/entry", 0, 0, 0, "../../bin/program"}},
         "lib/deep/entry", 0, PathTrust::kTrusted, ""},
        {"a link that leads nowhere is missing",
         {{kFolder, "lib", 0, 0, 0755}, {kLink, "lib/entry", 0, 0, 0, "../nothing"}},
         "lib/entry", 0, PathTrust::kMissing, ""},
        {"links that lead to each other are refused",
         {{kFolder, "lib", 0, 0, 0755}, {kLink, "lib/a", 0, 0, 0, "b"},
          {kLink, "lib/b", 0, 0, 0, "a"}},
         "lib/a", 0, PathTrust::kRefused, "lib/"},
        {"a second name of roots program in a group-writable sticky folder is refused",
         {{kFolder, "lib", 0, shelftest::TeamGid, 01775}, kRootsBin, kRootsProgram,
          {kSecondName, "lib/entry", 0, 0, 0755, "bin/program"}},
         "lib/entry", 0, PathTrust::kRefused, "lib/entry: it has another name"},
        {"roots program of one name in a sticky folder open to all is taken",
         {{kFolder, "lib", 0, 0, 01777}, {kProgram, "lib/entry", 0, 0, 0755}},
         "lib/entry", 0, PathTrust::kTrusted, ""},
        {"a file that may not be run is missing",
         {{kFolder, "lib", 0, 0, 0755}, {kProgram, "lib/entry", 0, 0, 0644}},
         "lib/entry", 0, PathTrust::kMissing, ""},
    };
    // clang-format on
}

std::vector<Look> ClosedFolders() {
    // A home of the user's, and below it a folder that anyone may write, holding a program.
    const auto openAppIn = [](mode_t homeMode, const char* homeAcl) {
        return std::vector<TreeEntry>{{kFolder, "home", kUser, kUsers, homeMode, nullptr, homeAcl},
                                      {kFolder, "home/app", kUser, kUsers, 0777},
                                      {kProgram, "home/app/program", kUser, kUsers, 0755}};
    };
    const char* maskWithoutSearch = "u::rwx,u:65533:rwx,g::---,m::---,o::---";
    const char* maskWithSearch = "u::rwx,u:65533:rwx,g::---,m::r-x,o::---";
    const char* appRefused = "home/app: others may write it";
    // clang-format off
    return {
        {"a users 0700 home with folders of 0775 below is taken whatever their group",
         {kUsersClosedHome, {kFolder, "home/app", kUser, shelftest::TeamGid, 0775},
          {kProgram, "home/app/program", kUser, shelftest::TeamGid, 0775}},
         "home/app/program", kUser, PathTrust::kTrusted, ""},
        {"a program that others may write in a closed home is taken",
         {kUsersClosedHome, {kProgram, "home/program", kUser, kUsers, 0777}},
         "home/program", kUser, PathTrust::kTrusted, ""},
        {"a program that others may write with a second name outside the closed home is refused",
         {kUsersClosedHome, {kProgram, "home/program", kUser, kUsers, 0777},
          {kFolder, "out", kUser, kUsers, 0755},
          {kSecondName, "out/copy", kUser, kUsers, 0777, "home/program"}},
         "home/program", kUser, PathTrust::kRefused, "home/program: others may write it"},
        {"a 0700 home closes the folder that anyone may write below it",
         openAppIn(0700, nullptr), "home/app/program", kUser, PathTrust::kTrusted, ""},
        {"a home that grants its group search closes nothing",
         openAppIn(0750, nullptr), "home/app/program", kUser, PathTrust::kRefused, appRefused},
        {"an ACL mask without search closes a folder as a 0700 mode does",
         openAppIn(0700, maskWithoutSearch), "home/app/program", kUser, PathTrust::kTrusted, ""},
        {"an ACL mask that grants search closes nothing",
         openAppIn(0700, maskWithSearch), "home/app/program", kUser, PathTrust::kRefused,
         appRefused},
        {"another users closed folder is refused for root",
         {kUsersClosedHome, {kProgram, "home/program", 0, 0, 0755}},
         "home/program", 0, PathTrust::kRefused, "home: it belongs to uid 65534"},
    };
    // clang-format on
}

std::vector<Look> Groups() {
    // A home of the user's open to all, and below it a folder that the group `group` may write.
    const auto app = [](gid_t group, const char* acl = nullptr) {
        return std::vector<TreeEntry>{kUsersHome,
                                      {kFolder, "home/app", kUser, group, 0775, nullptr, acl},
                                      {kProgram, "home/app/program", kUser, kUsers, 0775}};
    };
    const char* program = "home/app/program";
    // clang-format off
    return {
        {"folders and a program that only the owners private group may write are taken",
         app(kUsers), program, kUser, PathTrust::kTrusted, ""},
        {"a group that another user is listed in is refused",
         app(shelftest::TeamGid), program, kUser, PathTrust::kRefused,
         "home/app: its group (gid 4000)"},
        {"a group whose only listed member is the owner is the owners",
         app(shelftest::SoloGid), program, kUser, PathTrust::kTrusted, ""},
        {"a group that is another users primary group is refused",
         app(shelftest::CrowdGid), program, kUser, PathTrust::kRefused,
         "home/app: its group (gid 4003)"},
        {"a group without a member is refused",
         app(shelftest::EmptyGid), program, kUser, PathTrust::kRefused,
         "home/app: its group (gid 4001)"},
        {"a private group with an ACL that lets another user write is refused",
         app(kUsers, "u::rwx,u:65533:rwx,g::rwx,m::rwx,o::r-x"), program, kUser,
         PathTrust::kRefused, "home/app: its group (gid 65534)"},
        {"a program that a shared group may write is refused",
         {kUsersHome, {kProgram, "home/program", kUser, shelftest::TeamGid, 0775}},
         "home/program", kUser, PathTrust::kRefused, "home/program: its group (gid 4000)"},
        {"roots folder that roots own group may write is taken",
         {{kFolder, "lib", 0, 0, 0775}, {kProgram, "lib/program", 0, 0, 0755}},
         "lib/program", 0, PathTrust::kTrusted, ""},
    };
    // clang-format on
}

std::string Named(const ::testing::TestParamInfo<Look>& info) {
    return shelftest::CaseName(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Links, TrustedPrograms, ::testing::ValuesIn(Links()), Named);
INSTANTIATE_TEST_SUITE_P(ClosedFolders, TrustedPrograms, ::testing::ValuesIn(ClosedFolders()),
                         Named);
INSTANTIATE_TEST_SUITE_P(Groups, TrustedPrograms, ::testing::ValuesIn(Groups()), Named);

}  // namespace
