// The library's start-up in a deployment tree: the real libshelfcore.so loaded by a stand-in
// host in a fresh process, and the same start-up run for a program placed in the tree, which
// shows what start-up built and what it kept of an error.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/SQLiteLib.h"
#include "core/myCrypt.h"
#include "foundation/binary_data.h"
#include "tests/core/helpers/test_support.h"

namespace {

namespace fs = std::filesystem;
using coretest::ChildProcess;
using coretest::TempTree;

// A deployment tree: BASE/app/lib/ holds the library (a copy, so that its own folder is the
// tree's), the start-up probe and custom.ini.
class DeploymentTree {
public:
    DeploymentTree() {
        fs::create_directories(libFolder());
        fs::copy_file(SHELF_CORE_LIBRARY, library());
        fs::copy_file(SHELF_STARTUP_PROBE, probe());
    }
    std::string base(const std::string& relative = "") const { return tree_.path(relative); }
    std::string libFolder() const { return tree_.path("app/lib"); }
    std::string library() const { return libFolder() + "/libshelfcore.so"; }
    std::string probe() const { return libFolder() + "/startup_probe"; }

    // Loads the library in a new host process; returns the host's output and exit code.
    int load(std::string& output, const std::vector<std::string>& symbols = {}) const {
        std::vector<std::string> argv = {SHELF_CORE_HOST, library()};
        argv.insert(argv.end(), symbols.begin(), symbols.end());
        ChildProcess host(argv);
        output = host.readAll();
        return host.wait();
    }

    // Runs the start-up probe in a new process; its "name=value" lines.
    std::map<std::string, std::string> runProbe() const {
        ChildProcess child({probe()});
        std::map<std::string, std::string> values;
        for (std::string line = child.readLine(); !line.empty(); line = child.readLine()) {
            std::size_t equals = line.find('=');
            values[line.substr(0, equals)] =
                equals == std::string::npos ? "" : line.substr(equals + 1);
        }
        EXPECT_EQ(child.wait(), 0);
        return values;
    }

private:
    TempTree tree_;
};

std::vector<std::string> tablesIn(const std::string& path) {
    CSQLiteLib db;
    db.openDB(path);
    SQLiteTable result = db.getTable(
        "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
        "ORDER BY rowid;");
    std::vector<std::string> names;
    for (int r = 1; r <= result.rows(); ++r) {
        names.emplace_back(result.value(r, 0));
    }
    return names;
}

// The stored library id rows: name and hex value.
std::vector<std::pair<std::string, std::string>> identityRows(const std::string& path) {
    CSQLiteLib db;
    db.openDB(path);
    SQLiteTable result = db.getTable("SELECT name,value FROM library_identity;");
    std::vector<std::pair<std::string, std::string>> rows;
    for (int r = 1; r <= result.rows(); ++r) {
        rows.emplace_back(result.value(r, 0), result.value(r, 1));
    }
    return rows;
}

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override { coretest::setEnv("LC_ALL", "C"); }
};

TEST_F(StartupTest, LoadingInAFreshTreeCreatesTheDatabasesAndKeepsTheIdentity) {
    DeploymentTree tree;
    std::string output;
    ASSERT_EQ(tree.load(output, {"_ZN7AppData8instanceEv", "_ZN7AppData7startupEPKv"}), 0)
        << output;
    // The library keeps its own code to itself.
    EXPECT_EQ(output, "loaded\n_ZN7AppData8instanceEv missing\n_ZN7AppData7startupEPKv missing\n");

    const std::vector<std::string> libraryTables = {
        "library_contents",       "library_contents_info",
        "library_contents_tag",   "library_label",
        "library_contents_sales", "library_sales",
        "library_annotation",     "db_info",
        "update_contents",        "update_label",
        "update_contents_tag",    "library_message"};
    EXPECT_EQ(tablesIn(tree.base("contents/contents")), libraryTables);
    EXPECT_EQ(tablesIn(tree.base("config/config")), std::vector<std::string>{"library_config"});
    EXPECT_EQ(tablesIn(tree.base("config/identity")), std::vector<std::string>{"library_identity"});
    EXPECT_TRUE(fs::is_directory(tree.base("config")));
    EXPECT_FALSE(fs::exists(tree.base("app/lib/contents")));

    auto rows = identityRows(tree.base("config/identity"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].first, "lid");
    const std::string libraryId = myCrypt::decrypt(Util::HexToBinary(rows[0].second), BinaryData());
    EXPECT_EQ(libraryId.size(), 32u);

    // A second load in a new process reads the identity and writes no other.
    ASSERT_EQ(tree.load(output), 0) << output;
    EXPECT_EQ(identityRows(tree.base("config/identity")), rows);

    // What start-up read into memory: the same library id, every time.
    for (int run = 0; run < 2; ++run) {
        auto values = tree.runProbe();
        EXPECT_EQ(values["ready"], "1");
        EXPECT_EQ(values["error"], "");
        EXPECT_EQ(values["libraryId"], libraryId);
        EXPECT_EQ(values["accessCode"], "");
        EXPECT_EQ(values["ldf"], "identity");
        EXPECT_EQ(values["labels"], "1");  // the trash label
        EXPECT_EQ(values["contents"], "0");
        EXPECT_EQ(values["libraryPath"], tree.base("contents/contents"));
        EXPECT_EQ(values["configIni"], tree.base("config/config.ini"));
    }
    EXPECT_EQ(identityRows(tree.base("config/identity")), rows);
}

struct NameCase {
    const char* name;
    const char* customIni;  // nullptr: no custom.ini
    const char* appName;
    const char* windowClass;
    const char* mutex;
};

TEST_F(StartupTest, NamesComeFromCustomIniBesideTheLibrary) {
    const NameCase cases[] = {
        {"no custom.ini", nullptr, "Tessary Desktop", "PelmoxClass",
         "0A1A64EC-1011-414b-91C7-FF6938CA8629"},
        {"empty custom.ini", "", "Tessary Desktop", "PelmoxClass",
         "0A1A64EC-1011-414b-91C7-FF6938CA8629"},
        {"custom name with blanks", "[Custom]\nname=  Shop  \napp_name=Reader\n", "Reader",
         "PelmoxClassShop", "0A1A64EC-1011-414b-91C7-FF6938CA8629Shop"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        DeploymentTree tree;
        if (c.customIni != nullptr) {
            coretest::writeFile(tree.libFolder() + "/custom.ini", c.customIni);
        }
        auto values = tree.runProbe();
        EXPECT_EQ(values["ready"], "1") << values["error"];
        EXPECT_EQ(values["appName"], c.appName);
        EXPECT_EQ(values["windowClass"], c.windowClass);
        EXPECT_EQ(values["mutex"], c.mutex);
    }
}

struct FailureCase {
    const char* name;
    const char* file;        // relative to BASE
    std::string content;     // written before the load
    const char* expected;    // a piece of the kept error text
    const char* notCreated;  // a database that a later step would have made
};

TEST_F(StartupTest, StartupFailureIsKeptAndTheHostSurvives) {
    const FailureCase cases[] = {
        {"broken library database", "contents/contents", std::string(8192, 'x'),
         "(26)File opened that is not a database file", "config/identity"},
        {"broken identity database", "config/identity", std::string(8192, 'y'),
         "(26)File opened that is not a database file", nullptr},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        DeploymentTree tree;
        coretest::writeFile(tree.base(c.file), c.content);

        std::string output;
        EXPECT_EQ(tree.load(output), 0);
        EXPECT_EQ(output, "loaded\n");

        auto values = tree.runProbe();
        EXPECT_EQ(values["ready"], "0");
        const std::string& error = values["error"];
        EXPECT_EQ(error.rfind("database error.|--------------------|ErrorCode: 0xe1060001", 0), 0u)
            << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_NE(error.find("SQLiteLib.cpp("), std::string::npos) << error;
        if (c.notCreated != nullptr) {
            EXPECT_FALSE(fs::exists(tree.base(c.notCreated)));
        }
        // The broken file is left as it was.
        EXPECT_EQ(coretest::readFile(tree.base(c.file)), c.content);
    }
}

// True when the process has a descriptor open on `path`.
bool holdsOpen(pid_t pid, const std::string& path) {
    const std::string real = fs::canonical(path).string();
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code linkError;
        if (fs::read_symlink(entry.path(), linkError).string() == real) {
            return true;
        }
    }
    return false;
}

// A lock that another program holds for a moment is waited for: start-up, blocked on the
// identity database, completes once the lock is released.
TEST_F(StartupTest, StartUpWaitsForALockThatPasses) {
    DeploymentTree tree;
    ASSERT_EQ(tree.runProbe()["ready"], "1");
    ChildProcess holder({SHELF_LOCK_HOLDER, tree.base("config/identity"), "exclusive"});
    ASSERT_EQ(holder.readLine(), "locked");

    ChildProcess probe({tree.probe()});
    // Start-up has reached the identity database (it opens the file before it reads).
    bool reached = false;
    for (int round = 0; round < 3000 && !reached; ++round) {  // 10 ms each, 30 seconds
        reached = holdsOpen(probe.pid(), tree.base("config/identity"));
        if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(reached);
    EXPECT_EQ(holder.wait(), 0);

    const std::string output = probe.readAll();
    EXPECT_EQ(probe.wait(), 0);
    EXPECT_NE(output.find("ready=1\n"), std::string::npos) << output;
}

// A start on an up-to-date tree reads and writes nothing it need not: another program's write
// lock on any of the three databases does not stop it.
TEST_F(StartupTest, WriteLocksOfAnotherProgramDoNotStopAStartOnAnUpToDateTree) {
    DeploymentTree tree;
    ASSERT_EQ(tree.runProbe()["ready"], "1");
    for (const char* database : {"contents/contents", "config/config", "config/identity"}) {
        SCOPED_TRACE(database);
        ChildProcess holder({SHELF_LOCK_HOLDER, tree.base(database), "write"});
        ASSERT_EQ(holder.readLine(), "locked");
        auto values = tree.runProbe();
        EXPECT_EQ(values["ready"], "1") << values["error"];
        EXPECT_EQ(holder.wait(), 0);
    }
}

struct ExpectedMode {
    const char* path;  // relative to BASE
    unsigned mode;
};

void expectModes(const DeploymentTree& tree, std::initializer_list<ExpectedMode> expected) {
    for (const ExpectedMode& e : expected) {
        SCOPED_TRACE(e.path);
        EXPECT_EQ(static_cast<unsigned>(fs::status(tree.base(e.path)).permissions()), e.mode);
    }
}

// What start-up creates in the data tree is its owner's alone: the folders 0700, the database
// files 0600, whatever the umask lets through. What exists already keeps its mode.
TEST_F(StartupTest, CreatedFilesAndFoldersArePrivate) {
    const mode_t previous = ::umask(022);
    DeploymentTree tree;
    fs::create_directories(tree.base("contents"));
    fs::permissions(tree.base("contents"), fs::perms(0755));
    coretest::writeFile(tree.base("config/config"), "");
    fs::permissions(tree.base("config/config"), fs::perms(0644));
    fs::permissions(tree.base("config"), fs::perms(0750));
    auto values = tree.runProbe();
    ::umask(previous);
    ASSERT_EQ(values["ready"], "1") << values["error"];

    expectModes(tree, {{"contents", 0755},
                       {"config", 0750},
                       {"config/config", 0644},
                       {"contents/contents", 0600},
                       {"config/identity", 0600}});

    // A fresh tree: every folder and file made private.
    DeploymentTree fresh;
    ::umask(022);
    auto freshValues = fresh.runProbe();
    ::umask(previous);
    ASSERT_EQ(freshValues["ready"], "1") << freshValues["error"];
    expectModes(fresh, {{"contents", 0700},
                        {"config", 0700},
                        {"contents/contents", 0600},
                        {"config/config", 0600},
                        {"config/identity", 0600}});
}

TEST_F(StartupTest, IdentityDatabaseLockedByAnotherProcessStopsAfterTheOthersOpened) {
    DeploymentTree tree;
    fs::create_directories(tree.base("config"));
    ChildProcess holder({SHELF_LOCK_HOLDER, tree.base("config/identity"), "exclusive"});
    ASSERT_EQ(holder.readLine(), "locked");

    auto values = tree.runProbe();
    EXPECT_EQ(values["ready"], "0");
    EXPECT_NE(values["error"].find("(5)The database file is locked"), std::string::npos)
        << values["error"];
    // The library and configuration databases were opened and set up before.
    EXPECT_EQ(tablesIn(tree.base("contents/contents")).size(), 12u);
    EXPECT_EQ(tablesIn(tree.base("config/config")), std::vector<std::string>{"library_config"});
    EXPECT_EQ(holder.wait(), 0);
}

}  // namespace
