// Shell and path helpers: the program associated with a document (through a MIME association
// of the test's own), the shell's copy, compacted paths, extensions and unique names.
#include "foundation/util_shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>

#include "foundation/errorhandler.h"
#include "tests/support/env.h"
#include "tests/support/other_user.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

using shelftest::ReadFileBytes;
using shelftest::WriteFileBytes;

// Runs the action and returns the source line in the first recorded location of the
// VorlaneException it throws. It returns -1 if that exception has no locations and 0 if nothing is
// thrown. Every caught exception must carry code SystemCall, and its systemError is copied out
// only when a pointer is passed. Exceptions of other types pass on to the test framework.
int32_t ThrownLine(const std::function<void()>& action, int32_t* systemError = nullptr) {
    try {
        action();
    } catch (const VorlaneException& error) {
        EXPECT_EQ(error.code, VorlaneCode::SystemCall);
        if (systemError != nullptr) *systemError = error.systemError;
        return error.locations.empty() ? -1 : error.locations[0].line;
    }
    return 0;
}

using ShellPaths = shelftest::ScratchFolder;

// The desktop's MIME settings are read once per process: this is the only test here that
// asks for them, and it points every folder they come from at its own.
TEST_F(ShellPaths, FindExecutableFollowsTheDocumentsAssociation) {
    // Everything the lookup reads lives under the scratch folder: a glob file giving *.shelftest a
    // MIME type, a desktop entry whose Exec names the viewer script, and a mimeapps.list that
    // makes that entry the default.
    const fs::path data = dir_ / "data";
    const fs::path config = dir_ / "config";
    const fs::path viewer = dir_ / "bin" / "shelf-test-viewer";
    // A shared-mime-info globs2 line is weight, MIME type and pattern, separated by colons.
    WriteFileBytes(data / "mime" / "globs2", "50:application/x-shelftest:*.shelftest\n");
    WriteFileBytes(viewer, "#!/bin/sh\nexit 0\n");
    // The owner gets the execute bit, so the script can be run as the program.
    fs::permissions(viewer, fs::perms::owner_all);
    // Exec carries the viewer's absolute path followed by the %f field code, and the expected
    // result below is the bare path without the code.
    WriteFileBytes(data / "applications" / "shelf-test-viewer.desktop",
                   "[Desktop Entry]\nType=Application\nName=Shelf test viewer\nExec=" +
                       viewer.string() + " %f\nMimeType=application/x-shelftest;\n");
    WriteFileBytes(config / "mimeapps.list",
                   "[Default Applications]\napplication/x-shelftest=shelf-test-viewer.desktop\n");
    shelftest::ScopedEnvironment env;
    env.Set("XDG_DATA_HOME", data.string());
    // The DIRS variables name folders that are never created, so no system-wide MIME data or
    // associations can take part in the lookup.
    env.Set("XDG_DATA_DIRS", (dir_ / "no-system-data").string());
    env.Set("XDG_CONFIG_HOME", config.string());
    env.Set("XDG_CONFIG_DIRS", (dir_ / "no-system-config").string());
    // Asks GIO for its local file backend only.
    env.Set("GIO_USE_VFS", "local");

    const fs::path document = dir_ / "book.shelftest";
    WriteFileBytes(document, "content");
    EXPECT_EQ(Util::FindExecutable(document.string()), viewer.string());

    const fs::path unknown = dir_ / "other.unassociated";
    // A name with no registered extension and binary content, so neither the name nor the bytes
    // lead to an associated type.
    WriteFileBytes(unknown, std::string("\x00\x01\x02", 3));
    int32_t error = 0;
    // An unassociated file fails with ENOENT, thrown from the same location as the missing file
    // below.
    EXPECT_EQ(ThrownLine([&] { Util::FindExecutable(unknown.string()); }, &error), 1906);
    EXPECT_EQ(error, ENOENT);
    // A missing file with the associated extension fails the same way, so the lookup needs the
    // file to exist and not just a matching name.
    EXPECT_EQ(ThrownLine([&] { Util::FindExecutable((dir_ / "missing.shelftest").string()); }),
              1906);
}

TEST_F(ShellPaths, CopiesAFileOverAnExistingOne) {
    WriteFileBytes(dir_ / "a.txt", "new");
    WriteFileBytes(dir_ / "b.txt", "old and longer");
    // The three-byte source replaces the fourteen-byte target completely, so the target is
    // truncated and not just written over its first bytes.
    Util::ShellFileOperation(0, (dir_ / "a.txt").string(), (dir_ / "b.txt").string());
    EXPECT_EQ(ReadFileBytes(dir_ / "b.txt"), "new");
}

TEST_F(ShellPaths, CopiesAFolderTreeWithItsLinksAsLinks) {
    WriteFileBytes(dir_ / "src" / "a.txt", "a");
    WriteFileBytes(dir_ / "src" / "sub" / "b.txt", "b");
    WriteFileBytes(dir_ / "outside" / "big.txt", "not to be copied");
    fs::create_directory_symlink(dir_ / "outside", dir_ / "src" / "sub" / "link");
    // This link points back at the source folder itself, so a copy that followed links would
    // recurse without end.
    fs::create_directory_symlink(dir_ / "src", dir_ / "src" / "sub" / "loop");
    fs::create_symlink("a.txt", dir_ / "src" / "relative");
    // The target folder does not exist beforehand; the copy creates it.
    Util::ShellFileOperation(0, (dir_ / "src").string(), (dir_ / "dst").string());
    EXPECT_EQ(ReadFileBytes(dir_ / "dst" / "a.txt"), "a");
    EXPECT_EQ(ReadFileBytes(dir_ / "dst" / "sub" / "b.txt"), "b");
    // Each link is a link again, with the same text; nothing it leads to was copied.
    EXPECT_EQ(fs::read_symlink(dir_ / "dst" / "sub" / "link"), dir_ / "outside");
    // The absolute link text is kept as it was; it still names the source folder and is not
    // rewritten to point into the copy.
    EXPECT_EQ(fs::read_symlink(dir_ / "dst" / "sub" / "loop"), dir_ / "src");
    EXPECT_EQ(fs::read_symlink(dir_ / "dst" / "relative"), "a.txt");
    // The top of the copy holds exactly a.txt, sub and relative.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "dst"), fs::directory_iterator()), 3);
}

// Another user owns the target folder and has put links in it where the copy's files and
// folders go; the source holds a link to a private file. The copy writes through none of them.
TEST_F(ShellPaths, LinksOnEitherSideAreNeverFollowed) {
    // The setup hands files and folders to another user, which needs root rights.
    SHELF_REQUIRE_ROOT("the target folder and its links are another user's");
    const fs::path outside = dir_ / "outside";
    WriteFileBytes(outside / "victim.txt", "victim");
    // The private file's mode is checked after the copy to show that nothing changed it through a
    // link.
    ASSERT_EQ(::chmod((outside / "victim.txt").c_str(), 0600), 0);
    WriteFileBytes(outside / "folder" / "keep.txt", "keep");
    WriteFileBytes(dir_ / "src" / "a.txt", "new a");
    WriteFileBytes(dir_ / "src" / "sub" / "b.txt", "new b");
    WriteFileBytes(dir_ / "src" / "own.txt", "new own");
    fs::create_symlink(outside / "victim.txt", dir_ / "src" / "secret");
    const fs::path dst = dir_ / "dst";
    WriteFileBytes(dst / "own.txt", "old");
    // An existing regular file owned by the other user with mode 0640, so the test can check that
    // it is rewritten in place.
    ASSERT_EQ(::chmod((dst / "own.txt").c_str(), 0640), 0);
    ASSERT_TRUE(shelftest::GiveToOtherUser(dst));
    ASSERT_TRUE(shelftest::GiveToOtherUser(dst / "own.txt"));
    // As the other user, plant a file link where a.txt will be copied and a folder link where sub
    // will go; a planted result counts only with exit code 0.
    const shelftest::ChildEnd planted = shelftest::RunAsOtherUser([&] {
        return ::symlink((outside / "victim.txt").c_str(), (dst / "a.txt").c_str()) == 0 &&
               ::symlink((outside / "folder").c_str(), (dst / "sub").c_str()) == 0;
    });
    ASSERT_EQ(planted.exitCode, 0) << planted.Describe();

    Util::ShellFileOperation(0, (dir_ / "src").string(), dst.string());

    struct stat st {};
    ASSERT_EQ(::stat((outside / "victim.txt").c_str(), &st), 0);
    EXPECT_EQ(ReadFileBytes(outside / "victim.txt"), "victim");
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The linked folder still holds only keep.txt, so nothing was written through the planted sub
    // link.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside / "folder"), fs::directory_iterator()),
              1);
    // The links in the target were replaced by the copies.
    EXPECT_FALSE(fs::is_symlink(dst / "a.txt"));
    EXPECT_EQ(ReadFileBytes(dst / "a.txt"), "new a");
    EXPECT_FALSE(fs::is_symlink(dst / "sub"));
    EXPECT_EQ(ReadFileBytes(dst / "sub" / "b.txt"), "new b");
    // The link in the source came over as a link: the private file's bytes did not.
    ASSERT_TRUE(fs::is_symlink(dst / "secret"));
    EXPECT_EQ(fs::read_symlink(dst / "secret"), outside / "victim.txt");
    // A regular file that was there is overwritten in place: its owner and mode stay.
    ASSERT_EQ(::stat((dst / "own.txt").c_str(), &st), 0);
    EXPECT_EQ(ReadFileBytes(dst / "own.txt"), "new own");
    // The owner stays the other user, so the file was rewritten and not replaced by a new one.
    EXPECT_EQ(st.st_uid, shelftest::OtherUid);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ShellPaths, ACopyIntoItselfIsRefusedBeforeAnythingIsCopied) {
    WriteFileBytes(dir_ / "a" / "file.txt", "f");
    fs::create_directory_symlink(dir_ / "a", dir_ / "alias");
    // The targets are the source itself, a folder inside it, and a folder inside it reached
    // through the alias link. The alias case only fails if the target is resolved before the
    // check.
    for (const fs::path& target : {dir_ / "a", dir_ / "a" / "copy", dir_ / "alias" / "copy"}) {
        int32_t error = 0;
        EXPECT_EQ(
            ThrownLine([&] { Util::ShellFileOperation(0, (dir_ / "a").string(), target.string()); },
                       &error),
            1929)
            << target;
        EXPECT_EQ(error, EINVAL) << target;
    }
    // The source still holds only file.txt: no copy folder was made before the refusal.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "a"), fs::directory_iterator()), 1);
}

TEST_F(ShellPaths, WildcardsCopyEachMatchIntoTheTargetFolder) {
    WriteFileBytes(dir_ / "src" / "one.txt", "1");
    WriteFileBytes(dir_ / "src" / "two.txt", "2");
    WriteFileBytes(dir_ / "src" / "three.dat", "3");
    WriteFileBytes(dir_ / "src" / "sub.txt" / "inner", "i");
    // The pattern matches the folder sub.txt as well, and that folder is copied with its contents.
    // The target folder is created to take each match.
    Util::ShellFileOperation(0, (dir_ / "src" / "*.txt").string(), (dir_ / "dst").string());
    EXPECT_EQ(ReadFileBytes(dir_ / "dst" / "one.txt"), "1");
    EXPECT_EQ(ReadFileBytes(dir_ / "dst" / "two.txt"), "2");
    EXPECT_EQ(ReadFileBytes(dir_ / "dst" / "sub.txt" / "inner"), "i");
    EXPECT_FALSE(fs::exists(dir_ / "dst" / "three.dat"));
}

TEST_F(ShellPaths, CopyFailuresThrow) {
    int32_t error = 0;
    EXPECT_EQ(ThrownLine(
                  [&] {
                      // Every failure here throws from the same location as the copy into itself.
                      // A missing source reports ENOENT.
                      Util::ShellFileOperation(0, (dir_ / "missing").string(),
                                               (dir_ / "x").string());
                  },
                  &error),
              1929);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(ThrownLine([&] {
                  // A pattern that matches nothing fails even though the folder exists.
                  Util::ShellFileOperation(0, (dir_ / "*.none").string(), (dir_ / "x").string());
              }),
              1929);
    WriteFileBytes(dir_ / "a.txt", "a");
    EXPECT_EQ(ThrownLine([&] {
                  // A target whose parent folders do not exist fails; the copy does not create
                  // them for a single file.
                  Util::ShellFileOperation(0, (dir_ / "a.txt").string(),
                                           (dir_ / "no" / "such" / "folder.txt").string());
              }),
              1929);
}

// One case: the path, the room in bytes including a terminating zero, and the expected compacted
// text.
struct CompactCase {
    const char* path;
    size_t max;
    const char* expected;
};

class CompactPaths : public ::testing::TestWithParam<CompactCase> {};

TEST_P(CompactPaths, FitTheRoomWithTheNameKept) {
    const CompactCase& c = GetParam();
    const std::string result = Util::CompactPath(c.path, c.max);
    EXPECT_EQ(result, c.expected);
    // The result must stay strictly shorter than max, because max also counts the terminating
    // zero.
    EXPECT_LT(result.size(), c.max);
}

// For example, the 31-byte path fits a room of 32 unchanged. With a room of 31 it becomes
// "/home/user/docum" (16 bytes), then "...", then "/report.txt" (11 bytes), 30 bytes in all. With
// 14 the slash before the name goes too. With 13 only the front of the name is left, plus dots. In
// the UTF-8 case a room of 13 would allow "/h" plus one byte of é, but the partial character is
// dropped, giving 11 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompactPaths,
    ::testing::Values(
        CompactCase{"/home/user/documents/report.txt", 32, "/home/user/documents/report.txt"},
        CompactCase{"/home/user/documents/report.txt", 31, "/home/user/docum.../report.txt"},
        CompactCase{"/home/user/documents/report.txt", 20, "/home.../report.txt"},
        CompactCase{"/home/user/documents/report.txt", 15, ".../report.txt"},
        CompactCase{"/home/user/documents/report.txt", 14, "...report.txt"},
        CompactCase{"/home/user/very-long-name.txt", 13, "very-long..."},
        CompactCase{"/a/b/c.txt", 3, ".."}, CompactCase{"/a/b/c.txt", 1, ""},
        CompactCase{"", 5, ""},
        CompactCase{"/h\xC3\xA9\xC3\xA9\xC3\xA9/x.txt", 14, "/h\xC3\xA9.../x.txt"},
        CompactCase{"/h\xC3\xA9\xC3\xA9\xC3\xA9/x.txt", 13, "/h.../x.txt"},
        CompactCase{"nameonly-long.txt", 9, "nameo..."}));

TEST(CompactPath, NoRoomEvenForTheZeroThrows) {
    int32_t error = 0;
    // With a room of 0 not even the terminating zero fits, so the call throws EINVAL.
    EXPECT_EQ(ThrownLine([] { Util::CompactPath("/a", 0); }, &error), 1620);
    EXPECT_EQ(error, EINVAL);
}

TEST(RenameExtension, ReplacesOrAppendsTheLastComponentsExtension) {
    // Only the last dot of the last component counts. A dot in a folder name is ignored and the
    // extension is appended instead. A trailing dot is replaced, and an empty path stays empty.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/d/report.txt", ".bak", "/d/report.bak"},
        {"/d/archive.tar.gz", ".zip", "/d/archive.tar.zip"},
        {"/d.x/name", ".bak", "/d.x/name.bak"},
        {"a", ".abcdefghij", "a.abcdefghij"},
        {"/d/name.", ".txt", "/d/name.txt"},
        {"", ".txt", ""},
    };
    for (const auto& [path, extension, expected] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Util::RenameExtension(path, extension), expected);
    }
}

TEST_F(ShellPaths, UniqueNamesCountUpBeforeTheExtension) {
    const std::string report = (dir_ / "report.txt").string();
    // A free name comes back unchanged; only a taken name gets ~N put before its extension,
    // counting from 0.
    EXPECT_EQ(Util::MakeUniqueFileName(report), report);
    WriteFileBytes(report, "");
    EXPECT_EQ(Util::MakeUniqueFileName(report), (dir_ / "report~0.txt").string());
    WriteFileBytes(dir_ / "report~0.txt", "");
    EXPECT_EQ(Util::MakeUniqueFileName(report), (dir_ / "report~1.txt").string());
    // Folders count as taken, and a name without extension gets the number at its end.
    fs::create_directories(dir_ / "plain");
    // plain and plain~0 are both taken, so the counter moves on to 1.
    fs::create_directories(dir_ / "plain~0");
    EXPECT_EQ(Util::MakeUniqueFileName((dir_ / "plain").string()), (dir_ / "plain~1").string());
    // A link takes its name even when it leads nowhere: a caller would write through it.
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling.txt");
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling~0.txt");
    EXPECT_EQ(Util::MakeUniqueFileName((dir_ / "dangling.txt").string()),
              (dir_ / "dangling~1.txt").string());
}

}  // namespace
