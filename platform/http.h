// The internet client: one HTTP or HTTPS request over libcurl, used the way a blocking client
// is used. Open it with the session's settings, send the request (with a body from memory, or
// with a body pushed piece by piece), read the status and the raw header lines, then pull the
// body piece by piece. Only one thread drives a request at a time; Abort may come from any
// thread.
//
// Error numbers are libcurl's (CURLcode values), and InsecureRedirect, a number of this
// client's own above them; their texts come from platform::ModuleErrorText with
// InternetModule() as the module.
//
// Redirects are followed, but never away from https: once a request of a transfer has gone
// over https, a redirect to any other scheme fails with InsecureRedirect before anything is
// sent there, and for a transfer that starts on https before any connection is made there. So
// a transfer that started on an https address ends on one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The "module" whose message table holds the internet client's error texts.
const void* InternetModule();

// The internet client's own message for one of its error numbers; empty when it has none.
std::string InternetErrorText(uint32_t number);

// Error numbers the callers name.
namespace HttpError {
constexpr int32_t None = 0;
constexpr int32_t UnsupportedProtocol = 1;   // a scheme other than http and https
constexpr int32_t UrlMalformed = 3;          // the URL cannot be split
constexpr int32_t CouldntResolveProxy = 5;   // no usable proxy name
constexpr int32_t OperationTimedOut = 28;    // nothing moved within the receive time-out
constexpr int32_t BadFunctionArgument = 43;  // a request used in the wrong order or state
constexpr int32_t AbortedByCallback = 42;    // the request was aborted
constexpr int32_t InsecureRedirect = 1001;   // a redirect from https to another scheme
}  // namespace HttpError

// The parts of an http or https URL, as they are written in it (nothing is decoded).
struct UrlParts {
    std::string scheme;     // "http" or "https", as written
    std::string host;       // an IPv6 literal keeps its brackets
    int32_t port = 0;       // the scheme's default when the URL names none
    std::string user;       // empty when the URL has none
    std::string password;   // empty when the URL has none
    std::string path;       // "/" when the URL has none
    std::string extraInfo;  // "?" and the query, then "#" and the fragment, when present
};

// Splits an http or https URL. Returns 0, UrlMalformed or UnsupportedProtocol.
int32_t SplitHttpUrl(const std::string& url, UrlParts& parts);

enum class ProxyMode {
    Direct,  // no proxy, whatever the environment says
    System,  // the http_proxy, https_proxy and no_proxy environment (upper case also read)
    Named,   // the proxy given in proxyServer ("host:port" or a proxy URL)
};

// The proxy that the System mode uses for a URL of this scheme and host: empty for none.
std::string SystemProxyFor(const std::string& scheme, const std::string& host);

struct HttpSession {
    std::string userAgent;  // empty: no User-Agent header
    ProxyMode proxyMode = ProxyMode::Direct;
    std::string proxyServer;  // for ProxyMode::Named
    bool proxyAuth = false;   // send proxyUser and proxyPassword to the proxy
    std::string proxyUser;
    std::string proxyPassword;
    // Milliseconds that a body read may wait without any byte arriving; 0 or less: no limit.
    int64_t receiveTimeoutMs = 0;
};

struct HttpTarget {
    bool secure = false;  // https
    std::string host;
    int32_t port = 0;
    std::string user;      // server credentials; empty when none
    std::string password;  // server credentials; empty when none
    std::string verb;      // "GET", "POST", "PUT", "HEAD", "DELETE"
    std::string object;    // path followed directly by the query, as it goes on the wire
    std::string referrer;  // empty: no Referer header
};

// One request. Certificates of https peers are always verified (peer and host name); trusted
// are the system store and the bundle named by SSL_CERT_FILE. No header is added that the
// caller did not set: no Expect, no Accept, no default Content-Type; a body is always sent with
// its length.
class HttpRequest {
public:
    HttpRequest();
    ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // Prepares the request; nothing is sent yet. Returns 0 or an error number.
    int32_t Open(const HttpSession& session, const HttpTarget& target);

    // Sends the request with `size` bytes of `body` (none when size is 0) and waits for the
    // response's status and header lines. `headerLines` are "Name: value" lines without line
    // ends; empty lines are skipped. Returns 0 or an error number.
    int32_t Send(const std::vector<std::string>& headerLines, const void* body, size_t size);

    // Sends the request with a body of `total` bytes that follows in pieces: SendBegin, then
    // Write until all bytes are written, then SendEnd, which waits for the status and headers.
    int32_t SendBegin(const std::vector<std::string>& headerLines, uint64_t total);
    // Writes up to `size` bytes of the body; `written` tells how many went (0 when the peer
    // has stopped taking the body). Returns 0 or an error number.
    int32_t Write(const void* data, size_t size, size_t& written);
    int32_t SendEnd();

    // The status of the response: 0 when none was read.
    int32_t StatusCode() const;
    // The response's status line and header lines, each ending with "\r\n", then "\r\n"; empty
    // when no response was read. A proxy that refused to open a tunnel shows its own reply.
    const std::string& RawHeaders() const;

    // Reads up to `size` bytes of the body; `read` is 0 at its end. Returns 0 or an error
    // number. A body that ends with the connection (no length, no chunks) ends over https only
    // when the peer closed TLS with close_notify: a connection that just goes gives
    // CURLE_RECV_ERROR in place of the end, as a transfer cut short does.
    int32_t Read(void* buffer, size_t size, size_t& read);

    // Ends the transfer from any thread: a waiting call returns AbortedByCallback at once, and
    // so does every later call.
    void Abort();

    // Frees the connection; the object can then be opened again.
    void Close();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
