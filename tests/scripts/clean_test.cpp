// scripts/clean in a clone of the case's own (a copy of the scripts): it removes the builds that
// the scripts made in the clone and nothing else; run by root in a clone of another user's, it
// removes root's own builds of that clone, in the folder of root's where scripts/test put them,
// and leaves the clone as it is.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/command.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class Clean : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(shelftest::LetOthersPass(top_.Path()));
        fs::create_directories(clone_ / "scripts");
        for (const char* script : {"clean", "builds-folder"})
            fs::copy_file(fs::path(SHELF_SOURCE_DIR) / "scripts" / script,
                          clone_ / "scripts" / script);
        for (const char* file : {"build/CMakeCache.txt", "build-asan/CMakeCache.txt",
                                 "build-fuzz/corpus/seed", "core/AppData.cpp", "buildings.txt"})
            Put(clone_ / file);
    }

    static void Put(const fs::path& file) {
        fs::create_directories(file.parent_path());
        shelftest::WriteBytes(file, "x");
    }

    // Runs a script of the clone; its exit status, its output in `output`.
    int Script(const char* name, std::string& output) const {
        return shelftest::RunAndCapture({"bash", (clone_ / "scripts" / name).string()}, output);
    }

    shelftest::TempFolder top_;
    const fs::path clone_ = top_.Path() / "clone";
};

TEST_F(Clean, RemovesTheClonesBuildsAndNothingElse) {
    std::string output;
    ASSERT_EQ(Script("clean", output), 0) << output;
    for (const char* gone : {"build", "build-asan", "build-fuzz"})
        EXPECT_FALSE(fs::exists(clone_ / gone)) << gone;
    for (const char* kept : {"core/AppData.cpp", "buildings.txt", "scripts/clean"})
        EXPECT_TRUE(fs::exists(clone_ / kept)) << kept;
    // Nothing left to remove is no failure.
    EXPECT_EQ(Script("clean", output), 0) << output;
}

TEST_F(Clean, RootRemovesItsOwnBuildsOfAnotherUsersCloneAndLeavesTheClone) {
    SHELF_REQUIRE_ROOT("the clone is another user's");
    for (const auto& entry : fs::recursive_directory_iterator(clone_))
        ASSERT_TRUE(shelftest::GiveToOtherUser(entry.path()));
    ASSERT_TRUE(shelftest::GiveToOtherUser(clone_));
    // Where scripts/test put root's builds of this clone: a folder of root's named by the digest
    // of the clone's path.
    std::string digest;
    ASSERT_EQ(
        shelftest::RunAndCapture(
            {"sh", "-c", "printf %s \"$0\" | sha256sum | cut -c1-16", clone_.string()}, digest),
        0);
    const struct passwd* root = ::getpwuid(0);
    ASSERT_NE(root, nullptr);
    const fs::path builds =
        fs::path(root->pw_dir) / ".cache/shelfcore" / digest.substr(0, digest.find('\n'));
    ASSERT_FALSE(fs::exists(builds)) << builds;
    Put(builds / "build/CMakeCache.txt");
    Put(builds / "build-asan/CMakeCache.txt");

    std::string output;
    ASSERT_EQ(Script("builds-folder", output), 0) << output;
    EXPECT_EQ(output, builds.string() + "\n");
    const bool ran = Script("clean", output) == 0;
    const bool removed = !fs::exists(builds);
    shelftest::RemoveTree(builds);
    EXPECT_TRUE(ran) << output;
    EXPECT_TRUE(removed) << output;
    for (const char* kept : {"build/CMakeCache.txt", "build-asan/CMakeCache.txt",
                             "build-fuzz/corpus/seed", "core/AppData.cpp"})
        EXPECT_TRUE(fs::exists(clone_ / kept)) << kept;
}

}  // namespace
