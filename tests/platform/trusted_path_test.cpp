// The rule that decides whether a program may be run: every folder and link met on the way to it
// and the program itself are root's or the user's and no one else can change them, where a sticky
// folder or a group that is its owner's alone lets others' write bits be, and a folder that no one
// else may search vouches for nothing below it. Each case makes a tree of real files with real
// owners (and bind mounts of its own) and looks at it as root or as another user, in a forked
// process whose user database is the case's own; every case is looked at once more without /proc.
#include "platform/trusted_path.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/file_opens.h"
#include "tests/support/host_kinds.h"
#include "tests/support/other_user.h"
#include "tests/support/owned_tree.h"
#include "tests/support/service.h"
#include "tests/support/user_database.h"

namespace {

using platform::PathTrust;
using shelftest::TreeEntry;

// Short names for the kinds of tree entry, so each case's tree reads as a list of rows: kind, path
// under the root, owner, group, mode, then a target for links, second names and bind mounts, and
// an ACL text for folders.
constexpr auto kFolder = TreeEntry::kFolder;
constexpr auto kProgram = TreeEntry::kProgram;
constexpr auto kLink = TreeEntry::kLink;
constexpr auto kSecondName = TreeEntry::kSecondName;
constexpr auto kBindMount = TreeEntry::kBindMount;
constexpr uid_t kUser = shelftest::OtherUid;   // the user of the cases that are not root's
constexpr gid_t kUsers = shelftest::OtherGid;  // that user's private group
constexpr uid_t kTwin = shelftest::TwinUid;    // a user whose private group has a twin entry
// Seconds that RunWithin is given for each forked look, both in ExpectLook and in the user
// database case.
constexpr unsigned kCaseSeconds = 60;

// One case: the tree to build, the path to judge, who judges it, and the verdict and refusal
// reason expected. The same cases serve both suites, with and without /proc.
struct Look {
    // Also the test's name once Named passes it through CaseName, and what PrintTo prints for the
    // case.
    const char* name;
    std::vector<TreeEntry> tree;
    const char* candidate;  // under the tree's root
    uid_t host;             // who looks: root or the user
    // Compared with OpenTrustedProgram's verdict. kTrusted also demands an open descriptor, and
    // any other verdict demands that none came back.
    PathTrust verdict;
    const char* why;  // a part of the reason of a refusal, after the tree's root
};

// Lets gtest print a failing case by its name instead of by the bytes of the struct.
void PrintTo(const Look& look, std::ostream* out) {
    *out << look.name;
}

// Gives the word for each verdict in the line the child writes to stderr, so a failing case's log
// shows what the rule said. The switch has no default, and the "?" after it is reached only by a
// value outside the four enumerators.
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

// Makes the case's tree, and looks at it in a forked process of the case's own: its mount
// namespace (the case's bind mounts, and /proc hidden unless `withProc`), its user database, and
// the case's host.
void ExpectLook(const Look& look, bool withProc) {
    // A fresh folder per look. The tree goes in its file "tree", and the same folder is handed to
    // UseCaseUserDatabase; the second test appends to that folder's group file.
    shelftest::TempDir folder("shelftrust");
    // The tree lies where everyone may pass, as a library's folder does.
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    const std::string root = folder.File("tree");
    // The root is root's and 0755, so the root itself gives no reason to refuse, and each verdict
    // comes from the entries the case adds below it.
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    // Entries are made in the vector's order, so the cases list a folder before what it holds and
    // a program before a second name of it. Each program gets the bytes of /bin/true.
    ASSERT_TRUE(shelftest::MakeTree(root, look.tree, shelftest::ReadFileText("/bin/true")));
    // The lambda runs in the forked child, and its bool is what run.Held() reports. Returning
    // false on any failed setup step fails the case instead of judging a half-made tree.
    const shelftest::WithinEnd run =
        shelftest::RunWithin(kCaseSeconds, shelftest::HostKind::kPlain, [&] {
            // The child gets a mount namespace of its own, with / made private at every level.
            // This keeps the case's bind mounts, the bound user database and the hidden /proc from
            // propagating to the host's mounts. UseCaseUserDatabase and MountTree come after, so
            // they land in the new namespace.
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                !shelftest::UseCaseUserDatabase(folder.Path()) ||
                !shelftest::MountTree(root, look.tree) || (!withProc && !shelftest::HideProc()))
                return false;
            // Mounting needs root, so the child changes to the host only after setup. Host 0 stays
            // root, and any other host number is passed both as the uid and as the gid.
            if (look.host != 0 && !shelftest::BecomeUser(look.host, look.host)) return false;
            platform::UniqueFd program;
            std::string why;
            // Candidates are relative to the tree's root, so "lib/entry" is judged as
            // <root>/lib/entry.
            const PathTrust verdict =
                platform::OpenTrustedProgram(root + "/" + look.candidate, program, why);
            // Printed whatever the outcome, so the captured log holds the verdict and reason of a
            // look that failed.
            std::fprintf(stderr, "%s: %s\n", VerdictName(verdict), why.c_str());
            // True only when a descriptor came back exactly if the verdict is kTrusted. A refusal
            // that still leaves the program open fails the case, and so does trust without a
            // descriptor.
            const bool opened = program.Valid() == (verdict == PathTrust::kTrusted);
            // Refusal reasons name the entry by its full path, so the case's text is prefixed with
            // the root: "open: others may write it" is looked for as <root>/open: others may write
            // it.
            const std::string expected = root + "/" + look.why;
            // The reason is checked only for refusals, and only as a substring. The looping links
            // case's "lib/" therefore just requires the reason to name something under lib.
            return verdict == look.verdict && opened &&
                   (verdict != PathTrust::kRefused || why.find(expected) != std::string::npos);
        });
    EXPECT_TRUE(run.Held()) << run.Describe();
}

// Runs each case with /proc mounted as usual in the child.
class TrustedPrograms : public ::testing::TestWithParam<Look> {};

TEST_P(TrustedPrograms, AreTakenOnlyWhenNoOtherUserCouldHaveChosenOrChangedThem) {
    SHELF_REQUIRE_ROOT("the trees have entries of other users, and bind mounts");
    ExpectLook(GetParam(), true);
}

// In a container or a namespace without /proc, the rule reads what it needs through descriptors
// of its own: each verdict, and each refusal's reason, is the one given with /proc.
class TrustedProgramsWithoutProc : public ::testing::TestWithParam<Look> {};

TEST_P(TrustedProgramsWithoutProc, AreJudgedAsWithIt) {
    SHELF_REQUIRE_ROOT("the trees have entries of other users, and /proc is unmounted");
    ExpectLook(GetParam(), false);
}

// The pieces of the trees below.
const TreeEntry kRootsBin = {kFolder, "bin", 0, 0, 0755};
// Lies in the folder kRootsBin, so every tree that uses it lists kRootsBin first.
const TreeEntry kRootsProgram = {kProgram, "bin/program", 0, 0, 0755};
// The user's home, searchable by all. kUsersClosedHome below is the same folder with mode 0700, so
// no one but its owner may search it.
const TreeEntry kUsersHome = {kFolder, "home", kUser, kUsers, 0755};
const TreeEntry kUsersClosedHome = {kFolder, "home", kUser, kUsers, 0700};

// Cases of links and second names. A link is judged by who owns it and by its folder, and a
// relative target is followed from the link's own folder. A link whose owner is neither the host
// nor root is refused even in a sticky folder. A second name refuses a program that a sticky
// folder would otherwise let pass. A link that leads nowhere, or a file that may not be run, is
// missing rather than refused.
std::vector<Look> Links() {
    // The reason shared by the refused cases in which lib/entry is kUser's link.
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

// Cases of folders that no one but the owner may search. Such a folder excuses nothing below it,
// so an open folder or program under a 0700 home is refused, and binding it to a public place
// changes nothing. A private group's 0775 folders below such a home are taken, and root refuses
// another user's closed folder outright.
std::vector<Look> ClosedFolders() {
    // A home of the user's, and below it a folder that anyone may write, holding a program.
    const auto openAppIn = [](mode_t homeMode, const char* homeAcl) {
        // homeAcl goes in the seventh field, with nullptr meaning no ACL. Only the home's mode and
        // ACL vary, and app stays 0777, so every use is refused at app.
        return std::vector<TreeEntry>{{kFolder, "home", kUser, kUsers, homeMode, nullptr, homeAcl},
                                      {kFolder, "home/app", kUser, kUsers, 0777},
                                      {kProgram, "home/app/program", kUser, kUsers, 0755}};
    };
    // An ACL whose mask has no bits, so the named entry's rwx is masked away and only the owner
    // may search the home. The folder below is refused all the same.
    const char* maskWithoutSearch = "u::rwx,u:65533:rwx,g::---,m::---,o::---";
    // The reason every use of openAppIn is refused with, whatever the home allows.
    const char* appRefused = "home/app: others may write it";
    // Root's closed folder, and what others may write in it, which root also binds to a place
    // that everyone reaches.
    const TreeEntry closedLib = {kFolder, "lib", 0, 0, 0700};
    // A folder everyone may pass, where a bind mount exposes what the closed folder holds. The
    // candidate is still the path under lib.
    const TreeEntry publicFolder = {kFolder, "pub", 0, 0, 0755};
    // clang-format off
    return {
        {"a users 0700 home with folders of 0775 of its private group below is taken",
         {kUsersClosedHome, {kFolder, "home/app", kUser, kUsers, 0775},
          {kProgram, "home/app/program", kUser, kUsers, 0775}},
         "home/app/program", kUser, PathTrust::kTrusted, ""},
        {"a users 0700 home with folders of 0775 of a shared group below is refused",
         {kUsersClosedHome, {kFolder, "home/app", kUser, shelftest::TeamGid, 0775},
          {kProgram, "home/app/program", kUser, shelftest::TeamGid, 0775}},
         "home/app/program", kUser, PathTrust::kRefused, "home/app: its group (gid 4000)"},
        {"a program that others may write in a closed home is refused",
         {kUsersClosedHome, {kProgram, "home/program", kUser, kUsers, 0777}},
         "home/program", kUser, PathTrust::kRefused, "home/program: others may write it"},
        {"a program that others may write with a second name outside the closed home is refused",
         {kUsersClosedHome, {kProgram, "home/program", kUser, kUsers, 0777},
          {kFolder, "out", kUser, kUsers, 0755},
          {kSecondName, "out/copy", kUser, kUsers, 0777, "home/program"}},
         "home/program", kUser, PathTrust::kRefused, "home/program: others may write it"},
        {"a folder that anyone may write below a 0700 home is refused",
         openAppIn(0700, nullptr), "home/app/program", kUser, PathTrust::kRefused, appRefused},
        {"a folder that anyone may write below a home that grants its group search is refused",
         openAppIn(0750, nullptr), "home/app/program", kUser, PathTrust::kRefused, appRefused},
        {"a folder that anyone may write below a home whose ACL mask grants no search is refused",
         openAppIn(0700, maskWithoutSearch), "home/app/program", kUser, PathTrust::kRefused,
         appRefused},
        {"another users closed folder is refused for root",
         {kUsersClosedHome, {kProgram, "home/program", 0, 0, 0755}},
         "home/program", 0, PathTrust::kRefused, "home: it belongs to uid 65534"},
        {"roots program that others may write in roots 0700 folder is refused",
         {closedLib, {kProgram, "lib/program", 0, 0, 0777}},
         "lib/program", 0, PathTrust::kRefused, "lib/program: others may write it"},
        {"roots folder that others may write in roots 0700 folder is refused",
         {closedLib, {kFolder, "lib/app", 0, 0, 0777}, {kProgram, "lib/app/program", 0, 0, 0755}},
         "lib/app/program", 0, PathTrust::kRefused, "lib/app: others may write it"},
        {"roots program that others may write in a 0700 folder and bound to a public place is "
         "refused",
         {closedLib, {kProgram, "lib/program", 0, 0, 0777}, publicFolder,
          {kProgram, "pub/program", 0, 0, 0755}, {kBindMount, "pub/program", 0, 0, 0, "lib/program"}},
         "lib/program", 0, PathTrust::kRefused, "lib/program: others may write it"},
        {"roots folder that others may write in a 0700 folder and bound to a public place is "
         "refused",
         {closedLib, {kFolder, "lib/app", 0, 0, 0777}, {kProgram, "lib/app/program", 0, 0, 0755},
          publicFolder, {kFolder, "pub/app", 0, 0, 0755},
          {kBindMount, "pub/app", 0, 0, 0, "lib/app"}},
         "lib/app/program", 0, PathTrust::kRefused, "lib/app: others may write it"},
    };
    // clang-format on
}

// Cases of group ownership: a group-writable folder is taken only if its group is the owner's
// alone. A group that lists another user, is another user's primary group, has no member, or whose
// gid has a second entry listing another user is refused. An ACL on a private group's folder is
// refused too. A group whose only listed member is the owner passes, and root's group may write
// root's folder.
std::vector<Look> Groups() {
    // A home of the user's open to all, and below it a folder that the group `group` may write.
    const auto app = [](gid_t group, const char* acl = nullptr) {
        // Only the folder's group and ACL vary. The program keeps kUsers, so the verdict turns on
        // home/app, which every refusal from this helper names.
        return std::vector<TreeEntry>{kUsersHome,
                                      {kFolder, "home/app", kUser, group, 0775, nullptr, acl},
                                      {kProgram, "home/app/program", kUser, kUsers, 0775}};
    };
    // The candidate shared by the cases built with app.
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
         PathTrust::kRefused, "home/app: it has an ACL"},
        {"a private group with a second entry of its gid that lists another user is refused",
         {{kFolder, "home", kTwin, kTwin, 0755}, {kFolder, "home/app", kTwin, kTwin, 0775},
          {kProgram, "home/app/program", kTwin, kTwin, 0775}},
         program, kTwin, PathTrust::kRefused, "home/app: its group (gid 65531)"},
        {"a program that a shared group may write is refused",
         {kUsersHome, {kProgram, "home/program", kUser, shelftest::TeamGid, 0775}},
         "home/program", kUser, PathTrust::kRefused, "home/program: its group (gid 4000)"},
        {"roots folder that roots own group may write is taken",
         {{kFolder, "lib", 0, 0, 0775}, {kProgram, "lib/program", 0, 0, 0755}},
         "lib/program", 0, PathTrust::kTrusted, ""},
    };
    // clang-format on
}

// Cases of bind mounts: a mount seen inside a closed home is judged by what it is, by its own
// folder's group, mode and names, not by the home it appears in. A closed home bound elsewhere
// excuses nothing below it.
std::vector<Look> Mounts() {
    // A folder of the user's outside the closed home, holding a program, bound into the home.
    const auto boundInside = [](gid_t group, mode_t mode) {
        // The outside folder's group and mode vary, and since it lies outside the home they are
        // what a look through home/inside must judge. The shared group case uses 02775, a setgid
        // folder, which is refused all the same.
        return std::vector<TreeEntry>{kUsersClosedHome,
                                      {kFolder, "outside", kUser, group, mode},
                                      {kProgram, "outside/program", kUser, kUsers, 0755},
                                      {kFolder, "home/inside", kUser, kUsers, 0755},
                                      {kBindMount, "home/inside", 0, 0, 0, "outside"}};
    };
    // clang-format off
    return {
        {"a shared groups folder bound into a closed home is judged on its own",
         boundInside(shelftest::TeamGid, 02775), "home/inside/program", kUser, PathTrust::kRefused,
         "home/inside: its group (gid 4000)"},
        {"a program that others may write bound into a closed home is refused",
         {kUsersClosedHome, {kFolder, "open", kUser, kUsers, 0755},
          {kProgram, "open/program", kUser, kUsers, 0777},
          {kProgram, "home/program", kUser, kUsers, 0755},
          {kBindMount, "home/program", 0, 0, 0, "open/program"}},
         "home/program", kUser, PathTrust::kRefused, "home/program: others may write it"},
        {"a sticky folder bound into a closed home is judged on its own",
         {kUsersClosedHome, {kFolder, "tmp", 0, 0, 01777}, {kProgram, "tmp/program", 0, 0, 0755},
          {kSecondName, "tmp/copy", 0, 0, 0755, "tmp/program"},
          {kFolder, "home/tmp", kUser, kUsers, 0755},
          {kBindMount, "home/tmp", 0, 0, 0, "tmp"}},
         "home/tmp/program", kUser, PathTrust::kRefused, "home/tmp/program: it has another name"},
        {"the users own folder bound into a closed home is taken when it passes on its own",
         boundInside(kUsers, 0755), "home/inside/program", kUser, PathTrust::kTrusted, ""},
        {"a closed home bound elsewhere vouches for nothing it holds",
         {kUsersClosedHome, {kFolder, "home/app", kUser, kUsers, 0777},
          {kProgram, "home/app/program", kUser, kUsers, 0755},
          {kFolder, "view", kUser, kUsers, 0755}, {kBindMount, "view", 0, 0, 0, "home"}},
         "view/app/program", kUser, PathTrust::kRefused, "view/app: others may write it"},
    };
    // clang-format on
}

// Each test's name is derived from the sentence that names its case.
std::string Named(const ::testing::TestParamInfo<Look>& info) {
    return shelftest::CaseName(info.param.name);
}

// The user database is read at most once a look, and the copy is kept while its files are
// unchanged: a group entry added to the group file (a second entry of root's group's gid that
// lists another user) is seen by the next look.
TEST(UserDatabaseReads, AreOneALookAndKeptUntilTheFilesChange) {
    SHELF_REQUIRE_ROOT("the user database is bound over the system's");
    shelftest::TempDir folder("shelftrust");
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    const std::string root = folder.File("tree");
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    // lib and lib/deep are 0775 and belong to root's group, so each look must ask the user
    // database whether that group is root's alone. As long as it is, the program is taken.
    ASSERT_TRUE(shelftest::MakeTree(root,
                                    {{kFolder, "lib", 0, 0, 0775},
                                     {kFolder, "lib/deep", 0, 0, 0775},
                                     {kProgram, "lib/deep/program", 0, 0, 0775}},
                                    shelftest::ReadFileText("/bin/true")));
    const std::string program = root + "/lib/deep/program";
    const shelftest::WithinEnd run =
        shelftest::RunWithin(kCaseSeconds, shelftest::HostKind::kPlain, [&] {
            // The same namespace setup as ExpectLook, without a tree to mount and without changing
            // user, so every look here runs as root.
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                !shelftest::UseCaseUserDatabase(folder.Path()))
                return false;
            // Counts the opens of each file since the last Take. counts[0] is passwd and counts[1]
            // is group, in the order given here.
            shelftest::FileOpens opens({"/etc/passwd", "/etc/group"});
            if (!opens.Watching()) return false;
            // One look as root. Its counts come back only if the verdict is the expected one, and
            // {-1, -1} otherwise, so a wrong verdict also fails the final comparison.
            const auto look = [&](PathTrust expected, const char* what) {
                platform::UniqueFd opened;
                std::string why;
                const PathTrust verdict = platform::OpenTrustedProgram(program, opened, why);
                const std::vector<int> counts = opens.Take();
                std::fprintf(stderr, "%s: %s %s; passwd opened %d times, group %d\n", what,
                             VerdictName(verdict), why.c_str(), counts[0], counts[1]);
                return verdict == expected ? counts : std::vector<int>{-1, -1};
            };
            // The first look reads each file once, though two folders and the program each need
            // their group checked.
            const std::vector<int> first = look(PathTrust::kTrusted, "first look");
            // The files are unchanged, so the kept copy serves and neither file is opened.
            const std::vector<int> second = look(PathTrust::kTrusted, "second look");
            // The temporary stream is closed at the end of this statement, so the appended line is
            // in the file before the next look.
            std::ofstream(folder.File("group"), std::ios::app) << "wheel:x:0:nobody\n";
            opens.Take();  // the case's own write
            // The group file changed, so each file is read again once. The new entry makes root's
            // group no longer root's alone, so the program is refused.
            const std::vector<int> changed = look(PathTrust::kRefused, "after the change");
            return first == std::vector<int>{1, 1} && second == std::vector<int>{0, 0} &&
                   changed == std::vector<int>{1, 1};
        });
    EXPECT_TRUE(run.Held()) << run.Describe();
}

// Each list of cases is instantiated for both suites, and the instantiation is named after the
// list.
INSTANTIATE_TEST_SUITE_P(Links, TrustedPrograms, ::testing::ValuesIn(Links()), Named);
INSTANTIATE_TEST_SUITE_P(ClosedFolders, TrustedPrograms, ::testing::ValuesIn(ClosedFolders()),
                         Named);
INSTANTIATE_TEST_SUITE_P(Groups, TrustedPrograms, ::testing::ValuesIn(Groups()), Named);
INSTANTIATE_TEST_SUITE_P(Mounts, TrustedPrograms, ::testing::ValuesIn(Mounts()), Named);

// The same lists again, judged without /proc.
INSTANTIATE_TEST_SUITE_P(Links, TrustedProgramsWithoutProc, ::testing::ValuesIn(Links()), Named);
INSTANTIATE_TEST_SUITE_P(ClosedFolders, TrustedProgramsWithoutProc,
                         ::testing::ValuesIn(ClosedFolders()), Named);
INSTANTIATE_TEST_SUITE_P(Groups, TrustedProgramsWithoutProc, ::testing::ValuesIn(Groups()), Named);
INSTANTIATE_TEST_SUITE_P(Mounts, TrustedProgramsWithoutProc, ::testing::ValuesIn(Mounts()), Named);

}  // namespace
