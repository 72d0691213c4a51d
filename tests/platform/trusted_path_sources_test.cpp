// Where the system takes its users and groups from, as the trust rule's allowance for a group
// that is its owner's alone meets it: a name service switch of the case's making, systemd's
// membership records and user database services where systemd serves groups, and a name service
// module of the tests' own that answers lookups but lists nothing, as directory services do. The
// other user's folder that its private group may write is looked at by a program started afresh
// in a mount namespace of the case's own (/etc overlaid, /run a memory file system), as that
// user, which also tells what groups the system gives the third user at login.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/command.h"
#include "tests/support/host_kinds.h"
#include "tests/support/other_user.h"
#include "tests/support/owned_tree.h"
#include "tests/support/service.h"
#include "tests/support/user_database.h"

namespace {

namespace fs = std::filesystem;
using shelftest::TreeEntry;

constexpr uid_t kUser = shelftest::OtherUid;
constexpr gid_t kUsers = shelftest::OtherGid;
constexpr unsigned kCaseSeconds = 60;

struct Source {
    const char* name;
    const char* passwd;  // the switch's sources of users
    const char* group;   // and of groups
    // Made before the look: a membership record ("...membership", whose name says who is a
    // member of which group) or a user database service (a socket).
    std::vector<const char*> made;
    bool theirGroupAtLogin;  // the third user is given the other user's private group at login
    const char* verdict;
};

void PrintTo(const Source& source, std::ostream* out) {
    *out << source.name;
}

// The other user's folder and program, which only that user's private group may write.
const std::vector<TreeEntry> kPrivateGroupsApp = {
    {TreeEntry::kFolder, "home", kUser, kUsers, 0755},
    {TreeEntry::kFolder, "home/app", kUser, kUsers, 0775},
    {TreeEntry::kProgram, "home/app/program", kUser, kUsers, 0775},
};

// What the probe printed: each line's first word, and the rest.
std::string Field(const std::string& output, const std::string& name) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(name + " ", 0) == 0 || line == name) return line.substr(name.size() + 1);
    return std::string();
}

bool HasGroup(const std::string& groups, gid_t group) {
    std::istringstream words(groups);
    for (std::string word; words >> word;)
        if (word == std::to_string(group)) return true;
    return false;
}

// Makes `path`: a membership record, or a listening-less socket where a service would listen.
bool Make(const std::string& path) {
    std::error_code error;
    fs::create_directories(fs::path(path).parent_path(), error);
    if (path.size() > 11 && path.compare(path.size() - 11, 11, ".membership") == 0) {
        const std::string name = fs::path(path).stem().string();
        const size_t colon = name.find(':');
        std::ofstream(path) << "{\"userName\":\"" << name.substr(0, colon) << "\",\"groupName\":\""
                            << name.substr(colon + 1) << "\"}\n";
        return ::chmod(path.c_str(), 0644) == 0;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    return fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

class GroupSources : public ::testing::TestWithParam<Source> {};

TEST_P(GroupSources, LeaveAGroupItsOwnersAloneOnlyWhereEveryMemberIsSeen) {
    SHELF_REQUIRE_ROOT("the name service is the case's own, in a mount namespace of its own");
    const Source& source = GetParam();
    shelftest::TempDir folder("shelfsources");
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    const std::string root = folder.File("tree");
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    ASSERT_TRUE(shelftest::MakeTree(root, kPrivateGroupsApp, shelftest::ReadFileText("/bin/true")));
    // The module and the probe lie in a folder of the case's making, which LD_LIBRARY_PATH
    // names: the other user runs them, and the build may lie below a folder closed to that user.
    const fs::path modules = folder.File("modules");
    const fs::path probe = modules / "trust_probe";
    const fs::path log = folder.File("nss.log");
    std::error_code copied;
    ASSERT_TRUE(fs::create_directory(modules));
    ASSERT_EQ(::chmod(modules.c_str(), 0755), 0);
    ASSERT_TRUE(fs::copy_file(SHELF_NSS_MODULE, modules / "libnss_shelftest.so.2", copied));
    ASSERT_TRUE(fs::copy_file(SHELF_TRUST_PROBE, probe, copied));
    std::ofstream(log).flush();
    ASSERT_EQ(::chown(log.c_str(), kUser, kUsers), 0);
    const fs::path upper = folder.File("upper");
    const fs::path work = folder.File("work");
    ASSERT_TRUE(fs::create_directory(upper) && fs::create_directory(work));
    const std::string overlay =
        "lowerdir=/etc,upperdir=" + upper.string() + ",workdir=" + work.string();

    std::string output;
    const shelftest::WithinEnd run =
        shelftest::RunWithin(kCaseSeconds, shelftest::HostKind::kPlain, [&] {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("overlay", "/etc", "overlay", 0, overlay.c_str()) != 0 ||
                ::mount("none", "/run", "tmpfs", 0, "mode=0755") != 0 ||
                !shelftest::UseCaseUserDatabase(folder.Path())) {
                std::perror("the case's own /etc and /run");
                return false;
            }
            std::ofstream("/etc/nsswitch.conf")
                << "passwd: " << source.passwd << "\ngroup: " << source.group << "\n";
            for (const char* path : source.made)
                if (!Make(path)) return false;
            if (::setenv("LD_LIBRARY_PATH", modules.c_str(), 1) != 0 ||
                ::setenv("SHELFTEST_NSS_LOG", log.c_str(), 1) != 0 ||
                !shelftest::BecomeUser(kUser, kUsers))
                return false;
            std::string printed;
            const int status = shelftest::RunAndCapture(
                {probe.string(), root + "/home/app/program", "--groups", "third"}, printed);
            const std::string listed = shelftest::ReadFileText(log.string());
            std::fprintf(stderr, "%s%s", printed.c_str(), listed.c_str());
            const std::string why = Field(printed, "why");
            return status == 0 && Field(printed, "verdict") == source.verdict &&
                   HasGroup(Field(printed, "groups"), kUsers) == source.theirGroupAtLogin &&
                   (std::string(source.verdict) != "refused" ||
                    why.find(root + "/home/app: its group (gid 65534)") != std::string::npos) &&
                   listed.empty();
        });
    EXPECT_TRUE(run.Held()) << run.Describe();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Switches, GroupSources,
    ::testing::Values(
        Source{"local files alone leave a private group its owners",
               "files", "files", {}, false, "trusted"},
        Source{"local files and systemd without membership records leave it its owners",
               "files systemd", "files systemd", {}, false, "trusted"},
        Source{"a membership record in etc userdb that gives another user the group shares it",
               "files systemd", "files systemd", {"/etc/userdb/third:nogroup.membership"}, true,
               "refused"},
        Source{"a membership record in run userdb that gives another user the group shares it",
               "files systemd", "files systemd", {"/run/userdb/third:nogroup.membership"}, true,
               "refused"},
        Source{"a membership record of another group leaves it its owners",
               "files systemd", "files systemd", {"/etc/userdb/third:team.membership"}, false,
               "trusted"},
        Source{"systemds service of dynamic users leaves it its owners",
               "files systemd", "files systemd", {"/run/systemd/userdb/io.systemd.DynamicUser"},
               false, "trusted"},
        Source{"a user database service that may name members of any group shares it",
               "files systemd", "files systemd", {"/run/systemd/userdb/io.systemd.Home"}, false,
               "refused"},
        Source{"a directory service that names another user a member shares it unlisted",
               "files", "files shelftest", {}, true, "refused"},
        Source{"users from a directory service share every group unlisted",
               "files shelftest", "files", {}, false, "refused"}),
    [](const auto& info) { return shelftest::CaseName(info.param.name); });
// clang-format on

}  // namespace
