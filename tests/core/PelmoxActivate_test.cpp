// The service request frame and the three service requests, against the real service stand-in
// (HTTPS and HTTP on 127.0.0.1) and a real tinyproxy, with the credentials dialog answered from a
// script.
#include "core/PelmoxActivate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/AppData.h"
#include "core/AppSettings.h"
#include "core/CustomIni.h"
#include "core/TessaryException.h"
#include "foundation/binary_data.h"
#include "foundation/errorhandler.h"
#include "foundation/util_string.h"
#include "tests/support/service.h"
#include "tests/support/service_replies.h"

using shelftest::Reply;
using shelftest::Scenario;
using shelftest::ScopedEnv;
using shelftest::ServicePeer;
using shelftest::TempDir;
using shelftest::TrustedServicePeer;

namespace {

// Every wait before a retry, in milliseconds.
std::vector<uint32_t> g_sleeps;
// Installed through CPelmoxActivate::SetSleepFunction, so a retry appends its wait here instead of
// pausing the test; a retry_wait of 3 shows up as 3000.
void RecordSleep(uint32_t milliseconds) {
    g_sleeps.push_back(milliseconds);
}

// Lets wide exception texts be compared with plain std::string literals in the checks below.
std::string Narrow(const std::wstring& text) {
    return Util::ToNarrowString(text, 0);
}

// The detail values of an error, narrow.
std::vector<std::string> Details(const VorlaneException& e) {
    // Name and value are joined with no separator, so a detail with an empty name yields just its
    // value, and the prefix checks below see the name first.
    std::vector<std::string> out;
    for (const auto& info : e.addInfos) out.push_back(Narrow(info.name + info.value));
    return out;
}

bool HasDetailStartingWith(const VorlaneException& e, const std::string& start) {
    for (const std::string& d : Details(e)) {
        // A prefix test: compare on the first start.size() characters returns 0 only when the
        // detail begins with start; a shorter detail compares unequal and does not match.
        if (d.compare(0, start.size(), start) == 0) return true;
    }
    return false;
}

// Settings for a service at 127.0.0.1:port, reached directly, without retries.
SettingsBlock ServiceSettings(int port, int licensePort = 443) {
    // The port goes into the host text because the address rule never writes licensePort into the
    // URL; the default licensePort of 443 only selects https. With proxyType 0 and retryCount 0,
    // each request makes exactly one direct pass, so retryWait has no effect.
    SettingsBlock block;
    SetSettingText(block.licenseHost, "127.0.0.1:" + std::to_string(port));
    block.licensePort = licensePort;
    block.proxyType = 0;
    block.timeout = 20;
    block.retryCount = 0;
    block.retryWait = 3;
    return block;
}

// Runs `call` and returns the VorlaneException it throws (fails the test when none comes).
template <typename Call>
std::optional<VorlaneException> Failure(Call call) {
    // The exception is returned by copy, so callers can inspect code, locations and addInfos after
    // the request object has thrown. Any other std::exception, or no exception at all, records a
    // test failure and yields nullopt, which the callers' ASSERT_TRUE(e) then stops on.
    try {
        call();
    } catch (const VorlaneException& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected exception type: " << e.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "no exception";
    return std::nullopt;
}

// One HTTPS stand-in for the whole program, trusted through SSL_CERT_FILE.
class PelmoxServiceTest : public ::testing::Test {
protected:
    // One peer serves every test in this fixture; SetUp resets its recorded requests and routes,
    // so no test sees another test's traffic.
    static void SetUpTestSuite() { service_ = new TrustedServicePeer(); }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    // The order matters: the sleep recorder is installed before any request runs, and the empty
    // Scenario drops routes left behind by an earlier test.
    void SetUp() override {
        g_sleeps.clear();
        CPelmoxActivate::SetSleepFunction(RecordSleep);
        service_->ClearRequests();
        service_->SetScenario(Scenario());
    }
    // Removes the recorder that SetUp installed.
    void TearDown() override { CPelmoxActivate::SetSleepFunction(nullptr); }

    static ServicePeer& Service() { return *service_; }
    // Settings aimed at the shared peer's own port, reached directly, with no retries.
    static SettingsBlock Settings() { return ServiceSettings(service_->Port()); }

    static TrustedServicePeer* service_;
};
// Stays null between test suites; SetUpTestSuite creates the peer and TearDownTestSuite deletes
// it.
TrustedServicePeer* PelmoxServiceTest::service_ = nullptr;

// ---------------------------------------------------------------------------------------------
// The address rule

struct UrlCase {
    // The licensePort given to BuildUrl.
    int port;
    // The complete URL expected for that port.
    const char* expected;
};

// Port 80 gives http; every other value, 0 and 8080 included, gives https. The port is never
// written into the result, and the path follows the host after a single slash.
TEST(PelmoxUrl, PortChoosesTheSchemeAndNeverAppears) {
    // The host text has no port, so each expected URL is the scheme, the host and the path.
    const UrlCase cases[] = {
        {80, "http://service.example/Tessary/GetVersion"},
        {443, "https://service.example/Tessary/GetVersion"},
        {8080, "https://service.example/Tessary/GetVersion"},
        {0, "https://service.example/Tessary/GetVersion"},
    };
    for (const UrlCase& c : cases) {
        SettingsBlock block;
        SetSettingText(block.licenseHost, "service.example");
        block.licensePort = c.port;
        EXPECT_EQ(CPelmoxActivate::BuildUrl(block, "Tessary/GetVersion"), c.expected)
            << "port " << c.port;
    }
}

// Ports 443 and 8080 reach the HTTPS stand-in, port 80 the HTTP one; the stand-in's own port
// comes only with the host text.
TEST(PelmoxUrl, RequestsReachTheServiceOfTheirScheme) {
    // Two peers: the default one speaks HTTPS, and Options{false, ""} gives a plain HTTP one.
    // SSL_CERT_FILE points at the HTTPS peer's CA file only while this test runs.
    ServicePeer https;
    ServicePeer http(ServicePeer::Options{false, ""});
    ScopedEnv trust("SSL_CERT_FILE", https.CaFile());
    const Reply ok = shelftest::VersionReply(40000, "OK", "1.0.0.0", "", "", std::nullopt);
    // Both peers return the same successful version reply, so only the recorded requests show
    // which scheme was used.
    https.SetScenario(Scenario().Route(shelftest::kVersionPath, ok));
    http.SetScenario(Scenario().Route(shelftest::kVersionPath, ok));

    // licensePort selects the scheme, and the peer's real port travels in the host text. Port 80
    // must therefore reach the HTTP peer, and 443 and 8080 the HTTPS one.
    struct Case {
        int licensePort;
        ServicePeer* peer;
    } cases[] = {{80, &http}, {443, &https}, {8080, &https}};
    for (const Case& c : cases) {
        // Requests are cleared on both peers for each case, so the size checks count only this
        // pass.
        https.ClearRequests();
        http.ClearRequests();
        CPelmoxActivate request(ServiceSettings(c.peer->Port(), c.licensePort));
        ASSERT_NO_THROW(request.getVersionForTessaryViewer("")) << "port " << c.licensePort;
        // The peer that must see nothing for this port.
        ServicePeer* other = c.peer == &http ? &https : &http;
        ASSERT_EQ(c.peer->Requests().size(), 1u) << "port " << c.licensePort;
        EXPECT_EQ(c.peer->Requests()[0].path, shelftest::kVersionPath);
        EXPECT_EQ(c.peer->Requests()[0].method, "POST");
        EXPECT_TRUE(other->Requests().empty()) << "port " << c.licensePort;
    }
}

// With the stand-in's port as "license_port" and a host without port, the request must not reach
// the stand-in: the address carries no port, so the scheme's own port is used.
TEST_F(PelmoxServiceTest, LicensePortIsNotWrittenIntoTheAddress) {
    // The host has no port and licensePort holds the peer's port. The URL therefore uses https's
    // own port, and the error's URL detail must show no port number.
    SettingsBlock block = Settings();
    SetSettingText(block.licenseHost, "127.0.0.1");
    block.licensePort = Service().Port();
    // A shorter timeout than the fixture's 20.
    block.timeout = 5;
    CPelmoxActivate request(block);
    // The expected failure is some error whose details carry the URL it tried, and the peer itself
    // records no request.
    auto e = Failure([&] { request.getVersionForTessaryViewer(""); });
    ASSERT_TRUE(e);
    EXPECT_TRUE(HasDetailStartingWith(*e, "URL: https://127.0.0.1/Tessary/GetVersion"))
        << e->what();
    EXPECT_TRUE(Service().Requests().empty());
}

// ---------------------------------------------------------------------------------------------
// The retry rule

struct RetryCase {
    // A value below zero behaves like 0: one pass, no wait.
    int retryCount;
    // In seconds; each recorded wait is this value times 1000, and a negative value is recorded as
    // 0.
    int retryWait;
    // When this is at least retryCount + 1, every pass fails.
    int failingPasses;  // passes answered with HTTP 500 before a good reply
    bool succeeds;
    // How many requests the peer must record.
    size_t passes;
    // Waits expected between passes, in milliseconds; there is one fewer than the number of
    // passes.
    std::vector<uint32_t> sleeps;
};

// Worked case {2, 3, 5, ...}: retry_count 2 allows three passes, all three get HTTP 500, there are
// two 3000 ms waits, and the third 500 is thrown. In case {2, 1, 2, true, ...}, the third pass
// gets the good reply after two 1000 ms waits.
TEST_F(PelmoxServiceTest, RetryRule) {
    const RetryCase cases[] = {
        {0, 3, 5, false, 1, {}},   {2, 3, 5, false, 3, {3000, 3000}},
        {-1, 3, 5, false, 1, {}},  {2, 1, 2, true, 3, {1000, 1000}},
        {1, -5, 5, false, 2, {0}},  // a negative wait waits 0 seconds
    };
    for (const RetryCase& c : cases) {
        SCOPED_TRACE("retry_count " + std::to_string(c.retryCount) + ", retry_wait " +
                     std::to_string(c.retryWait));
        // The route serves these replies one per request, in order: the failing 500s first, then a
        // good version reply.
        std::vector<Reply> replies(c.failingPasses, Reply::Text("busy", 500));
        replies.push_back(shelftest::VersionReply(40000, "OK", "2.0.0.0", "", "", std::nullopt));
        // The fixture's SetUp runs once per TEST_F, not once per table row, so the scenario, the
        // requests and the waits are reset here for each case.
        Service().SetScenario(Scenario().Route(shelftest::kVersionPath, replies));
        Service().ClearRequests();
        g_sleeps.clear();

        SettingsBlock block = Settings();
        block.retryCount = c.retryCount;
        block.retryWait = c.retryWait;
        CPelmoxActivate request(block);
        if (c.succeeds) {
            EXPECT_NO_THROW(request.getVersionForTessaryViewer(""));
            // Proves that the reply taken is the one after the failures, not any earlier one.
            EXPECT_EQ(request.m_version, "2.0.0.0");
        } else {
            auto e = Failure([&] { request.getVersionForTessaryViewer(""); });
            ASSERT_TRUE(e);
            // The last failure arrives unchanged.
            EXPECT_EQ(e->code, VorlaneCode::HttpStatus);
            EXPECT_TRUE(HasDetailStartingWith(*e, "HTTP: 500"));
        }
        EXPECT_EQ(Service().Requests().size(), c.passes);
        EXPECT_EQ(g_sleeps, c.sleeps);
    }
}

// A reply without status comes after the transport succeeded: it is not retried.
TEST_F(PelmoxServiceTest, ReplyWithoutStatusIsNotRetried) {
    // The error page arrives with a transport success but has no Status pair.
    Service().SetScenario(Scenario().Route(shelftest::kVersionPath, shelftest::HtmlErrorPage()));
    SettingsBlock block = Settings();
    // Even with three retries allowed, the peer sees one request and no wait is recorded, because
    // only transport failures are retried.
    block.retryCount = 3;
    CPelmoxActivate request(block);
    auto e = Failure([&] { request.getVersionForTessaryViewer(""); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, TessaryCode::InvalidReply);
    EXPECT_EQ(Service().Requests().size(), 1u);
    EXPECT_TRUE(g_sleeps.empty());
}

// A reply is taken into memory only up to custom.ini's "reply_size_limit": a longer one, with
// or without an announced length, fails before more of it is read; one of exactly the limit is
// read.
TEST_F(PelmoxServiceTest, RepliesLongerThanTheLimitFail) {
    // A custom.ini of this test's own sets the limit to 4096, and ReadReplySizeLimit must report
    // it before the requests rely on it.
    TempDir folder;
    const std::string customIni = folder.Path() + "/custom.ini";
    std::ofstream(customIni) << "[Custom]\nreply_size_limit=4096\n";
    SetCustomIniPath(customIni);
    EXPECT_EQ(ReadReplySizeLimit(), 4096u);

    // The XML is padded with spaces just before its closing tag up to exactly the limit; a
    // 100-byte document, for example, gets 3996 spaces. It stays well formed, and the ASSERT
    // confirms the size.
    std::string exact = shelftest::ServiceXml(CPelmoxActivate::kVersionOk, "OK");
    exact.insert(exact.size() - std::string("</Response>").size(), 4096 - exact.size(), ' ');
    ASSERT_EQ(exact.size(), 4096u);
    // One byte over the limit. The same text is sent once with its length and once with noLength
    // set, so both the early check and the check while reading are tested.
    Reply announced = Reply::Text(exact + " ");
    Reply unannounced = announced;
    unannounced.noLength = true;
    for (const Reply& tooLong : {announced, unannounced}) {
        SCOPED_TRACE(tooLong.noLength ? "without length" : "with length");
        Service().SetScenario(Scenario().Route(shelftest::kVersionPath, tooLong));
        CPelmoxActivate request(Settings());
        auto e = Failure([&] { request.getVersionForTessaryViewer(""); });
        ASSERT_TRUE(e);
        // Both oversized replies fail with InvalidArgument and a detail naming the limit.
        EXPECT_EQ(e->code, VorlaneCode::InvalidArgument);
        EXPECT_TRUE(HasDetailStartingWith(*e, "Response body larger than the limit of 4096 bytes"))
            << ::testing::PrintToString(Details(*e));
    }
    // A reply of exactly 4096 bytes must be accepted, so the limit is inclusive.
    Service().SetScenario(Scenario().Route(shelftest::kVersionPath, Reply::Text(exact)));
    CPelmoxActivate request(Settings());
    EXPECT_NO_THROW(request.getVersionForTessaryViewer(""));

    // Once the file is removed, the size limit falls back to kDefaultReplySizeLimit.
    std::remove(customIni.c_str());
    EXPECT_EQ(ReadReplySizeLimit(), kDefaultReplySizeLimit);
}

// ---------------------------------------------------------------------------------------------
// Reply statuses

struct PairCase {
    // A reply document given to parseStatus.
    const char* document;
    // The status parseStatus must return.
    int32_t status;
    // The text m_statusDescription must hold afterwards.
    const char* description;
};

// A lone pair is taken as it is. With several pairs, the first pair from the second one on that
// parseStatus accepts wins, and otherwise the last pair wins. Status text is read leniently: "
// 19200x" gives 19200 and "none" gives 0. Descriptions have their XML entities decoded. Pairs
// inside Error items count as later pairs, so the first item's pair beats the top-level one.
TEST(PelmoxStatus, PairRule) {
    const PairCase cases[] = {
        {"<r><Status>200</Status><StatusDescription>a</StatusDescription>"
         "<Status>15000</Status><StatusDescription>b</StatusDescription></r>",
         15000, "b"},
        {"<r><Status>15000</Status><StatusDescription>a</StatusDescription>"
         "<Status>200</Status><StatusDescription>b</StatusDescription></r>",
         200, "b"},
        {"<r><Status>0</Status><StatusDescription>OK</StatusDescription></r>", 0, "OK"},
        {"<r><Status>40000</Status><StatusDescription>only</StatusDescription></r>", 40000, "only"},
        // From the second pair on, the first with a service status wins.
        {"<r><Status>1</Status><StatusDescription>a</StatusDescription>"
         "<Status>1500</Status><StatusDescription>b</StatusDescription>"
         "<Status>20000</Status><StatusDescription>c</StatusDescription></r>",
         1500, "b"},
        // None from the second on: the last pair.
        {"<r><Status>15000</Status><StatusDescription>a</StatusDescription>"
         "<Status>2</Status><StatusDescription>b</StatusDescription>"
         "<Status>3</Status><StatusDescription>c</StatusDescription></r>",
         3, "c"},
        {"<r><Status> 19200x</Status><StatusDescription>&lt;ok&gt;</StatusDescription></r>", 19200,
         "<ok>"},
        {"<r><Status>-7</Status><StatusDescription></StatusDescription></r>", -7, ""},
        // Items with pairs of their own after the only top-level pair: the first item's pair.
        {"<r><Status>15001</Status><StatusDescription>partly</StatusDescription><Errors>"
         "<Error><Status>15100</Status><StatusDescription>gone</StatusDescription></Error>"
         "<Error><Status>15101</Status><StatusDescription>locked</StatusDescription></Error>"
         "</Errors></r>",
         15100, "gone"},
        {"<r><Status>none</Status><StatusDescription>d</StatusDescription></r>", 0, "d"},
    };
    for (const PairCase& c : cases) {
        // Braces rather than parentheses, so the line defines an object instead of declaring a
        // function.
        CPelmoxActivate request{SettingsBlock()};
        EXPECT_EQ(request.parseStatus(BinaryData(std::string(c.document))), c.status) << c.document;
        EXPECT_EQ(request.m_statusDescription, c.description) << c.document;
    }
}

// Each reply lacks a complete Status/StatusDescription pair: one tag is missing, or the reply is
// HTML, plain text or empty. Each fails with InvalidReply, one location and a single unnamed
// detail that quotes the request path and the raw reply.
TEST(PelmoxStatus, ReplyWithoutStatusThrowsWithPathAndReply) {
    const char* replies[] = {
        "<r><Status>15000</Status></r>",
        "<r><StatusDescription>x</StatusDescription></r>",
        "<!DOCTYPE html>\n<html><body><h1>Service Unavailable</h1></body></html>",
        "Error: the service is down",
        "",
    };
    for (const char* reply : replies) {
        CPelmoxActivate request{SettingsBlock()};
        // Sets the request path that the error detail quotes; parseStatus is called directly here,
        // without a request being sent.
        request.setParamGetVersionForTessaryViewer("");
        auto e = Failure([&] { request.parseStatus(BinaryData(std::string(reply))); });
        ASSERT_TRUE(e) << reply;
        EXPECT_EQ(e->code, TessaryCode::InvalidReply);
        ASSERT_EQ(e->locations.size(), 1u);
        EXPECT_EQ(e->locations[0].file, L"PelmoxActivate.cpp");
        // The source location recorded by the throw inside parseStatus.
        EXPECT_EQ(e->locations[0].line, 160);
        ASSERT_EQ(e->addInfos.size(), 1u);
        EXPECT_EQ(e->addInfos[0].name, L"");
        EXPECT_EQ(Narrow(e->addInfos[0].value),
                  std::string("url: \"Tessary/GetVersion\"\n") + "response = \"" + reply + "\"");
    }
}

// parseErrors reads the Error items that the preceding parseStatus left, in document order. A
// missing LabelID gives an empty string, a missing Status gives 0, and entities such as &amp; are
// decoded.
TEST(PelmoxStatus, ErrorItemsInDocumentOrder) {
    const std::string document = shelftest::EnvelopedServiceXml(
        15001, "partly",
        "<Errors><Error><DownloadID>d1</DownloadID><LabelID>l1</LabelID><Status>15100</Status>"
        "<StatusDescription>gone</StatusDescription></Error>"
        "<Error><DownloadID>d2</DownloadID><Status>15101</Status>"
        "<StatusDescription>no label</StatusDescription></Error>"
        "<Error><DownloadID>a&amp;b</DownloadID><LabelID>l3</LabelID>"
        "<StatusDescription>no status</StatusDescription></Error></Errors>");
    CPelmoxActivate request{SettingsBlock()};
    EXPECT_EQ(request.parseStatus(BinaryData(document)), 15001);
    request.parseErrors();
    ASSERT_EQ(request.m_errors.size(), 3u);
    EXPECT_EQ(request.m_errors[0].downloadId, "d1");
    EXPECT_EQ(request.m_errors[0].labelId, "l1");
    EXPECT_EQ(request.m_errors[0].status, 15100);
    EXPECT_EQ(request.m_errors[0].statusDescription, "gone");
    EXPECT_EQ(request.m_errors[1].downloadId, "d2");
    EXPECT_EQ(request.m_errors[1].labelId, "");
    EXPECT_EQ(request.m_errors[1].status, 15101);
    EXPECT_EQ(request.m_errors[2].downloadId, "a&b");
    EXPECT_EQ(request.m_errors[2].status, 0);
    EXPECT_EQ(request.m_errors[2].statusDescription, "no status");

    // A reply without items empties the list.
    request.parseStatus(BinaryData(shelftest::ServiceXml(15000, "OK")));
    request.parseErrors();
    EXPECT_TRUE(request.m_errors.empty());
}

// ---------------------------------------------------------------------------------------------
// The version request

TEST_F(PelmoxServiceTest, VersionRequestFieldsAndHeader) {
    Service().SetScenario(Scenario().Route(
        shelftest::kVersionPath,
        shelftest::VersionReply(40000, "OK", "3.1.0.2", "https://refer.example/info",
                                "https://download.example/setup", std::string("true"))));
    struct Case {
        const char* installed;
        const char* body;
    } cases[] = {{"", "Program=TessaryViewer&Version="},
                 {"1.2.3.4", "Program=TessaryViewer&Version=1.2.3.4"}};
    for (const Case& c : cases) {
        Service().ClearRequests();
        CPelmoxActivate request(Settings());
        ASSERT_NO_THROW(request.getVersionForTessaryViewer(c.installed));
        EXPECT_EQ(request.m_version, "3.1.0.2");
        EXPECT_EQ(request.m_referUrl, "https://refer.example/info");
        EXPECT_EQ(request.m_downloadUrl, "https://download.example/setup");
        EXPECT_EQ(request.m_forceUpdate, "true");
        // One POST per call, with the form content type.
        auto requests = Service().Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].path, "/Tessary/GetVersion");
        EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(requests[0].body, c.body);
    }
}

TEST_F(PelmoxServiceTest, VersionReplyWithoutForceUpdate) {
    Service().SetScenario(Scenario().Route(
        shelftest::kVersionPath,
        shelftest::VersionReply(40000, "OK", "3.0.0.0", "", "https://d.example/s", std::nullopt)));
    CPelmoxActivate request(Settings());
    ASSERT_NO_THROW(request.getVersionForTessaryViewer("2.0.0.0"));
    EXPECT_EQ(request.m_version, "3.0.0.0");
    EXPECT_EQ(request.m_downloadUrl, "https://d.example/s");
    // With no ForceUpdate element in the reply, m_forceUpdate is an empty string.
    EXPECT_EQ(request.m_forceUpdate, "");
}

// ---------------------------------------------------------------------------------------------
// Unsuccessful statuses of the three requests

struct StatusFailureCase {
    // Used in SCOPED_TRACE to tell the rows apart.
    const char* name;
    Reply reply;
    uint32_t code;
    // The expected source location of the throw; it also selects which of the three requests the
    // lambda below calls.
    int32_t line;
    // The single detail text, in the form status:description.
    const char* detail;
};

// Each request throws its own error code from its own location when the status it reads is not one
// it accepts. 40000 is accepted for the version request but rejected for the annotation upload.
TEST_F(PelmoxServiceTest, UnsuccessfulStatusesThrowTheRequestsError) {
    const StatusFailureCase cases[] = {
        {"version", shelftest::VersionReply(40001, "unknown program", "", "", "", std::nullopt),
         TessaryCode::VersionRequest, 973, "40001:unknown program"},
        {"contents", shelftest::ContentsReply(15002, "bad access code"), TessaryCode::StateUpdate,
         1477, "15002:bad access code"},
        {"contents 15001",
         shelftest::ContentsReply(
             15001, "partly refused",
             {{"d1", std::string("l1"), 15100, "gone"}, {"d2", std::nullopt, 15101, "locked"}}),
         TessaryCode::StateUpdate, 1477, "15001:partly refused"},
        {"annotation", shelftest::AnnotationReply(19201, "too large"),
         TessaryCode::AnnotationUpload, 1820, "19201:too large"},
        {"annotation with a request's status", shelftest::AnnotationReply(40000, "OK"),
         TessaryCode::AnnotationUpload, 1820, "40000:OK"},
    };
    for (const StatusFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Default serves this reply on every path, so one scenario works for whichever request the
        // row calls.
        Service().SetScenario(Scenario().Default(c.reply));
        CPelmoxActivate request(Settings());
        auto e = Failure([&] {
            // Switches on the expected location value to pick the request; any value other than
            // the two listed calls the annotation upload.
            switch (c.line) {
                case 973:
                    request.getVersionForTessaryViewer("1.0.0.0");
                    break;
                case 1477:
                    // One item with the deleted flag 1 and empty dates, as in
                    // ContentsFieldsSentPerItem.
                    request.updateContents({"lib", "code"}, {{"d1", "", 1, ""}});
                    break;
                default:
                    request.updateAnnotationData("lib", "code", "d1", "2024-01-01 00:00:00",
                                                 BinaryData(std::string("PK")));
            }
        });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code, c.code);
        EXPECT_EQ(e->systemError, 0);
        ASSERT_EQ(e->locations.size(), 1u);
        EXPECT_EQ(e->locations[0].file, L"PelmoxActivate.cpp");
        EXPECT_EQ(e->locations[0].line, c.line);
        ASSERT_EQ(e->addInfos.size(), 1u);
        EXPECT_EQ(Narrow(e->addInfos[0].value), c.detail);
        // The core has no message for these codes: the text starts with the separator line.
        EXPECT_EQ(Narrow(e->GetFullMessage(true, false)).rfind("--------------------\n", 0), 0u);
        // Only the contents request answered with 15001 keeps its Error items on the object. Every
        // other row must leave m_errors empty.
        if (c.code == TessaryCode::StateUpdate && std::string(c.detail).rfind("15001", 0) == 0) {
            // The refused items stay on the object.
            ASSERT_EQ(request.m_errors.size(), 2u);
            EXPECT_EQ(request.m_errors[0].downloadId, "d1");
            EXPECT_EQ(request.m_errors[1].labelId, "");
            EXPECT_EQ(request.m_errors[1].status, 15101);
        } else {
            EXPECT_TRUE(request.m_errors.empty());
        }
    }
}

// Transport failures and replies without status reach the caller as they are.
TEST_F(PelmoxServiceTest, HttpErrorsAndErrorPages) {
    struct Case {
        const char* name;
        Reply reply;
        uint32_t code;
        const char* detail;
    } cases[] = {
        {"404", Reply::Text("not here", 404), VorlaneCode::HttpStatus, "HTTP: 404"},
        {"503 page", shelftest::HtmlErrorPage(503), VorlaneCode::HttpStatus, "HTTP: 503"},
        {"200 page", shelftest::HtmlErrorPage(200), TessaryCode::InvalidReply,
         "url: \"Tessary/UpdateContents\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Service().SetScenario(Scenario().Route(shelftest::kContentsPath, c.reply));
        CPelmoxActivate request(Settings());
        auto e = Failure([&] { request.updateContents({"lib", "code"}, {}); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code, c.code);
        EXPECT_TRUE(HasDetailStartingWith(*e, c.detail)) << e->what();
    }
}

// ---------------------------------------------------------------------------------------------
// The content-state request on the wire

// The textual order of the item numbers 1 to 12, as the names sort.
const int kTextOrder[] = {1, 10, 11, 12, 2, 3, 4, 5, 6, 7, 8, 9};

TEST_F(PelmoxServiceTest, ContentsFieldsInWireOrder) {
    Service().SetScenario(
        Scenario().Route(shelftest::kContentsPath, shelftest::ContentsReply(15000, "OK")));
    std::vector<ContentStateItem> items;
    // i % 10 keeps the date suffixes to one digit: item 10 gets 0 and item 12 gets 2.
    // Even-numbered items carry the deleted flag 1.
    for (int i = 1; i <= 12; ++i) {
        items.push_back({"dl" + std::to_string(i), "2024-05-0" + std::to_string(i % 10),
                         i % 2 == 0 ? 1 : 0, "2024-06-01 10:00:0" + std::to_string(i % 10)});
    }
    CPelmoxActivate request(Settings());
    ASSERT_NO_THROW(request.updateContents({"lib id", "a&c"}, items));

    auto requests = Service().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/Tessary/UpdateContents");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");

    // The whole body is in ascending name order. AccessCode and DataCount come first, then each
    // per-item group in text order, and LibraryID comes last.
    std::vector<std::pair<std::string, std::string>> expected = {{"AccessCode", "a&c"},
                                                                 {"DataCount", "12"}};
    for (int n : kTextOrder) {
        expected.emplace_back("Delete" + std::to_string(n), n % 2 == 0 ? "true" : "false");
    }
    for (int n : kTextOrder)
        expected.emplace_back("DownloadID" + std::to_string(n), "dl" + std::to_string(n));
    for (int n : kTextOrder) {
        expected.emplace_back("LastAccessDate" + std::to_string(n),
                              "2024-05-0" + std::to_string(n % 10));
    }
    for (int n : kTextOrder) {
        expected.emplace_back("LastModify" + std::to_string(n),
                              "2024-06-01 10:00:0" + std::to_string(n % 10));
    }
    expected.emplace_back("LibraryID", "lib id");
    EXPECT_EQ(shelftest::FormFields(requests[0].body), expected);

    // Item 10 goes out before item 2.
    auto names = shelftest::FormFieldNames(requests[0].body);
    auto at = [&](const std::string& name) {
        return std::find(names.begin(), names.end(), name) - names.begin();
    };
    // Checked separately by position, so the numeric-versus-text order cannot hide in a failure of
    // the larger comparison.
    EXPECT_LT(at("Delete10"), at("Delete2"));
    EXPECT_LT(at("DownloadID12"), at("DownloadID2"));
    // Values are encoded, names are not.
    EXPECT_NE(requests[0].body.find("AccessCode=a%26c&"), std::string::npos);
    EXPECT_NE(requests[0].body.find("&LibraryID=lib+id"), std::string::npos);
}

// A deleted flag of 1 sends true, and 0 or 5 send false. A negative flag omits the Delete field,
// and empty dates omit their fields. An empty download id is still sent as "DownloadID1=". With no
// items the body still carries DataCount=0.
TEST_F(PelmoxServiceTest, ContentsFieldsSentPerItem) {
    Service().SetScenario(
        Scenario().Route(shelftest::kContentsPath, shelftest::ContentsReply(15000, "OK")));
    struct Case {
        const char* name;
        std::vector<ContentStateItem> items;
        const char* body;
    } cases[] = {
        {"no items", {}, "AccessCode=code&DataCount=0&LibraryID=lib"},
        {"not deleted, no dates",
         {{"d1", "", 0, ""}},
         "AccessCode=code&DataCount=1&Delete1=false&DownloadID1=d1&LibraryID=lib"},
        {"flag 5",
         {{"d1", "", 5, ""}},
         "AccessCode=code&DataCount=1&Delete1=false&DownloadID1=d1&LibraryID=lib"},
        {"deleted",
         {{"d1", "", 1, ""}},
         "AccessCode=code&DataCount=1&Delete1=true&DownloadID1=d1&LibraryID=lib"},
        {"flag not set",
         {{"d1", "2024-01-02", -2, ""}},
         "AccessCode=code&DataCount=1&DownloadID1=d1&LastAccessDate1=2024-01-02&LibraryID=lib"},
        {"empty download id",
         {{"", "", -2, "2024-02-03 04:05:06"}},
         "AccessCode=code&DataCount=1&DownloadID1=&LastModify1=2024-02-03+04%3A05%3A06&"
         "LibraryID=lib"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Service().ClearRequests();
        CPelmoxActivate request(Settings());
        ASSERT_NO_THROW(request.updateContents({"lib", "code"}, c.items));
        auto requests = Service().Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].body, c.body);
    }
}

// ---------------------------------------------------------------------------------------------
// The annotation upload on the wire

TEST_F(PelmoxServiceTest, AnnotationBodyIsOneLineThenTheRawZip) {
    Service().SetScenario(
        Scenario().Route(shelftest::kAnnotationPath, shelftest::AnnotationReply(19200, "OK")));
    // The length argument keeps the bytes exact. The loop's (i * 37) & 0xFF yields 0 at i = 0 and
    // 3 at i = 7 (259 & 255), and the 7-byte tail keeps its NUL.
    std::string zip("PK\x03\x04", 4);
    for (int i = 0; i < 600; ++i) zip += static_cast<char>((i * 37) & 0xFF);  // zeros, \n, \r too
    zip += std::string("\r\n\0&=+%", 7);

    CPelmoxActivate request(Settings());
    ASSERT_NO_THROW(request.updateAnnotationData("lib id", "a&c", "dl/1 x", "2024-01-02 03:04:05",
                                                 BinaryData(zip)));
    auto requests = Service().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/Tessary/UpdateAnnotationData");
    EXPECT_FALSE(requests[0].HasHeader("Content-Type"));
    const std::string line =
        "LibraryID=lib+id&AccessCode=a%26c&DownloadID=dl%2F1+x&Updated=2024-01-02+03%3A04%3A05\n";
    ASSERT_GE(requests[0].body.size(), line.size());
    EXPECT_EQ(requests[0].body.substr(0, line.size()), line);
    // Compared inside EXPECT_TRUE, so a mismatch prints the message rather than both binary
    // strings.
    EXPECT_TRUE(requests[0].body.substr(line.size()) == zip) << "the zip bytes changed";
    EXPECT_EQ(requests[0].body.size(), line.size() + zip.size());
}

// ---------------------------------------------------------------------------------------------
// HTTP 407: the proxy credentials

// Points the process's settings at a config.ini of its own and the dialog at a script.
class PelmoxProxyCredentialsTest : public ::testing::Test {
protected:
    // Points the AppData singleton's settings at a config.ini in this test's temp folder and
    // resets the block, so credentials saved after a dialog land there. Each test builds its own
    // peers.
    void SetUp() override {
        g_sleeps.clear();
        CPelmoxActivate::SetSleepFunction(RecordSleep);
        app_ = &AppData::instance();
        app_->settings.path = dir_.File("config.ini");
        app_->settings.block = SettingsBlock();
        transcript_ = dir_.File("transcript.txt");
    }
    void TearDown() override { CPelmoxActivate::SetSleepFunction(nullptr); }

    // Answers for the dialog, one line each; a fresh script file starts at its first line.
    void Script(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        const std::string path = dir_.File("script" + std::to_string(++scripts_) + ".txt");
        shelftest::WriteFileText(path, text);
        script_.emplace("SHELF_UI_SCRIPT", path);
        transcriptEnv_.emplace("SHELF_UI_TRANSCRIPT", transcript_);
    }
    // The credentials dialogs shown, one line each.
    std::vector<std::string> Dialogs() const {
        // Keeps only lines that start with "proxy\t", one per credentials dialog. A last line
        // without '\n' still counts, because end then becomes the text's size.
        std::vector<std::string> out;
        std::string text = shelftest::ReadFileText(transcript_);
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            if (line.rfind("proxy\t", 0) == 0) out.push_back(line);
            start = end + 1;
        }
        return out;
    }
    // The settings that a fresh load of config.ini gives.
    SettingsBlock Saved() const {
        // A fresh AppSettings loaded from the file, so the checks see what was written, not the
        // in-memory block.
        AppSettings loaded;
        loaded.path = dir_.File("config.ini");
        loaded.load();
        return loaded.block;
    }

    TempDir dir_{"shelfproxytest"};
    AppData* app_ = nullptr;
    std::string transcript_;
    int scripts_ = 0;
    // Held in optionals so the variables stay set until the fixture is destroyed and can be
    // replaced by a later Script call.
    std::optional<ScopedEnv> script_;
    std::optional<ScopedEnv> transcriptEnv_;
};

// The HTTP stand-in plays a proxy that asks three times: an http request through a proxy names
// its whole address, which is the stand-in's route here.
TEST_F(PelmoxProxyCredentialsTest, ThreeConfirmedQuestionsThenSuccess) {
    // The plain HTTP peer plays the proxy. licensePort 80 gives an http URL, so the proxied
    // request names the whole address, and the route key is that full URL.
    ServicePeer proxy(ServicePeer::Options{false, ""});
    const std::string target = "service.test:8080";
    proxy.SetScenario(Scenario().Route(
        "http://" + target + "/Tessary/GetVersion",
        {Reply::Text("auth", 407).Header("Proxy-Authenticate", "Basic realm=\"proxy\""),
         Reply::Text("auth", 407).Header("Proxy-Authenticate", "Basic realm=\"proxy\""),
         Reply::Text("auth", 407).Header("Proxy-Authenticate", "Basic realm=\"proxy\""),
         shelftest::VersionReply(40000, "OK", "5.0.0.0", "", "", std::nullopt)}));
    // The second answer keeps what the dialog shows: the credentials of the failed pass.
    Script({"ok\tfirst\tpw1", "ok", "ok\tuser\tsecret"});

    SettingsBlock block;
    SetSettingText(block.licenseHost, target);
    block.licensePort = 80;
    block.proxyType = 1;
    SetSettingText(block.proxyHost, "127.0.0.1");
    SetSettingText(block.proxyPort, std::to_string(proxy.Port()));
    // Although two retries are allowed, the three 407 answers cause no wait: passes caused by
    // proxy questions are not counted as retries.
    block.retryCount = 2;
    block.timeout = 20;
    app_->settings.block = block;

    CPelmoxActivate request(block);
    ASSERT_NO_THROW(request.getVersionForTessaryViewer(""));
    EXPECT_EQ(request.m_version, "5.0.0.0");

    auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 4u);  // four passes
    EXPECT_TRUE(g_sleeps.empty());   // none of them counted as a retry
    // The first pass has no credentials. The second and third send the first answer, because "ok"
    // alone kept it. The fourth sends the new credentials.
    EXPECT_FALSE(requests[0].HasHeader("Proxy-Authorization"));
    EXPECT_EQ(requests[1].Header("Proxy-Authorization"),
              "Basic " + shelftest::Base64Encode("first:pw1"));
    EXPECT_EQ(requests[2].Header("Proxy-Authorization"),
              "Basic " + shelftest::Base64Encode("first:pw1"));
    EXPECT_EQ(requests[3].Header("Proxy-Authorization"),
              "Basic " + shelftest::Base64Encode("user:secret"));
    for (const auto& r : requests) EXPECT_EQ(r.body, "Program=TessaryViewer&Version=");

    auto dialogs = Dialogs();
    ASSERT_EQ(dialogs.size(), 3u);
    // The transcript shows the user but hides the password as "(hidden)".
    EXPECT_NE(dialogs[0].find("\tok\tfirst\t(hidden)"), std::string::npos) << dialogs[0];
    EXPECT_NE(dialogs[1].find("\tok\tfirst\t(hidden)"), std::string::npos) << dialogs[1];
    EXPECT_NE(dialogs[2].find("\tok\tuser\t(hidden)"), std::string::npos) << dialogs[2];

    // The credentials are in config.ini, the password sealed, and in the process's settings.
    SettingsBlock saved = Saved();
    EXPECT_TRUE(saved.proxyAuth);
    EXPECT_STREQ(saved.proxyUserId, "user");
    EXPECT_STREQ(saved.proxyPassword, "secret");
    EXPECT_EQ(shelftest::ReadFileText(dir_.File("config.ini")).find("secret"), std::string::npos);
    EXPECT_TRUE(app_->settings.block.proxyAuth);
    EXPECT_STREQ(app_->settings.block.proxyUserId, "user");
    EXPECT_STREQ(request.m_setting.proxyUserId, "user");
}

// tinyproxy asks for credentials of an HTTPS request (its CONNECT); Cancel twice with one retry:
// a wait, a second pass, a second question, then the status error.
TEST_F(PelmoxProxyCredentialsTest, CancelledQuestionFollowsTheRetryRule) {
    // HTTPS through the proxy peer means a tunnel request that the proxy challenges before the
    // service is reached, so the service records nothing.
    ServicePeer service;
    ScopedEnv trust("SSL_CERT_FILE", service.CaFile());
    shelftest::ProxyPeer proxy(shelftest::ProxyPeer::Options{"proxyuser", "proxypass"});
    Script({"cancel", "cancel"});

    SettingsBlock block = ServiceSettings(service.Port());
    block.proxyType = 1;
    SetSettingText(block.proxyHost, "127.0.0.1");
    SetSettingText(block.proxyPort, std::to_string(proxy.Port()));
    block.retryCount = 1;
    // One retry of 2 seconds: the first cancel leads to a 2000 ms wait and a second pass, and the
    // second cancel ends the request with the 407 as HttpStatus.
    block.retryWait = 2;
    app_->settings.block = block;

    CPelmoxActivate request(block);
    auto e = Failure([&] { request.getVersionForTessaryViewer(""); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, VorlaneCode::HttpStatus);
    EXPECT_TRUE(HasDetailStartingWith(*e, "HTTP: 407")) << e->what();
    EXPECT_EQ(g_sleeps, std::vector<uint32_t>({2000}));
    EXPECT_EQ(Dialogs().size(), 2u);
    EXPECT_TRUE(service.Requests().empty());
    // Nothing was saved.
    EXPECT_FALSE(Saved().proxyAuth);
}

// tinyproxy asks, the right credentials are given, the request goes through the tunnel.
TEST_F(PelmoxProxyCredentialsTest, ConfirmedCredentialsReachTheService) {
    // With the right credentials given once, the tunnel opens and the service gets the contents
    // body. There is no wait, one dialog, and the credentials are saved.
    ServicePeer service;
    ScopedEnv trust("SSL_CERT_FILE", service.CaFile());
    service.SetScenario(
        Scenario().Route(shelftest::kContentsPath, shelftest::ContentsReply(15000, "OK")));
    shelftest::ProxyPeer proxy(shelftest::ProxyPeer::Options{"proxyuser", "proxypass"});
    Script({"ok\tproxyuser\tproxypass"});

    SettingsBlock block = ServiceSettings(service.Port());
    block.proxyType = 1;
    SetSettingText(block.proxyHost, "127.0.0.1");
    SetSettingText(block.proxyPort, std::to_string(proxy.Port()));
    app_->settings.block = block;

    CPelmoxActivate request(block);
    ASSERT_NO_THROW(request.updateContents({"lib", "code"}, {}));
    EXPECT_TRUE(g_sleeps.empty());
    EXPECT_EQ(Dialogs().size(), 1u);
    ASSERT_EQ(service.Requests().size(), 1u);
    EXPECT_EQ(service.Requests()[0].body, "AccessCode=code&DataCount=0&LibraryID=lib");
    SettingsBlock saved = Saved();
    EXPECT_TRUE(saved.proxyAuth);
    EXPECT_STREQ(saved.proxyUserId, "proxyuser");
    EXPECT_STREQ(saved.proxyPassword, "proxypass");
}

// The request keeps the status it read last: a pass after a 407 that ends before any status
// (the proxy hangs up) still counts as a proxy asking, and the question comes again.
TEST_F(PelmoxProxyCredentialsTest, LastStatusStaysAcrossPasses) {
    // The first pass gets a 407 and the first answer. The second pass is dropped before any
    // status. The 407 read earlier is still the request's last status, so the question comes
    // again, and its cancel ends with the transport error InternetClient.
    ServicePeer proxy(ServicePeer::Options{false, ""});
    Reply hangUp;
    hangUp.drop = true;
    proxy.SetScenario(Scenario().Route("http://service.test/Tessary/GetVersion",
                                       {Reply::Text("auth", 407), hangUp}));
    Script({"ok\tuser\tsecret", "cancel"});

    SettingsBlock block;
    SetSettingText(block.licenseHost, "service.test");
    block.licensePort = 80;
    block.proxyType = 1;
    SetSettingText(block.proxyHost, "127.0.0.1");
    SetSettingText(block.proxyPort, std::to_string(proxy.Port()));
    block.timeout = 20;
    app_->settings.block = block;

    CPelmoxActivate request(block);
    auto e = Failure([&] { request.getVersionForTessaryViewer(""); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, VorlaneCode::InternetClient) << e->what();
    EXPECT_EQ(proxy.Requests().size(), 2u);
    EXPECT_EQ(Dialogs().size(), 2u);
    EXPECT_TRUE(g_sleeps.empty());
    // The first answer was saved.
    EXPECT_STREQ(Saved().proxyUserId, "user");
}

// Without a proxy a 407 is an ordinary failure: no question, the retry rule alone. That holds
// for the system's settings too when they give no proxy for the service's address.
TEST_F(PelmoxProxyCredentialsTest, NoQuestionWithoutProxy) {
    // Case 1 goes direct. Case 2 uses system settings with no proxy variables. Case 3 sets
    // https_proxy but lists the loopback host in no_proxy. Both lower- and upper-case variables
    // are controlled, and a nullopt value unsets the variable.
    struct Case {
        const char* name;
        int32_t proxyType;
        const char* httpsProxy;  // null: unset
        const char* noProxy;     // null: unset
    } const cases[] = {
        {"direct", 0, nullptr, nullptr},
        {"system settings without a proxy", 2, nullptr, nullptr},
        {"system proxy not for this host", 2, "http://127.0.0.1:9", "127.0.0.1"},
    };
    ServicePeer service;
    ScopedEnv trust("SSL_CERT_FILE", service.CaFile());
    service.SetScenario(Scenario().Route(shelftest::kVersionPath, Reply::Text("auth", 407)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv https("https_proxy",
                        c.httpsProxy ? std::optional<std::string>(c.httpsProxy) : std::nullopt);
        ScopedEnv httpsUpper("HTTPS_PROXY", std::nullopt);
        ScopedEnv noProxy("no_proxy",
                          c.noProxy ? std::optional<std::string>(c.noProxy) : std::nullopt);
        ScopedEnv noProxyUpper("NO_PROXY", std::nullopt);
        service.ClearRequests();
        g_sleeps.clear();
        // A fresh script each round, so an answer would be ready if a dialog were wrongly shown.
        Script({"ok\tuser\tsecret"});

        SettingsBlock block = ServiceSettings(service.Port());
        block.proxyType = c.proxyType;
        block.retryCount = 1;
        block.retryWait = 1;
        app_->settings.block = block;

        CPelmoxActivate request(block);
        auto e = Failure([&] { request.getVersionForTessaryViewer(""); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code, VorlaneCode::HttpStatus);
        EXPECT_TRUE(HasDetailStartingWith(*e, "HTTP: 407"));
        // A 407 without a proxy follows the plain retry rule: retryCount 1 gives two passes and
        // one 1000 ms wait, with no dialog and nothing saved.
        EXPECT_EQ(service.Requests().size(), 2u);
        EXPECT_EQ(g_sleeps, std::vector<uint32_t>({1000}));
        EXPECT_TRUE(Dialogs().empty());
        EXPECT_FALSE(Saved().proxyAuth);
    }
}

// A proxy from the system's settings that asks for credentials gets the question like a named
// one, and the confirmed credentials go out with the next pass.
TEST_F(PelmoxProxyCredentialsTest, SystemProxyAsksForCredentials) {
    ServicePeer proxy(ServicePeer::Options{false, ""});
    proxy.SetScenario(Scenario().Route(
        "http://service.test/Tessary/GetVersion",
        {Reply::Text("auth", 407).Header("Proxy-Authenticate", "Basic realm=\"proxy\""),
         shelftest::VersionReply(40000, "OK", "6.0.0.0", "", "", std::nullopt)}));
    // proxyType 2 takes the proxy from the environment. licensePort 80 makes the URL http, so
    // http_proxy applies, and it points at the HTTP peer acting as proxy.
    ScopedEnv http("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.Port()));
    ScopedEnv httpUpper("HTTP_PROXY", std::nullopt);
    ScopedEnv noProxy("no_proxy", std::nullopt);
    ScopedEnv noProxyUpper("NO_PROXY", std::nullopt);
    Script({"ok\tuser\tsecret"});

    SettingsBlock block;
    SetSettingText(block.licenseHost, "service.test");
    block.licensePort = 80;
    block.proxyType = 2;
    block.timeout = 20;
    app_->settings.block = block;

    CPelmoxActivate request(block);
    ASSERT_NO_THROW(request.getVersionForTessaryViewer(""));
    EXPECT_EQ(request.m_version, "6.0.0.0");
    auto requests = proxy.Requests();
    // The second pass carries the confirmed credentials without a retry wait, and they are saved.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Header("Proxy-Authorization"),
              "Basic " + shelftest::Base64Encode("user:secret"));
    EXPECT_EQ(Dialogs().size(), 1u);
    EXPECT_TRUE(g_sleeps.empty());
    EXPECT_STREQ(Saved().proxyUserId, "user");
}

}  // namespace
