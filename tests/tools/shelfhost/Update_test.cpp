// Updating an installed viewer through TS_CallTessaryApp: the daily check, the version
// comparison, the question or the forced update, and which program path counts as installed.

#include <gtest/gtest.h>

#include <ctime>
#include <memory>

#include "foundation/util_string.h"
#include "tests/tools/shelfhost/host_tree.h"

namespace {

using hosttest::HostTree;
using hosttest::RunResult;
using shelftest::Scenario;
using shelftest::ServicePeer;

// The key text ends in "=", so CheckTime can take the stored value as the text right after it.
constexpr const char* kCheckKey = "tessary_viewer_update_check=";

// Turns a time into 14 zero-padded UTC digits (year, month, day, hour, minute, second) with no
// separators. Because the width is fixed, comparing two such strings as text gives the same order
// as comparing the times, which the EXPECT_GT checks rely on.
std::string UtcDigits(std::time_t when) {
    std::tm parts{};
    gmtime_r(&when, &parts);
    // 32 bytes hold the 14 digits and the terminator with room to spare.
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &parts);
    return text;
}

// The value of the check time in config.ini; empty when the key is not there.
std::string CheckTime(const HostTree& tree) {
    const std::string ini = hosttest::ReadText(tree.ConfigIni());
    // The key is found anywhere in the file, not parsed by section.
    const size_t at = ini.find(kCheckKey);
    if (at == std::string::npos) return std::string();
    const size_t start = at + std::string(kCheckKey).size();
    // When the value is on the last line with no newline, find gives npos and substr takes the
    // rest of the text. The value is not trimmed.
    return ini.substr(start, ini.find('\n', start) - start);
}

class UpdateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { service_ = std::make_unique<ServicePeer>(); }
    static void TearDownTestSuite() { service_.reset(); }
    // Requests recorded by earlier tests are cleared, so each test counts only its own.
    void SetUp() override { service_->ClearRequests(); }

    // Routes the version request to a reply that offers `version` with the given force value.
    // Routes the download path to an installer for that same version.
    void Serve(const std::string& version, const std::optional<std::string>& force) {
        service_->SetScenario(
            Scenario()
                .Route("POST /Tessary/GetVersion", hosttest::VersionOk(*service_, version, force))
                .Route("GET " + hosttest::kDownloadPath, shelftest::ViewerInstaller(version)));
    }
    // Calls with parent window 0 and an InstallVideoPlayer request. The host prints "call
    // <result>", which Values("call") reads back.
    RunResult Call() { return tree_.Run({"call", "0", tree_.WriteRequest("InstallVideoPlayer")}); }

    static std::unique_ptr<ServicePeer> service_;
    HostTree tree_;
};

std::unique_ptr<ServicePeer> UpdateTest::service_;

TEST_F(UpdateTest, CheckedLessThanADayAgoSendsNothing) {
    tree_.PutViewer("1.2.0.0");
    // One hour ago is inside the daily window. So even a newer, forced version must cause no
    // request, no dialog and no change to the stored time.
    const std::string recent = UtcDigits(std::time(nullptr) - 3600);
    tree_.UseService(*service_, std::string(kCheckKey) + recent + "\n");
    Serve("9.0.0.0", "true");

    const RunResult run = Call();

    EXPECT_EQ(run.Values("call"), std::vector<std::string>{"0"}) << run.output;
    EXPECT_EQ(tree_.Response(), hosttest::ResponseXml(0, "OK."));
    EXPECT_TRUE(service_->Requests().empty());
    EXPECT_TRUE(tree_.TranscriptRecords().empty());
    EXPECT_EQ(CheckTime(tree_), recent);
}

TEST_F(UpdateTest, CheckedMoreThanADayAgoAsksTheService) {
    tree_.PutViewer("1.2.0.0");
    // 86401 seconds is one day and one second, just past the limit.
    tree_.UseService(*service_,
                     std::string(kCheckKey) + UtcDigits(std::time(nullptr) - 86401) + "\n");
    // Offering the installed version without force means the single version request is the only
    // traffic expected.
    Serve("1.2.0.0", std::nullopt);

    const RunResult run = Call();

    EXPECT_EQ(run.Values("call"), std::vector<std::string>{"0"}) << run.output;
    EXPECT_EQ(hosttest::RequestsTo(*service_, shelftest::kVersionPath).size(), 1u);
}

// A stored check time that is no valid time makes the check due: the version request goes out
// and the next successful check writes a good time over the damaged one.
TEST_F(UpdateTest, DamagedCheckTimeMakesTheCheckDue) {
    // The stored values are malformed in different ways: letters, wrong lengths of 4, 13 and 15
    // digits, a month or day out of range, separators, and an empty value.
    for (const char* damaged : {"abc", "2023", "20231301000000", "20001399000000", "2023010100000",
                                "202301010000001", "2023-01-01 00:00", ""}) {
        SCOPED_TRACE(std::string("stored '") + damaged + "'");
        service_->ClearRequests();
        tree_.PutViewer("1.2.0.0");
        tree_.UseService(*service_, std::string(kCheckKey) + damaged + "\n");
        Serve("1.2.0.0", std::nullopt);

        // The extra "error" step reads TS_GetErrorMessage into 4096 bytes. This lets a failing
        // call show the library's error text in the failure message.
        const RunResult run =
            tree_.Run({"call", "0", tree_.WriteRequest("InstallVideoPlayer"), "error", "4096"});

        ASSERT_EQ(run.Values("error").size(), 1u) << run.output;
        EXPECT_EQ(run.Values("call"), std::vector<std::string>{"0"})
            << hosttest::ErrorText(run.Values("error")[0]);
        ASSERT_TRUE(tree_.HasResponse());
        EXPECT_EQ(tree_.Response(), hosttest::ResponseXml(0, "OK."));
        EXPECT_EQ(hosttest::RequestsTo(*service_, shelftest::kVersionPath).size(), 1u);
        const std::string stored = CheckTime(tree_);
        // The new time must be 14 digits and later than one hour ago. A text comparison is valid
        // here because of the fixed width.
        EXPECT_EQ(stored.size(), 14u) << stored;
        EXPECT_GT(stored, UtcDigits(std::time(nullptr) - 3600));
    }
}

// One version case: the installed and offered versions, and the reply's force value (nullopt
// leaves it out). It also holds the scripted answers, the expected question text, and whether the
// installer is downloaded.
struct VersionCase {
    const char* name;
    const char* installed;
    const char* offered;
    std::optional<std::string> force;
    std::vector<std::string> answers;
    const char* question;  // null: no question
    bool downloads;
};

// Test names and messages show the case by its name.
void PrintTo(const VersionCase& c, std::ostream* out) {
    *out << c.name;
}

class UpdateVersionTest : public UpdateTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(UpdateVersionTest, ComparesAsksAndDownloads) {
    const VersionCase& c = GetParam();
    tree_.PutViewer(c.installed);
    tree_.UseService(*service_);
    Serve(c.offered, c.force);
    tree_.SetScript(c.answers);

    const RunResult run = Call();

    EXPECT_EQ(run.Values("call"), std::vector<std::string>{"0"}) << run.output;
    EXPECT_EQ(tree_.Response(), hosttest::ResponseXml(0, "OK."));
    const auto versions = hosttest::RequestsTo(*service_, shelftest::kVersionPath);
    ASSERT_EQ(versions.size(), 1u);
    // The installed version goes URL-encoded into the form body. An empty one is sent as an empty
    // value.
    EXPECT_EQ(versions[0].body, "Program=TessaryViewer&Version=" + Util::UrlEncode(c.installed));

    const auto boxes = tree_.RecordsOfKind("messagebox");
    // With a question expected, exactly one box must appear, with this caption, text and flags.
    // Without one, no box at all.
    if (c.question != nullptr) {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0][1], "shelfcore");
        EXPECT_EQ(boxes[0][2], c.question);
        EXPECT_EQ(boxes[0][4], "0x00000041");
    } else {
        EXPECT_TRUE(boxes.empty());
    }
    const auto downloads = hosttest::RequestsTo(*service_, hosttest::kDownloadPath);
    EXPECT_EQ(downloads.size(), c.downloads ? 1u : 0u);
    EXPECT_EQ(tree_.RecordsOfKind("download").size(), c.downloads ? 1u : 0u);
    if (c.downloads) {
        // A downloaded installer is run with these two arguments, as recorded in InstallerArgs,
        // one per line. The viewer ini then carries the offered version.
        EXPECT_EQ(hosttest::ReadText(tree_.InstallerArgs()), "/VERYSILENT\n/SP-\n");
        EXPECT_NE(hosttest::ReadText(tree_.ViewerIni()).find(std::string("Version=") + c.offered),
                  std::string::npos);
    } else {
        EXPECT_FALSE(std::filesystem::exists(tree_.InstallerArgs()));
    }
    // Every version request that worked moves the check time forward.
    const std::string stored = CheckTime(tree_);
    EXPECT_EQ(stored.size(), 14u);
    EXPECT_GT(stored, "20000101000000");
    // The temporary folder is empty afterwards in every case: no installer file is left behind.
    EXPECT_EQ(hosttest::FilesBelow(tree_.TempDir()), std::vector<std::string>{});
}

// The question shows the installed version as current and the offered one as latest.
const char* const kAskOlder =
    "There is a latest version of the viewer. Please update it.\nCurrent version: 1.2.0.0, "
    "Latest version: 1.10.0.0";
const char* const kAskNoVersion =
    "There is a latest version of the viewer. Please update it.\nCurrent version: , Latest "
    "version: 0.0.0.1";

INSTANTIATE_TEST_SUITE_P(
    Versions, UpdateVersionTest,
    ::testing::Values(
        VersionCase{
            "PartsCompareAsNumbers", "1.2.0.0", "1.10.0.0", "false", {"ok"}, kAskOlder, true},
        VersionCase{
            "RefusedUpdate", "1.2.0.0", "1.10.0.0", std::nullopt, {"cancel"}, kAskOlder, false},
        VersionCase{"ForcedInCapitals", "1.2.0.0", "1.10.0.0", "TRUE", {}, nullptr, true},
        VersionCase{"EqualVersions", "1.10.0.0", "1.10.0.0", "true", {"ok"}, nullptr, false},
        VersionCase{"NewerInstalled", "2.0.0.0", "1.10.0.0", "true", {"ok"}, nullptr, false},
        VersionCase{
            "NoInstalledVersion", "", "0.0.0.1", "false", {"cancel"}, kAskNoVersion, false}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

TEST_F(UpdateTest, FailedVersionRequestIsIgnored) {
    tree_.PutViewer("1.2.0.0");
    // A free loopback port has nothing listening, so the version request fails. The call still
    // answers 0 "OK.", shows nothing, and writes no check time.
    tree_.UseHost("127.0.0.1:" + std::to_string(shelftest::FreeLoopbackPort()));

    const RunResult run = Call();

    EXPECT_EQ(run.Values("call"), std::vector<std::string>{"0"}) << run.output;
    EXPECT_EQ(tree_.Response(), hosttest::ResponseXml(0, "OK."));
    EXPECT_TRUE(tree_.TranscriptRecords().empty());
    EXPECT_EQ(CheckTime(tree_), "");
}

// A download that fails during an update is shown by the worker (warning box, log) and otherwise
// ignored: the response is still 0 "OK.", and no installer file is left behind.
TEST_F(UpdateTest, FailedDownloadIsShownAndIgnored) {
    tree_.PutViewer("1.2.0.0");
    tree_.UseService(*service_);
    shelftest::Reply broken = shelftest::ViewerInstaller("1.10.0.0");
    // The installer is padded by 200000 bytes and cut off after 1000. The transfer therefore
    // breaks off partway through.
    broken.body += std::string(200000, '#');
    broken.truncate = 1000;
    service_->SetScenario(
        Scenario()
            .Route("POST /Tessary/GetVersion", hosttest::VersionOk(*service_, "1.10.0.0", "true"))
            .Route("GET " + hosttest::kDownloadPath, broken));

    const RunResult run = Call();

    EXPECT_EQ(run.Values("call"), std::vector<std::string>{"0"}) << run.output;
    EXPECT_EQ(tree_.Response(), hosttest::ResponseXml(0, "OK."));
    const auto boxes = tree_.RecordsOfKind("messagebox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0][4], "0x00000030");
    EXPECT_NE(boxes[0][2].find("ErrorCode: 0xe1010903"), std::string::npos) << boxes[0][2];
    const auto dialogs = tree_.RecordsOfKind("download");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0][3], "1");
    EXPECT_EQ(hosttest::FilesBelow(tree_.LogDir()).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(tree_.InstallerArgs()));
    // The installed viewer's ini keeps the old version.
    EXPECT_NE(hosttest::ReadText(tree_.ViewerIni()).find("Version=1.2.0.0"), std::string::npos);
    EXPECT_EQ(hosttest::FilesBelow(tree_.TempDir()), std::vector<std::string>{});
}

// Which program path makes the viewer count as installed: config.ini "epub_viewer" wins over
// the viewer's ini file.
struct ProgramPathCase {
    const char* name;
    bool viewerIni;          // the viewer's ini and program as the installer leaves them
    // With "EXISTING", the test puts a real file into the tree and configures its path.
    const char* epubViewer;  // config.ini "epub_viewer": null none, "EXISTING", or a path
    bool countsAsInstalled;
};

// Test names and messages show the case by its name.
void PrintTo(const ProgramPathCase& c, std::ostream* out) {
    *out << c.name;
}

class ProgramPathTest : public UpdateTest, public ::testing::WithParamInterface<ProgramPathCase> {};

TEST_P(ProgramPathTest, ChoosesUpdateOrInstall) {
    const ProgramPathCase& c = GetParam();
    if (c.viewerIni) tree_.PutViewer("1.0.0.0");
    std::string extra;
    if (c.epubViewer != nullptr) {
        std::string path = c.epubViewer;
        if (path == "EXISTING") {
            path = tree_.Path("elsewhere/my-viewer");
            hosttest::WriteText(path, "#!/bin/sh\n");
        }
        extra = "epub_viewer=" + path + "\n";
    }
    tree_.UseService(*service_, extra);
    // The update is not forced, so a question always comes. The single scripted "cancel" answers
    // either kind of question.
    Serve("3.0.0.0", "false");
    tree_.SetScript({"cancel"});

    const RunResult run = Call();

    EXPECT_EQ(run.Values("call"), std::vector<std::string>{"0"}) << run.output;
    const auto boxes = tree_.RecordsOfKind("messagebox");
    ASSERT_EQ(boxes.size(), 1u);
    if (c.countsAsInstalled) {
        // The update's question, and the response of an update that was declined.
        EXPECT_EQ(boxes[0][2].rfind("There is a latest version of the viewer.", 0), 0u);
        EXPECT_EQ(tree_.Response(), hosttest::ResponseXml(0, "OK."));
    } else {
        EXPECT_EQ(boxes[0][1], "Install the viewer");
        EXPECT_EQ(tree_.Response(), hosttest::ResponseXml(2, "Canceled."));
    }
}

// ConfiguredProgramMissing has a viewer ini, yet a configured path that does not exist still makes
// the viewer count as not installed.
INSTANTIATE_TEST_SUITE_P(
    Paths, ProgramPathTest,
    ::testing::Values(ProgramPathCase{"ViewerIni", true, nullptr, true},
                      ProgramPathCase{"NothingInstalled", false, nullptr, false},
                      ProgramPathCase{"ConfiguredProgramWithoutIni", false, "EXISTING", true},
                      ProgramPathCase{"ConfiguredProgramMissing", true, "/nonexistent/viewer",
                                      false}),
    [](const ::testing::TestParamInfo<ProgramPathCase>& info) { return info.param.name; });

}  // namespace
