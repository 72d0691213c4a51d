#include "platform/http.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/syserror.h"

namespace platform {

namespace {

// The address of this object is the internet client's "module handle".
const char kInternetModule = 0;

// The slot of a TLS context (one per connection libcurl makes) that names the request it was
// made for; -1 until the first request is opened.
int tlsContextSlot = -1;

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        RegisterModuleMessages(&kInternetModule, &InternetErrorText);
        tlsContextSlot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    });
}

// Bytes of received body held while the caller has not read them; the transfer pauses above.
constexpr size_t kPendingLimit = 512 * 1024;
// Size of libcurl's receive buffer.
constexpr long kReceiveBufferSize = 256 * 1024;
// Longest single wait for the network, so that Abort and the time-out are looked at in time.
constexpr int kPollSliceMs = 1000;

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

std::string ToLower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string EnvValue(const char* lower, const char* upper) {
    const char* value = std::getenv(lower);
    if (value == nullptr || *value == '\0') value = upper != nullptr ? std::getenv(upper) : nullptr;
    return value != nullptr ? std::string(value) : std::string();
}

// True when the no_proxy list names the host: "*", the host itself, or a domain it is in.
bool NoProxyMatches(const std::string& list, std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    host = ToLower(host);
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t end = list.find_first_of(", ", pos);
        if (end == std::string::npos) end = list.size();
        std::string entry = ToLower(list.substr(pos, end - pos));
        pos = end + 1;
        if (entry.empty()) continue;
        if (entry == "*") return true;
        if (entry.front() == '[') {
            size_t close = entry.find(']');
            entry = entry.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
            entry = entry.substr(0, entry.find(':'));  // a port in the entry is not compared
        }
        while (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
        if (entry.empty()) continue;
        if (host == entry) return true;
        if (host.size() > entry.size() &&
            host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
            host[host.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

bool IsSocksProxy(const std::string& proxy) {
    return StartsWithNoCase(proxy, "socks");
}

}  // namespace

const void* InternetModule() {
    GlobalInit();
    return &kInternetModule;
}

std::string InternetErrorText(uint32_t number) {
    if (number == static_cast<uint32_t>(HttpError::InsecureRedirect)) {
        return "The secure request was redirected to an address that is not https; the redirect "
               "was not followed\n";
    }
    if (number == 0 || number >= static_cast<uint32_t>(CURL_LAST)) return std::string();
    const char* text = curl_easy_strerror(static_cast<CURLcode>(number));
    if (text == nullptr || *text == '\0') return std::string();
    return std::string(text) + "\n";
}

int32_t SplitHttpUrl(const std::string& url, UrlParts& parts) {
    GlobalInit();
    parts = UrlParts();
    CURLU* handle = curl_url();
    if (handle == nullptr) return CURLE_OUT_OF_MEMORY;
    int32_t result = HttpError::None;
    auto take = [&](CURLUPart part, std::string& out, unsigned int flags) -> CURLUcode {
        char* value = nullptr;
        CURLUcode rc = curl_url_get(handle, part, &value, flags);
        if (rc == CURLUE_OK && value != nullptr) out = value;
        curl_free(value);
        return rc;
    };
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        result = HttpError::UrlMalformed;
    } else {
        take(CURLUPART_SCHEME, parts.scheme, 0);
        std::string lower = ToLower(parts.scheme);
        if (lower != "http" && lower != "https") {
            result = HttpError::UnsupportedProtocol;
        } else {
            take(CURLUPART_HOST, parts.host, 0);
            std::string port;
            take(CURLUPART_PORT, port, CURLU_DEFAULT_PORT);
            parts.port = port.empty() ? (lower == "https" ? 443 : 80) : std::atoi(port.c_str());
            take(CURLUPART_USER, parts.user, 0);
            take(CURLUPART_PASSWORD, parts.password, 0);
            take(CURLUPART_PATH, parts.path, 0);
            if (parts.path.empty()) parts.path = "/";
            std::string query, fragment;
            if (take(CURLUPART_QUERY, query, 0) == CURLUE_OK) parts.extraInfo = "?" + query;
            if (take(CURLUPART_FRAGMENT, fragment, 0) == CURLUE_OK) {
                parts.extraInfo += "#" + fragment;
            }
        }
    }
    curl_url_cleanup(handle);
    return result;
}

std::string SystemProxyFor(const std::string& scheme, const std::string& host) {
    std::string proxy = ToLower(scheme) == "https" ? EnvValue("https_proxy", "HTTPS_PROXY")
                                                   : EnvValue("http_proxy", "HTTP_PROXY");
    if (proxy.empty()) return proxy;
    if (NoProxyMatches(EnvValue("no_proxy", "NO_PROXY"), host)) return std::string();
    return proxy;
}

struct HttpRequest::Impl {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headerList = nullptr;
    bool added = false;  // the easy handle is in the multi handle: the transfer has started
    std::atomic<bool> aborted{false};

    HttpTarget target;
    int64_t receiveTimeoutMs = 0;
    bool tunnel = false;            // https through an http proxy: the first reply is the proxy's
    bool secureSeen = false;        // a request of this transfer went out over https
    bool insecureRedirect = false;  // a redirect away from https was refused

    // Response headers.
    std::string block;        // the header block being received
    int32_t blockStatus = 0;  // its status
    bool blockHasLocation = false;
    int blocksSeen = 0;
    std::string rawHeaders;  // the final block
    int32_t statusCode = 0;
    bool headersDone = false;
    bool tunnelRefused = false;  // the proxy answered the tunnel request with a refusal
    bool blockChunked = false;   // the header block names the chunked transfer coding

    // How the TLS connection of the latest reply ended: its TLS object (the connection's own,
    // not a proxy's) and whether the peer's close_notify came on it.
    const SSL* replyTls = nullptr;
    bool closeNotify = false;

    // Transfer state.
    bool done = false;
    CURLcode result = CURLE_OK;
    uint64_t lastProgress = 0;  // counts every byte or header line moved

    // Body going out.
    bool streaming = false;  // the body comes through Write
    uint64_t uploadTotal = 0;
    uint64_t uploadSent = 0;
    const char* uploadData = nullptr;
    size_t uploadLeft = 0;
    bool uploadPaused = false;
    bool uploadWanted = false;  // libcurl has asked for body bytes

    // Body coming in.
    std::vector<char> pending;
    size_t pendingOffset = 0;
    bool receivePaused = false;

    ~Impl() { Release(); }

    void Release() {
        if (multi != nullptr && easy != nullptr && added) curl_multi_remove_handle(multi, easy);
        added = false;
        if (easy != nullptr) curl_easy_cleanup(easy);
        easy = nullptr;
        if (multi != nullptr) curl_multi_cleanup(multi);
        multi = nullptr;
        if (headerList != nullptr) curl_slist_free_all(headerList);
        headerList = nullptr;
    }

    size_t PendingSize() const { return pending.size() - pendingOffset; }

    void FinishBlock() {
        ++blocksSeen;
        bool connectReply = tunnel && blocksSeen == 1;
        bool informational = blockStatus >= 100 && blockStatus < 200;
        bool redirect = blockStatus >= 300 && blockStatus < 400 && blockHasLocation;
        if (connectReply) {
            if (blockStatus >= 200 && blockStatus < 300) return;  // tunnel open: wait on
            tunnelRefused = true;
        } else if (informational || redirect) {
            return;
        }
        rawHeaders = block;
        statusCode = blockStatus;
        headersDone = true;
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
        Impl& impl = *static_cast<Impl*>(self);
        size_t length = size * count;
        std::string line(data, length);
        impl.lastProgress += 1;
        if (line.rfind("HTTP/", 0) == 0) {
            impl.block.clear();
            impl.blockHasLocation = false;
            impl.blockChunked = false;
            size_t space = line.find(' ');
            impl.blockStatus = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
            impl.NoteReplyConnection();
        }
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.empty()) {
            impl.block += "\r\n";
            impl.FinishBlock();
            return length;
        }
        if (StartsWithNoCase(line, "location:")) impl.blockHasLocation = true;
        if (StartsWithNoCase(line, "transfer-encoding:") &&
            ToLower(line).find("chunked") != std::string::npos) {
            impl.blockChunked = true;
        }
        impl.block += line;
        impl.block += "\r\n";
        return length;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* self) {
        Impl& impl = *static_cast<Impl*>(self);
        size_t length = size * count;
        if (!impl.headersDone) {
            // Body bytes always belong to the final reply.
            impl.rawHeaders = impl.block;
            impl.statusCode = impl.blockStatus;
            impl.headersDone = true;
        }
        if (impl.PendingSize() >= kPendingLimit) {
            impl.receivePaused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        if (impl.pendingOffset > 0 && impl.pendingOffset >= impl.pending.size() / 2) {
            impl.pending.erase(impl.pending.begin(),
                               impl.pending.begin() + static_cast<ptrdiff_t>(impl.pendingOffset));
            impl.pendingOffset = 0;
        }
        impl.pending.insert(impl.pending.end(), data, data + length);
        impl.lastProgress += length;
        return length;
    }

    static size_t OnSendBody(char* buffer, size_t size, size_t count, void* self) {
        Impl& impl = *static_cast<Impl*>(self);
        size_t room = size * count;
        impl.uploadWanted = true;
        if (impl.uploadLeft == 0) {
            if (impl.uploadSent >= impl.uploadTotal) return 0;
            impl.uploadPaused = true;
            return CURL_READFUNC_PAUSE;
        }
        size_t n = std::min(room, impl.uploadLeft);
        std::memcpy(buffer, impl.uploadData, n);
        impl.uploadData += n;
        impl.uploadLeft -= n;
        impl.uploadSent += n;
        impl.lastProgress += n;
        return n;
    }

    // The TLS object of the connection a reply arrives on (none over plain HTTP); the peer's
    // close_notify counts from here on, and only on this connection.
    void NoteReplyConnection() {
        const curl_tlssessioninfo* info = nullptr;
        replyTls = nullptr;
        closeNotify = false;
        if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) == CURLE_OK && info != nullptr &&
            info->backend == CURLSSLBACKEND_OPENSSL) {
            replyTls = static_cast<const SSL*>(info->internals);
        }
    }

    // Called for each TLS context libcurl makes, before its connection starts.
    static CURLcode OnTlsContext(CURL*, void* context, void* self) {
        SSL_CTX* tls = static_cast<SSL_CTX*>(context);
        if (tlsContextSlot >= 0 && SSL_CTX_set_ex_data(tls, tlsContextSlot, self) == 1) {
            SSL_CTX_set_info_callback(tls, &Impl::OnTlsEvent);
        }
        return CURLE_OK;
    }

    // TLS events of a connection: only an alert that really arrived is reported as read (a bare
    // end of the connection, which the TLS library may let pass as an end, is not).
    static void OnTlsEvent(const SSL* tls, int where, int alert) {
        if ((where & SSL_CB_READ_ALERT) != SSL_CB_READ_ALERT) return;
        if ((alert & 0xFF) != SSL3_AD_CLOSE_NOTIFY) return;
        auto* impl = static_cast<Impl*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(tls), tlsContextSlot));
        if (impl != nullptr && tls == impl->replyTls) impl->closeNotify = true;
    }

    // A body without a length and without chunks ends where the connection ends. Over TLS that
    // end is proven only by the peer's close_notify: a connection that merely goes (dropped, or
    // cut by someone on the path) looks the same as a whole body and is a cut transfer. Plain
    // HTTP has nothing to prove it with: there the end of the connection is the end of the body.
    bool EndUnproven() const {
        if (!secureSeen || !headersDone || tunnelRefused || closeNotify) return false;
        if (target.verb == "HEAD" || blockChunked) return false;
        if (statusCode < 200 || statusCode == 204 || statusCode == 304) return false;
        curl_off_t length = -1;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        return length < 0;
    }

    // Called before each request of the transfer goes out, the first and every redirected one.
    static int OnPrerequest(void* self, char*, char*, int, int) {
        Impl& impl = *static_cast<Impl*>(self);
        char* url = nullptr;
        curl_easy_getinfo(impl.easy, CURLINFO_EFFECTIVE_URL, &url);
        if (url != nullptr && StartsWithNoCase(url, "https:")) {
            impl.secureSeen = true;
        } else if (impl.secureSeen) {
            impl.insecureRedirect = true;
            return CURL_PREREQFUNC_ABORT;
        }
        return CURL_PREREQFUNC_OK;
    }

    // The number of a transfer that ended with an error.
    int32_t TransferError() const {
        return insecureRedirect ? HttpError::InsecureRedirect : static_cast<int32_t>(result);
    }

    void CollectDone() {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                done = true;
                result = message->data.result;
                // libcurl's refusal of a redirect away from https, right after the redirect reply.
                if (target.secure && result == CURLE_UNSUPPORTED_PROTOCOL && blockHasLocation &&
                    blockStatus >= 300 && blockStatus < 400) {
                    insecureRedirect = true;
                }
                // The redirect that was refused is no reply to hand on.
                if (!headersDone && !block.empty() && !tunnelRefused && !insecureRedirect) {
                    rawHeaders = block;
                    statusCode = blockStatus;
                    headersDone = true;
                }
                // A body whose end is not proven fails its last read as a broken receive.
                if (result == CURLE_OK && EndUnproven()) result = CURLE_RECV_ERROR;
            }
        }
    }

    // Drives the transfer until `ready` holds or it ends. `timeoutMs` > 0 limits how long
    // nothing may move. Returns 0, or the number that stopped the waiting.
    template <typename Ready>
    int32_t Pump(Ready ready, int64_t timeoutMs) {
        using Clock = std::chrono::steady_clock;
        auto lastMove = Clock::now();
        uint64_t seen = lastProgress;
        while (true) {
            if (aborted.load()) return HttpError::AbortedByCallback;
            int running = 0;
            CURLMcode rc = curl_multi_perform(multi, &running);
            if (rc != CURLM_OK) return CURLE_SEND_ERROR;
            CollectDone();
            if (ready() || done) return HttpError::None;
            if (aborted.load()) return HttpError::AbortedByCallback;
            int waitMs = kPollSliceMs;
            if (lastProgress != seen) {
                seen = lastProgress;
                lastMove = Clock::now();
            }
            if (timeoutMs > 0) {
                auto quiet =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastMove)
                        .count();
                if (quiet >= timeoutMs) return HttpError::OperationTimedOut;
                waitMs = static_cast<int>(std::min<int64_t>(waitMs, timeoutMs - quiet));
            }
            rc = curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
            if (rc != CURLM_OK) return CURLE_RECV_ERROR;
        }
    }

    int32_t Start(const std::vector<std::string>& headerLines) {
        if (easy == nullptr || added) return HttpError::BadFunctionArgument;
        bool hasAccept = false, hasExpect = false, hasContentType = false;
        for (const std::string& raw : headerLines) {
            if (raw.empty()) continue;
            std::string line = raw;
            size_t colon = line.find(':');
            if (colon != std::string::npos &&
                line.find_first_not_of(' ', colon + 1) == std::string::npos) {
                // "Name:" alone would make libcurl drop the header; "Name;" sends it empty.
                line = line.substr(0, colon) + ";";
            }
            if (StartsWithNoCase(line, "accept:") || StartsWithNoCase(line, "accept;"))
                hasAccept = true;
            if (StartsWithNoCase(line, "expect:") || StartsWithNoCase(line, "expect;"))
                hasExpect = true;
            if (StartsWithNoCase(line, "content-type:") || StartsWithNoCase(line, "content-type;"))
                hasContentType = true;
            headerList = curl_slist_append(headerList, line.c_str());
            if (headerList == nullptr) return CURLE_OUT_OF_MEMORY;
        }
        // Headers that libcurl would add on its own.
        const std::pair<bool, const char*> implicitHeaders[] = {
            {hasAccept, "Accept:"}, {hasExpect, "Expect:"}, {hasContentType, "Content-Type:"}};
        for (const auto& [has, removal] : implicitHeaders) {
            if (has) continue;
            headerList = curl_slist_append(headerList, removal);
            if (headerList == nullptr) return CURLE_OUT_OF_MEMORY;
        }
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);

        const std::string& verb = target.verb;
        curl_off_t length = static_cast<curl_off_t>(uploadTotal);
        if (verb == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else if (verb == "POST") {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, length);
        } else if (verb == "PUT") {
            curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, length);
        } else if (uploadTotal > 0) {
            // A body with another verb: sent like an upload under the verb's own name.
            curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, length);
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
        } else if (verb != "GET") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
        }
        if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
        added = true;
        return HttpError::None;
    }

    int32_t WaitForHeaders() {
        int32_t rc = Pump([this] { return headersDone; }, 0);
        if (rc != HttpError::None) return rc;
        if (headersDone) return HttpError::None;
        return result != CURLE_OK ? TransferError() : CURLE_GOT_NOTHING;
    }
};

HttpRequest::HttpRequest() : impl_(std::make_unique<Impl>()) {}

HttpRequest::~HttpRequest() = default;

int32_t HttpRequest::Open(const HttpSession& session, const HttpTarget& target) {
    GlobalInit();
    impl_ = std::make_unique<Impl>();
    Impl& impl = *impl_;
    impl.target = target;
    impl.receiveTimeoutMs = session.receiveTimeoutMs;

    std::string scheme = target.secure ? "https" : "http";
    std::string proxy;
    switch (session.proxyMode) {
        case ProxyMode::Direct:
            break;
        case ProxyMode::System:
            proxy = SystemProxyFor(scheme, target.host);
            break;
        case ProxyMode::Named:
            proxy = session.proxyServer;
            if (proxy.empty()) return HttpError::CouldntResolveProxy;
            break;
    }
    impl.tunnel = target.secure && !proxy.empty() && !IsSocksProxy(proxy);

    impl.easy = curl_easy_init();
    impl.multi = curl_multi_init();
    if (impl.easy == nullptr || impl.multi == nullptr) return CURLE_FAILED_INIT;
    CURL* easy = impl.easy;

    std::string url = scheme + "://" + target.host + ":" + std::to_string(target.port) +
                      (target.object.empty() || target.object[0] != '/' ? "/" : "") + target.object;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A transfer that starts on https follows redirects to https only: libcurl refuses any other
    // scheme before it connects. (A transfer that reaches https later is held there by the check
    // before each request, which comes after the connection.)
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, target.secure ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    if (!target.user.empty()) curl_easy_setopt(easy, CURLOPT_USERNAME, target.user.c_str());
    if (!target.password.empty()) {
        curl_easy_setopt(easy, CURLOPT_PASSWORD, target.password.c_str());
    }
    if (!session.userAgent.empty()) {
        curl_easy_setopt(easy, CURLOPT_USERAGENT, session.userAgent.c_str());
    }
    if (!target.referrer.empty()) {
        curl_easy_setopt(easy, CURLOPT_REFERER, target.referrer.c_str());
    }

    // The proxy is chosen here, never by libcurl from the environment.
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    if (!proxy.empty() && session.proxyAuth) {
        curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, session.proxyUser.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, session.proxyPassword.c_str());
    }

    // The peer must be the one it claims to be.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    const char* bundle = std::getenv("SSL_CERT_FILE");
    if (bundle != nullptr && *bundle != '\0') {
        // The system store stays trusted through libcurl's certificate folder.
        curl_easy_setopt(easy, CURLOPT_CAINFO, bundle);
        curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, bundle);
    }

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &impl);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &impl);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Impl::OnSendBody);
    curl_easy_setopt(easy, CURLOPT_READDATA, &impl);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Impl::OnPrerequest);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &impl);
    // Only OpenSSL's contexts can report the peer's close_notify; under another TLS library the
    // option is refused and an https body without a length never counts as whole.
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Impl::OnTlsContext);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &impl);
    return HttpError::None;
}

int32_t HttpRequest::Send(const std::vector<std::string>& headerLines, const void* body,
                          size_t size) {
    Impl& impl = *impl_;
    if (impl.aborted.load()) return HttpError::AbortedByCallback;
    impl.streaming = false;
    impl.uploadTotal = body != nullptr ? size : 0;
    impl.uploadData = static_cast<const char*>(body);
    impl.uploadLeft = impl.uploadTotal;
    int32_t rc = impl.Start(headerLines);
    if (rc != HttpError::None) return rc;
    return impl.WaitForHeaders();
}

int32_t HttpRequest::SendBegin(const std::vector<std::string>& headerLines, uint64_t total) {
    Impl& impl = *impl_;
    if (impl.aborted.load()) return HttpError::AbortedByCallback;
    impl.streaming = true;
    impl.uploadTotal = total;
    impl.uploadLeft = 0;
    int32_t rc = impl.Start(headerLines);
    if (rc != HttpError::None) return rc;
    // The request line and headers go out; the body waits for Write.
    rc = impl.Pump([&impl] { return impl.uploadWanted || impl.headersDone; }, 0);
    if (rc != HttpError::None) return rc;
    if (impl.done && !impl.headersDone && impl.result != CURLE_OK) {
        return impl.TransferError();
    }
    return HttpError::None;
}

int32_t HttpRequest::Write(const void* data, size_t size, size_t& written) {
    Impl& impl = *impl_;
    written = 0;
    if (impl.aborted.load()) return HttpError::AbortedByCallback;
    if (!impl.added || !impl.streaming) return HttpError::BadFunctionArgument;
    if (size == 0) return HttpError::None;
    if (impl.done) {
        // The peer has answered and the transfer is over: nothing more is taken.
        return impl.result != CURLE_OK && !impl.headersDone ? impl.TransferError()
                                                            : HttpError::None;
    }
    uint64_t room = impl.uploadTotal - impl.uploadSent;
    size_t take = static_cast<size_t>(std::min<uint64_t>(size, room));
    if (take == 0) return HttpError::None;
    impl.uploadData = static_cast<const char*>(data);
    impl.uploadLeft = take;
    if (impl.uploadPaused) {
        impl.uploadPaused = false;
        curl_easy_pause(impl.easy, CURLPAUSE_CONT);
    }
    int32_t rc = impl.Pump([&impl] { return impl.uploadLeft == 0; }, 0);
    written = take - impl.uploadLeft;
    impl.uploadLeft = 0;
    impl.uploadData = nullptr;
    if (rc != HttpError::None) return rc;
    if (impl.done && !impl.headersDone && impl.result != CURLE_OK) {
        return impl.TransferError();
    }
    return HttpError::None;
}

int32_t HttpRequest::SendEnd() {
    Impl& impl = *impl_;
    if (impl.aborted.load()) return HttpError::AbortedByCallback;
    if (!impl.added || !impl.streaming) return HttpError::BadFunctionArgument;
    if (impl.uploadPaused) {
        // A body shorter than announced ends here; libcurl reports the short upload.
        impl.uploadPaused = false;
        impl.uploadTotal = impl.uploadSent;
        curl_easy_pause(impl.easy, CURLPAUSE_CONT);
    }
    return impl.WaitForHeaders();
}

int32_t HttpRequest::StatusCode() const {
    return impl_->statusCode;
}

const std::string& HttpRequest::RawHeaders() const {
    return impl_->rawHeaders;
}

int32_t HttpRequest::Read(void* buffer, size_t size, size_t& read) {
    Impl& impl = *impl_;
    read = 0;
    if (impl.aborted.load()) return HttpError::AbortedByCallback;
    if (!impl.added || !impl.headersDone) return HttpError::BadFunctionArgument;
    if (size == 0) return HttpError::None;
    if (impl.PendingSize() == 0 && !impl.done) {
        if (impl.receivePaused) {
            impl.receivePaused = false;
            curl_easy_pause(impl.easy, CURLPAUSE_CONT);
        }
        int32_t rc = impl.Pump([&impl] { return impl.PendingSize() > 0; }, impl.receiveTimeoutMs);
        if (rc != HttpError::None) return rc;
    }
    size_t available = impl.PendingSize();
    if (available == 0) {
        // The transfer is over: the end of the body, or the error that ended it. A refused
        // tunnel has no body to give.
        if (impl.done && impl.result != CURLE_OK && !impl.tunnelRefused) {
            return static_cast<int32_t>(impl.result);
        }
        return HttpError::None;
    }
    size_t n = std::min(size, available);
    std::memcpy(buffer, impl.pending.data() + impl.pendingOffset, n);
    impl.pendingOffset += n;
    if (impl.pendingOffset == impl.pending.size()) {
        impl.pending.clear();
        impl.pendingOffset = 0;
    }
    read = n;
    return HttpError::None;
}

void HttpRequest::Abort() {
    Impl& impl = *impl_;
    impl.aborted.store(true);
    if (impl.multi != nullptr) curl_multi_wakeup(impl.multi);
}

void HttpRequest::Close() {
    impl_ = std::make_unique<Impl>();
}

}  // namespace platform
