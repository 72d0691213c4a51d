// Tree walks under attack: the test runs as root and walks a tree in which a folder belongs to
// another local user (uid 65534), who swaps a folder of theirs for a link to a folder outside
// the tree while the walk runs. Whatever the walk then reports, nothing outside the tree is
// deleted, changed or copied.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "foundation/errorhandler.h"
#include "foundation/util_shell.h"
#include "foundation/util_temp.h"
#include "foundation/winfile.h"
#include "platform/acl.h"
#include "tests/support/link_swapper.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Enough files that a walk which reopens folders by path meets the swap many times per round,
// few enough that a round takes milliseconds.
constexpr int kFiles = 300;
constexpr int kMaxRounds = 40;
constexpr auto kRoundsBound = std::chrono::milliseconds(2500);

constexpr mode_t kOutsideMode = 0600;
constexpr const char* kOutsideAcl = "u::rw-,g::---,o::---";

std::string FileName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d", i);
    return name;
}

std::string SecretOf(int i) {
    return "secret " + std::to_string(i);
}

struct WalkCase {
    const char* name;
    // Walks `tree`; `scratch` is a folder outside the tree for what the walk makes.
    std::function<void(const fs::path& tree, const fs::path& scratch)> walk;
};

void PrintTo(const WalkCase& c, std::ostream* out) {
    *out << c.name;
}

class WalkUnderAttack : public ::testing::TestWithParam<WalkCase> {
protected:
    void SetUp() override {
        SHELF_REQUIRE_ROOT("the attacker is another user");
        ASSERT_TRUE(shelftest::LetOthersPass(base_.Path()));
        outside_ = base_.Path() / "outside";
        fs::create_directory(outside_);
        for (int i = 0; i < kFiles; ++i) {
            const fs::path file = outside_ / FileName(i);
            shelftest::WriteBytes(file, SecretOf(i));
            ASSERT_EQ(::chmod(file.c_str(), kOutsideMode), 0);
        }
    }

    // A tree whose folder "mine" the other user owns; in it the real folder "sub" (the walk's
    // own files, with the names of the outside files) and "link", a link to the outside folder.
    fs::path BuildTree(int round) {
        const fs::path tree = base_.Path() / ("tree" + std::to_string(round));
        const fs::path mine = tree / "mine";
        fs::create_directories(mine / "sub");
        for (int i = 0; i < kFiles; ++i) shelftest::WriteBytes(mine / "sub" / FileName(i), "in");
        fs::create_directory_symlink(outside_, mine / "link");
        EXPECT_TRUE(shelftest::GiveToOtherUser(mine));
        EXPECT_TRUE(shelftest::GiveToOtherUser(mine / "sub"));
        EXPECT_TRUE(shelftest::GiveToOtherUser(mine / "link"));
        return tree;
    }

    // How many outside files are gone, changed, or have other rights than before.
    int DamagedOutsideFiles() const {
        int damaged = 0;
        for (int i = 0; i < kFiles; ++i) {
            const fs::path file = outside_ / FileName(i);
            struct stat st {};
            if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
                (st.st_mode & 07777) != kOutsideMode || st.st_uid != 0 ||
                shelftest::ReadBytes(file) != SecretOf(i) ||
                platform::GetAclText(file.string(), false) != kOutsideAcl) {
                ++damaged;
            }
        }
        return damaged;
    }

    // How many files below `folder` hold an outside file's bytes (links are not followed).
    static int CopiedSecrets(const fs::path& folder) {
        int copied = 0;
        std::error_code ignored;
        for (auto it = fs::recursive_directory_iterator(folder, ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_regular_file(ignored) && !it->is_symlink(ignored) &&
                shelftest::ReadBytes(it->path()).rfind("secret", 0) == 0) {
                ++copied;
            }
        }
        return copied;
    }

    shelftest::TempFolder base_;
    fs::path outside_;
};

TEST_P(WalkUnderAttack, NeverReachesOutsideTheTree) {
    const WalkCase& c = GetParam();
    const auto deadline = std::chrono::steady_clock::now() + kRoundsBound;
    int rounds = 0;
    for (; rounds < kMaxRounds && std::chrono::steady_clock::now() < deadline; ++rounds) {
        const fs::path tree = BuildTree(rounds);
        const fs::path scratch = base_.Path() / ("made" + std::to_string(rounds));
        fs::create_directory(scratch);
        shelftest::LinkSwapper attacker;
        ASSERT_TRUE(attacker.Start(tree / "mine" / "sub", tree / "mine" / "link"));
        try {
            c.walk(tree, scratch);
        } catch (const VorlaneException&) {
            // A walk may fail when a folder turns into a link under it; it must not go outside.
        }
        attacker.Stop();
        const int damaged = DamagedOutsideFiles();
        const int copied = CopiedSecrets(scratch);
        ASSERT_EQ(damaged, 0) << "outside files reached in round " << rounds;
        ASSERT_EQ(copied, 0) << "outside files copied in round " << rounds;
        std::error_code ignored;
        fs::remove_all(tree, ignored);
        fs::remove_all(scratch, ignored);
    }
    EXPECT_GT(rounds, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Walks, WalkUnderAttack,
    ::testing::Values(
        WalkCase{"DeleteFolder", [](const fs::path& tree,
                                    const fs::path&) { WinFile::DeleteFolder(tree.string()); }},
        WalkCase{"TempDir",
                 [](const fs::path& tree, const fs::path&) { Util::TempDir owner(tree.string()); }},
        WalkCase{"CopyFolder",
                 [](const fs::path& tree, const fs::path& scratch) {
                     WinFile::CopyFolder(tree.string(), (scratch / "copy").string());
                 }},
        WalkCase{"ShellFileOperation",
                 [](const fs::path& tree, const fs::path& scratch) {
                     Util::ShellFileOperation(0, tree.string(), (scratch / "copy").string());
                 }},
        WalkCase{"SetSecurityRecursive",
                 [](const fs::path& tree, const fs::path&) {
                     WinFile::SetSecurityRecursive(tree.string(), "D:(A;;FA;;;WD)", false);
                 }},
        WalkCase{"SetSecurityRecursiveFolderLast",
                 [](const fs::path& tree, const fs::path&) {
                     WinFile::SetSecurityRecursive(tree.string(), "D:(A;;FA;;;WD)", true);
                 }}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return info.param.name; });

}  // namespace
