// The core's shared pieces: data paths of a library in a temporary tree, the invalid kinds,
// the identification header, the proxy mapping, the UTC time text, the UTF-8 buffer, and
// downloads from the real service stand-in (directly and through tinyproxy).
#include "core/myUtil.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "core/AppData.h"
#include "foundation/errorhandler.h"
#include "foundation/util.h"
#include "foundation/util_string.h"
#include "platform/sysinfo.h"
#include "tests/support/other_user.h"
#include "tests/support/service.h"
#include "tests/support/temp_folder.h"
#include "tests/support/thrown.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using shelftest::ProxyPeer;
using shelftest::Reply;
using shelftest::Scenario;
using shelftest::ScopedEnv;
using shelftest::ServicePeer;
using shelftest::TempDir;
using shelftest::TrustedServicePeer;

// A deployment tree: BASE/app/lib/ holds shelfcore's file.
struct Tree {
    // Members are set up in declaration order, so base can be built from temp's path and lib from
    // base; reordering these three fields would read an empty string.
    TempDir temp{"shelfpaths"};
    std::string base = temp.Path() + "/BASE/";
    std::string lib = base + "app/lib/";
    // Creating lib also creates BASE/app/ and BASE/ and nothing else, so each case starts with no
    // contents or config folder.
    Tree() { fs::create_directories(lib); }
};

// One kind handed to getPathFromModuleFolder, with the path expected for it and the folders that
// the call must and must not leave behind.
struct PathCase {
    int kind;
    const char* path;                     // below BASE/
    std::vector<const char*> created;     // folders below BASE/ that exist afterwards
    std::vector<const char*> notCreated;  // folders below BASE/ that do not
};

class DataPaths : public ::testing::TestWithParam<PathCase> {};

// Both forms of the module folder must give the same path. A fresh Tree is built for each form, so
// folders made by the first call cannot satisfy the checks of the second.
TEST_P(DataPaths, KindGivesItsPathAndCreatesOnlyItsFolders) {
    const PathCase& c = GetParam();
    for (const char* folderForm : {"with slash", "without slash"}) {
        Tree tree;
        std::string moduleFolder = tree.lib;
        // Dropping the final '/' turns ".../BASE/app/lib/" into ".../BASE/app/lib". The base found
        // two levels up must not depend on that slash.
        if (std::string(folderForm) == "without slash") moduleFolder.pop_back();
        // The expected path is BASE plus the case's text; for example, kind 2 gives
        // ".../BASE/contents/".
        EXPECT_EQ(getPathFromModuleFolder(c.kind, moduleFolder), tree.base + c.path) << folderForm;
        // An empty entry, as for kind 1, checks that BASE itself is a directory.
        for (const char* folder : c.created) {
            EXPECT_TRUE(fs::is_directory(tree.base + folder)) << c.kind << " " << folder;
        }
        // exists rather than is_directory, so a file made in that place fails the check as well.
        for (const char* folder : c.notCreated) {
            EXPECT_FALSE(fs::exists(tree.base + folder)) << c.kind << " " << folder;
        }
    }
}

// Kinds 1 to 4 name folders: they end in a slash and create the folder itself, and kind 4 creates
// both config and its child. Kinds 5 to 8 name files: only their parent folder is created, never
// the file.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DataPaths,
    ::testing::Values(
        PathCase{1, "", {""}, {"contents", "config"}},
        PathCase{2, "contents/", {"contents"}, {"config"}},
        PathCase{3, "config/", {"config"}, {"contents", "config/annot_stamp"}},
        PathCase{4, "config/annot_stamp/", {"config", "config/annot_stamp"}, {"contents"}},
        PathCase{5, "contents/contents", {"contents"}, {"config", "contents/contents"}},
        PathCase{6, "config/identity", {"config"}, {"contents", "config/identity"}},
        PathCase{7, "config/config", {"config"}, {"contents", "config/config"}},
        PathCase{8, "config/config.ini", {"config"}, {"contents", "config/config.ini"}}));

// The kinds tried lie just outside the accepted range 1 to 8 and far from it, on both sides.
TEST(DataPathsKind, UnknownKindThrowsCodeZeroWithTheKind) {
    Tree tree;
    for (int kind : {0, 9, -1, 100}) {
        try {
            getPathFromModuleFolder(kind, tree.lib);
            // ADD_FAILURE rather than FAIL, so the loop still tries the remaining kinds.
            ADD_FAILURE() << "kind " << kind << " gave a path";
        } catch (const VorlaneException& error) {
            // typeid requires the exact type, so a subclass of VorlaneException would fail here.
            EXPECT_EQ(typeid(error), typeid(VorlaneException));
            EXPECT_EQ(error.kind, 0);
            EXPECT_EQ(error.code, 0u);
            EXPECT_EQ(error.systemError, 0);
            ASSERT_EQ(error.locations.size(), 1u);
            // The location records only the source file's name, without its folder.
            EXPECT_EQ(error.locations[0].file, L"myUtil.cpp");
            EXPECT_EQ(error.locations[0].line, 646);
            ASSERT_EQ(error.addInfos.size(), 1u);
            EXPECT_EQ(error.addInfos[0].name, L"");
            // The one unnamed detail carries the message with the kind appended, for example
            // "invalid path type:-1".
            EXPECT_EQ(error.addInfos[0].value,
                      Util::ToWideString("invalid path type:" + std::to_string(kind), 0));
        }
    }
    // what() is expected to give a dashed line, then the code written twice as eight hex digits,
    // then the message, then the file with its location in parentheses, each followed by a line
    // feed.
    try {
        getPathFromModuleFolder(9, tree.lib);
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(),
                     "--------------------\n"
                     "ErrorCode: 0x00000000, 0x00000000\n"
                     "invalid path type:9\n"
                     "myUtil.cpp(646)\n");
    }
}

// The data folders that start-up needs: made private where missing, and a folder that the user may
// not make or write named with the system's reason. As root the tree is handed to the other user,
// whom its modes then stop; anyone else is stopped by them as themselves.
struct FolderCase {
    const char* name;
    // Runs before ownership is handed over, so anything it makes is handed to the other user as
    // well, with the modes it set.
    std::function<void(const Tree&)> arrange;
    int32_t error;       // 0: the folders are there and usable afterwards
    const char* folder;  // below BASE/: the folder the error names
    bool namesTheUser;   // whether a detail says which user may not write it
};

// Lets gtest show a case by its name instead of dumping the struct's bytes.
void PrintTo(const FolderCase& c, std::ostream* out) {
    *out << c.name;
}

class DataFolders : public ::testing::TestWithParam<FolderCase> {};

// First the tree is arranged and handed over. The call then runs in a child under the other user,
// and the child folds everything it checks into one string compared with the expected one. Only
// the child's boolean result reaches the parent, through its exit.
TEST_P(DataFolders, AreMadeOrTheOneThatCannotBeUsedIsNamed) {
    const FolderCase& c = GetParam();
    Tree tree;
    c.arrange(tree);
    // The temporary root is opened for passage so that the other user can reach BASE below it.
    ASSERT_TRUE(shelftest::LetOthersPass(tree.temp.Path()));
    // The walk covers BASE, app, lib and whatever arrange made, so every folder the call touches
    // belongs to that user.
    for (const auto& entry : fs::recursive_directory_iterator(tree.temp.Path()))
        ASSERT_TRUE(shelftest::GiveToModeBoundUser(entry.path()));
    const shelftest::ChildEnd end = shelftest::RunAsModeBoundUser([&] {
        // A call that succeeds must give systemError 0 and no details, since the expected text is
        // then just "0".
        const VorlaneException error =
            shelftest::ErrorOf([&] { makeDataFoldersFromModuleFolder(tree.lib); });
        // systemError comes first, then each detail after a '|'. The whole string is compared, so
        // the order and number of details matter as well as their text.
        std::string found = std::to_string(error.systemError);
        for (const VorlaneError::AddInfo& info : error.addInfos)
            found += "|" + Util::ToNarrowString(info.value, 0);
        std::string expected = std::to_string(c.error);
        if (c.error != 0) {
            expected += "|" + tree.base + c.folder;
            std::string user;
            // The user detail is expected only when the case asks for it and the effective user's
            // name can be looked up.
            if (c.namesTheUser && platform::GetEffectiveUserName(user))
                expected += "|the user " + user +
                            " may not write this data folder: a base's data folders belong to the "
                            "one user who loads the library from it";
        }
        // A mismatch in code or location appends a marker, so the string comparison fails without
        // gtest expectations inside the child.
        if (c.error != 0 &&
            (error.code != VorlaneCode::SystemCall || error.locations.size() != 1 ||
             error.locations[0].file != L"myUtil.cpp" || error.locations[0].line != 652))
            found += "|not 0xE100FFF1 at myUtil.cpp(652)";
        // On success both folders must be directories whose mode, with the set-id and sticky bits
        // included by the 07777 mask, is exactly 0700.
        for (const char* folder : {"config", "contents"}) {
            struct stat st {};
            if (c.error == 0 && (::stat((tree.base + folder).c_str(), &st) != 0 ||
                                 !S_ISDIR(st.st_mode) || (st.st_mode & 07777) != 0700))
                found += std::string("|") + folder + " is no private folder";
        }
        // The child's expectations are not seen by the parent, so the two strings are printed for
        // diagnosis before the result is returned.
        if (found != expected)
            std::fprintf(stderr, "%s\n  instead of\n%s\n", found.c_str(), expected.c_str());
        return found == expected;
    });
    // The case passes only when the child exits normally with code 0; a signal or a nonzero code
    // fails.
    EXPECT_TRUE(end.exited && end.exitCode == 0) << end.Describe();
    shelftest::RemoveTree(tree.temp.Path());  // through the folders the case closed
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataFolders,
    ::testing::Values(
        FolderCase{"MissingOnesAreMadePrivate", [](const Tree&) {}, 0, "", false},
        FolderCase{"ThoseMadeForTheUserAreTaken",
                   [](const Tree& tree) {
                       for (const char* folder : {"config", "contents"})
                           fs::create_directory(tree.base + folder);
                       // The base is read-only, so this case succeeds only if existing private
                       // folders are accepted without anything new being made in BASE.
                       fs::permissions(tree.base, fs::perms(0555));
                       for (const char* folder : {"config", "contents"})
                           fs::permissions(tree.base + folder, fs::perms(0700));
                   },
                   0, "", false},
        FolderCase{"ABaseTheUserMayNotWriteNamesTheFolderItCannotMake",
                   [](const Tree& tree) { fs::permissions(tree.base, fs::perms(0555)); }, EACCES,
                   "config/", true},
        FolderCase{"AFolderTheUserMayNotWriteIsNamed",
                   [](const Tree& tree) {
                       fs::create_directory(tree.base + "config");
                       fs::create_directory(tree.base + "contents");
                       // Mode 0500 lets the owner enter contents but not write it. config stays
                       // usable, so the error must name contents/ and not config/.
                       fs::permissions(tree.base + "contents", fs::perms(0500));
                   },
                   EACCES, "contents/", true},
        FolderCase{"AFileInAFoldersPlaceIsNamed",
                   [](const Tree& tree) { std::ofstream(tree.base + "config") << "a file"; },
                   ENOTDIR, "config/", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The probe is copied into lib so that its own file lies in BASE/app/lib. It must write the paths
// for kinds 1 to 8, one per line and in that order, into the file named by its argument.
TEST(DataPathsKind, ModulePathsComeFromTheModulesOwnFile) {
    Tree tree;
    const std::string copy = tree.lib + "pathprobe";
    fs::copy_file(SHELF_PATHS_PROBE, copy);
    const std::string out = tree.temp.File("paths.txt");
    std::vector<char*> argv = {const_cast<char*>(copy.c_str()), const_cast<char*>(out.c_str()),
                               nullptr};
    pid_t pid = 0;
    // posix_spawn wants a null-terminated array of char*, hence the const_cast; environ passes on
    // this process's environment.
    ASSERT_EQ(posix_spawn(&pid, copy.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    // waitpid blocks until the child ends; WIFEXITED then rules out an end by signal before the
    // exit code is read.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::ifstream in(out);
    std::vector<std::string> lines;
    // getline strips each line feed, so the lines compare equal to the bare paths.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const std::vector<std::string> expected = {
        tree.base,
        tree.base + "contents/",
        tree.base + "config/",
        tree.base + "config/annot_stamp/",
        tree.base + "contents/contents",
        tree.base + "config/identity",
        tree.base + "config/config",
        tree.base + "config/config.ini",
    };
    EXPECT_EQ(lines, expected);
}

// The value is the prefix followed directly by the version, so an empty version leaves a bare
// slash; " (name)" is added only for a non-empty name.
TEST(InfoHeader, CustomNameInParenthesesOnlyWhenSet) {
    EXPECT_EQ(makeInfoHeader("", ""), "X-Tessary-Info: Tessary/");
    EXPECT_EQ(makeInfoHeader("", "Acme"), "X-Tessary-Info: Tessary/ (Acme)");
    EXPECT_EQ(makeInfoHeader("2.1", ""), "X-Tessary-Info: Tessary/2.1");
    EXPECT_EQ(makeInfoHeader("2.1", "Acme Books"), "X-Tessary-Info: Tessary/2.1 (Acme Books)");
}

// type, host, port and auth fill the record; the remaining fields are what the setting must hold
// afterwards.
struct ProxyCase {
    const char* name;
    int type;
    const char* host;
    const char* port;
    bool auth;
    bool useProxy;
    int32_t proxyType;
    const char* server;
    bool sendsCredentials;
};

class ProxyMapping : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyMapping, SettingFollowsTheRecord) {
    const ProxyCase& c = GetParam();
    ProxyRecord record;
    record.proxyType = c.type;
    record.proxyHost = c.host;
    record.proxyPort = c.port;
    record.proxyAuth = c.auth;
    // The credentials are fixed; only sendsCredentials decides whether they must appear in the
    // setting.
    record.proxyUserId = "alice";
    record.proxyPassword = "secret";
    VorlaneLib::Socket::Setting setting;
    // Set beforehand so that a record that turns the proxy off has to clear it rather than leave
    // it as found.
    setting.useProxy = true;  // whatever it held before
    applyProxySettings(record, setting);
    EXPECT_EQ(setting.useProxy, c.useProxy);
    // proxyType and proxyServer are checked only when the proxy is in use.
    if (c.useProxy) {
        EXPECT_EQ(setting.proxyType, c.proxyType);
        EXPECT_EQ(setting.proxyServer, c.server);
    }
    EXPECT_EQ(setting.proxyAuth, c.sendsCredentials);
    EXPECT_EQ(setting.proxyUser, c.sendsCredentials ? "alice" : "");
    EXPECT_EQ(setting.proxyPassword, c.sendsCredentials ? "secret" : "");
}

// Type 1 gives proxyType 1 and "host:port", with a bare colon for an empty port. Type 2 gives
// proxyType 0 with no server and ignores host and port. Credentials pass only with auth under type
// 1 or 2. Types 0, 3 and -1 turn the proxy off and drop credentials even when auth is set.
INSTANTIATE_TEST_SUITE_P(
    Records, ProxyMapping,
    ::testing::Values(
        ProxyCase{"Named", 1, "proxy.lan", "3128", false, true, 1, "proxy.lan:3128", false},
        ProxyCase{"NamedWithAuth", 1, "proxy.lan", "3128", true, true, 1, "proxy.lan:3128", true},
        ProxyCase{"NamedEmptyPort", 1, "proxy.lan", "", false, true, 1, "proxy.lan:", false},
        ProxyCase{"System", 2, "ignored", "1", false, true, 0, "", false},
        ProxyCase{"SystemWithAuth", 2, "", "", true, true, 0, "", true},
        ProxyCase{"NoneWithAuth", 0, "proxy.lan", "3128", true, false, 0, "", false},
        ProxyCase{"Unknown", 3, "proxy.lan", "3128", false, false, 0, "", false},
        ProxyCase{"Negative", -1, "proxy.lan", "3128", true, false, 0, "", false}),
    [](const ::testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.name); });

// Two clock readings bracket the call. The fixed, zero-padded widths make string order equal to
// time order, so EXPECT_LE can compare the texts directly.
TEST(UtcTimeText, IsTheCurrentUtcTimeInItsFormat) {
    auto format = [](const SYSTEMTIME& t) {
        return Util::FormatString("%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay,
                                  t.wHour, t.wMinute, t.wSecond);
    };
    const std::string before = format(Util::GetCurrentSystemTime());
    const std::string text = getUtcTimeText();
    const std::string after = format(Util::GetCurrentSystemTime());
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")))
        << text;
    EXPECT_LE(before, text);
    EXPECT_LE(text, after);
}

// The cases assume room for 4095 bytes of text before the terminating NUL. For example, 4094 bytes
// plus a two-byte character makes 4096, so the whole character is dropped and 4094 bytes remain,
// never half a character.
TEST(Utf8Buffer, ConvertsAndCutsAtWholeCharacters) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"ascii", "SELECT 'x'", "SELECT 'x'"},
        {"utf8 stays", "caf\xC3\xA9 \xE6\x9C\xAC", "caf\xC3\xA9 \xE6\x9C\xAC"},
        {"fits exactly", std::string(4095, 'a'), std::string(4095, 'a')},
        {"one byte too long", std::string(4096, 'b'), std::string(4095, 'b')},
        {"character across the end", std::string(4094, 'c') + "\xC3\xA9", std::string(4094, 'c')},
        {"three-byte character across the end", std::string(4093, 'd') + "\xE6\x9C\xAC",
         std::string(4093, 'd')},
    };
    // Filled with 'Z' so that a missing terminator or bytes left unwritten would show in the
    // comparison.
    std::vector<char> buffer(kUtf8BufferSize, 'Z');
    for (const Case& c : cases) {
        // Refilled for every case, so a case cannot pass on the previous case's output.
        std::fill(buffer.begin(), buffer.end(), 'Z');
        ansiToUtf8Buffer(c.text.c_str(), buffer.data());
        EXPECT_EQ(std::string(buffer.data()), c.expected) << c.name;
        // Checked even for short texts, so the conversion must write the buffer's last byte
        // whatever the length.
        EXPECT_EQ(buffer[kUtf8BufferSize - 1], '\0') << c.name;
    }
}

TEST(Utf8Buffer, ConvertsFromTheAnsiCodePage) {
    // The variable is set for this test only and selects the code page that the conversion reads
    // from.
    ScopedEnv codePage("SHELF_ACP", std::string("932"));
    std::vector<char> buffer(kUtf8BufferSize);
    ansiToUtf8Buffer("\x82\xA0\x96\x7B", buffer.data());  // "あ本" in Shift-JIS
    EXPECT_EQ(std::string(buffer.data()), "\xE3\x81\x82\xE6\x9C\xAC");
}

// Downloads against the real service stand-in over HTTPS.
class Download : public ::testing::Test {
protected:
    // One service serves the whole suite; SetUp clears its recorded requests so each test sees
    // only its own.
    static void SetUpTestSuite() { service_ = new TrustedServicePeer(); }
    static void TearDownTestSuite() { delete service_; }
    void SetUp() override {
        service_->ClearRequests();
        // A fresh block per test, so proxy and time-out changes made by one test do not reach the
        // next.
        block_ = SettingsBlock();
        block_.proxyType = 0;  // directly
        // The time-out is in seconds; 10 leaves room for every reply that is not meant to time
        // out.
        block_.timeout = 10;
    }

    static TrustedServicePeer* service_;
    SettingsBlock block_;
};

TrustedServicePeer* Download::service_ = nullptr;

// Records the progress callbacks: lastPercent stays -1 until a percentage arrives, and messages
// keep their order.
class Steps : public VorlaneLib::Progress::IControlImplBase {
public:
    void SetProgress(int32_t percent, const VorlaneLib::Progress::TransferInfo*) override {
        lastPercent = percent;
    }
    void SetMessage(const char* text, const VorlaneLib::Progress::TransferInfo*) override {
        messages.emplace_back(text);
    }
    int32_t lastPercent = -1;
    std::vector<std::string> messages;
};

TEST_F(Download, GetsTheFileWithTheIdentificationHeader) {
    // The length is given so that the embedded NUL is kept; built from the pointer alone, the text
    // would end at the NUL.
    Reply installer = Reply::Text(std::string("MZ\0\x01installer bytes", 18));
    service_->SetScenario(Scenario().Route("GET /viewer/setup.exe", installer));
    TempDir folder;
    const std::string target = folder.File("setup.exe");
    {
        VorlaneLib::Socket::FileReceiver receiver(target, true);
        Steps steps;
        downloadFile(receiver, service_->Url("/viewer/setup.exe"), &steps, block_,
                     makeInfoHeader("", "Acme"));
        EXPECT_FALSE(steps.messages.empty());
    }
    EXPECT_EQ(shelftest::ReadFileText(target), std::string("MZ\0\x01installer bytes", 18));
    std::vector<shelftest::RecordedRequest> requests = service_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/viewer/setup.exe");
    // The header value is makeInfoHeader's text without the leading header name and colon.
    EXPECT_EQ(requests[0].Header("X-Tessary-Info"), "Tessary/ (Acme)");
}

// Without a header argument, downloadFile builds one from AppData's customName and versionText.
// customName is cleared afterwards because the singleton is shared with the other tests.
TEST_F(Download, HeaderComesFromAppDataByDefault) {
    service_->SetScenario(Scenario().Route("/f", Reply::Text("body")));
    AppData& app = AppData::instance();
    app.customName = "Shelf Co";
    app.versionText = "";
    VorlaneLib::Socket::MemoryReceiver receiver;
    downloadFile(receiver, service_->Url("/f"), nullptr, block_);
    EXPECT_EQ(receiver.GetBuffer().ToString(), "body");
    std::vector<shelftest::RecordedRequest> requests = service_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("X-Tessary-Info"), "Tessary/ (Shelf Co)");
    app.customName.clear();
}

// The 404 reply surfaces as a VorlaneException. The receiver is destroyed inside the try block, so
// the file check runs after it is gone.
TEST_F(Download, HttpErrorsPassThroughAndLeaveNoFile) {
    service_->SetScenario(Scenario().Route("/missing", Reply::Status(404)));
    TempDir folder;
    const std::string target = folder.File("setup.exe");
    try {
        VorlaneLib::Socket::FileReceiver receiver(target, true);
        downloadFile(receiver, service_->Url("/missing"), nullptr, block_, makeInfoHeader("", ""));
        ADD_FAILURE() << "a 404 reply was taken";
    } catch (const VorlaneException& error) {
        EXPECT_EQ(error.code, 0xE1010902u);
    }
    EXPECT_FALSE(fs::exists(target));
}

// With a 1-second limit and a reply delayed 4 seconds, the call must throw the expected code
// rather than wait.
TEST_F(Download, TimeOutIsTheSettingsSecondsInMilliseconds) {
    Reply slow = Reply::Text("late");
    slow.delay = 4;
    service_->SetScenario(Scenario().Route("/slow", slow));
    block_.timeout = 1;
    VorlaneLib::Socket::MemoryReceiver receiver;
    try {
        downloadFile(receiver, service_->Url("/slow"), nullptr, block_, makeInfoHeader("", ""));
        ADD_FAILURE() << "no time-out";
    } catch (const VorlaneException& error) {
        EXPECT_EQ(error.code, 0xE1010901u);
    }
}

TEST_F(Download, GoesThroughANamedProxyWithItsCredentials) {
    service_->SetScenario(Scenario().Route("/through", Reply::Text("via proxy")));
    // The proxy accepts only these credentials.
    ProxyPeer proxy(ProxyPeer::Options{"alice", "s3cret"});
    block_.proxyType = 1;
    // SetSettingText writes each text into the block's own field.
    SetSettingText(block_.proxyHost, "127.0.0.1");
    SetSettingText(block_.proxyPort, std::to_string(proxy.Port()));
    block_.proxyAuth = true;
    SetSettingText(block_.proxyUserId, "alice");
    SetSettingText(block_.proxyPassword, "s3cret");
    VorlaneLib::Socket::MemoryReceiver receiver;
    downloadFile(receiver, service_->Url("/through"), nullptr, block_, makeInfoHeader("", ""));
    EXPECT_EQ(receiver.GetBuffer().ToString(), "via proxy");
    // A CONNECT in the proxy's log shows that the HTTPS request was tunnelled through the proxy
    // and did not go around it.
    EXPECT_NE(proxy.LogText().find("CONNECT"), std::string::npos);

    // Without credentials the proxy asks for them: status 407.
    block_.proxyAuth = false;
    // A new receiver, so the earlier body cannot be mistaken for this reply.
    VorlaneLib::Socket::MemoryReceiver refused;
    try {
        downloadFile(refused, service_->Url("/through"), nullptr, block_, makeInfoHeader("", ""));
        ADD_FAILURE() << "the proxy let an unauthenticated request through";
    } catch (const VorlaneException& error) {
        // The proxy's refusal surfaces with the same code as the 404 reply above.
        EXPECT_EQ(error.code, 0xE1010902u);
    }
}

// Time-outs that config.ini can hold: the unusable ones take custom.ini's default, and none
// overflows on its way to milliseconds.
struct TimeoutCase {
    const char* name;
    // The value from config.ini, in seconds.
    int seconds;
    int customDefault;  // custom.ini "timeout"
    // The result expected from timeoutMilliseconds.
    int32_t milliseconds;
};

// Test names and messages show the case by its name.
void PrintTo(const TimeoutCase& c, std::ostream* out) {
    *out << c.name;
}

class TimeoutMilliseconds : public ::testing::TestWithParam<TimeoutCase> {};

// defaultTimeout belongs to the shared singleton, so it is saved and restored around the call.
TEST_P(TimeoutMilliseconds, UnusableValuesTakeTheDefault) {
    const TimeoutCase& c = GetParam();
    AppData& app = AppData::instance();
    const int saved = app.defaultTimeout;
    app.defaultTimeout = c.customDefault;
    EXPECT_EQ(timeoutMilliseconds(c.seconds), c.milliseconds);
    app.defaultTimeout = saved;
}

// Seconds are used as given from 1 to 2147483, since 2147483 × 1000 = 2147483000 fits in int32
// while 2147484 × 1000 = 2147484000 does not. Anything else takes the default × 1000, and a
// default that is itself unusable (0 or INT_MAX) gives 30000.
INSTANTIATE_TEST_SUITE_P(
    Values, TimeoutMilliseconds,
    ::testing::Values(TimeoutCase{"OneSecond", 1, 45, 1000},
                      TimeoutCase{"LargestThatFits", 2147483, 45, 2147483000},
                      TimeoutCase{"ZeroTakesTheDefault", 0, 45, 45000},
                      TimeoutCase{"NegativeTakesTheDefault", -1, 45, 45000},
                      TimeoutCase{"MostNegativeTakesTheDefault", INT_MIN, 45, 45000},
                      TimeoutCase{"TooLargeForMillisecondsTakesTheDefault", 2147484, 45, 45000},
                      TimeoutCase{"LargestIntegerTakesTheDefault", INT_MAX, 45, 45000},
                      TimeoutCase{"UnusableDefaultTakesThirtySeconds", -1, 0, 30000},
                      TimeoutCase{"DefaultTooLargeTakesThirtySeconds", 0, INT_MAX, 30000}),
    [](const ::testing::TestParamInfo<TimeoutCase>& info) { return info.param.name; });

// A download with an unusable time-out waits as long as the default says, not for ever and not
// for no time at all.
TEST_F(Download, UnusableTimeOutTakesTheDefault) {
    // A time-out setting, the default it may fall back to, and the reply's delay in seconds, with
    // whether the call must time out.
    struct Case {
        const char* name;
        int timeout;
        int customDefault;
        double delay;  // of the reply
        bool timesOut;
    };
    AppData& app = AppData::instance();
    const int saved = app.defaultTimeout;
    // -1 and 3000000 are unusable and fall back to a 1-second default, which a 4-second reply
    // outlasts. 0 falls back to 30 seconds, which a 0.2-second reply easily meets.
    for (const Case& c : {Case{"negative", -1, 1, 4, true}, Case{"zero", 0, 30, 0.2, false},
                          Case{"overflowing", 3000000, 1, 4, true}}) {
        // Labels any failure with the case's name, since all cases share one test.
        SCOPED_TRACE(c.name);
        Reply reply = Reply::Text("answer");
        reply.delay = c.delay;
        service_->SetScenario(Scenario().Route("/timed", reply));
        app.defaultTimeout = c.customDefault;
        block_.timeout = c.timeout;
        VorlaneLib::Socket::MemoryReceiver receiver;
        try {
            downloadFile(receiver, service_->Url("/timed"), nullptr, block_,
                         makeInfoHeader("", ""));
            EXPECT_FALSE(c.timesOut) << "no time-out";
            EXPECT_EQ(receiver.GetBuffer().ToString(), "answer");
        } catch (const VorlaneException& error) {
            EXPECT_TRUE(c.timesOut) << error.what();
            EXPECT_EQ(error.code, 0xE1010901u);
        }
    }
    // Restores the shared default for the tests that follow.
    app.defaultTimeout = saved;
}

}  // namespace
