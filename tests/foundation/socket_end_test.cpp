// The end of a reply's body, against the service stand-in on 127.0.0.1: a body that runs until
// the connection closes is whole over TLS only when the peer ended TLS with close_notify; every
// other framing (a length, chunks, plain HTTP, no body at all) ends as it always did.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "foundation/errorhandler.h"
#include "foundation/socket.h"
#include "platform/http.h"
#include "tests/support/service.h"
#include "tests/support/thrown.h"

using shelftest::ProxyPeer;
using shelftest::Reply;
using shelftest::Scenario;
using shelftest::ServicePeer;
using shelftest::TlsEnd;
using VorlaneLib::Socket;

namespace {

constexpr int32_t kLineReadFile = 460;  // the receive step's read

// The body of every case: large enough to travel in several TLS records.
std::string Body() {
    return shelftest::GeneratedBody(60000, 3);
}

// `body` in the chunked transfer coding, in pieces of 7,000 bytes; without the last (empty)
// chunk when `lastChunk` is false.
std::string Chunked(const std::string& body, bool lastChunk) {
    std::string out;
    for (size_t at = 0; at < body.size(); at += 7000) {
        const std::string piece = body.substr(at, 7000);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size + piece + "\r\n";
    }
    if (lastChunk) out += "0\r\n\r\n";
    return out;
}

enum class Peer { Https, Http, HttpsThroughProxy };

struct EndCase {
    const char* name;
    Peer peer;
    Reply reply;
    std::optional<std::string> result;  // the body received; none: the read fails ...
    int32_t failure = 0;                // ... with this error of the internet client
};

// Test names and messages show the case by its name.
void PrintTo(const EndCase& c, std::ostream* out) {
    *out << c.name;
}

Reply WithoutLength(const std::string& body, TlsEnd end = TlsEnd::Default, int64_t cut = -1) {
    Reply r = Reply::Text(body);
    r.noLength = true;
    r.tlsEnd = end;
    r.truncate = cut;
    return r;
}

Reply WithLengthThenClosed(TlsEnd end, int64_t cut = -1) {
    Reply r = Reply::Text(Body()).Header("Connection", "close");
    r.tlsEnd = end;
    r.truncate = cut;
    return r;
}

Reply NoContentWithoutLength() {
    Reply r = Reply::Status(204);
    r.noLength = true;
    r.tlsEnd = TlsEnd::Bare;
    return r;
}

Reply ChunkedWithoutLength(bool lastChunk, TlsEnd end) {
    Reply r = WithoutLength(Chunked(Body(), lastChunk), end);
    r.Header("Transfer-Encoding", "chunked");
    return r;
}

class SocketEndTest : public ::testing::TestWithParam<EndCase> {
protected:
    static void SetUpTestSuite() {
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                 "no_proxy", "NO_PROXY", "ALL_PROXY", "all_proxy"}) {
            unsetenv(name);
        }
        https_ = std::make_unique<ServicePeer>();
        setenv("SSL_CERT_FILE", https_->CaFile().c_str(), 1);
        http_ = std::make_unique<ServicePeer>(ServicePeer::Options{false, ""});
        proxy_ = std::make_unique<ProxyPeer>();
    }
    static void TearDownTestSuite() {
        https_.reset();
        http_.reset();
        proxy_.reset();
    }

    static std::unique_ptr<ServicePeer> https_;
    static std::unique_ptr<ServicePeer> http_;
    static std::unique_ptr<ProxyPeer> proxy_;
};

std::unique_ptr<ServicePeer> SocketEndTest::https_;
std::unique_ptr<ServicePeer> SocketEndTest::http_;
std::unique_ptr<ProxyPeer> SocketEndTest::proxy_;

// The body goes to a file through a temporary file, as the viewer's installer does: the target
// appears only with a whole body.
TEST_P(SocketEndTest, TakesTheBodyOnlyWhenItsEndIsProven) {
    const EndCase& c = GetParam();
    ServicePeer& service = c.peer == Peer::Http ? *http_ : *https_;
    service.SetScenario(Scenario().Route("/body", c.reply));
    Socket::Setting setting;
    if (c.peer == Peer::HttpsThroughProxy) {
        setting.useProxy = true;
        setting.proxyType = Socket::ProxyNamed;
        setting.proxyServer = proxy_->Address();
    }
    shelftest::TempDir dir;
    const std::string target = dir.File("received.bin");
    std::string temporary;
    {
        Socket::FileReceiver receiver(target, true);
        temporary = receiver.GetTempPath();
        Socket socket;
        socket.SendRequest(service.Url("/body"), setting, {});
        const VorlaneException error =
            shelftest::ErrorOf([&] { socket.ReceiveResponse(receiver); });
        if (c.result) {
            EXPECT_EQ(error.code, 0u) << error.what();
        } else {
            EXPECT_EQ(error.code, VorlaneCode::InternetClient) << std::hex << error.code;
            EXPECT_EQ(error.systemError, c.failure);
            ASSERT_FALSE(error.locations.empty());
            EXPECT_EQ(error.locations.front().line, kLineReadFile);
        }
    }
    if (c.result) {
        EXPECT_EQ(shelftest::ReadFileText(target), *c.result);
    } else {
        EXPECT_FALSE(std::filesystem::exists(target)) << "a cut body reached its target";
    }
    EXPECT_FALSE(std::filesystem::exists(temporary)) << temporary;
}

INSTANTIATE_TEST_SUITE_P(
    Socket, SocketEndTest,
    ::testing::Values(
        EndCase{"NoLengthEndedWithCloseNotifyIsWhole", Peer::Https, WithoutLength(Body()), Body()},
        EndCase{"NoLengthCutWithoutCloseNotifyFails", Peer::Https,
                WithoutLength(Body(), TlsEnd::Default, 1500), std::nullopt, CURLE_RECV_ERROR},
        EndCase{"NoLengthWholeButWithoutCloseNotifyFails", Peer::Https,
                WithoutLength(Body(), TlsEnd::Bare), std::nullopt, CURLE_RECV_ERROR},
        EndCase{"NoLengthAndNoBodyWithoutCloseNotifyFails", Peer::Https,
                WithoutLength("", TlsEnd::Bare), std::nullopt, CURLE_RECV_ERROR},
        EndCase{"NoLengthCutThenEndedWithCloseNotifyIsWhatWasSent", Peer::Https,
                WithoutLength(Body(), TlsEnd::CloseNotify, 1500), Body().substr(0, 1500)},
        EndCase{"NoLengthThroughAProxyTunnelWithCloseNotifyIsWhole", Peer::HttpsThroughProxy,
                WithoutLength(Body()), Body()},
        EndCase{"NoLengthThroughAProxyTunnelWithoutCloseNotifyFails", Peer::HttpsThroughProxy,
                WithoutLength(Body(), TlsEnd::Bare), std::nullopt, CURLE_RECV_ERROR},
        EndCase{"LengthThenClosedWithoutCloseNotifyIsWhole", Peer::Https,
                WithLengthThenClosed(TlsEnd::Bare), Body()},
        EndCase{"LengthCutFailsEvenWithCloseNotify", Peer::Https,
                WithLengthThenClosed(TlsEnd::CloseNotify, 1500), std::nullopt, CURLE_PARTIAL_FILE},
        EndCase{"ChunkedThenClosedWithoutCloseNotifyIsWhole", Peer::Https,
                ChunkedWithoutLength(true, TlsEnd::Bare), Body()},
        EndCase{"ChunkedWithoutTheLastChunkFailsEvenWithCloseNotify", Peer::Https,
                ChunkedWithoutLength(false, TlsEnd::CloseNotify), std::nullopt, CURLE_PARTIAL_FILE},
        EndCase{"NoContentAnsweredWithoutLengthOrCloseNotifyHasNoBodyToProve", Peer::Https,
                NoContentWithoutLength(), ""},
        EndCase{"PlainHttpWithoutLengthEndsWithTheConnection", Peer::Http, WithoutLength(Body()),
                Body()}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

// The close_notify that proves an end counts only on the connection of the final reply: the
// redirect before it came on a connection of its own that ended with close_notify.
TEST_F(SocketEndTest, CloseNotifyOfARedirectsConnectionProvesNothingAfterIt) {
    Reply hop = Reply::Status(302).Header("Location", https_->Url("/final"));
    hop.noLength = true;  // the hop's connection ends with close_notify
    https_->SetScenario(
        Scenario().Route("/hop", hop).Route("/final", WithoutLength(Body(), TlsEnd::Bare)));
    Socket socket;
    Socket::MemoryReceiver receiver;
    socket.SendRequest(https_->Url("/hop"), Socket::Setting(), {});
    const VorlaneException error = shelftest::ErrorOf([&] { socket.ReceiveResponse(receiver); });
    EXPECT_EQ(error.code, VorlaneCode::InternetClient) << std::hex << error.code;
    EXPECT_EQ(error.systemError, CURLE_RECV_ERROR);
    EXPECT_EQ(https_->Requests().size(), 2u);
}

// A reply to HEAD has no body, whatever its header lines say: the connection that then goes
// without close_notify cuts nothing. (The socket never reads a HEAD reply's body, so the HTTP
// client is asked directly.)
TEST_F(SocketEndTest, HeadAnsweredWithoutLengthOrCloseNotifyHasNoBodyToProve) {
    https_->SetScenario(Scenario().Route("/body", WithoutLength(Body(), TlsEnd::Bare)));
    platform::HttpTarget target;
    target.secure = true;
    target.host = "127.0.0.1";
    target.port = https_->Port();
    target.verb = "HEAD";
    target.object = "/body";
    platform::HttpRequest request;
    ASSERT_EQ(request.Open(platform::HttpSession(), target), platform::HttpError::None);
    ASSERT_EQ(request.Send({}, nullptr, 0), platform::HttpError::None);
    EXPECT_EQ(request.StatusCode(), 200);
    char buffer[256];
    size_t read = 1;
    EXPECT_EQ(request.Read(buffer, sizeof buffer, read), platform::HttpError::None);
    EXPECT_EQ(read, 0u);
}

}  // namespace
