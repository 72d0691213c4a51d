// The HTTP client against real peers: the service stand-in over HTTPS and HTTP on 127.0.0.1,
// and tinyproxy with basic authentication.
#include "foundation/socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/errorhandler.h"
#include "platform/http.h"
#include "tests/support/service.h"

using shelftest::ProxyPeer;
using shelftest::RecordedRequest;
using shelftest::Reply;
using shelftest::Scenario;
using shelftest::ScopedEnv;
using shelftest::ServicePeer;
using VorlaneLib::Socket;
using VorlaneLib::Progress::TransferInfo;

namespace {

// ---------------------------------------------------------------------------------------------
// Peers, started on first use and shared by the tests of one run.

constexpr const char* kProxyUser = "alice";
constexpr const char* kProxyPassword = "s3cret";

struct Peers {
    std::unique_ptr<ServicePeer> https;
    std::unique_ptr<ServicePeer> http;
    std::unique_ptr<ProxyPeer> proxy;  // asks for kProxyUser / kProxyPassword
};

Peers& SharedPeers() {
    static Peers* peers = new Peers;
    return *peers;
}

ServicePeer& Https() {
    auto& peer = SharedPeers().https;
    if (!peer) {
        peer = std::make_unique<ServicePeer>();
        // The client trusts the stand-in's authority through SSL_CERT_FILE.
        setenv("SSL_CERT_FILE", peer->CaFile().c_str(), 1);
    }
    return *peer;
}

ServicePeer& Http() {
    auto& peer = SharedPeers().http;
    if (!peer) peer = std::make_unique<ServicePeer>(ServicePeer::Options{false, ""});
    return *peer;
}

ProxyPeer& AuthProxy() {
    auto& peer = SharedPeers().proxy;
    if (!peer) peer = std::make_unique<ProxyPeer>(ProxyPeer::Options{kProxyUser, kProxyPassword});
    return *peer;
}

class PeersEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Proxies of the environment running the tests must not get in the way.
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                 "no_proxy", "NO_PROXY", "ALL_PROXY", "all_proxy"}) {
            unsetenv(name);
        }
    }
    void TearDown() override {
        Peers& peers = SharedPeers();
        peers.https.reset();
        peers.http.reset();
        peers.proxy.reset();
    }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new PeersEnvironment);

// ---------------------------------------------------------------------------------------------
// Helpers

// Runs `action` and returns the VorlaneException it throws; a test failure when it throws none.
VorlaneException ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const VorlaneException& error) {
        return error;
    }
    ADD_FAILURE() << "no error was thrown";
    return VorlaneException(0, 0, 0);
}

void ExpectThrownAt(const VorlaneException& error, uint32_t code, int32_t line) {
    EXPECT_EQ(error.code, code) << std::hex << error.code;
    ASSERT_FALSE(error.locations.empty());
    EXPECT_EQ(error.locations.front().file, L"socket.cpp");
    EXPECT_EQ(error.locations.front().line, line);
}

// The request detail line: the last detail, with an empty name.
std::wstring RequestInfoOf(const VorlaneException& error) {
    if (error.addInfos.empty() || !error.addInfos.back().name.empty()) return L"(none)";
    return error.addInfos.back().value;
}

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

BinaryData Bytes(const std::string& text) {
    return BinaryData(text.data(), static_cast<uint32_t>(text.size()));
}

std::string Text(const BinaryData& data) {
    return data.ToString();
}

// Records what the client reports; can set a socket's cancel flag at a chosen step text.
class RecordingSink : public VorlaneLib::Progress::IControlImplBase {
public:
    struct Call {
        bool isProgress = false;
        int32_t percent = 0;
        std::string text;
        bool hasInfo = false;
        TransferInfo info;
    };

    void SetProgress(int32_t percent, const TransferInfo* info) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Call call;
        call.isProgress = true;
        call.percent = percent;
        Keep(call, info);
    }
    void SetMessage(const char* text, const TransferInfo* info) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Call call;
        call.text = text;
        Keep(call, info);
        if (cancelTarget != nullptr && !cancelOn.empty() && call.text.rfind(cancelOn, 0) == 0) {
            cancelTarget->SetCancel(true);
        }
    }

    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    std::vector<std::string> Messages() {
        std::vector<std::string> out;
        for (const Call& c : Calls()) {
            if (!c.isProgress) out.push_back(c.text);
        }
        return out;
    }
    std::vector<Call> ProgressCalls() {
        std::vector<Call> out;
        for (const Call& c : Calls()) {
            if (c.isProgress) out.push_back(c);
        }
        return out;
    }

    std::string cancelOn;
    Socket* cancelTarget = nullptr;

private:
    void Keep(Call& call, const TransferInfo* info) {
        if (info != nullptr) {
            call.hasInfo = true;
            call.info = *info;
        }
        calls_.push_back(call);
    }
    std::mutex mutex_;
    std::vector<Call> calls_;
};

// A receiver that records the calls it gets.
class RecordingReceiver : public Socket::IDataReceiver {
public:
    void Write(const BinaryData& piece) override {
        events.push_back("write");
        body += piece.ToString();
        pieces.push_back(piece.Size());
    }
    void Begin() override { events.push_back("begin"); }
    void End() override { events.push_back("end"); }
    int32_t GetType() override { return 1; }

    std::vector<std::string> events;
    std::vector<uint32_t> pieces;
    std::string body;
};

class SocketTest : public ::testing::Test {
protected:
    static void Serve(ServicePeer& peer, const Scenario& scenario) {
        peer.SetScenario(scenario);
        peer.ClearRequests();
    }
    static Socket::Setting Verb(int32_t verb) {
        Socket::Setting setting;
        setting.verb = verb;
        return setting;
    }
};

// ---------------------------------------------------------------------------------------------
// Query and body building

struct QueryCase {
    const char* name;
    int32_t verb;
    const char* path;  // as given to the client
    Socket::Parameters params;
    const char* callerBody;  // nullptr: none
    const char* expectedMethod;
    const char* expectedPath;  // as the service receives it
    const char* expectedBody;
    friend void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }
};

class QueryTest : public SocketTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(QueryTest, SendsTheFieldsWhereTheVerbPutsThem) {
    const QueryCase& c = GetParam();
    Serve(Https(), Scenario().Default(Reply::Text("ok")));
    Socket socket;
    Socket::Setting setting = Verb(c.verb);
    BinaryData body;
    if (c.callerBody != nullptr) {
        body = Bytes(c.callerBody);
        setting.body = &body;
    }
    socket.SendRequest(Https().Url(c.path), setting, c.params);
    std::vector<RecordedRequest> requests = Https().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.expectedMethod);
    EXPECT_EQ(requests[0].path, c.expectedPath);
    EXPECT_EQ(requests[0].body, c.expectedBody);
    EXPECT_EQ(socket.GetUrl(), Https().Url(c.verb == Socket::VerbGet ? c.expectedPath : c.path));
    // The caller's record is never changed.
    EXPECT_EQ(setting.body, c.callerBody != nullptr ? &body : nullptr);
}

const Socket::Parameters kFields = {{"b", "x y"}, {"a", "1&2"}};

INSTANTIATE_TEST_SUITE_P(
    Socket, QueryTest,
    ::testing::Values(
        QueryCase{"GetOrdersAndEncodes", Socket::VerbGet, "/q", kFields, nullptr, "GET",
                  "/q?a=1%262&b=x+y", ""},
        QueryCase{"GetEncodesEveryOtherByte",
                  Socket::VerbGet,
                  "/q",
                  {{"K_1", "\xC3\xA9~*-._/"}, {"A", ""}},
                  nullptr,
                  "GET",
                  "/q?A=&K_1=%C3%A9%7E*-._%2F",
                  ""},
        QueryCase{"GetAppendsAfterAnExistingQuery",
                  Socket::VerbGet,
                  "/q?z=1",
                  {{"a", "1"}},
                  nullptr,
                  "GET",
                  "/q?z=1?a=1",
                  ""},
        QueryCase{"GetWithoutFieldsKeepsTheUrl",
                  Socket::VerbGet,
                  "/q?keep=1",
                  {},
                  nullptr,
                  "GET",
                  "/q?keep=1",
                  ""},
        QueryCase{"PostSendsTheQueryAsBody", Socket::VerbPost, "/p", kFields, nullptr, "POST", "/p",
                  "a=1%262&b=x+y"},
        QueryCase{"PostFieldsReplaceTheCallersBody", Socket::VerbPost, "/p", kFields, "mine",
                  "POST", "/p", "a=1%262&b=x+y"},
        QueryCase{"PostWithoutFieldsSendsTheCallersBody",
                  Socket::VerbPost,
                  "/p",
                  {},
                  "raw=body&x",
                  "POST",
                  "/p",
                  "raw=body&x"},
        QueryCase{
            "PostWithNothingSendsNoBody", Socket::VerbPost, "/p", {}, nullptr, "POST", "/p", ""},
        QueryCase{"PutIgnoresTheFields", Socket::VerbPut, "/u", kFields, "put body", "PUT", "/u",
                  "put body"},
        QueryCase{"DeleteIgnoresTheFields", Socket::VerbDelete, "/d", kFields, nullptr, "DELETE",
                  "/d", ""},
        QueryCase{"HeadIgnoresTheFields", Socket::VerbHead, "/h", kFields, nullptr, "HEAD", "/h",
                  ""}),
    [](const ::testing::TestParamInfo<QueryCase>& info) { return info.param.name; });

TEST_F(SocketTest, PostBodyWithZeroBytesArrivesWhole) {
    Serve(Https(), Scenario().Default(Reply::Text("ok")));
    std::string raw("a\0b\0\xff", 5);
    BinaryData body = Bytes(raw);
    Socket::Setting setting = Verb(Socket::VerbPost);
    setting.body = &body;
    Socket socket;
    socket.SendRequest(Https().Url("/bin"), setting, {});
    std::vector<RecordedRequest> requests = Https().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, raw);
    EXPECT_EQ(requests[0].Header("Content-Length"), "5");
}

// ---------------------------------------------------------------------------------------------
// Request headers: only those the caller sets

TEST_F(SocketTest, AddsNoHeaderOfItsOwn) {
    Serve(Https(), Scenario().Default(Reply::Text("ok")));
    std::string big(2 * 1024 * 1024, 'z');  // large enough for a client to ask "Expect"
    BinaryData body = Bytes(big);
    Socket::Setting setting = Verb(Socket::VerbPost);
    setting.body = &body;
    Socket socket;
    socket.SendRequest(Https().Url("/plain"), setting, {});
    std::vector<RecordedRequest> requests = Https().Requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& r = requests[0];
    EXPECT_EQ(r.body.size(), big.size());
    EXPECT_FALSE(r.chunked);
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(big.size()));
    for (const char* name : {"Expect", "Content-Type", "Accept", "User-Agent", "Referer", "Cookie",
                             "Authorization", "Transfer-Encoding"}) {
        EXPECT_FALSE(r.HasHeader(name)) << name << ": " << r.Header(name);
    }
}

TEST_F(SocketTest, SendsTheCallersHeadersAgentAndReferrer) {
    Serve(Https(), Scenario().Default(Reply::Text("ok")));
    Socket::Setting setting = Verb(Socket::VerbPost);
    setting.headers = {"X-Tessary-Info: Tessary/ (shelf)\r\n", "Content-Type: text/xml", "",
                       "X-Empty:", "\r\n"};
    setting.userAgent = "shelf-agent/1";
    setting.referrer = "https://referrer.invalid/page";
    Socket socket;
    socket.SendRequest(Https().Url("/h"), setting, {{"f", "1"}});
    std::vector<RecordedRequest> requests = Https().Requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& r = requests[0];
    EXPECT_EQ(r.Header("X-Tessary-Info"), "Tessary/ (shelf)");
    EXPECT_EQ(r.Header("Content-Type"), "text/xml");
    EXPECT_TRUE(r.HasHeader("X-Empty"));
    EXPECT_EQ(r.Header("X-Empty"), "");
    EXPECT_EQ(r.Header("User-Agent"), "shelf-agent/1");
    EXPECT_EQ(r.Header("Referer"), "https://referrer.invalid/page");
    EXPECT_EQ(r.body, "f=1");
}

TEST_F(SocketTest, RefusesAHeaderLineWithALineBreakInside) {
    Serve(Https(), Scenario().Default(Reply::Text("ok")));
    for (const char* line :
         {"X-A: 1\r\nX-B: 2", "X-A: 1\nX-B: 2", "X-A: 1\n", "X-A: 1\r", "X-A: 1\r\n\r\n"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(line)));
        Socket::Setting setting;
        setting.headers = {"X-Good: yes", line};
        Socket socket;
        VorlaneException error =
            ErrorOf([&] { socket.SendRequest(Https().Url("/inject"), setting, {}); });
        ExpectThrownAt(error, VorlaneCode::InvalidArgument, 336);
        EXPECT_EQ(RequestInfoOf(error), L"URL: " + Wide(Https().Url("/inject")));
    }
    EXPECT_TRUE(Https().Requests().empty());
}

// ---------------------------------------------------------------------------------------------
// Statuses, header lines and bodies

struct StatusCase {
    const char* name;
    int status;
    bool passes;
    friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
};

class StatusTest : public SocketTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTest, PassesOnlyTwoHundreds) {
    const StatusCase& c = GetParam();
    Serve(Https(), Scenario().Default(Reply::Text(c.status == 204 ? "" : "reply", c.status)));
    Socket socket;
    std::string url = Https().Url("/status");
    if (c.passes) {
        BinaryData body = socket.Request(url, Socket::Setting(), {});
        EXPECT_EQ(Text(body), c.status == 204 ? "" : "reply");
    } else {
        VorlaneException error = ErrorOf([&] { socket.Request(url, Socket::Setting(), {}); });
        ExpectThrownAt(error, VorlaneCode::HttpStatus, 506);
        ASSERT_EQ(error.addInfos.size(), 2u);
        EXPECT_EQ(error.addInfos[0].name, L"HTTP: ");
        EXPECT_EQ(error.addInfos[0].value, std::to_wstring(c.status));
        EXPECT_EQ(RequestInfoOf(error), L"URL: " + Wide(url));
        EXPECT_EQ(error.kind, 0);
        EXPECT_EQ(error.systemError, 0);
    }
    EXPECT_EQ(socket.GetStatusCode(), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Socket, StatusTest,
    ::testing::Values(StatusCase{"Ok", 200, true}, StatusCase{"NoContent", 204, true},
                      StatusCase{"Last2xx", 299, true}, StatusCase{"NotModified", 304, false},
                      StatusCase{"NotFound", 404, false}, StatusCase{"ServerError", 500, false},
                      StatusCase{"Unavailable", 503, false}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

TEST_F(SocketTest, KeepsTheRawHeaderLinesAndLooksThemUpByExactName) {
    Reply reply = Reply::Text("0123456789");
    reply.Header("X-Padded", "   value with blanks   ").Header("X-Twice", "first");
    reply.Header("X-Twice", "second");
    Serve(Https(), Scenario().Default(reply));
    Socket socket;
    socket.SendRequest(Https().Url("/headers"), Socket::Setting(), {});
    const std::vector<std::string>& lines = socket.GetHeaderLines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "HTTP/1.1 200 OK");
    // The blank line that ends the header block leaves two empty items.
    EXPECT_EQ(lines[lines.size() - 1], "");
    EXPECT_EQ(lines[lines.size() - 2], "");
    EXPECT_EQ(socket.GetResponseHeader("Content-Length"), "10");
    EXPECT_EQ(socket.GetResponseHeader("content-length"), "");
    EXPECT_EQ(socket.GetResponseHeader("Content-Length "), "");
    EXPECT_EQ(socket.GetResponseHeader("X-Padded"), "value with blanks");
    EXPECT_EQ(socket.GetResponseHeader("X-Twice"), "first");
    EXPECT_EQ(socket.GetResponseHeader("X-Missing"), "");
    Socket::MemoryReceiver receiver;
    socket.ReceiveResponse(receiver);
    EXPECT_EQ(Text(receiver.GetBuffer()), "0123456789");
}

TEST_F(SocketTest, ReportsEachStepAndEveryPieceOfABodyWithItsLength) {
    const uint64_t size = 300000;
    Reply reply;
    reply.generateSize = size;
    reply.seed = 5;
    Serve(Https(), Scenario().Default(reply));
    RecordingSink sink;
    Socket::Setting setting;
    setting.progress = &sink;
    setting.receiveChunkSize = 7000;
    Socket socket;
    socket.SendRequest(Https().Url("/sized"), setting, {});
    RecordingReceiver receiver;
    socket.ReceiveResponse(receiver);
    EXPECT_EQ(receiver.body, shelftest::GeneratedBody(size, 5));
    for (uint32_t piece : receiver.pieces) EXPECT_LE(piece, 7000u);

    std::vector<std::string> messages = sink.Messages();
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages[0], "[Socket::HttpInit]");
    EXPECT_EQ(messages[1], "[Socket::HttpSendRequest]");
    EXPECT_EQ(messages[2], "[Socket::HttpReceiveResponse]");
    EXPECT_EQ(messages.back(), "[Socket::Receive]:300000/300000");
    std::vector<RecordingSink::Call> progress = sink.ProgressCalls();
    EXPECT_EQ(progress.size(), messages.size() - 3);
    uint32_t done = 0;
    for (const RecordingSink::Call& call : progress) {
        ASSERT_TRUE(call.hasInfo);
        EXPECT_EQ(call.info.kind, 1);
        EXPECT_EQ(call.info.total, size);
        done += call.info.chunk;
        EXPECT_EQ(call.info.done, done);
        EXPECT_EQ(call.percent, static_cast<int32_t>(static_cast<float>(done) / size * 100.0f));
    }
    EXPECT_EQ(done, size);
    EXPECT_EQ(progress.back().percent, 100);
}

TEST_F(SocketTest, BodyWithoutLengthGivesNoPercentages) {
    Reply reply = Reply::Text(std::string(150000, 'n'));
    reply.noLength = true;
    Serve(Https(), Scenario().Default(reply));
    RecordingSink sink;
    Socket::Setting setting;
    setting.progress = &sink;
    Socket socket;
    socket.SendRequest(Https().Url("/unsized"), setting, {});
    EXPECT_EQ(socket.GetResponseHeader("Content-Length"), "");
    Socket::MemoryReceiver receiver;
    socket.ReceiveResponse(receiver);
    EXPECT_EQ(receiver.GetBuffer().Size(), 150000u);
    EXPECT_TRUE(sink.ProgressCalls().empty());
    std::vector<std::string> messages = sink.Messages();
    ASSERT_GE(messages.size(), 4u);
    for (size_t i = 3; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i].rfind("[Socket::Receive]:", 0), 0u) << messages[i];
        EXPECT_EQ(messages[i].substr(messages[i].size() - 2), "/0") << messages[i];
    }
    EXPECT_EQ(messages.back(), "[Socket::Receive]:150000/0");
}

TEST_F(SocketTest, HeadGivesBeginAndEndAndNoData) {
    Serve(Https(), Scenario().Default(Reply::Text("body that HEAD does not get")));
    Socket socket;
    socket.SendRequest(Https().Url("/head"), Verb(Socket::VerbHead), {});
    EXPECT_EQ(socket.GetResponseHeader("Content-Length"), "27");
    RecordingReceiver receiver;
    socket.ReceiveResponse(receiver);
    EXPECT_EQ(receiver.events, (std::vector<std::string>{"begin", "end"}));
    ASSERT_EQ(Https().Requests().size(), 1u);
    EXPECT_EQ(Https().Requests()[0].method, "HEAD");
}

TEST_F(SocketTest, CompressedBodyArrivesAsSent) {
    std::string xml = "<?xml version=\"1.0\"?><Response><Status>0</Status></Response>";
    Reply reply = Reply::Text(xml);
    reply.zlib = true;
    Serve(Https(), Scenario().Default(reply));
    Socket socket;
    BinaryData body = socket.Request(Https().Url("/z"), Socket::Setting(), {});
    ASSERT_GT(body.Size(), 2u);
    EXPECT_EQ(body.Data()[0], 0x78);  // the zlib header: nothing was inflated on the way
    std::string inflated(1024, '\0');
    uLongf length = inflated.size();
    ASSERT_EQ(
        uncompress(reinterpret_cast<Bytef*>(inflated.data()), &length, body.Data(), body.Size()),
        Z_OK);
    inflated.resize(length);
    EXPECT_EQ(inflated, xml);
}

TEST_F(SocketTest, FollowsARedirectToTheFinalReply) {
    Serve(Https(), Scenario()
                       .Route("/old", Reply::Status(302).Header("Location", "/new"))
                       .Route("/new", Reply::Text("moved here")));
    Socket socket;
    BinaryData body = socket.Request(Https().Url("/old"), Socket::Setting(), {});
    EXPECT_EQ(Text(body), "moved here");
    EXPECT_EQ(socket.GetStatusCode(), 200);
    EXPECT_EQ(socket.GetHeaderLines().front(), "HTTP/1.1 200 OK");
}

// A redirect chain over the two stand-ins: 's' is a hop on the HTTPS one, 'p' on the plain HTTP
// one. Each hop but the last answers with the case's status and the next hop's address; the last
// one answers "arrived".
struct RedirectCase {
    const char* name;
    const char* hops;
    int status;
    int32_t verb;
    bool followed;  // false: refused before the last hop is asked
    friend void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.name; }
};

class RedirectTest : public SocketTest, public ::testing::WithParamInterface<RedirectCase> {
protected:
    static ServicePeer& PeerOf(char hop) { return hop == 's' ? Https() : Http(); }
    static std::string HopPath(size_t index) { return "/hop" + std::to_string(index); }
};

TEST_P(RedirectTest, NeverLeavesHttpsOnceThere) {
    const RedirectCase& c = GetParam();
    const std::string hops = c.hops;
    Scenario scenario;
    for (size_t i = 0; i + 1 < hops.size(); ++i) {
        scenario.Route(HopPath(i), Reply::Status(c.status).Header(
                                       "Location", PeerOf(hops[i + 1]).Url(HopPath(i + 1))));
    }
    scenario.Route(HopPath(hops.size() - 1), Reply::Text("arrived"));
    Serve(Https(), scenario);
    Serve(Http(), scenario);

    Socket socket;
    Socket::Setting setting = Verb(c.verb);
    const Socket::Parameters fields = {{"secret", "value"}};
    const std::string start = PeerOf(hops[0]).Url(HopPath(0));
    if (c.followed) {
        EXPECT_EQ(Text(socket.Request(start, setting, fields)), "arrived");
        EXPECT_EQ(socket.GetStatusCode(), 200);
    } else {
        VorlaneException error = ErrorOf([&] { socket.Request(start, setting, fields); });
        ExpectThrownAt(error, VorlaneCode::InternetClient, 342);
        EXPECT_EQ(error.systemError, platform::HttpError::InsecureRedirect);
        EXPECT_NE(error.GetValue(L"WININET_ERROR").find(L"not https"), std::wstring::npos);
    }
    // Every hop up to the last one was asked; the last one only when the chain was followed.
    size_t asked = 0;
    for (ServicePeer* peer : {&Https(), &Http()}) {
        for (const RecordedRequest& request : peer->Requests()) {
            if (request.path.rfind(HopPath(hops.size() - 1), 0) == 0) {
                EXPECT_TRUE(c.followed) << request.path;
                EXPECT_EQ(peer, &PeerOf(hops.back()));
            }
            ++asked;
        }
    }
    EXPECT_EQ(asked, c.followed ? hops.size() : hops.size() - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Socket, RedirectTest,
    ::testing::Values(
        RedirectCase{"MovedPermanentlyFromHttpsToHttpIsRefused", "sp", 301, Socket::VerbGet, false},
        RedirectCase{"FoundFromHttpsToHttpIsRefused", "sp", 302, Socket::VerbGet, false},
        RedirectCase{"TemporaryRedirectFromHttpsToHttpIsRefused", "sp", 307, Socket::VerbGet,
                     false},
        RedirectCase{"FoundAfterAPostFromHttpsToHttpIsRefused", "sp", 302, Socket::VerbPost, false},
        RedirectCase{"PermanentRedirectFromHttpsToHttpIsRefused", "sp", 308, Socket::VerbGet,
                     false},
        RedirectCase{"BackToHttpAfterAnHttpsHopIsRefused", "psp", 302, Socket::VerbGet, false},
        RedirectCase{"FromHttpsToHttpsIsFollowed", "ss", 302, Socket::VerbGet, true},
        RedirectCase{"FromHttpToHttpsIsFollowed", "ps", 308, Socket::VerbGet, true},
        RedirectCase{"FromHttpToHttpIsFollowed", "pp", 301, Socket::VerbGet, true}),
    [](const ::testing::TestParamInfo<RedirectCase>& info) { return info.param.name; });

// A plain TCP listener on 127.0.0.1 (a port of the system's choice) that never accepts: a
// connection made to it waits in its queue, where Connected finds it.
class IdleListener {
public:
    IdleListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto* raw = reinterpret_cast<sockaddr*>(&address);
        listening_ = fd_ >= 0 && ::bind(fd_, raw, length) == 0 && ::listen(fd_, 8) == 0 &&
                     ::getsockname(fd_, raw, &length) == 0;
        port_ = ntohs(address.sin_port);
    }
    ~IdleListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    IdleListener(const IdleListener&) = delete;
    IdleListener& operator=(const IdleListener&) = delete;

    bool Listening() const { return listening_; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // True when a connection came, waiting up to `ms` for one that is still on its way.
    bool Connected(int ms) const {
        pollfd waiting{fd_, POLLIN, 0};
        return ::poll(&waiting, 1, ms) == 1;
    }

private:
    int fd_;
    bool listening_ = false;
    uint16_t port_ = 0;
};

// A transfer that starts on https is refused the redirect to http before any connection is made
// to the plain address, whatever the verb.
TEST_F(SocketTest, RedirectFromHttpsToHttpConnectsNowhere) {
    for (int32_t verb : {Socket::VerbGet, Socket::VerbPost}) {
        SCOPED_TRACE(verb);
        IdleListener plain;
        ASSERT_TRUE(plain.Listening());
        Serve(Https(), Scenario().Route(
                           "/away", Reply::Status(302).Header("Location", plain.Url("/landing"))));
        Socket socket;
        VorlaneException error = ErrorOf([&] {
            socket.Request(Https().Url("/away"), Verb(verb), {{"secret", "value"}});
        });
        ExpectThrownAt(error, VorlaneCode::InternetClient, 342);
        EXPECT_EQ(error.systemError, platform::HttpError::InsecureRedirect);
        EXPECT_NE(error.GetValue(L"WININET_ERROR").find(L"not https"), std::wstring::npos);
        EXPECT_EQ(Https().Requests().size(), 1u);
        EXPECT_FALSE(plain.Connected(200)) << "a connection was made to the plain address";
    }
}

TEST_F(SocketTest, PlainHttpWorksToo) {
    Serve(Http(), Scenario().Default(Reply::Text("over http")));
    Socket socket;
    BinaryData body = socket.Request(Http().Url("/plain"), Verb(Socket::VerbPost), {{"a", "b"}});
    EXPECT_EQ(Text(body), "over http");
    ASSERT_EQ(Http().Requests().size(), 1u);
    EXPECT_EQ(Http().Requests()[0].body, "a=b");
}

TEST_F(SocketTest, OneObjectServesASecondRequestAndKeepsTheLastStatus) {
    Serve(Https(), Scenario().Route("/again", {Reply::Text("no", 404), Reply::Text("yes")}));
    Socket socket;
    std::string url = Https().Url("/again");
    ErrorOf([&] { socket.Request(url, Socket::Setting(), {}); });
    EXPECT_EQ(socket.GetStatusCode(), 404);
    EXPECT_EQ(Text(socket.Request(url, Socket::Setting(), {})), "yes");
    EXPECT_EQ(socket.GetStatusCode(), 200);
    // A request that fails before any status is read leaves the last status in place.
    VorlaneException error =
        ErrorOf([&] { socket.Request("https://127.0.0.1:1/closed", Socket::Setting(), {}); });
    EXPECT_EQ(error.code, VorlaneCode::InternetClient);
    EXPECT_EQ(socket.GetStatusCode(), 200);
}

// ---------------------------------------------------------------------------------------------
// Time-outs

TEST_F(SocketTest, TimeOutThrowsAtOnceAndTheObjectCanGo) {
    Reply slow = Reply::Text("late");
    slow.delay = 5;
    Serve(Https(), Scenario().Route("/slow", slow).Route("/fast", Reply::Text("fast")));
    std::string url = Https().Url("/slow");
    Socket::Setting setting;
    setting.timeout = 300;
    auto socket = std::make_unique<Socket>();
    VorlaneException error = ErrorOf([&] { socket->Request(url, setting, {}); });
    ExpectThrownAt(error, VorlaneCode::SendTimeout, 409);
    EXPECT_EQ(error.systemError, 0);
    EXPECT_EQ(RequestInfoOf(error), L"URL: " + Wide(url));
    EXPECT_NE(std::string(error.what()).find("ErrorCode: 0xe1010901, 0x00000000"),
              std::string::npos);
    // The same object sends again once the worker of the timed-out request has ended, with room
    // for its handshake on a loaded machine (a sanitized build took over 300 ms there).
    Socket::Setting patient;
    patient.timeout = 60000;
    EXPECT_EQ(Text(socket->Request(Https().Url("/fast"), patient, {})), "fast");
    socket.reset();
}

TEST_F(SocketTest, TimeOutDuringAnUploadStopsTheProgressCalls) {
    shelftest::TempDir dir;
    std::string path = dir.File("upload.bin");
    shelftest::WriteFileText(path, std::string(32 * 1024 * 1024, 'u'));
    Reply slow = Reply::Text("read late");
    slow.readDelay = 5;  // the service takes no byte of the body for a while
    Serve(Https(), Scenario().Default(slow));
    RecordingSink sink;
    Socket::Setting setting = Verb(Socket::VerbPost);
    setting.bodyKind = Socket::BodyFile;
    setting.uploadPath = path;
    setting.timeout = 500;
    setting.progress = &sink;
    auto socket = std::make_unique<Socket>();
    VorlaneException error =
        ErrorOf([&] { socket->SendRequest(Https().Url("/upload"), setting, {}); });
    ExpectThrownAt(error, VorlaneCode::SendTimeout, 409);
    size_t callsAtThrow = sink.Calls().size();
    socket.reset();  // waits for the aborted worker
    EXPECT_EQ(sink.Calls().size(), callsAtThrow);
    std::vector<std::string> messages = sink.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.back(), "[Socket::Send]:33554432/33554432");
}

TEST_F(SocketTest, NoTimeOutWaitsAsLongAsItTakes) {
    Reply slow = Reply::Text("patient");
    slow.delay = 1.5;
    Serve(Https(), Scenario().Default(slow));
    Socket::Setting setting;
    setting.timeout = -1;
    Socket socket;
    EXPECT_EQ(Text(socket.Request(Https().Url("/wait"), setting, {})), "patient");
}

TEST_F(SocketTest, BodyThatStallsFailsWithTheReceiveTimeOut) {
    Reply stalled = Reply::Text("too late");
    stalled.bodyDelay = 5;
    Serve(Https(), Scenario().Default(stalled));
    Socket::Setting setting;
    setting.timeout = 500;
    Socket socket;
    socket.SendRequest(Https().Url("/stall"), setting, {});
    Socket::MemoryReceiver receiver;
    VorlaneException error = ErrorOf([&] { socket.ReceiveResponse(receiver); });
    ExpectThrownAt(error, VorlaneCode::InternetClient, 460);
    EXPECT_EQ(error.systemError, 28);  // the internet client's "timeout was reached"
    EXPECT_FALSE(error.GetValue(L"WININET_ERROR").empty());
}

// ---------------------------------------------------------------------------------------------
// The cancel flag, at each of its check points

struct CancelCase {
    const char* name;
    const char* cancelOn;  // step text at which the sink sets the flag; "" = before the request
    bool betweenSendAndReceive;  // set the flag after SendRequest returned
    bool upload;
    int32_t line;
    bool reachesService;
    std::vector<std::string> receiverEvents;
    friend void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }
};

class CancelTest : public SocketTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelTest, ThrowsTheCancelErrorAtItsCheckPoint) {
    const CancelCase& c = GetParam();
    Serve(Https(), Scenario().Default(Reply::Text(std::string(200000, 'c'))));
    shelftest::TempDir dir;
    std::string path = dir.File("upload.bin");
    shelftest::WriteFileText(path, std::string(200000, 'u'));

    Socket socket;
    RecordingSink sink;
    sink.cancelOn = c.cancelOn;
    sink.cancelTarget = &socket;
    Socket::Setting setting;
    setting.progress = &sink;
    setting.receiveChunkSize = 1000;
    if (c.upload) {
        setting.verb = Socket::VerbPost;
        setting.bodyKind = Socket::BodyFile;
        setting.uploadPath = path;
    }
    if (std::string(c.cancelOn).empty() && !c.betweenSendAndReceive) socket.SetCancel(true);
    std::string url = Https().Url("/cancel");
    RecordingReceiver receiver;
    VorlaneException error = ErrorOf([&] {
        socket.SendRequest(url, setting, {});
        if (c.betweenSendAndReceive) socket.SetCancel(true);
        socket.ReceiveResponse(receiver);
    });
    ExpectThrownAt(error, VorlaneCode::Cancel, c.line);
    EXPECT_EQ(error.kind, VorlaneKindCancel);
    EXPECT_EQ(error.systemError, 0);
    EXPECT_EQ(RequestInfoOf(error), L"URL: " + Wide(url));
    EXPECT_TRUE(VorlaneLib::IsCancelText(error.what()));
    EXPECT_EQ(receiver.events, c.receiverEvents);
    if (!c.upload) {
        EXPECT_EQ(Https().Requests().size(), c.reachesService ? 1u : 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Socket, CancelTest,
    ::testing::Values(
        CancelCase{"BeforeTheRequest", "", false, false, 258, false, {}},
        CancelCase{"BeforeTheSend", "[Socket::HttpSendRequest]", false, false, 401, false, {}},
        CancelCase{"DuringTheUpload", "[Socket::Send]:", false, true, 365, true, {}},
        CancelCase{"BeforeTheBody", "", true, false, 439, true, {}},
        CancelCase{"BeforeTheFirstRead",
                   "[Socket::HttpReceiveResponse]",
                   false,
                   false,
                   457,
                   true,
                   {"begin"}},
        CancelCase{
            "BetweenReads", "[Socket::Receive]:", false, false, 457, true, {"begin", "write"}}),
    [](const ::testing::TestParamInfo<CancelCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Uploads from a file

TEST_F(SocketTest, UploadsAFileWithItsExactLengthInPieces) {
    shelftest::TempDir dir;
    std::string path = dir.File("annotation.zip");
    std::string content = shelftest::GeneratedBody(300000, 9);
    shelftest::WriteFileText(path, content);
    for (int32_t verb : {Socket::VerbPost, Socket::VerbPut}) {
        SCOPED_TRACE(verb);
        Serve(Https(), Scenario().Default(Reply::Text("stored")));
        RecordingSink sink;
        Socket::Setting setting = Verb(verb);
        setting.bodyKind = Socket::BodyFile;
        setting.uploadPath = path;
        setting.headers = {"Content-Type: application/octet-stream"};
        setting.progress = &sink;
        Socket socket;
        EXPECT_EQ(Text(socket.Request(Https().Url("/up"), setting, {{"ignored", "1"}})), "stored");
        std::vector<RecordedRequest> requests = Https().Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].body, content);
        EXPECT_EQ(requests[0].Header("Content-Length"), "300000");
        EXPECT_FALSE(requests[0].chunked);
        EXPECT_FALSE(requests[0].HasHeader("Expect"));
        EXPECT_EQ(requests[0].path, "/up");

        std::vector<std::string> sendMessages;
        for (const std::string& m : sink.Messages()) {
            if (m.rfind("[Socket::Send]", 0) == 0) sendMessages.push_back(m);
        }
        EXPECT_EQ(sendMessages, (std::vector<std::string>{
                                    "[Socket::Send]:65536/300000", "[Socket::Send]:131072/300000",
                                    "[Socket::Send]:196608/300000", "[Socket::Send]:262144/300000",
                                    "[Socket::Send]:300000/300000"}));
        std::vector<int32_t> percents;
        for (const RecordingSink::Call& call : sink.ProgressCalls()) {
            if (call.info.total == 300000) percents.push_back(call.percent);
        }
        EXPECT_EQ(percents, (std::vector<int32_t>{21, 43, 65, 87, 100}));
    }
}

TEST_F(SocketTest, UploadsAnEmptyFile) {
    shelftest::TempDir dir;
    std::string path = dir.File("empty.bin");
    shelftest::WriteFileText(path, "");
    Serve(Https(), Scenario().Default(Reply::Text("ok")));
    Socket::Setting setting = Verb(Socket::VerbPost);
    setting.bodyKind = Socket::BodyFile;
    setting.uploadPath = path;
    Socket socket;
    socket.Request(Https().Url("/empty"), setting, {});
    ASSERT_EQ(Https().Requests().size(), 1u);
    EXPECT_EQ(Https().Requests()[0].Header("Content-Length"), "0");
    EXPECT_EQ(Https().Requests()[0].body, "");
}

TEST_F(SocketTest, MissingUploadFileFailsWithTheFilesError) {
    shelftest::TempDir dir;
    Serve(Https(), Scenario().Default(Reply::Text("ok")));
    Socket::Setting setting = Verb(Socket::VerbPost);
    setting.bodyKind = Socket::BodyFile;
    setting.uploadPath = dir.File("missing.zip");
    Socket socket;
    std::string url = Https().Url("/missing");
    VorlaneException error = ErrorOf([&] { socket.Request(url, setting, {}); });
    EXPECT_EQ(error.code, VorlaneCode::SystemCall);
    EXPECT_EQ(error.systemError, ENOENT);
    ASSERT_FALSE(error.locations.empty());
    EXPECT_EQ(error.locations.front().file, L"winfile.cpp");
    EXPECT_EQ(RequestInfoOf(error), L"URL: " + Wide(url));
    EXPECT_TRUE(Https().Requests().empty());
}

// ---------------------------------------------------------------------------------------------
// Proxies

struct ProxyCase {
    const char* name;
    bool secure;
    bool withCredentials;
    int serviceStatus;   // what the service answers
    int expectedStatus;  // what the client sees
    friend void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.name; }
};

class ProxyTest : public SocketTest, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(ProxyTest, NamedProxyAsksForCredentialsWithStatus407) {
    const ProxyCase& c = GetParam();
    ServicePeer& service = c.secure ? Https() : Http();
    Serve(service, Scenario().Default(Reply::Text("through the proxy", c.serviceStatus)));
    Socket::Setting setting;
    setting.useProxy = true;
    setting.proxyType = Socket::ProxyNamed;
    setting.proxyServer = AuthProxy().Address();
    if (c.withCredentials) {
        setting.proxyAuth = true;
        setting.proxyUser = kProxyUser;
        setting.proxyPassword = kProxyPassword;
    }
    Socket socket;
    std::string url = service.Url("/proxied");
    if (c.expectedStatus == 200) {
        EXPECT_EQ(Text(socket.Request(url, setting, {})), "through the proxy");
    } else {
        VorlaneException error = ErrorOf([&] { socket.Request(url, setting, {}); });
        ExpectThrownAt(error, VorlaneCode::HttpStatus, 506);
        ASSERT_FALSE(error.addInfos.empty());
        EXPECT_EQ(error.addInfos[0].value, std::to_wstring(c.expectedStatus));
        EXPECT_EQ(RequestInfoOf(error),
                  L"URL: " + Wide(url) + L" [Proxy: " + Wide(AuthProxy().Address()) + L"]");
        // No secret in the error text.
        EXPECT_EQ(std::string(error.what()).find(kProxyPassword), std::string::npos);
    }
    EXPECT_EQ(socket.GetStatusCode(), c.expectedStatus);
    ASSERT_FALSE(socket.GetHeaderLines().empty());
    EXPECT_EQ(socket.GetHeaderLines().front().substr(9, 3), std::to_string(c.expectedStatus));
    if (c.expectedStatus == 407) {
        EXPECT_TRUE(service.Requests().empty());
    } else {
        ASSERT_EQ(service.Requests().size(), 1u);
        EXPECT_FALSE(service.Requests()[0].HasHeader("Proxy-Authorization"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Socket, ProxyTest,
    ::testing::Values(ProxyCase{"HttpWithoutCredentials", false, false, 200, 407},
                      ProxyCase{"HttpsWithoutCredentials", true, false, 200, 407},
                      ProxyCase{"HttpWithCredentials", false, true, 200, 200},
                      ProxyCase{"HttpsWithCredentials", true, true, 200, 200},
                      ProxyCase{"HttpWithCredentialsServiceRefuses", false, true, 404, 404},
                      ProxyCase{"HttpsWithCredentialsServiceRefuses", true, true, 404, 404}),
    [](const ::testing::TestParamInfo<ProxyCase>& info) { return info.param.name; });

TEST_F(SocketTest, SystemProxySettingsComeFromTheEnvironment) {
    Serve(Https(), Scenario().Default(Reply::Text("ok")));
    std::string url = Https().Url("/env");
    Socket::Setting system;
    system.useProxy = true;
    system.proxyType = Socket::ProxySystem;
    struct Case {
        const char* name;
        Socket::Setting setting;
        const char* noProxy;
        int status;
    };
    Socket::Setting direct;
    Socket::Setting directWithAuth;  // credentials alone do not turn a proxy on
    directWithAuth.proxyAuth = true;
    directWithAuth.proxyUser = kProxyUser;
    directWithAuth.proxyPassword = kProxyPassword;
    const Case cases[] = {
        {"system settings use https_proxy", system, nullptr, 407},
        {"no_proxy names the host", system, "localhost,127.0.0.1", 200},
        {"no_proxy names another host", system, "example.invalid", 407},
        {"direct ignores the environment", direct, nullptr, 200},
        {"direct with credentials", directWithAuth, nullptr, 200},
    };
    ScopedEnv https("https_proxy", AuthProxy().Url());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv noProxy("no_proxy", c.noProxy != nullptr ? std::optional<std::string>(c.noProxy)
                                                           : std::nullopt);
        Socket socket;
        try {
            socket.Request(url, c.setting, {});
        } catch (const VorlaneException& error) {
            EXPECT_EQ(error.code, VorlaneCode::HttpStatus);
        }
        EXPECT_EQ(socket.GetStatusCode(), c.status);
    }
}

TEST_F(SocketTest, UnknownProxyKindFailsAtTheConnection) {
    Socket::Setting setting;
    setting.useProxy = true;
    setting.proxyType = 7;
    Socket socket;
    VorlaneException error = ErrorOf([&] { socket.SendRequest(Https().Url("/x"), setting, {}); });
    ExpectThrownAt(error, VorlaneCode::InternetClient, 279);
    EXPECT_NE(error.systemError, 0);
    EXPECT_FALSE(error.GetValue(L"WININET_ERROR").empty());
}

// ---------------------------------------------------------------------------------------------
// Certificates: always verified

struct CertificateCase {
    const char* name;
    const char* certNames;  // names the service's certificate is made out for
    bool trustItsAuthority;
    friend void PrintTo(const CertificateCase& c, std::ostream* os) { *os << c.name; }
};

class CertificateTest : public SocketTest, public ::testing::WithParamInterface<CertificateCase> {};

TEST_P(CertificateTest, RefusesAPeerThatIsNotWhoItClaims) {
    const CertificateCase& c = GetParam();
    ServicePeer other(ServicePeer::Options{true, c.certNames});
    Https();  // SSL_CERT_FILE names the shared service's authority
    std::optional<ScopedEnv> trust;
    if (c.trustItsAuthority) trust.emplace("SSL_CERT_FILE", other.CaFile());
    other.SetScenario(Scenario().Default(Reply::Text("impostor")));
    for (bool ignoreSwitches : {false, true}) {
        Socket::Setting setting;
        setting.ignoreCertDate = ignoreSwitches;
        setting.ignoreCertName = ignoreSwitches;
        Socket socket;
        VorlaneException error =
            ErrorOf([&] { socket.Request(other.Url("/secret"), setting, {}); });
        ExpectThrownAt(error, VorlaneCode::InternetClient, 342);
        EXPECT_EQ(error.systemError, 60);  // the peer's certificate failed verification
        EXPECT_FALSE(error.GetValue(L"WININET_ERROR").empty());
        EXPECT_EQ(socket.GetStatusCode(), 0);
    }
    EXPECT_TRUE(other.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Socket, CertificateTest,
    ::testing::Values(CertificateCase{"UnknownAuthority", "IP:127.0.0.1", false},
                      CertificateCase{"OtherHostName", "DNS:service.invalid", true}),
    [](const ::testing::TestParamInfo<CertificateCase>& info) { return info.param.name; });

TEST_F(SocketTest, WithoutTheBundleOnlyTheSystemStoreIsTrusted) {
    Serve(Https(), Scenario().Default(Reply::Text("ok")));
    ScopedEnv noBundle("SSL_CERT_FILE", std::nullopt);
    Socket socket;
    VorlaneException error =
        ErrorOf([&] { socket.Request(Https().Url("/store"), Socket::Setting(), {}); });
    EXPECT_EQ(error.code, VorlaneCode::InternetClient);
    EXPECT_EQ(error.systemError, 60);
}

// ---------------------------------------------------------------------------------------------
// URLs and connection failures

struct UrlCase {
    const char* name;
    std::string url;
    int32_t line;
    int32_t systemError;
    friend void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }
};

class UrlTest : public SocketTest, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(UrlTest, FailsWithTheInternetClientsError) {
    const UrlCase& c = GetParam();
    Socket socket;
    VorlaneException error = ErrorOf([&] { socket.SendRequest(c.url, Socket::Setting(), {}); });
    ExpectThrownAt(error, VorlaneCode::InternetClient, c.line);
    EXPECT_EQ(error.systemError, c.systemError);
    EXPECT_FALSE(error.GetValue(L"WININET_ERROR").empty());
    EXPECT_EQ(RequestInfoOf(error), L"URL: " + Wide(c.url));
}

INSTANTIATE_TEST_SUITE_P(
    Socket, UrlTest,
    ::testing::Values(UrlCase{"OtherScheme", "ftp://127.0.0.1/file", 243, 1},
                      UrlCase{"NotAUrl", "not a url", 243, 3},
                      UrlCase{"PathTooLong", "https://127.0.0.1/" + std::string(4095, 'p'), 243, 3},
                      UrlCase{"NothingListens", "https://127.0.0.1:1/", 342, 7}),
    [](const ::testing::TestParamInfo<UrlCase>& info) { return info.param.name; });

TEST_F(SocketTest, QueryLongerThanTheUrlPartLimitFails) {
    Serve(Https(), Scenario().Default(Reply::Text("ok")));
    // The query part is "?v=" and the value: 4,095 characters is the longest that fits.
    struct Case {
        size_t valueLength;
        bool fits;
    } cases[] = {{4092, true}, {4093, false}, {10000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.valueLength);
        Socket socket;
        Socket::Parameters params = {{"v", std::string(c.valueLength, 'v')}};
        if (c.fits) {
            EXPECT_NO_THROW(socket.SendRequest(Https().Url("/long"), Socket::Setting(), params));
        } else {
            VorlaneException error = ErrorOf(
                [&] { socket.SendRequest(Https().Url("/long"), Socket::Setting(), params); });
            ExpectThrownAt(error, VorlaneCode::InternetClient, 243);
            EXPECT_EQ(error.systemError, 3);
        }
    }
    EXPECT_EQ(Https().Requests().size(), 1u);
}

TEST_F(SocketTest, RequestInfoNeverShowsCredentialsOfTheUrl) {
    Serve(Https(), Scenario().Default(Reply::Text("denied", 404)));
    std::string url = "https://bob:hunter2@127.0.0.1:" + std::to_string(Https().Port()) + "/me";
    Socket socket;
    VorlaneException error = ErrorOf([&] { socket.Request(url, Socket::Setting(), {}); });
    EXPECT_EQ(RequestInfoOf(error), L"URL: " + Wide(Https().Url("/me")));
    std::string text = error.what();
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_EQ(text.find("bob"), std::string::npos) << text;
    // The credentials still reach the service.
    ASSERT_EQ(Https().Requests().size(), 1u);
    EXPECT_EQ(Https().Requests()[0].Header("Authorization"), "Basic Ym9iOmh1bnRlcjI=");
}

TEST(SocketRequestInfo, NamesTheUrlAndTheProxy) {
    Socket::Setting direct;
    Socket::Setting system;
    system.useProxy = true;
    system.proxyType = Socket::ProxySystem;
    Socket::Setting named;
    named.useProxy = true;
    named.proxyType = Socket::ProxyNamed;
    named.proxyServer = "proxy.example:8080";
    Socket::Setting namedWithUser = named;
    namedWithUser.proxyServer = "http://carol:pw@proxy.example:3128";
    Socket::Setting other = named;
    other.proxyType = 5;
    struct Case {
        std::string url;
        Socket::Setting setting;
        std::wstring expected;
    } cases[] = {
        {"https://h.example/p?q=1", direct, L"URL: https://h.example/p?q=1"},
        {"https://h.example/p", system, L"URL: https://h.example/p[Proxy: (IE settings)]"},
        {"https://h.example/p", named, L"URL: https://h.example/p [Proxy: proxy.example:8080]"},
        {"https://h.example/p", other, L"URL: https://h.example/p [Proxy: proxy.example:8080]"},
        {"https://u:secret@h.example:444/p@x", direct, L"URL: https://h.example:444/p@x"},
        {"http://u@h.example", direct, L"URL: http://h.example"},
        {"http://h.example/p", namedWithUser,
         L"URL: http://h.example/p [Proxy: http://proxy.example:3128]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Socket::FormatRequestInfo(c.url, c.setting), c.expected) << c.url;
    }
}

TEST(SocketSetting, HasTheDocumentedDefaults) {
    Socket::Setting s;
    EXPECT_EQ(s.timeout, -1);
    EXPECT_EQ(s.verb, Socket::VerbGet);
    EXPECT_TRUE(s.headers.empty());
    EXPECT_EQ(s.bodyKind, Socket::BodyMemory);
    EXPECT_EQ(s.body, nullptr);
    EXPECT_FALSE(s.useProxy);
    EXPECT_EQ(s.proxyType, Socket::ProxySystem);
    EXPECT_FALSE(s.proxyAuth);
    EXPECT_EQ(s.sendChunkSize, 65536u);
    EXPECT_EQ(s.receiveChunkSize, 65536u);
    EXPECT_TRUE(s.reload && s.noCacheWrite && s.noCookies);
    EXPECT_FALSE(s.ignoreCertDate || s.ignoreCertName);
    EXPECT_EQ(s.progress, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Receivers

TEST_F(SocketTest, FileReceiverThroughATemporaryFileReplacesTheTargetOnlyWhenComplete) {
    shelftest::TempDir dir;
    std::string target = dir.File("installer.bin");
    shelftest::WriteFileText(target, "old content");
    std::string body = shelftest::GeneratedBody(100000, 1);
    Reply complete = Reply::Text(body);
    Reply broken = Reply::Text(body);
    broken.truncate = 40000;
    Serve(Https(), Scenario().Route("/broken", broken).Route("/complete", complete));

    std::string tempPath;
    {
        Socket::FileReceiver receiver(target, true);
        tempPath = receiver.GetTempPath();
        EXPECT_TRUE(std::filesystem::exists(tempPath));
        Socket socket;
        socket.SendRequest(Https().Url("/broken"), Socket::Setting(), {});
        VorlaneException error = ErrorOf([&] { socket.ReceiveResponse(receiver); });
        ExpectThrownAt(error, VorlaneCode::InternetClient, 460);
        EXPECT_EQ(shelftest::ReadFileText(target), "old content");
    }
    EXPECT_FALSE(std::filesystem::exists(tempPath));
    EXPECT_EQ(shelftest::ReadFileText(target), "old content");

    {
        Socket::FileReceiver receiver(target, true);
        tempPath = receiver.GetTempPath();
        EXPECT_EQ(receiver.GetType(), 2);
        Socket socket;
        socket.SendRequest(Https().Url("/complete"), Socket::Setting(), {});
        socket.ReceiveResponse(receiver);
        EXPECT_FALSE(std::filesystem::exists(tempPath));
        EXPECT_EQ(shelftest::ReadFileText(target), body);
    }
    EXPECT_EQ(shelftest::ReadFileText(target), body);
}

TEST_F(SocketTest, FileReceiverWithoutTemporaryFileLeavesAPartialTarget) {
    shelftest::TempDir dir;
    std::string target = dir.File("direct.bin");
    Reply broken = Reply::Text(std::string(100000, 'd'));
    broken.truncate = 30000;
    Serve(Https(), Scenario().Default(broken));
    Socket::FileReceiver receiver(target, false);
    EXPECT_EQ(receiver.GetTempPath(), "");
    Socket socket;
    socket.SendRequest(Https().Url("/direct"), Socket::Setting(), {});
    ErrorOf([&] { socket.ReceiveResponse(receiver); });
    EXPECT_EQ(shelftest::ReadFileText(target), std::string(30000, 'd'));
}

TEST_F(SocketTest, FileReceiverWithoutTargetKeepsANewTemporaryFile) {
    Serve(Https(), Scenario().Default(Reply::Text("kept body")));
    std::string path;
    {
        Socket::FileReceiver receiver("", false);
        Socket socket;
        socket.SendRequest(Https().Url("/kept"), Socket::Setting(), {});
        socket.ReceiveResponse(receiver);
        path = receiver.GetTargetPath();
    }
    ASSERT_FALSE(path.empty());
    std::string name = std::filesystem::path(path).filename().string();
    EXPECT_EQ(name.rfind("VLS", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp") << name;
    EXPECT_EQ(shelftest::ReadFileText(path), "kept body");
    std::filesystem::remove(path);
}

TEST_F(SocketTest, FileReceiverOfAnEmptyBodyLeavesAnEmptyFile) {
    shelftest::TempDir dir;
    for (bool useTemp : {false, true}) {
        std::string target = dir.File(useTemp ? "empty-temp.bin" : "empty.bin");
        shelftest::WriteFileText(target, "previous");
        Serve(Https(), Scenario().Default(Reply::Status(204)));
        Socket::FileReceiver receiver(target, useTemp);
        Socket socket;
        socket.SendRequest(Https().Url("/nothing"), Socket::Setting(), {});
        socket.ReceiveResponse(receiver);
        EXPECT_TRUE(std::filesystem::exists(target));
        EXPECT_EQ(std::filesystem::file_size(target), 0u);
    }
}

TEST(SocketFileReceiver, RefusesAPieceWithoutAnOpenFile) {
    shelftest::TempDir dir;
    Socket::FileReceiver receiver(dir.File("never.bin"), false);
    VorlaneException error = ErrorOf([&] { receiver.Write(Bytes("early")); });
    EXPECT_EQ(error.code, VorlaneCode::InvalidArgument);
    EXPECT_FALSE(std::filesystem::exists(dir.File("never.bin")));
}

TEST_F(SocketTest, MemoryReceiverKeepsBothBodies) {
    Serve(Https(),
          Scenario().Route("/one", Reply::Text("first,")).Route("/two", Reply::Text("second")));
    Socket::MemoryReceiver receiver;
    EXPECT_EQ(receiver.GetType(), 1);
    for (const char* path : {"/one", "/two"}) {
        Socket socket;
        socket.SendRequest(Https().Url(path), Socket::Setting(), {});
        socket.ReceiveResponse(receiver);
    }
    EXPECT_EQ(Text(receiver.GetBuffer()), "first,second");
}

}  // namespace
