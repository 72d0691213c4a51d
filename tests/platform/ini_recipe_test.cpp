// The shipped files through which another program changes a settings file while the library
// writes it, run as a user copies them: scripts/settings-lock (flock(1), then the check that the
// name still names the locked file) and scripts/settings_lock.py (the same check, and writes as
// the library's). A script that counts to 300 through either and library writers that add their
// keys meanwhile lose nothing of each other's. The examples of docs/settings-files.md run as
// printed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ini.h"
#include "platform/unique_fd.h"
#include "tests/support/bounded_child.h"
#include "tests/support/forked.h"
#include "tests/support/other_user.h"
#include "tests/support/profile_write.h"
#include "tests/support/settings_recipes.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using shelftest::ReadBytes;
using shelftest::TempFolder;
using shelftest::User;
using shelftest::WriteBytes;

constexpr int kChanges = 300;  // the script's changes: the counter goes from 0 to this
constexpr int kWriters = 4;
// Under a sanitizer each library write of a file of thousands of lines costs some twenty times as
// much; a quarter of the keys still keeps the writers at it for a good part of the script's run.
constexpr int kKeysEach = shelftest::UnderSanitizer ? 200 : 800;

// Long enough for 300 runs of the shell recipe, a few processes each, on a crowded machine.
constexpr std::chrono::milliseconds kRunDeadline = 240s;

// The shell recipe's status when it could not have the lock within its wait: it ran nothing, and
// the change is made again.
constexpr int kLockNotHad = 75;

// One change of the script: the counter's value plus one, through `sed -i`, which renames a new
// copy over the file. $1 is the file.
const char kShellChange[] =
    "n=$(sed -n 's/^counter=//p' \"$1\"); sed -i \"s/^counter=.*/counter=$((n + 1))/\" \"$1\"";

// The Python script's change loop: argv 1 the folder of settings_lock.py, 2 the file, 3 the number
// of changes. Each change moves the counter's line to the end, so that a rewrite in place
// changes most of the file's bytes, not a digit or two.
const char kPythonChanges[] = R"(import re, sys
sys.path.insert(0, sys.argv[1])
import settings_lock

def count(text):
    n = int(re.search(r"^counter=(\d+)\n", text, re.M).group(1))
    return re.sub(r"^counter=\d+\n", "", text, count=1, flags=re.M) + "counter=%d\n" % (n + 1)

made = again = 0
while made < int(sys.argv[3]):
    try:
        settings_lock.change(sys.argv[2], count)
        made += 1
    except TimeoutError:
        again += 1
if again:
    print("%d changes found the lock held for the whole wait and were made again" % again,
          file=sys.stderr)
)";

// Runs the program with its arguments and waits for it: its exit code, or -1.
int RunProgram(const std::vector<std::string>& arguments) {
    return shelftest::RunProgram(arguments, kRunDeadline);
}

// Whether the other end of the pipe is closed.
bool Ended(int readEnd) {
    pollfd end{readEnd, POLLIN, 0};
    return platform::RetryOnInterrupt([&] { return ::poll(&end, 1, 0); }) == 1;
}

// A library writer's key, "w<writer>k<index>", and its line as written, with the index as value.
std::string Key(int writer, int index) {
    return "w" + std::to_string(writer) + "k" + std::to_string(index);
}
std::string KeyLine(int writer, int index) {
    return Key(writer, index) + "=" + std::to_string(index);
}

// A library reader that reads the section until the other end of `ended` closes: true when every
// read was whole (each line the counter or a writer's key as written), none failed, and neither
// the count nor the number of keys ever went back.
bool ReadWholeUntilEnded(const std::string& file, int ended) {
    long reads = 0;
    long broken = 0;
    size_t keys = 0;
    long count = 0;
    std::vector<std::string> lines;
    for (; !Ended(ended); std::this_thread::sleep_for(1ms)) {
        ++reads;
        if (!platform::ReadProfileSection(file, "Setting", lines)) {
            ++broken;
            continue;
        }
        long seen = -1;
        size_t keysNow = 0;
        for (const std::string& line : lines) {
            const size_t k = line.find('k');
            const size_t equals = line.find('=');
            if (line.rfind("counter=", 0) == 0) {
                seen = std::atol(line.c_str() + 8);
            } else if (line[0] == 'w' && k != std::string::npos && equals != std::string::npos &&
                       line ==
                           KeyLine(std::atoi(line.c_str() + 1), std::atoi(line.c_str() + k + 1))) {
                ++keysNow;
            } else {
                seen = -2;
            }
        }
        if (seen < count || keysNow < keys) {
            ++broken;
        } else {
            count = seen;
            keys = keysNow;
        }
    }
    std::fprintf(stderr, "reads: %ld, of which %ld not whole or failed\n", reads, broken);
    return broken == 0 && reads > 0;
}

enum class Recipe { kShell, kPython };
enum class Place { kOwnFolder, kRootsFixedFolder, kSharedStickyFolder };

// The recipe's file among the shipped files in `folder`.
std::string RecipeFile(const std::string& folder, Recipe recipe) {
    return folder + (recipe == Recipe::kShell ? "/settings-lock" : "/settings_lock.py");
}

// A settings file that holds the counter at 0, in a folder "place" inside `base`: the test's own
// folder, which its own user writes; root's 0555 folder, with a 0666 file of the other user's,
// which the other user writes; or root's sticky folder open to all, with that file, which a
// third user writes. `user` is who writes it.
struct SettingsPlace {
    std::string folder;
    std::string file;
    User user = shelftest::TheTestsOwnUser();
};

SettingsPlace MakePlace(const TempFolder& base, Place place) {
    SettingsPlace made;
    made.folder = base.Path("place");
    made.file = made.folder + "/config.ini";
    fs::create_directory(made.folder);
    WriteBytes(made.file, "[Setting]\ncounter=0\n");
    if (place == Place::kOwnFolder) return made;
    made.user = place == Place::kRootsFixedFolder ? shelftest::OtherUser : shelftest::ThirdUser;
    EXPECT_TRUE(shelftest::GiveToOtherUser(made.file));
    EXPECT_EQ(::chmod(made.file.c_str(), 0666), 0);
    EXPECT_EQ(::chmod(made.folder.c_str(), place == Place::kRootsFixedFolder ? 0555 : 01777), 0);
    return made;
}

// The folder of the shipped files, where every user may read them, inside `base`, which every
// user may pass.
std::string RecipeFolder(const TempFolder& base) {
    EXPECT_TRUE(shelftest::LetOthersPass(base.Path()));
    const std::string folder = base.Path("recipes");
    EXPECT_TRUE(shelftest::PutShippedRecipes(folder)) << "a shipped file is missing";
    return folder;
}

struct RecipeCase {
    const char* name;
    Recipe recipe;
    Place place;
};

void PrintTo(const RecipeCase& c, std::ostream* out) {
    *out << c.name;
}

class ScriptRecipe : public ::testing::TestWithParam<RecipeCase> {};

// The script counts to 300 in the file through the recipe, one change a run, while four library
// writers add 800 keys each and a library reader reads the file all along. Both sides run as the
// same user: the test's own in a folder of its own, where both rename new copies over the file;
// the other user, whose 0666 file lies in root's 0555 folder; or a third user, for whom the kernel
// refuses a rename over the other user's 0666 file in a shared sticky folder. In the last two both
// sides rewrite the file in place. A change whose recipe could not have the lock within its wait
// (it says so and changes nothing) is made again, as a script would. The count ends at 300, every
// key is there, every read was whole, and nothing else lies in the folder.
TEST_P(ScriptRecipe, NeitherTheScriptNorTheLibraryLosesAChange) {
    const RecipeCase& c = GetParam();
    if (c.place != Place::kOwnFolder) {
        SHELF_REQUIRE_ROOT("to write as other users in folders of root's");
    }
    const TempFolder base(shelftest::MemoryFolderOrTemp());
    const std::string recipes = RecipeFolder(base);
    const std::string recipeFile = RecipeFile(recipes, c.recipe);
    const bool shell = c.recipe == Recipe::kShell;
    const SettingsPlace place = MakePlace(base, c.place);
    const std::string& file = place.file;
    const User user = place.user;

    int ended[2];
    ASSERT_EQ(::pipe2(ended, O_CLOEXEC), 0);
    shelftest::StartingGate gate;
    ASSERT_TRUE(gate.Valid());
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.push_back(shelftest::ForkAs(user, [&, w] {
            ::close(ended[0]);
            ::close(ended[1]);
            if (!gate.Wait()) return 2;
            int failed = 0;
            for (int i = 0; i < kKeysEach; ++i) {
                failed += !shelftest::WriteSetting(file, Key(w, i), std::to_string(i));
            }
            if (failed != 0) std::fprintf(stderr, "writer %d: %d writes failed\n", w, failed);
            return failed == 0 ? 0 : 1;
        }));
        ASSERT_GT(writers.back(), 0);
    }
    const pid_t reader = shelftest::ForkAs(user, [&] {
        ::close(ended[1]);
        return gate.Wait() && ReadWholeUntilEnded(file, ended[0]) ? 0 : 1;
    });
    ASSERT_GT(reader, 0);
    const pid_t script = shelftest::ForkAs(user, [&] {
        ::close(ended[0]);
        ::close(ended[1]);
        if (!gate.Wait()) return 2;
        if (!shell) {
            return RunProgram({"/usr/bin/python3", "-c", kPythonChanges, recipes, file,
                               std::to_string(kChanges)});
        }
        int again = 0;
        for (int made = 0; made < kChanges;) {
            const int code = RunProgram(
                {"/bin/sh", recipeFile, file, "/bin/sh", "-c", kShellChange, "change", file});
            if (code == kLockNotHad) {
                ++again;
            } else if (code == 0) {
                ++made;
            } else {
                std::fprintf(stderr, "change %d: the recipe ended with %d\n", made, code);
                return 1;
            }
        }
        if (again != 0) {
            std::fprintf(stderr,
                         "%d changes found the lock held for the whole wait and were made again\n",
                         again);
        }
        return 0;
    });
    ASSERT_GT(script, 0);
    ::close(ended[0]);
    gate.Open();
    EXPECT_EQ(shelftest::WaitForExit(script, kRunDeadline), 0) << "every change of the script";
    ::close(ended[1]);
    for (pid_t writer : writers) {
        EXPECT_EQ(shelftest::WaitForExit(writer, kRunDeadline), 0) << "every library write";
    }
    EXPECT_EQ(shelftest::WaitForExit(reader, kRunDeadline), 0) << "every read whole";

    EXPECT_EQ(platform::ReadProfileInt(file, "Setting", "counter", -1), kChanges);
    std::vector<std::string> lines;
    ASSERT_TRUE(platform::ReadProfileSection(file, "Setting", lines));
    const std::set<std::string> kept(lines.begin(), lines.end());
    int lost = 0;
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kKeysEach; ++i) {
            lost += kept.count(KeyLine(w, i)) == 0;
        }
    }
    EXPECT_EQ(lost, 0) << "of " << kWriters * kKeysEach << " library keys";
    EXPECT_EQ(lines.size(), static_cast<size_t>(kWriters * kKeysEach + 1));
    std::set<std::string> entries;
    for (const auto& entry : fs::directory_iterator(place.folder)) {
        entries.insert(entry.path().filename().string());
    }
    EXPECT_EQ(entries, std::set<std::string>{"config.ini"}) << "nothing beside the file";
    if (c.place != Place::kOwnFolder) {
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, shelftest::OtherUid) << "the file stays its owner's";
        EXPECT_EQ(info.st_mode & 07777, 0666u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Recipes, ScriptRecipe,
    ::testing::Values(RecipeCase{"ShellScriptInAFolderOfItsOwn", Recipe::kShell, Place::kOwnFolder},
                      RecipeCase{"PythonInAFolderOfItsOwn", Recipe::kPython, Place::kOwnFolder},
                      RecipeCase{"PythonInPlaceInRootsFixedFolder", Recipe::kPython,
                                 Place::kRootsFixedFolder},
                      RecipeCase{"PythonInPlaceInASharedStickyFolder", Recipe::kPython,
                                 Place::kSharedStickyFolder}),
    [](const ::testing::TestParamInfo<RecipeCase>& info) { return info.param.name; });

// Where the Python recipe rewrites the file in place, it holds the readers' lock exclusively
// while it writes: a reader that holds the lock shared (as every library read does while it
// reads) keeps the change waiting, and the change is made once the reader lets go.
TEST(ScriptRecipeInPlace, AChangeWaitsForAReaderThatHoldsTheFile) {
    SHELF_REQUIRE_ROOT("to write as the other user in a folder of root's");
    const TempFolder base(shelftest::MemoryFolderOrTemp());
    const std::string recipes = RecipeFolder(base);
    const SettingsPlace place = MakePlace(base, Place::kRootsFixedFolder);
    const std::string before = ReadBytes(place.file);

    platform::UniqueFd reading(::open(place.file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(reading);
    struct flock whole {};
    whole.l_type = F_RDLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(reading.Get(), F_OFD_SETLK, &whole), 0);
    const pid_t script = shelftest::ForkAs(place.user, [&] {
        reading.Reset();
        return RunProgram({"/usr/bin/python3", "-c", kPythonChanges, recipes, place.file, "1"});
    });
    ASSERT_GT(script, 0);
    // Ample time for the change to be made, were it not waiting.
    std::this_thread::sleep_for(500ms);
    int status = 0;
    EXPECT_EQ(::waitpid(script, &status, WNOHANG), 0) << "the change did not wait for the reader";
    EXPECT_EQ(ReadBytes(place.file), before);
    reading.Reset();
    EXPECT_EQ(shelftest::WaitForExit(script, kRunDeadline), 0);
    EXPECT_EQ(platform::ReadProfileInt(place.file, "Setting", "counter", -1), 1);
}

// As the library's writers, the Python module refuses a file that its user may not write, even in
// a folder of that user's own, where a copy could be renamed over it: the file stays as it was,
// and nothing is left beside it. (As root the module runs as the other user, whom the mode
// stops.)
TEST(ScriptRecipeRefuses, AFileItsUserMayNotWrite) {
    const TempFolder base;
    const std::string recipes = RecipeFolder(base);
    const std::string folder = base.Path("own");
    fs::create_directory(folder);
    const std::string file = folder + "/config.ini";
    WriteBytes(file, "[Setting]\ncounter=0\n");
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    ASSERT_TRUE(shelftest::GiveToModeBoundUser(folder));
    ASSERT_TRUE(shelftest::GiveToModeBoundUser(file));
    const User user =
        shelftest::RunningAsRoot() ? shelftest::OtherUser : shelftest::TheTestsOwnUser();
    EXPECT_NE(shelftest::RunAs(
                  user,
                  [&] {
                      return shelftest::ExecProgram(
                          shelftest::PythonSetSetting(recipes, file, "counter", "1"));
                  },
                  kRunDeadline),
              0);
    EXPECT_EQ(ReadBytes(file), "[Setting]\ncounter=0\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// The fenced blocks of docs/settings-files.md marked as `language` ("sh", "python"), without
// their fences, in the page's order.
std::vector<std::string> PageExamples(const std::string& language) {
    std::vector<std::string> blocks;
    std::string text = ReadBytes(std::string(SHELF_SOURCE_DIR) + "/docs/settings-files.md");
    std::string block;
    bool inBlock = false;
    bool wanted = false;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind("```", 0) == 0) {
            if (inBlock && wanted) blocks.push_back(block);
            wanted = !inBlock && line == "```" + language;
            inBlock = !inBlock;
            block.clear();
        } else if (inBlock) {
            block += line + "\n";
        }
    }
    return blocks;
}

// The page's two examples, run as printed in the base folder of a deployment tree whose scripts/
// holds the shipped files: the shell one sets retry_count and timeout through settings-lock and
// sed -i, the Python one retry_wait through the module; neither changes anything else.
TEST(TheSettingsPage, ExamplesRunAsPrinted) {
    const TempFolder base;
    ASSERT_TRUE(shelftest::PutShippedRecipes(base.Path("scripts")));
    fs::create_directory(base.Path("config"));
    const std::string file = base.Path("config/config.ini");
    WriteBytes(file, "[Setting]\ntimeout=60\nretry_wait=3\nretry_count=5\n");
    const std::vector<std::string> shell = PageExamples("sh");
    const std::vector<std::string> python = PageExamples("python");
    ASSERT_EQ(shell.size(), 1u) << "the page's shell examples";
    ASSERT_EQ(python.size(), 1u) << "the page's Python examples";

    EXPECT_EQ(shelftest::RunProgram({"/bin/sh", "-c", shell[0]}, kRunDeadline, base.Path()), 0)
        << shell[0];
    EXPECT_EQ(ReadBytes(file), "[Setting]\ntimeout=77\nretry_wait=3\nretry_count=9\n");
    EXPECT_EQ(shelftest::RunProgram({shelftest::PythonProgram(), "-c", python[0]}, kRunDeadline,
                                    base.Path()),
              0)
        << python[0];
    EXPECT_EQ(ReadBytes(file), "[Setting]\ntimeout=77\nretry_wait=5\nretry_count=9\n");
}

}  // namespace
