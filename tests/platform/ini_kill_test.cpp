// Profile writers killed at each system call of a write, from outside (strace kills the writer as
// it enters that call): the library's writers and the shipped Python module, on the rename path
// and in place, making the file shorter and longer. At every such moment the file reads as the
// old text or the new one, holds no NUL byte, keeps its owner and mode; and the next write leaves
// exactly its own text, with nothing beside the file that the killed writer made.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/ini.h"
#include "tests/support/bounded_child.h"
#include "tests/support/other_user.h"
#include "tests/support/settings_recipes.h"
#include "tests/support/strace.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using shelftest::ReadBytes;
using shelftest::WriteBytes;

constexpr std::chrono::milliseconds kRunBound = 60s;

// The file before the write, and the text each write makes of it. The key's value is long in
// the one and short in the other, by more than a line of the file.
std::string Text(const std::string& host, bool after = false) {
    return "[Setting]\nhost=" + host + "\nport=443\n" + (after ? "after=1\n" : "") +
           "[Other]\nx=1\n";
}
const std::string kShort = "short.example";
const std::string kLong = "a." + std::string(300, 'l') + ".example";

enum class Place {
    kOwnFolder,        // the writer's own folder: a new copy is renamed over the file
    kSecondName,       // the same, but the file has a second name: the write goes in place
    kRootsFixedFolder  // root's 0555 folder, the other user's 0666 file, written by that user
};

enum class Writer { kLibrary, kPythonRecipe };

struct KillCase {
    const char* name;
    Writer writer;
    Place place;
    bool grows;  // the write makes the file longer; else shorter
};

void PrintTo(const KillCase& c, std::ostream* out) {
    *out << c.name;
}

std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Whether `name` is a copy that a writer of `file` makes beside it: ".file.XXXXXX".
bool IsCopyOf(const std::string& name, const std::string& file) {
    const std::string prefix = "." + file + ".";
    return name.size() == prefix.size() + 6 && name.rfind(prefix, 0) == 0;
}

// The place laid out anew with the old text: the folder and the file, as the case has them.
struct Layout {
    std::string folder;
    std::string file;
    std::set<std::string> entries;  // what the folder holds when no writer left anything
    std::vector<std::string> as;    // what runs the writer as its user, before its command
};

Layout LayOut(const shelftest::TempFolder& base, Place place, const std::string& text) {
    Layout made;
    made.folder = base.Path("place");
    shelftest::RemoveTree(made.folder);
    fs::create_directory(made.folder);
    made.file = made.folder + "/config.ini";
    WriteBytes(made.file, text);
    made.entries = {"config.ini"};
    if (place == Place::kSecondName) {
        EXPECT_EQ(::link(made.file.c_str(), (made.folder + "/second.ini").c_str()), 0);
        made.entries.insert("second.ini");
    }
    if (place == Place::kRootsFixedFolder) {
        EXPECT_TRUE(shelftest::GiveToOtherUser(made.file));
        EXPECT_EQ(::chmod(made.file.c_str(), 0666), 0);
        EXPECT_EQ(::chmod(made.folder.c_str(), 0555), 0);
        made.as = {shelftest::SetprivProgram(), "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    return made;
}

// The command that sets key=value in the place's file, by the case's writer as its user.
std::vector<std::string> WriteCommand(const Layout& place, Writer writer,
                                      const std::string& recipes, const std::string& key,
                                      const std::string& value) {
    std::vector<std::string> command = place.as;
    const std::vector<std::string> write =
        writer == Writer::kLibrary
            ? std::vector<std::string>{SHELF_PROFILE_WRITER, place.file, key, value}
            : shelftest::PythonSetSetting(recipes, place.file, key, value);
    command.insert(command.end(), write.begin(), write.end());
    return command;
}

// What a killed writer may leave: the old text, the new one, or (a rewrite in place that makes
// the file shorter, stopped between its two steps) the new one followed by the blanks that
// carried it to the old length.
enum class Found { kOld, kNew, kNewWithBlanks, kOther };

Found Classify(const std::string& bytes, const std::string& old, const std::string& now) {
    if (bytes == old) return Found::kOld;
    if (bytes == now) return Found::kNew;
    if (bytes.size() == old.size() && bytes.compare(0, now.size(), now) == 0 &&
        bytes.find_first_not_of(' ', now.size()) == std::string::npos) {
        return Found::kNewWithBlanks;
    }
    return Found::kOther;
}

class KilledWriter : public ::testing::TestWithParam<KillCase> {};

// The writer sets host to its new value, killed in turn at each call of the write. After each
// kill the file is the old text or the new one (or the new one and blanks, where a shorter text
// in place was not cut yet), without a NUL byte, with its owner, mode and second name; the folder
// holds at most the killed writer's whole copy. The next write, by the same user, then leaves
// exactly its own text on what the killed one left, and nothing beside the file.
TEST_P(KilledWriter, TheFileIsTheOldTextOrTheNewOneAndTheNextWriteLeavesExactlyItsOwn) {
    const KillCase& c = GetParam();
    if (!shelftest::StraceAvailable()) GTEST_SKIP() << "strace is not installed";
    if (c.place == Place::kRootsFixedFolder) {
        SHELF_REQUIRE_ROOT("to write as the other user in a folder of root's");
    }
    const shelftest::TempFolder base(shelftest::MemoryFolderOrTemp());
    ASSERT_TRUE(shelftest::LetOthersPass(base.Path()));
    const std::string recipes = base.Path("recipes");
    ASSERT_TRUE(shelftest::PutShippedRecipes(recipes));
    const std::string oldHost = c.grows ? kShort : kLong;
    const std::string newHost = c.grows ? kLong : kShort;
    const std::string old = Text(oldHost);
    const std::string now = Text(newHost);

    // One untouched run, logged: the calls of the write, each a point to kill it at.
    Layout place = LayOut(base, c.place, old);
    struct stat before {};
    ASSERT_EQ(::stat(place.file.c_str(), &before), 0);
    const std::string log = base.Path("calls.log");
    const int logged = shelftest::RunProgramForStatus(
        shelftest::Logged(log, WriteCommand(place, c.writer, recipes, "host", newHost)), kRunBound);
    ASSERT_TRUE(WIFEXITED(logged) && WEXITSTATUS(logged) == 0) << "status " << logged;
    ASSERT_EQ(ReadBytes(place.file), now);
    // Each call of a run is a stop of the tracer, and the Python writer's start-up makes some
    // eight hundred (a sanitized writer's several times the library writer's): those writers are
    // killed at each call that can change a file, which leaves every state on the disk that a
    // kill at any call can leave.
    const bool onlyChanges = c.writer == Writer::kPythonRecipe || shelftest::UnderSanitizer;
    const std::vector<shelftest::KillPoint> points =
        shelftest::KillPointsOfWork(shelftest::ReadStraceLog(log), onlyChanges);
    ASSERT_GT(points.size(), 5u) << "the log shows no write";

    int found[4] = {};
    for (const shelftest::KillPoint& point : points) {
        SCOPED_TRACE("killed entering " + point.name + "(" + point.line);
        place = LayOut(base, c.place, old);
        const int status = shelftest::RunProgramForStatus(
            shelftest::KilledAt(point, WriteCommand(place, c.writer, recipes, "host", newHost)),
            kRunBound);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

        const std::string bytes = ReadBytes(place.file);
        const Found state = Classify(bytes, old, now);
        ++found[static_cast<int>(state)];
        EXPECT_NE(state, Found::kOther) << "the file holds neither text:\n" << bytes;
        EXPECT_EQ(bytes.find('\0'), std::string::npos) << "a NUL byte in the file";
        if (state == Found::kNewWithBlanks) {
            EXPECT_NE(c.place, Place::kOwnFolder) << "blanks in a renamed copy";
        }
        struct stat after {};
        ASSERT_EQ(::stat(place.file.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (c.place == Place::kSecondName) {
            EXPECT_EQ(ReadBytes(place.folder + "/second.ini"), bytes) << "the second name";
        }
        int copies = 0;
        for (const std::string& name : Entries(place.folder)) {
            if (place.entries.count(name) != 0) continue;
            EXPECT_TRUE(IsCopyOf(name, "config.ini")) << "left beside the file: " << name;
            ++copies;
        }
        EXPECT_LE(copies, 1);

        const int next = shelftest::RunProgramForStatus(
            WriteCommand(place, c.writer, recipes, "after", "1"), kRunBound);
        EXPECT_TRUE(WIFEXITED(next) && WEXITSTATUS(next) == 0) << "the next write: " << next;
        const bool wasOld = state == Found::kOld;
        EXPECT_EQ(ReadBytes(place.file), Text(wasOld ? oldHost : newHost, true));
        EXPECT_EQ(Entries(place.folder), place.entries) << "left beside the file";
    }
    std::fprintf(stderr,
                 "%zu kills: old text %d, new text %d, new text and blanks %d, neither %d\n",
                 points.size(), found[0], found[1], found[2], found[3]);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, KilledWriter,
    ::testing::Values(
        KillCase{"ARenamedCopyThatShrinksTheFile", Writer::kLibrary, Place::kOwnFolder, false},
        KillCase{"ARenamedCopyThatGrowsTheFile", Writer::kLibrary, Place::kOwnFolder, true},
        KillCase{"AWriteInPlaceOfAFileWithASecondNameThatShrinksIt", Writer::kLibrary,
                 Place::kSecondName, false},
        KillCase{"AWriteInPlaceOfAFileWithASecondNameThatGrowsIt", Writer::kLibrary,
                 Place::kSecondName, true},
        KillCase{"AWriteInPlaceInRootsFixedFolderThatShrinksTheFile", Writer::kLibrary,
                 Place::kRootsFixedFolder, false},
        KillCase{"AWriteInPlaceInRootsFixedFolderThatGrowsTheFile", Writer::kLibrary,
                 Place::kRootsFixedFolder, true},
        KillCase{"ThePythonRecipesRenamedCopyThatShrinksTheFile", Writer::kPythonRecipe,
                 Place::kOwnFolder, false},
        KillCase{"ThePythonRecipesWriteInPlaceOfAFileWithASecondNameThatShrinksIt",
                 Writer::kPythonRecipe, Place::kSecondName, false},
        KillCase{"ThePythonRecipesWriteInPlaceInRootsFixedFolderThatGrowsTheFile",
                 Writer::kPythonRecipe, Place::kRootsFixedFolder, true}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return info.param.name; });

}  // namespace
