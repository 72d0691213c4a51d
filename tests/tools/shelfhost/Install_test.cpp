// Installing the viewer through TS_CallTessaryApp when it is missing: the version request, the
// question, the download dialog's worker (identification header, installer run with its two
// arguments) and the response; and every way the install ends as a cancel.

#include <gtest/gtest.h>

#include <memory>

#include "tests/tools/shelfhost/host_tree.h"

namespace {

using hosttest::HostTree;
using hosttest::RunResult;
using shelftest::Reply;
using shelftest::Scenario;
using shelftest::ServicePeer;

const std::string kInstallQuestion =
    "You have to install the viewer to view this document.\nIt'll start download the viewer.";
const std::string kNoConnection =
    "You have to install the viewer to view this document.\nPlease check the internet "
    "connection is availabe.";

class InstallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        service_ = std::make_unique<ServicePeer>();
        plain_ = std::make_unique<ServicePeer>(ServicePeer::Options{false, ""});
    }
    static void TearDownTestSuite() {
        service_.reset();
        plain_.reset();
    }
    void SetUp() override {
        service_->ClearRequests();
        tree_.UseService(*service_);
    }

    RunResult CallInstall() {
        return tree_.Run({"call", "0", tree_.WriteRequest("InstallVideoPlayer")});
    }

    // The install with version 1.2.0.0 on offer and `installer` as its download, the question
    // answered with OK.
    RunResult InstallDownloading(const Reply& installer) {
        service_->SetScenario(
            Scenario()
                .Route("POST /Tessary/GetVersion", hosttest::VersionOk(*service_, "1.2.0.0"))
                .Route("GET " + hosttest::kDownloadPath, installer));
        tree_.SetScript({"ok"});
        return CallInstall();
    }

    static std::unique_ptr<ServicePeer> service_;
    static std::unique_ptr<ServicePeer> plain_;  // the same stand-in over plain HTTP
    HostTree tree_;
};

std::unique_ptr<ServicePeer> InstallTest::service_;
std::unique_ptr<ServicePeer> InstallTest::plain_;

struct HeaderCase {
    const char* name;
    const char* customIni;  // null: no custom.ini
    const char* header;
};

// Test names and messages show the case by its name.
void PrintTo(const HeaderCase& c, std::ostream* out) {
    *out << c.name;
}

class InstallHeaderTest : public InstallTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(InstallHeaderTest, InstallsTheViewerAndAnswersOk) {
    const HeaderCase& c = GetParam();
    if (c.customIni != nullptr) hosttest::WriteText(tree_.CustomIni(), c.customIni);
    service_->SetScenario(
        Scenario()
            .Route("POST /Tessary/GetVersion", hosttest::VersionOk(*service_, "1.2.0.0"))
            .Route("GET " + hosttest::kDownloadPath, shelftest::ViewerInstaller("1.2.0.0")));
    tree_.SetScript({"ok"});

    const RunResult run = CallInstall();

    ASSERT_EQ(run.Values("call"), std::vector<std::string>{"0"}) << run.output;
    ASSERT_TRUE(tree_.HasResponse());
    EXPECT_EQ(tree_.Response(), hosttest::ResponseXml(0, "OK."));

    const auto versions = hosttest::RequestsTo(*service_, shelftest::kVersionPath);
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].method, "POST");
    EXPECT_EQ(versions[0].body, "Program=TessaryViewer&Version=");
    const auto downloads = hosttest::RequestsTo(*service_, hosttest::kDownloadPath);
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].method, "GET");
    EXPECT_EQ(downloads[0].Header("X-Tessary-Info"), c.header);

    // The installer ran with exactly its two arguments and left the viewer behind.
    EXPECT_EQ(hosttest::ReadText(tree_.InstallerArgs()), "/VERYSILENT\n/SP-\n");
    EXPECT_NE(hosttest::ReadText(tree_.ViewerIni()).find("Version=1.2.0.0"), std::string::npos);

    const auto boxes = tree_.RecordsOfKind("messagebox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0][1], "Install the viewer");
    EXPECT_EQ(boxes[0][2], kInstallQuestion);
    EXPECT_EQ(boxes[0][4], "0x00000041");
    const auto dialogs = tree_.RecordsOfKind("download");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0][1], "Install the viewer");
    EXPECT_EQ(dialogs[0][2], "Completed.");
    EXPECT_EQ(dialogs[0][3], "0");

    // The check time is stored; the installer file is gone; nothing was logged.
    EXPECT_NE(hosttest::ReadText(tree_.ConfigIni()).find("tessary_viewer_update_check="),
              std::string::npos);
    EXPECT_EQ(hosttest::FilesBelow(tree_.TempDir()), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(tree_.LogDir()));
}

INSTANTIATE_TEST_SUITE_P(
    CustomNames, InstallHeaderTest,
    ::testing::Values(HeaderCase{"NoCustomName", nullptr, "Tessary/"},
                      HeaderCase{"BlankCustomName", "[Custom]\nname=\n", "Tessary/"},
                      HeaderCase{"CustomName", "[Custom]\nname= Acme Books \n",
                                 "Tessary/ (Acme Books)"}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

TEST_F(InstallTest, CancelAtTheQuestionDownloadsNothing) {
    service_->SetScenario(
        Scenario()
            .Route("POST /Tessary/GetVersion", hosttest::VersionOk(*service_, "1.2.0.0"))
            .Route("GET " + hosttest::kDownloadPath, shelftest::ViewerInstaller("1.2.0.0")));
    tree_.SetScript({"cancel"});

    const RunResult run = CallInstall();

    EXPECT_EQ(run.Values("call"), std::vector<std::string>{"0"}) << run.output;
    EXPECT_EQ(tree_.Response(), hosttest::ResponseXml(2, "Canceled."));
    EXPECT_EQ(hosttest::RequestsTo(*service_, shelftest::kVersionPath).size(), 1u);
    EXPECT_TRUE(hosttest::RequestsTo(*service_, hosttest::kDownloadPath).empty());
    EXPECT_TRUE(tree_.RecordsOfKind("download").empty());
    EXPECT_FALSE(std::filesystem::exists(tree_.InstallerArgs()));
    EXPECT_FALSE(std::filesystem::exists(tree_.ViewerIni()));
}

// Every failure of the version request during an install: an information box with the error's
// text after the message, then a cancel. No question is asked.
struct VersionFailureCase {
    const char* name;
    bool unreachable;
    int httpStatus;
    int serviceStatus;
    const char* errorCodeLine;
};

// Test names and messages show the case by its name.
void PrintTo(const VersionFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class InstallVersionFailureTest : public InstallTest,
                                  public ::testing::WithParamInterface<VersionFailureCase> {};

TEST_P(InstallVersionFailureTest, ShowsTheInformationBoxAndCancels) {
    const VersionFailureCase& c = GetParam();
    if (c.unreachable) {
        tree_.UseHost("127.0.0.1:" + std::to_string(shelftest::FreeLoopbackPort()));
    } else if (c.httpStatus != 200) {
        service_->SetScenario(
            Scenario().Route("POST /Tessary/GetVersion", shelftest::HtmlErrorPage(c.httpStatus)));
    } else {
        service_->SetScenario(Scenario().Route(
            "POST /Tessary/GetVersion",
            shelftest::VersionReply(c.serviceStatus, "Refused", "", "", "", std::nullopt)));
    }
    tree_.SetScript({"ok", "ok"});

    const RunResult run = CallInstall();

    EXPECT_EQ(run.Values("call"), std::vector<std::string>{"0"}) << run.output;
    EXPECT_EQ(tree_.Response(), hosttest::ResponseXml(2, "Canceled."));
    const auto boxes = tree_.RecordsOfKind("messagebox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0][1], "shelfcore");
    EXPECT_EQ(boxes[0][2].rfind(kNoConnection + "\n\n", 0), 0u) << boxes[0][2];
    EXPECT_NE(boxes[0][2].find(c.errorCodeLine), std::string::npos) << boxes[0][2];
    EXPECT_EQ(boxes[0][4], "0x00000040");
    EXPECT_TRUE(tree_.RecordsOfKind("download").empty());
    EXPECT_TRUE(hosttest::RequestsTo(*service_, hosttest::kDownloadPath).empty());
    // The check time moves only after a version request that worked.
    EXPECT_EQ(hosttest::ReadText(tree_.ConfigIni()).find("tessary_viewer_update_check"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, InstallVersionFailureTest,
    ::testing::Values(VersionFailureCase{"ServiceUnreachable", true, 200, 0,
                                         "ErrorCode: 0xe1010903"},
                      VersionFailureCase{"HttpError", false, 503, 0, "ErrorCode: 0xe1010902"},
                      VersionFailureCase{"StatusRefused", false, 200, 40001, "40001:Refused"}),
    [](const ::testing::TestParamInfo<VersionFailureCase>& info) { return info.param.name; });

// The installer padded to about 200 KB, so that a cut leaves a runnable start of it behind.
Reply PaddedInstaller() {
    Reply installer = shelftest::ViewerInstaller("1.2.0.0");
    installer.body += std::string(200000, '#');
    return installer;
}

// A download whose end is not proven is a failed download, however much of the installer came:
// the worker shows and logs the transfer's error, the installer never runs, and the install is
// a cancel.
struct CutCase {
    const char* name;
    bool announced;         // the reply has a Content-Length
    int64_t cut;            // bytes sent before the connection goes; -1: all
    shelftest::TlsEnd end;  // how TLS ends
};

// Test names and messages show the case by its name.
void PrintTo(const CutCase& c, std::ostream* out) {
    *out << c.name;
}

class InstallCutTest : public InstallTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(InstallCutTest, DownloadWithoutAProvenEndWarnsLogsAndCancels) {
    const CutCase& c = GetParam();
    Reply broken = PaddedInstaller();
    broken.noLength = !c.announced;
    broken.truncate = c.cut;
    broken.tlsEnd = c.end;

    const RunResult run = InstallDownloading(broken);

    EXPECT_EQ(run.Values("call"), std::vector<std::string>{"0"}) << run.output;
    EXPECT_EQ(tree_.Response(), hosttest::ResponseXml(2, "Canceled."));
    // The installer never ran (it would have recorded its arguments and written the viewer).
    EXPECT_FALSE(std::filesystem::exists(tree_.InstallerArgs()));
    EXPECT_FALSE(std::filesystem::exists(tree_.ViewerIni()));
    // The question, then the worker's warning box with the transfer's error.
    const auto boxes = tree_.RecordsOfKind("messagebox");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1][1], "shelfcore");
    EXPECT_EQ(boxes[1][4], "0x00000030");
    EXPECT_NE(boxes[1][2].find("ErrorCode: 0xe1010903"), std::string::npos) << boxes[1][2];
    const auto dialogs = tree_.RecordsOfKind("download");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0][3], "1");

    // One log file of the day, with the error line and the stack after it.
    const auto logs = hosttest::FilesBelow(tree_.LogDir());
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = hosttest::ReadText(tree_.LogDir() + "/" + logs[0]);
    EXPECT_NE(log.find(" AppUtil::dispAlertbox alertbox[" + boxes[1][2]), std::string::npos) << log;

    // The installer's file is gone.
    EXPECT_EQ(hosttest::FilesBelow(tree_.TempDir()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, InstallCutTest,
    ::testing::Values(
        CutCase{"CutShortOfItsAnnouncedLength", true, 1000, shelftest::TlsEnd::Default},
        CutCase{"CutWithoutLengthOrCloseNotify", false, 1500, shelftest::TlsEnd::Default},
        CutCase{"WholeWithoutLengthButWithoutCloseNotify", false, -1, shelftest::TlsEnd::Bare}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return info.param.name; });

// Without a length, the end of the connection is the end of the installer when TLS ended with
// close_notify: the whole installer runs and the install answers "OK.".
TEST_F(InstallTest, InstallerWithoutLengthEndedWithCloseNotifyRuns) {
    Reply installer = PaddedInstaller();
    installer.noLength = true;
    installer.tlsEnd = shelftest::TlsEnd::CloseNotify;

    const RunResult run = InstallDownloading(installer);

    EXPECT_EQ(run.Values("call"), std::vector<std::string>{"0"}) << run.output;
    EXPECT_EQ(tree_.Response(), hosttest::ResponseXml(0, "OK."));
    EXPECT_EQ(hosttest::ReadText(tree_.InstallerArgs()), "/VERYSILENT\n/SP-\n");
    EXPECT_NE(hosttest::ReadText(tree_.ViewerIni()).find("Version=1.2.0.0"), std::string::npos);
    const auto dialogs = tree_.RecordsOfKind("download");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0][3], "0");
    EXPECT_FALSE(std::filesystem::exists(tree_.LogDir()));
    EXPECT_EQ(hosttest::FilesBelow(tree_.TempDir()), std::vector<std::string>{});
}

TEST_F(InstallTest, InstallerFromAPlainHttpAddressIsRefused) {
    const std::string plain =
        "http://127.0.0.1:" + std::to_string(service_->Port()) + hosttest::kDownloadPath;
    service_->SetScenario(
        Scenario()
            .Route("POST /Tessary/GetVersion",
                   shelftest::VersionReply(40000, "OK", "1.2.0.0", "", plain, std::nullopt))
            .Route("GET " + hosttest::kDownloadPath, shelftest::ViewerInstaller("1.2.0.0")));
    tree_.SetScript({"ok"});

    const RunResult run = CallInstall();

    EXPECT_EQ(run.Values("call"), std::vector<std::string>{"0"}) << run.output;
    EXPECT_EQ(tree_.Response(), hosttest::ResponseXml(2, "Canceled."));
    EXPECT_TRUE(hosttest::RequestsTo(*service_, hosttest::kDownloadPath).empty());
    const auto boxes = tree_.RecordsOfKind("messagebox");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1][4], "0x00000030");
    EXPECT_NE(boxes[1][2].find("ErrorCode: 0xe100fffc"), std::string::npos) << boxes[1][2];
    EXPECT_NE(boxes[1][2].find("URL: " + plain), std::string::npos) << boxes[1][2];
    EXPECT_FALSE(std::filesystem::exists(tree_.InstallerArgs()));
    EXPECT_EQ(hosttest::FilesBelow(tree_.TempDir()), std::vector<std::string>{});
}

TEST_F(InstallTest, InstallerThatCannotRunEndsAsCancel) {
    // A body that is no program: the run fails after the download, shown and logged.
    service_->SetScenario(
        Scenario()
            .Route("POST /Tessary/GetVersion", hosttest::VersionOk(*service_, "1.2.0.0"))
            .Route("GET " + hosttest::kDownloadPath,
                   Reply::Text(std::string("\x7f\x45LF-not-really", 15))));
    tree_.SetScript({"ok"});

    const RunResult run = CallInstall();

    EXPECT_EQ(run.Values("call"), std::vector<std::string>{"0"}) << run.output;
    EXPECT_EQ(tree_.Response(), hosttest::ResponseXml(2, "Canceled."));
    const auto boxes = tree_.RecordsOfKind("messagebox");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1][4], "0x00000030");
    EXPECT_NE(boxes[1][2].find("ErrorCode: 0xe100fff1"), std::string::npos) << boxes[1][2];
    EXPECT_EQ(hosttest::FilesBelow(tree_.LogDir()).size(), 1u);
    EXPECT_EQ(hosttest::FilesBelow(tree_.TempDir()), std::vector<std::string>{});
}

// A redirect from the HTTPS service to its plain HTTP twin is never followed: not for the version
// request, not for the installer, which then never runs.
struct RedirectCase {
    const char* name;
    int status;
    bool versionRequest;  // true: the version request is redirected, else the download
};

// Test names and messages show the case by its name.
void PrintTo(const RedirectCase& c, std::ostream* out) {
    *out << c.name;
}

class InstallRedirectTest : public InstallTest,
                            public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(InstallRedirectTest, RedirectToPlainHttpIsNotFollowed) {
    const RedirectCase& c = GetParam();
    plain_->ClearRequests();
    plain_->SetScenario(
        Scenario()
            .Route("POST /Tessary/GetVersion", hosttest::VersionOk(*service_, "1.2.0.0"))
            .Route("GET " + hosttest::kDownloadPath, shelftest::ViewerInstaller("1.2.0.0")));
    const std::string redirected =
        c.versionRequest ? "/Tessary/GetVersion" : hosttest::kDownloadPath;
    Scenario scenario;
    scenario.Route((c.versionRequest ? "POST " : "GET ") + redirected,
                   Reply::Status(c.status).Header("Location", plain_->Url(redirected)));
    if (!c.versionRequest) {
        scenario.Route("POST /Tessary/GetVersion", hosttest::VersionOk(*service_, "1.2.0.0"));
    }
    service_->SetScenario(scenario);
    tree_.SetScript({"ok", "ok"});

    const RunResult run = CallInstall();

    EXPECT_EQ(run.Values("call"), std::vector<std::string>{"0"}) << run.output;
    EXPECT_EQ(tree_.Response(), hosttest::ResponseXml(2, "Canceled."));
    EXPECT_TRUE(plain_->Requests().empty());
    EXPECT_EQ(hosttest::RequestsTo(*service_, redirected).size(), 1u);
    // The failure is shown with the internet client's error: the information box of the
    // version request, or the worker's warning box after the question.
    const auto boxes = tree_.RecordsOfKind("messagebox");
    ASSERT_EQ(boxes.size(), c.versionRequest ? 1u : 2u);
    EXPECT_NE(boxes.back()[2].find("ErrorCode: 0xe1010903"), std::string::npos) << boxes.back()[2];
    EXPECT_NE(boxes.back()[2].find("not https"), std::string::npos) << boxes.back()[2];
    EXPECT_FALSE(std::filesystem::exists(tree_.InstallerArgs()));
    EXPECT_FALSE(std::filesystem::exists(tree_.ViewerIni()));
    EXPECT_EQ(hosttest::FilesBelow(tree_.TempDir()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Redirects, InstallRedirectTest,
    ::testing::Values(RedirectCase{"VersionRequestFound", 302, true},
                      RedirectCase{"VersionRequestMovedPermanently", 301, true},
                      RedirectCase{"InstallerMovedPermanently", 301, false},
                      RedirectCase{"InstallerFound", 302, false},
                      RedirectCase{"InstallerTemporaryRedirect", 307, false},
                      RedirectCase{"InstallerPermanentRedirect", 308, false}),
    [](const ::testing::TestParamInfo<RedirectCase>& info) { return info.param.name; });

// An installer that fails is no install: the worker's error path (warning box, log, error flag)
// and a cancel, as for a failed download.
struct InstallerEndCase {
    const char* name;
    const char* lastLine;  // the installer script's last line
    const char* exitCode;  // as the error text shows it
};

// Test names and messages show the case by its name.
void PrintTo(const InstallerEndCase& c, std::ostream* out) {
    *out << c.name;
}

class InstallerEndTest : public InstallTest,
                         public ::testing::WithParamInterface<InstallerEndCase> {};

TEST_P(InstallerEndTest, FailedInstallerEndsAsCancel) {
    const InstallerEndCase& c = GetParam();
    service_->SetScenario(
        Scenario()
            .Route("POST /Tessary/GetVersion", hosttest::VersionOk(*service_, "1.2.0.0"))
            .Route("GET " + hosttest::kDownloadPath,
                   Reply::Text(shelftest::ViewerInstallerScript("1.2.0.0") + c.lastLine + "\n")));
    tree_.SetScript({"ok"});

    const RunResult run = CallInstall();

    EXPECT_EQ(run.Values("call"), std::vector<std::string>{"0"}) << run.output;
    EXPECT_EQ(tree_.Response(), hosttest::ResponseXml(2, "Canceled."));
    EXPECT_EQ(hosttest::ReadText(tree_.InstallerArgs()), "/VERYSILENT\n/SP-\n");
    const auto boxes = tree_.RecordsOfKind("messagebox");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1][4], "0x00000030");
    EXPECT_NE(boxes[1][2].find("ErrorCode: 0xe100fff1"), std::string::npos) << boxes[1][2];
    EXPECT_NE(boxes[1][2].find(std::string("installer exit code: ") + c.exitCode),
              std::string::npos)
        << boxes[1][2];
    const auto dialogs = tree_.RecordsOfKind("download");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0][3], "1");
    EXPECT_EQ(hosttest::FilesBelow(tree_.LogDir()).size(), 1u);
    EXPECT_EQ(hosttest::FilesBelow(tree_.TempDir()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Endings, InstallerEndTest,
    ::testing::Values(InstallerEndCase{"NonZeroExitCode", "exit 3", "3"},
                      InstallerEndCase{"KilledBySignal", "kill -KILL $$", "137"}),
    [](const ::testing::TestParamInfo<InstallerEndCase>& info) { return info.param.name; });

// A request whose response cannot be written fails before anything is asked, downloaded or run.
struct ResponsePathCase {
    const char* name;
    const char* path;  // inside the tree; null: empty
};

// Test names and messages show the case by its name.
void PrintTo(const ResponsePathCase& c, std::ostream* out) {
    *out << c.name;
}

class ResponsePathTest : public InstallTest,
                         public ::testing::WithParamInterface<ResponsePathCase> {};

TEST_P(ResponsePathTest, UnusableResponsePathFailsBeforeAnyWork) {
    const ResponsePathCase& c = GetParam();
    service_->SetScenario(
        Scenario()
            .Route("POST /Tessary/GetVersion", hosttest::VersionOk(*service_, "1.2.0.0"))
            .Route("GET " + hosttest::kDownloadPath, shelftest::ViewerInstaller("1.2.0.0")));
    tree_.SetScript({"ok"});
    const std::string path = c.path == nullptr ? std::string() : tree_.Path(c.path);
    const std::string request =
        tree_.WriteRequestText(hosttest::RequestXml("InstallVideoPlayer", path));

    const RunResult run = tree_.Run({"call", "0", request, "error", "4096"});

    EXPECT_EQ(run.Values("call"), std::vector<std::string>{"1"}) << run.output;
    ASSERT_EQ(run.Values("error").size(), 1u);
    EXPECT_EQ(hosttest::ErrorText(run.Values("error")[0]),
              "unusable 'ResponseXmlFilePath' value '" + path + "'");
    EXPECT_TRUE(service_->Requests().empty());
    EXPECT_TRUE(tree_.TranscriptRecords().empty());
    EXPECT_FALSE(std::filesystem::exists(tree_.InstallerArgs()));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ResponsePathTest,
    ::testing::Values(ResponsePathCase{"Empty", nullptr},
                      ResponsePathCase{"InAMissingFolder", "missing/response.xml"},
                      ResponsePathCase{"AnExistingFolder", "app"},
                      ResponsePathCase{"EndingWithASlash", "response/"}),
    [](const ::testing::TestParamInfo<ResponsePathCase>& info) { return info.param.name; });

}  // namespace
