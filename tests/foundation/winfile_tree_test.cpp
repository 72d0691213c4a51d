// WinFile on named files and folders: empty files, folder paths, deleting, copying and moving
// files and trees with links, refused copy targets, tests, sizes, times, the copy when newer and
// the overwrite question with scripted answers.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "foundation/errorhandler.h"
#include "foundation/util_shell.h"
#include "foundation/util_temp.h"
#include "foundation/winfile.h"
#include "tests/support/bounded_child.h"
#include "tests/support/env.h"
#include "tests/support/other_user.h"
#include "tests/support/pe_image.h"
#include "tests/support/temp_folder.h"
#include "tests/support/thrown.h"

namespace fs = std::filesystem;

namespace {

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

using shelftest::ErrorOf;

void ExpectError(const std::function<void()>& action, uint32_t code, int32_t systemError,
                 int32_t line, const std::string& detail) {
    const VorlaneException error = ErrorOf(action);
    EXPECT_EQ(error.code, code);
    EXPECT_EQ(error.systemError, systemError);
    ASSERT_EQ(error.locations.size(), 1u);
    EXPECT_EQ(error.locations[0].file, L"winfile.cpp");
    EXPECT_EQ(error.locations[0].line, line);
    ASSERT_EQ(error.addInfos.size(), 1u);
    EXPECT_EQ(error.addInfos[0].value, Wide(detail));
}

class NamedFiles : public ::testing::Test {
protected:
    std::string P(const std::string& name) const { return folder_.Path(name); }
    void Write(const std::string& name, const std::string& bytes) {
        fs::create_directories(fs::path(P(name)).parent_path());
        shelftest::WriteBytes(P(name), bytes);
    }
    std::string Read(const std::string& name) const { return shelftest::ReadBytes(P(name)); }

    shelftest::TempFolder folder_;
};

TEST_F(NamedFiles, CreateEmptyFile) {
    Write("e", "content");
    ExpectError([&] { WinFile::CreateEmptyFile(P("e"), false); }, 0xE100FFF1u, EEXIST, 78, P("e"));
    EXPECT_EQ(Read("e"), "content");
    WinFile::CreateEmptyFile(" \"" + P("e") + "\" ", true);
    EXPECT_TRUE(fs::exists(P("e")));
    EXPECT_EQ(fs::file_size(P("e")), 0u);
    WinFile::CreateEmptyFile(P("new"), false);
    EXPECT_EQ(fs::file_size(P("new")), 0u);
}

TEST_F(NamedFiles, CreateFolderTree) {
    fs::create_directory(P("t"));
    WinFile::CreateFolderTree(P("t/a/b"));
    EXPECT_TRUE(fs::is_directory(P("t/a/b")));
    WinFile::CreateFolderTree(P("t/a/b/"));
    EXPECT_TRUE(fs::is_directory(P("t/a/b")));
    Write("file", "x");
    ExpectError([&] { WinFile::CreateFolderTree(P("file/sub/deeper")); }, 0xE100FFF1u, ENOTDIR, 277,
                P("file/sub"));
}

TEST_F(NamedFiles, DeletingMissingThingsAndLinks) {
    WinFile::DeletePath(P("missing"));
    WinFile::DeleteFolder(P("missing"));
    WinFile::DeletePath("");
    ExpectError([&] { WinFile::Delete(P("missing")); }, 0xE100FFF1u, ENOENT, 89, P("missing"));
    // A tree with links to things outside it: the links go, what they lead to stays.
    Write("outside/kept", "k");
    Write("tree/a", "a");
    Write("tree/sub/b", "b");
    fs::create_directory_symlink(P("outside"), P("tree/sub/folderLink"));
    fs::create_symlink(P("outside/kept"), P("tree/fileLink"));
    fs::create_symlink(P("nowhere"), P("tree/dangling"));
    WinFile::DeletePath(P("tree"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(P("tree"))));
    EXPECT_EQ(Read("outside/kept"), "k");
    // A link to a folder given itself is deleted as a link.
    fs::create_directory_symlink(P("outside"), P("link"));
    WinFile::DeleteFolder(P("link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(P("link"))));
    EXPECT_EQ(Read("outside/kept"), "k");
}

TEST_F(NamedFiles, CopyFolderReplacesTheTargetAndCopiesLinksAsLinks) {
    Write("src/a", "a");
    Write("src/sub/b", "b");
    fs::create_symlink("../a", P("src/sub/up"));
    fs::create_directory_symlink(P("outside"), P("src/outsideLink"));
    Write("outside/o", "o");
    Write("dst/onlyInTarget", "gone");
    WinFile::CopyFolder(P("src"), P("dst"));
    EXPECT_EQ(Read("dst/a"), "a");
    EXPECT_EQ(Read("dst/sub/b"), "b");
    EXPECT_FALSE(fs::exists(P("dst/onlyInTarget")));
    EXPECT_TRUE(fs::is_symlink(P("dst/sub/up")));
    EXPECT_EQ(fs::read_symlink(P("dst/sub/up")), "../a");
    EXPECT_TRUE(fs::is_symlink(P("dst/outsideLink")));
    // Copying a file target over: CopyPath of a file overwrites.
    Write("one", "new");
    Write("two", "old");
    WinFile::CopyPath(P("one"), P("two"));
    EXPECT_EQ(Read("two"), "new");
    WinFile::CopyPath(P("missing"), P("two"));
    WinFile::CopyPath("", P("two"));
    EXPECT_EQ(Read("two"), "new");
    WinFile::CopyPath(P("src"), P("viaPath"));
    EXPECT_EQ(Read("viaPath/sub/b"), "b");
}

TEST_F(NamedFiles, CopyFolderRefusesTargetsThatOverlapTheSource) {
    Write("src/inner/file", "f");
    fs::create_directory_symlink(P("src"), P("alias"));
    const std::string cases[] = {P("src"),       P("src/"),
                                 P("src/inner"), P("src/new/deeper"),
                                 P("alias"),     folder_.Path().string()};
    for (const std::string& target : cases) {
        const VorlaneException error = ErrorOf([&] { WinFile::CopyFolder(P("src"), target); });
        EXPECT_EQ(error.code, 0xE100FFFCu) << target;
        ASSERT_EQ(error.locations.size(), 1u) << target;
        EXPECT_EQ(error.locations[0].line, 248);
        EXPECT_EQ(Read("src/inner/file"), "f") << target;
    }
    // The source given inside the target it would replace.
    const VorlaneException error = ErrorOf([&] { WinFile::CopyFolder(P("src/inner"), P("src")); });
    EXPECT_EQ(error.code, 0xE100FFFCu);
    EXPECT_EQ(Read("src/inner/file"), "f");
}

TEST_F(NamedFiles, ALinkGivenWithATrailingSlashIsDeletedAsALink) {
    Write("outside/kept", "k");
    for (const char* given : {"link/", "link//"}) {
        fs::create_directory_symlink(P("outside"), P("link"));
        WinFile::DeleteFolder(P(given));
        EXPECT_FALSE(fs::exists(fs::symlink_status(P("link")))) << given;
        fs::create_directory_symlink(P("outside"), P("link"));
        WinFile::DeletePath(P(given));
        EXPECT_FALSE(fs::exists(fs::symlink_status(P("link")))) << given;
        EXPECT_EQ(Read("outside/kept"), "k") << given;
    }
}

// A bind mount shows the source under a second path that no text comparison relates to it: the
// copy must know the folder by what it is on disk. The mount lives in a mount namespace of a
// child of its own, which takes it along when it ends.
TEST_F(NamedFiles, CopyFolderSeesTheSourceThroughABindMount) {
    SHELF_REQUIRE_ROOT("a bind mount");
    Write("src/inner/file", "f");
    fs::create_directory(P("alias"));
    const shelftest::ChildEnd end = shelftest::RunWithCpuLimit(30, [&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(P("src").c_str(), P("alias").c_str(), nullptr, MS_BIND, nullptr) != 0) {
            std::perror("bind mount");
            return false;
        }
        bool ok = true;
        for (const std::string& target : {P("alias"), P("alias/copy"), P("alias/inner/copy")}) {
            const VorlaneException error = ErrorOf([&] { WinFile::CopyFolder(P("src"), target); });
            const bool refused = error.code == 0xE100FFFCu && error.locations.size() == 1 &&
                                 error.locations[0].line == 248;
            if (!refused) std::fprintf(stderr, "not refused: %s\n", target.c_str());
            ok = ok && refused && Read("src/inner/file") == "f" && !fs::exists(P("src/copy"));
        }
        return ok;
    });
    EXPECT_TRUE(end.exited && end.exitCode == 0) << end.Describe();
    EXPECT_EQ(Read("src/inner/file"), "f");
}

// With the Western European code page, names of Japanese characters are listed as "??": the
// walks go by the names on disk, so no file is left out, taken twice or mixed up with "??.txt".
TEST_F(NamedFiles, WalksUseTheRealNamesOfFilesTheCodePageCannotHold) {
    const shelftest::ScopedEnv codePage("SHELF_ACP", "1252");
    Write("tree/日本.txt", "jp");
    Write("tree/??.txt", "qq");
    Write("tree/日本/inner.txt", "in");
    WinFile::CopyFolder(P("tree"), P("copy"));
    EXPECT_EQ(Read("copy/日本.txt"), "jp");
    EXPECT_EQ(Read("copy/??.txt"), "qq");
    EXPECT_EQ(Read("copy/日本/inner.txt"), "in");
    EXPECT_EQ(std::distance(fs::directory_iterator(P("copy")), fs::directory_iterator()), 3);
    WinFile::DeleteFolder(P("tree"));
    EXPECT_FALSE(fs::exists(P("tree")));
}

// Run as the deleter: whether deleting the folder `given` fails with EACCES at the location
// of a folder's removal, naming `path`; what it did instead goes to stderr.
bool DeleteFailsWithAccessAt(const std::string& given, const std::string& path) {
    const VorlaneException error = ErrorOf([&] { WinFile::DeleteFolder(given); });
    const bool right = error.systemError == EACCES && error.locations.size() == 1 &&
                       error.locations[0].line == 229 && error.addInfos.size() == 1 &&
                       error.addInfos[0].value == Wide(path);
    if (!right) {
        std::fprintf(stderr, "error %d at line %d, %zu details: %ls\n", error.systemError,
                     error.locations.empty() ? 0 : error.locations[0].line, error.addInfos.size(),
                     error.addInfos.empty() ? L"" : error.addInfos[0].value.c_str());
    }
    return right;
}

// Another user (uid 65534) deletes a folder of theirs that stands in a folder of root's, which
// they may not write: unlinkat then fails with EACCES for a folder as for a file. The delete
// still empties the folder as far as they may, and what fails is the folder's own removal. Of the
// folders above what it deletes, a delete needs no more than the right to pass through (0711), as
// rm -rf does.
struct DeleteInLockedFolder {
    const char* name;
    mode_t above;         // the mode of root's folders above the other user's
    const char* given;    // what the other user deletes, under the test's folder
    const char* emptied;  // the folder that ends empty and stays
    bool reports;         // whether the delete throws (a temporary folder's does not)
    const char* gone;     // a file beside the way down that goes too, or null
};

void PrintTo(const DeleteInLockedFolder& c, std::ostream* out) {
    *out << c.name;
}

class DeletesOfAnotherUser : public ::testing::TestWithParam<DeleteInLockedFolder> {};

TEST_P(DeletesOfAnotherUser, EmptyAFolderTheyMayNotRemove) {
    SHELF_REQUIRE_ROOT("the folders above are root's and the tree another user's");
    const DeleteInLockedFolder& c = GetParam();
    shelftest::TempFolder base;
    ASSERT_EQ(::chmod(base.Path().c_str(), c.above), 0);
    // locked/mine, and tree/locked/mine beside tree/x: "locked" is root's (readable in the tree,
    // of the case's mode above it), the rest the other user's.
    for (const fs::path& top : {base.Path(), base.Path() / "tree"}) {
        fs::create_directories(top / "locked" / "mine" / "inner");
        shelftest::WriteBytes(top / "locked" / "mine" / "a", "a");
        shelftest::WriteBytes(top / "locked" / "mine" / "inner" / "b", "b");
        ASSERT_EQ(::chmod((top / "locked").c_str(), top == base.Path() ? c.above : 0755), 0);
        for (const fs::path& p :
             {top / "locked" / "mine", top / "locked" / "mine" / "a",
              top / "locked" / "mine" / "inner", top / "locked" / "mine" / "inner" / "b"}) {
            ASSERT_TRUE(shelftest::GiveToOtherUser(p));
        }
    }
    shelftest::WriteBytes(base.Path() / "tree" / "x", "x");
    ASSERT_TRUE(shelftest::GiveToOtherUser(base.Path() / "tree" / "x"));
    ASSERT_TRUE(shelftest::GiveToOtherUser(base.Path() / "tree"));

    const std::string given = (base.Path() / c.given).string();
    const std::string emptied = (base.Path() / c.emptied).string();
    const shelftest::ChildEnd end = shelftest::RunAsOtherUser([&] {
        if (!c.reports) {
            { Util::TempDir owner(given); }
            return true;
        }
        return DeleteFailsWithAccessAt(given, emptied);
    });
    EXPECT_TRUE(end.exited && end.exitCode == 0) << end.Describe();
    EXPECT_TRUE(fs::is_directory(emptied));
    EXPECT_TRUE(fs::is_empty(emptied));
    if (c.gone != nullptr) {
        EXPECT_FALSE(fs::exists(base.Path() / c.gone));
    }
}

INSTANTIATE_TEST_SUITE_P(
    NamedFiles, DeletesOfAnotherUser,
    ::testing::Values(
        DeleteInLockedFolder{"the folder given", 0755, "locked/mine", "locked/mine", true, nullptr},
        DeleteInLockedFolder{"the folder given, in folders they may only pass through", 0711,
                             "locked/mine", "locked/mine", true, nullptr},
        DeleteInLockedFolder{"a folder inside the tree", 0755, "tree", "tree/locked/mine", true,
                             nullptr},
        DeleteInLockedFolder{"a tree in a folder they may only pass through", 0711, "tree",
                             "tree/locked/mine", true, nullptr},
        DeleteInLockedFolder{"a temporary folder, which goes on past the failure", 0755, "tree",
                             "tree/locked/mine", false, "tree/x"},
        DeleteInLockedFolder{"a temporary folder in folders they may only pass through", 0711,
                             "locked/mine", "locked/mine", false, nullptr}));

// The owner of a tree, whom its modes bind (the other user, uid 65534, when the tests run as
// root), deletes it while it holds a folder they may not read or enter. An empty one goes, as
// with rm -rf: removing it needs only the right to write the folder that holds it. One with
// something in it cannot be emptied: the delete fails with that folder's path, and what it held
// stays.
struct UnreadableFolder {
    const char* name;
    const char* folder;  // the unreadable folder, under the test's folder; tree/x beside it
    mode_t mode;
    bool holdsFile;  // whether it holds a file
    bool fromTree;   // deleted as part of "tree", else given itself
};

void PrintTo(const UnreadableFolder& c, std::ostream* out) {
    *out << c.name;
}

class UnreadableFolders : public ::testing::TestWithParam<UnreadableFolder> {};

TEST_P(UnreadableFolders, GoWhenEmptyAndOtherwiseFailWithTheirPath) {
    const UnreadableFolder& c = GetParam();
    shelftest::TempFolder base;
    // The owner's too, so that only the folder inside the tree stands in the way.
    ASSERT_TRUE(shelftest::GiveToModeBoundUser(base.Path()));
    const fs::path tree = base.Path() / "tree";
    const fs::path folder = base.Path() / c.folder;
    fs::create_directories(folder);
    shelftest::WriteBytes(tree / "x", "x");
    if (c.holdsFile) shelftest::WriteBytes(folder / "kept", "k");
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        ASSERT_TRUE(shelftest::GiveToModeBoundUser(entry.path()));
    }
    ASSERT_TRUE(shelftest::GiveToModeBoundUser(tree));
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);

    const std::string given = c.fromTree ? tree.string() : folder.string();
    const shelftest::ChildEnd end = shelftest::RunAsModeBoundUser([&] {
        if (!c.holdsFile) {
            WinFile::DeleteFolder(given);
            return true;
        }
        return DeleteFailsWithAccessAt(given, folder.string());
    });
    EXPECT_TRUE(end.exited && end.exitCode == 0) << end.Describe();
    if (c.holdsFile) {
        // Opened to be read: as it is, its owner may not, and the test may be its owner.
        ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
        EXPECT_EQ(shelftest::ReadBytes(folder / "kept"), "k");
    } else {
        EXPECT_FALSE(fs::exists(given));
    }
}

INSTANTIATE_TEST_SUITE_P(
    NamedFiles, UnreadableFolders,
    ::testing::Values(UnreadableFolder{"an empty folder of mode 000 in the tree goes", "tree/none",
                                       0000, false, true},
                      UnreadableFolder{"an empty folder of mode 0300 deep in the tree goes",
                                       "tree/a/b/wx", 0300, false, true},
                      UnreadableFolder{"an empty folder of mode 000 given itself goes", "tree/none",
                                       0000, false, false},
                      UnreadableFolder{"a folder of mode 000 with a file fails with its path",
                                       "tree/a/none", 0000, true, true},
                      UnreadableFolder{"a folder of mode 0300 with a file fails with its path",
                                       "tree/wx", 0300, true, true},
                      UnreadableFolder{
                          "a folder of mode 000 with a file given itself fails with its path",
                          "tree/none", 0000, true, false}));

// Another user (uid 65534) copies a folder of theirs that stands in a folder of root's which
// they may only pass through (0711), into a folder there or elsewhere: as for a delete, the
// folders above a copy's source and target need no more than that.
struct CopyBesideLockedFolder {
    const char* name;
    const char* target;  // under the test's folder; "locked/from" is the source
    bool shell;          // the shell's copy (merged into the target), else WinFile::CopyFolder
};

void PrintTo(const CopyBesideLockedFolder& c, std::ostream* out) {
    *out << c.name;
}

class CopiesOfAnotherUser : public ::testing::TestWithParam<CopyBesideLockedFolder> {};

TEST_P(CopiesOfAnotherUser, NeedOnlyToPassThroughTheFoldersAbove) {
    SHELF_REQUIRE_ROOT("the folder above is root's and the tree another user's");
    const CopyBesideLockedFolder& c = GetParam();
    shelftest::TempFolder base;
    ASSERT_TRUE(shelftest::LetOthersPass(base.Path()));
    const fs::path locked = base.Path() / "locked";
    fs::create_directories(locked / "from" / "sub");
    fs::create_directories(locked / "into");
    fs::create_directories(base.Path() / "theirs");
    shelftest::WriteBytes(locked / "from" / "a", "a");
    shelftest::WriteBytes(locked / "from" / "sub" / "b", "b");
    for (const fs::path& p :
         {locked / "from", locked / "from" / "a", locked / "from" / "sub",
          locked / "from" / "sub" / "b", locked / "into", base.Path() / "theirs"}) {
        ASSERT_TRUE(shelftest::GiveToOtherUser(p));
    }
    ASSERT_EQ(::chmod(locked.c_str(), 0711), 0);

    const std::string source = (locked / "from").string();
    const std::string target = (base.Path() / c.target).string();
    const shelftest::ChildEnd end = shelftest::RunAsOtherUser([&] {
        if (c.shell) {
            Util::ShellFileOperation(0, source, target);
        } else {
            WinFile::CopyFolder(source, target);
        }
        return true;
    });
    EXPECT_TRUE(end.exited && end.exitCode == 0) << end.Describe();
    EXPECT_EQ(shelftest::ReadBytes(fs::path(target) / "a"), "a");
    EXPECT_EQ(shelftest::ReadBytes(fs::path(target) / "sub" / "b"), "b");
}

INSTANTIATE_TEST_SUITE_P(
    NamedFiles, CopiesOfAnotherUser,
    ::testing::Values(
        CopyBesideLockedFolder{"the shell's copy into a folder beside the source", "locked/into",
                               true},
        CopyBesideLockedFolder{"the shell's copy into a folder of their own", "theirs/copy", true},
        CopyBesideLockedFolder{"a folder copy into a folder of their own", "theirs/copy", false}));

TEST_F(NamedFiles, MoveNeverReplaces) {
    Write("from", "1");
    WinFile::Move(P("from"), P("to"));
    EXPECT_EQ(Read("to"), "1");
    EXPECT_FALSE(fs::exists(P("from")));
    Write("other", "2");
    ExpectError([&] { WinFile::Move(P("other"), P("to")); }, 0xE100FFF1u, EEXIST, 182,
                "Move From: \"" + P("other") + "\"\n       To: \"" + P("to") + "\"");
    EXPECT_EQ(Read("to"), "1");
    EXPECT_EQ(Read("other"), "2");
}

TEST_F(NamedFiles, MoveToAnotherFileSystemCopiesThenDeletes) {
    struct stat here, shm;
    if (::stat(P("").c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
        here.st_dev == shm.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    const std::string target = "/dev/shm/winfile_move_" + std::to_string(::getpid());
    Write("crossing", "bytes");
    WinFile::Move(P("crossing"), target);
    EXPECT_EQ(shelftest::ReadBytes(target), "bytes");
    EXPECT_FALSE(fs::exists(P("crossing")));
    // An existing target on the other side is not replaced and the source stays.
    Write("second", "other");
    EXPECT_EQ(ErrorOf([&] { WinFile::Move(P("second"), target); }).systemError, EEXIST);
    EXPECT_EQ(Read("second"), "other");
    EXPECT_EQ(shelftest::ReadBytes(target), "bytes");
    fs::remove(target);
}

TEST_F(NamedFiles, TestsAndSizes) {
    Write("full", "abc");
    Write("empty", "");
    fs::create_directory(P("dir"));
    EXPECT_TRUE(WinFile::IsFolder(P("dir")));
    EXPECT_FALSE(WinFile::IsFolder(P("full")));
    EXPECT_FALSE(WinFile::IsFolder(P("missing")));
    EXPECT_TRUE(WinFile::HasContent(P("full")));
    EXPECT_FALSE(WinFile::HasContent(P("empty")));
    EXPECT_TRUE(WinFile::HasContent(P("dir")));
    EXPECT_FALSE(WinFile::HasContent(P("missing")));
    EXPECT_EQ(WinFile::GetSize(P("full")), 3u);
}

TEST_F(NamedFiles, TimesAreSetExceptTheCreationTime) {
    Write("t", "x");
    FILETIME creationBefore;
    WinFile::GetTime(P("t"), &creationBefore, nullptr, nullptr);
    // 2001-02-03 04:05:06 UTC and a second later, in 100 ns units since 1601.
    const uint64_t access = 126258123060000000ULL;
    const uint64_t write = access + 10000000ULL;
    const FILETIME a{static_cast<uint32_t>(access), static_cast<uint32_t>(access >> 32)};
    const FILETIME w{static_cast<uint32_t>(write), static_cast<uint32_t>(write >> 32)};
    const FILETIME c{1, 1};
    WinFile::SetTime(P("t"), &c, &a, &w);
    FILETIME creation, readAccess, readWrite;
    WinFile::GetTime(P("t"), &creation, &readAccess, &readWrite);
    EXPECT_EQ((uint64_t{readAccess.dwHighDateTime} << 32) | readAccess.dwLowDateTime, access);
    EXPECT_EQ((uint64_t{readWrite.dwHighDateTime} << 32) | readWrite.dwLowDateTime, write);
    EXPECT_NE(creation.dwHighDateTime, 1u);
    // A null time stays.
    const uint64_t later = write + 50000000ULL;
    const FILETIME l{static_cast<uint32_t>(later), static_cast<uint32_t>(later >> 32)};
    WinFile::SetTime(P("t"), nullptr, nullptr, &l);
    WinFile::GetTime(P("t"), nullptr, &readAccess, &readWrite);
    EXPECT_EQ((uint64_t{readAccess.dwHighDateTime} << 32) | readAccess.dwLowDateTime, access);
    EXPECT_EQ((uint64_t{readWrite.dwHighDateTime} << 32) | readWrite.dwLowDateTime, later);
}

TEST_F(NamedFiles, CopyIfNewerComparesFileVersions) {
    auto program = [](uint16_t major) {
        shelftest::PeSpec spec;
        spec.version[0] = major;
        return shelftest::BuildPeImage(spec);
    };
    struct Case {
        const char* name;
        std::optional<uint16_t> source, target;
        bool deleteSource;
        int32_t result;
        bool copied;
    } cases[] = {
        {"missing source", std::nullopt, 1, false, 0, false},
        {"same version", 2, 2, false, 0, false},
        {"newer target", 1, 2, false, -1, false},
        {"missing target", 1, std::nullopt, false, 1, true},
        {"newer source", 3, 2, false, 1, true},
        {"newer source, moved", 3, 2, true, 1, true},
    };
    for (const Case& c : cases) {
        fs::remove(P("from.exe"));
        fs::remove(P("to.exe"));
        if (c.source) Write("from.exe", program(*c.source));
        if (c.target) Write("to.exe", program(*c.target));
        EXPECT_EQ(WinFile::CopyIfNewer(P("from.exe"), P("to.exe"), c.deleteSource), c.result)
            << c.name;
        if (c.copied) {
            EXPECT_EQ(Read("to.exe"), program(*c.source)) << c.name;
        } else if (c.target) {
            EXPECT_EQ(Read("to.exe"), program(*c.target)) << c.name;
        }
        EXPECT_EQ(fs::exists(P("from.exe")), c.source.has_value() && !c.deleteSource) << c.name;
    }
}

TEST_F(NamedFiles, ConfirmOverwriteAsksThroughTheUserInterface) {
    shelftest::ScopedEnvironment env;
    env.Set("SHELF_UI_SCRIPT", P("script"));
    env.Set("SHELF_UI_TRANSCRIPT", P("transcript"));
    env.Set("LANG", "C");
    Write("script", "yes\nno\n");
    Write("exists", "x");
    WinFile::ConfirmOverwrite(0, P("missing"), "Caption");
    EXPECT_FALSE(fs::exists(P("transcript")));
    WinFile::ConfirmOverwrite(0, P("exists"), "Caption");
    const VorlaneException error =
        ErrorOf([&] { WinFile::ConfirmOverwrite(0, P("exists"), "Caption"); });
    EXPECT_EQ(error.code, 0xE100FFFAu);
    EXPECT_EQ(error.kind, 0);
    EXPECT_EQ(error.systemError, 0);
    ASSERT_EQ(error.locations.size(), 1u);
    EXPECT_EQ(error.locations[0].line, 301);
    EXPECT_TRUE(VorlaneLib::IsCancelText(error.what()));
    const std::string transcript = Read("transcript");
    const std::string question =
        "This file already exists. Overwrite?\\n-----\\n\"" + P("exists") + "\"\\n";
    EXPECT_NE(transcript.find("messagebox\tCaption\t" + question + "\tyes"), std::string::npos)
        << transcript;
    EXPECT_NE(transcript.find("messagebox\tCaption\t" + question + "\tno"), std::string::npos);
}

}  // namespace
