/*
 * Sends one HTTP or HTTPS request per call and hands the response body to a receiver. SendRequest
 * copies the URL and settings, folds form fields into the URL or a POST body, splits the URL,
 * opens a fresh platform request, and sends it on a worker thread that the caller waits for under
 * the time-out. It then keeps the raw header lines and checks the status. ReceiveResponse reads
 * the body in chunks into a MemoryReceiver or FileReceiver. Failures become VorlaneExceptions
 * carrying the URL and proxy, and a shared atomic flag lets any thread cancel at the check points.
 */
#include "foundation/socket.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "foundation/errorhandler.h"
#include "foundation/errorserial.h"
#include "foundation/util.h"
#include "foundation/util_string.h"
#include "foundation/winfile.h"
#include "platform/file.h"
#include "platform/http.h"

namespace VorlaneLib {

namespace {

constexpr const char* kSource = "socket.cpp";

// Lines of the throw sites.
constexpr int32_t kLineCrackUrl = 243;
constexpr int32_t kLineInitCancel = 258;
constexpr int32_t kLineOpenDirect = 266;
constexpr int32_t kLineOpenSystemProxy = 269;
constexpr int32_t kLineOpenNamedProxy = 272;
constexpr int32_t kLineConnect = 279;
constexpr int32_t kLineHeaderLine = 336;
constexpr int32_t kLineSendRequest = 342;
constexpr int32_t kLineSendRequestEx = 356;
constexpr int32_t kLineUploadCancel = 365;
constexpr int32_t kLineWriteFile = 369;
constexpr int32_t kLineEndRequest = 383;
constexpr int32_t kLineSendCancel = 401;
constexpr int32_t kLineThreadStart = 404;
constexpr int32_t kLineTimeout = 409;
constexpr int32_t kLineReceiveCancelStart = 439;
constexpr int32_t kLineReceiveCancel = 457;
constexpr int32_t kLineReadFile = 460;
constexpr int32_t kLineStatus = 506;
constexpr int32_t kLineReceiverState = 2071;
constexpr int32_t kLineBodyTooLarge = 2072;  // a location of our own: the memory body limit

// A URL part longer than this does not fit the client's buffers.
constexpr size_t kUrlPartLimit = 4095;
// Answers of QueryInfo that do not fit this buffer (terminator included) are not given.
constexpr size_t kQueryBufferSize = 4096;

// Besides the error number, attaches the platform's message text for that number as the named
// value WININET_ERROR, looked up in the internet module.
[[noreturn]] void ThrowInternetError(int32_t number, int32_t line) {
    VorlaneException error =
        MakeError(VorlaneKindError, VorlaneCode::InternetClient, number, kSource, line);
    error.SetValue(L"WININET_ERROR", Util::FormatErrorMessageW(static_cast<uint32_t>(number),
                                                               platform::InternetModule()));
    throw error;
}

[[noreturn]] void ThrowCancel(int32_t line) {
    throw MakeError(VorlaneKindCancel, VorlaneCode::Cancel, 0, kSource, line);
}

// The URL without the user name and password that it may carry ("scheme://user:pw@host/...").
std::string WithoutCredentials(const std::string& url) {
    size_t start = url.find("://");
    // With no "://" the whole text is treated as authority onward, so "u:p@host/x" also loses its
    // credentials.
    start = start == std::string::npos ? 0 : start + 3;
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos) end = url.size();
    size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < start) return url;
    return url.substr(0, start) + url.substr(at + 1);
}

std::string VerbText(int32_t verb) {
    switch (verb) {
        case Socket::VerbPost:
            return "POST";
        case Socket::VerbPut:
            return "PUT";
        case Socket::VerbHead:
            return "HEAD";
        case Socket::VerbDelete:
            return "DELETE";
        default:
            return "GET";
    }
}

// The value of the first header of that name (compared without case) in a raw header block.
std::string RawHeaderValue(const std::string& raw, const std::string& name) {
    std::vector<std::string> lines = Util::Split(raw, "\r\n");
    // Starts at index 1 because the first line of a raw header block is the status line.
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // The colon must follow the name directly, so "Content-Length :" does not match.
        if (line.size() > name.size() && line[name.size()] == ':' &&
            Util::StringEquals(name, line.substr(0, name.size()), false, false)) {
            std::string value = line.substr(name.size() + 1);
            // Strips spaces first and then tabs, so a value padded with a tab followed by spaces
            // keeps those inner spaces.
            value = Util::Trim(Util::Trim(value, ' '), '\t');
            return value;
        }
    }
    return std::string();
}

// Callers only pass a nonzero total. Example: 65536 of 150000 gives 43.69, truncated to 43.
int32_t Percent(uint32_t done, uint32_t total) {
    return static_cast<int32_t>(static_cast<float>(done) / static_cast<float>(total) * 100.0f);
}

// Fails before more is read when a body bound for memory is (or is announced as) longer than
// the caller's limit; 0 is no limit.
void CheckBodyLimit(uint32_t limit, uint64_t length) {
    // The comparison is in 64 bits, so a received count past 4 GiB is still measured against the
    // limit.
    if (limit == 0 || length <= limit) return;
    VorlaneLib::ThrowError(VorlaneCode::InvalidArgument, 0, kSource, kLineBodyTooLarge,
                           {VorlaneError::AddInfo(L"Response body larger than the limit of ",
                                                  std::to_wstring(limit) + L" bytes")});
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Settings

Socket::Setting::Setting()
    : timeout(-1),
      verb(VerbGet),
      bodyKind(BodyMemory),
      body(nullptr),
      useProxy(false),
      proxyType(ProxySystem),
      proxyAuth(false),
      sendChunkSize(65536),
      receiveChunkSize(65536),
      maxMemoryBody(0),
      reload(true),
      noCacheWrite(true),
      noCookies(true),
      ignoreCertDate(false),
      ignoreCertName(false),
      progress(nullptr) {}

// ---------------------------------------------------------------------------------------------
// Receivers

void Socket::MemoryReceiver::Write(const BinaryData& piece) {
    buffer_ += piece;
}

void Socket::MemoryReceiver::Begin() {}

void Socket::MemoryReceiver::End() {}

// HttpReceiveResponse applies Setting::maxMemoryBody only to receivers of type 1.
int32_t Socket::MemoryReceiver::GetType() {
    return 1;
}

Socket::FileReceiver::FileReceiver(const std::string& targetPath, bool useTemp)
    : targetPath_(targetPath), useTemp_(useTemp) {
    // The temporary name is chosen at construction, so GetTempPath is known before Begin.
    if (useTemp_) tempPath_ = Util::CreateTempFileName("VLS", "");
}

Socket::FileReceiver::~FileReceiver() {
    // Closes the file before deleting the temporary, since an open handle could keep it from being
    // removed.
    file_.reset();
    if (useTemp_ && !tempPath_.empty()) platform::DeleteFile(tempPath_);
}

void Socket::FileReceiver::Begin() {
    // Begin may run more than once; CREATE_ALWAYS empties the file each time, so only the latest
    // body stays.
    if (targetPath_.empty()) targetPath_ = Util::CreateTempFileName("VLS", "");
    file_.reset();
    file_ = std::make_unique<WinFile>();
    file_->Open(useTemp_ ? tempPath_ : targetPath_, WinFile::GENERIC_READ | WinFile::GENERIC_WRITE,
                WinFile::FILE_SHARE_READ, nullptr, WinFile::CREATE_ALWAYS,
                WinFile::FILE_ATTRIBUTE_NORMAL, platform::InvalidFileHandle);
}

void Socket::FileReceiver::Write(const BinaryData& piece) {
    // A piece before Begin (or after End) has no file to go to.
    if (!file_ || !file_->IsOpen()) {
        ThrowError(VorlaneCode::InvalidArgument, 0, kSource, kLineReceiverState);
    }
    file_->Write(piece);
}

void Socket::FileReceiver::End() {
    if (file_) file_->Close();
    if (useTemp_) {
        // Reached only when the whole body has been read; a failed read skips End, so the target
        // is left untouched and the destructor removes the temporary.
        WinFile::Copy(tempPath_, targetPath_, false);
        platform::DeleteFile(tempPath_);
    }
}

int32_t Socket::FileReceiver::GetType() {
    return 2;
}

// ---------------------------------------------------------------------------------------------
// The client

Socket::Socket() = default;

Socket::~Socket() {
    // The worker of a timed-out send still uses request_, so it must finish before the request is
    // released.
    JoinWorker();
    request_.reset();
}

void Socket::JoinWorker() {
    if (worker_.joinable()) worker_.join();
}

void Socket::ThrowIfCancelled(int32_t line) const {
    if (cancel_.load()) ThrowCancel(line);
}

void Socket::ReportMessage(const char* text, const Progress::TransferInfo* info) {
    if (setting_.progress == nullptr) return;
    std::lock_guard<std::mutex> lock(progressMutex_);
    // Set once the caller stops waiting for a timed-out worker, so the worker's late calls never
    // reach a caller who has moved on.
    if (workerAbandoned_) return;
    setting_.progress->SetMessage(text, info);
}

void Socket::ReportProgress(int32_t percent, const Progress::TransferInfo* info) {
    if (setting_.progress == nullptr) return;
    std::lock_guard<std::mutex> lock(progressMutex_);
    if (workerAbandoned_) return;
    setting_.progress->SetProgress(percent, info);
}

void Socket::SendRequest(const std::string& url, const Setting& setting, const Parameters& params) {
    // A worker that an earlier, timed-out request left behind still reads the settings.
    JoinWorker();
    url_ = url;
    // setting_ is a copy, so BuildQuery can point its body at postBody_ without changing the
    // caller's Setting.
    setting_ = setting;
    try {
        // Must run before CrackUrl: for a GET it appends the query to url_, and that query becomes
        // part of the request object.
        BuildQuery(params);
        UrlComponents components = CrackUrl(url_);
        HttpInit(components);
        HttpSendRequest();
        // Splits the raw headers into lines; when QueryInfo refuses a block of 4096 bytes or more,
        // the list is empty.
        headerLines_ = Util::Split(QueryInfo(QueryRawHeadersCrLf), "\r\n");
        CheckStatusCode();
    } catch (VorlaneException& error) {
        // The detail line uses url_, so for a GET it shows the appended query, with credentials
        // removed by FormatRequestInfo.
        error.PushAddInfo(VorlaneError::AddInfo(L"", FormatRequestInfo(url_, setting_)));
        throw;
    }
}

void Socket::ReceiveResponse(IDataReceiver& receiver) {
    try {
        HttpReceiveResponse(receiver);
    } catch (VorlaneException& error) {
        error.PushAddInfo(VorlaneError::AddInfo(L"", FormatRequestInfo(url_, setting_)));
        throw;
    }
}

BinaryData Socket::Request(const std::string& url, const Setting& setting,
                           const Parameters& params) {
    // The receiver is local, so every call returns only its own body.
    MemoryReceiver receiver;
    SendRequest(url, setting, params);
    ReceiveResponse(receiver);
    return receiver.GetBuffer();
}

void Socket::BuildQuery(const Parameters& params) {
    if (params.empty()) return;
    std::string query;
    // Parameters is a std::map, so fields come out sorted by name. Only values are URL-encoded;
    // names are used as given.
    for (const auto& [name, value] : params) {
        if (!query.empty()) query += "&";
        query += name;
        query += "=";
        query += Util::UrlEncode(value);
    }
    // The "?" is always added. Verbs other than GET and POST do not use the parameters at all.
    if (setting_.verb == VerbGet) {
        url_ += "?";
        url_ += query;
    } else if (setting_.verb == VerbPost) {
        postBody_.Clear();
        postBody_.Assign(query.data(), static_cast<uint32_t>(query.size()));
        // postBody_ is a member, so this pointer stays valid while the worker sends. It replaces
        // any body the caller set.
        setting_.body = &postBody_;
    }
}

Socket::UrlComponents Socket::CrackUrl(const std::string& url) {
    platform::UrlParts parts;
    int32_t rc = platform::SplitHttpUrl(url, parts);
    if (rc == platform::HttpError::None) {
        // A part over 4095 bytes fails as a malformed URL even after a successful split.
        for (const std::string* part : {&parts.scheme, &parts.host, &parts.user, &parts.password,
                                        &parts.path, &parts.extraInfo}) {
            if (part->size() > kUrlPartLimit) rc = platform::HttpError::UrlMalformed;
        }
    }
    if (rc != platform::HttpError::None) ThrowInternetError(rc, kLineCrackUrl);
    UrlComponents components;
    components.scheme = parts.scheme;
    components.host = parts.host;
    components.port = parts.port;
    components.user = parts.user;
    components.password = parts.password;
    components.urlPath = parts.path;
    components.extraInfo = parts.extraInfo;
    return components;
}

void Socket::HttpInit(const UrlComponents& components) {
    ThrowIfCancelled(kLineInitCancel);
    ReportMessage("[Socket::HttpInit]", nullptr);

    // A second request on the same object starts on a fresh connection.
    request_ = std::make_unique<platform::HttpRequest>();

    platform::HttpSession session;
    session.userAgent = setting_.userAgent;
    // The error location depends on the proxy mode, so a failed open shows which kind of session
    // was attempted.
    int32_t openLine = kLineOpenDirect;
    if (!setting_.useProxy) {
        session.proxyMode = platform::ProxyMode::Direct;
    } else if (setting_.proxyType == ProxySystem) {
        session.proxyMode = platform::ProxyMode::System;
        openLine = kLineOpenSystemProxy;
    } else if (setting_.proxyType == ProxyNamed) {
        session.proxyMode = platform::ProxyMode::Named;
        session.proxyServer = setting_.proxyServer;
        openLine = kLineOpenNamedProxy;
    } else {
        // No session can be opened for an unknown proxy kind, so the connection fails.
        ThrowInternetError(platform::HttpError::BadFunctionArgument, kLineConnect);
    }
    if (setting_.useProxy && setting_.proxyAuth) {
        session.proxyAuth = true;
        session.proxyUser = setting_.proxyUser;
        session.proxyPassword = setting_.proxyPassword;
    }
    // -1 becomes the largest 32-bit value; other values, zero included, pass through unchanged.
    session.receiveTimeoutMs = setting_.timeout == -1 ? 0x7FFFFFFF : setting_.timeout;

    platform::HttpTarget target;
    target.secure = Util::StringEquals(components.scheme, "https", false, false);
    target.host = components.host;
    target.port = components.port;
    target.user = components.user;
    target.password = components.password;
    target.verb = VerbText(setting_.verb);
    // The request object is the path followed by the query and fragment, exactly as written in the
    // URL.
    target.object = components.urlPath + components.extraInfo;
    target.referrer = setting_.referrer;

    int32_t rc = request_->Open(session, target);
    if (rc != platform::HttpError::None) ThrowInternetError(rc, openLine);
}

void Socket::HttpSendRequest() {
    ReportMessage("[Socket::HttpSendRequest]", nullptr);
    ThrowIfCancelled(kLineSendCancel);

    {
        // Reset before the new worker starts, so the wait below cannot see the previous request's
        // finished flag.
        std::lock_guard<std::mutex> lock(workerMutex_);
        workerFinished_ = false;
        workerExit_ = 0;
    }
    {
        std::lock_guard<std::mutex> lock(progressMutex_);
        workerAbandoned_ = false;
    }
    try {
        // RunCapturingError stores any exception from Send in errorBuffer_ and returns nonzero.
        // The flags are set under workerMutex_ before notifying, so the waiter's predicate sees
        // them.
        worker_ = std::thread([this] {
            int32_t exitCode = RunCapturingError([this] { Send(); }, errorBuffer_);
            {
                std::lock_guard<std::mutex> lock(workerMutex_);
                workerExit_ = exitCode;
                workerFinished_ = true;
            }
            workerDone_.notify_all();
        });
    } catch (const std::system_error& failure) {
        ThrowError(VorlaneCode::SystemCall, failure.code().value(), kSource, kLineThreadStart);
    }

    std::unique_lock<std::mutex> lock(workerMutex_);
    auto finished = [this] { return workerFinished_; };
    // Any negative time-out waits without limit.
    if (setting_.timeout < 0) {
        workerDone_.wait(lock, finished);
    } else if (!workerDone_.wait_for(lock, std::chrono::milliseconds(setting_.timeout), finished)) {
        lock.unlock();
        // The worker is not killed: its transfer is aborted, it may no longer report progress,
        // and it is joined before this object sends again or goes.
        {
            std::lock_guard<std::mutex> progressLock(progressMutex_);
            workerAbandoned_ = true;
        }
        // Aborting unblocks the worker's pending call, so it can end and be joined by JoinWorker
        // later.
        request_->Abort();
        ThrowError(VorlaneCode::SendTimeout, 0, kSource, kLineTimeout);
    }
    // Read under the lock, because the worker writes it under the same mutex.
    int32_t exitCode = workerExit_;
    lock.unlock();
    worker_.join();
    // Rethrows the worker's own exception on the caller's thread, after the join.
    if (exitCode != 0) ThrowCapturedError(errorBuffer_);
}

void Socket::Send() {
    std::vector<std::string> lines;
    for (const std::string& header : setting_.headers) {
        // Normalizing to a trailing CRLF and cutting two characters makes "Name: v" and "Name:
        // v\r\n" the same line; any CR or LF still present is refused below.
        std::string line = Util::EnsureCrLf(header);
        line.resize(line.size() - 2);
        // A line break inside a line would end the header block early or start a new header.
        if (line.find_first_of("\r\n") != std::string::npos) {
            ThrowError(VorlaneCode::InvalidArgument, 0, kSource, kLineHeaderLine);
        }
        if (!line.empty()) lines.push_back(line);
    }

    if (setting_.bodyKind == BodyMemory) {
        const BinaryData* body = setting_.body;
        // With no body pointer or an empty body, nothing is sent after the headers.
        bool hasBody = body != nullptr && body->Size() > 0;
        int32_t rc =
            request_->Send(lines, hasBody ? body->Data() : nullptr, hasBody ? body->Size() : 0);
        if (rc != platform::HttpError::None) ThrowInternetError(rc, kLineSendRequest);
    } else if (setting_.bodyKind == BodyFile) {
        WinFile file;
        file.Open(setting_.uploadPath, WinFile::GENERIC_READ,
                  WinFile::FILE_SHARE_READ | WinFile::FILE_SHARE_WRITE, nullptr,
                  WinFile::OPEN_EXISTING, WinFile::FILE_ATTRIBUTE_NORMAL,
                  platform::InvalidFileHandle);
        uint32_t size = file.GetSize();
        // Announces the file size before any data, so the file must not grow or shrink during the
        // upload.
        int32_t rc = request_->SendBegin(lines, size);
        if (rc != platform::HttpError::None) ThrowInternetError(rc, kLineSendRequestEx);
        uint32_t done = 0;
        while (done < size) {
            ThrowIfCancelled(kLineUploadCancel);
            BinaryData piece;
            // Summed in 64 bits so that done plus a large chunk size cannot wrap. Example: size
            // 150000 and chunk 65536 give the ranges ending at 65536, 131072 and 150000.
            uint32_t end = static_cast<uint32_t>(
                std::min<uint64_t>(static_cast<uint64_t>(done) + setting_.sendChunkSize, size));
            file.ReadRange(piece, done, end);
            size_t written = 0;
            rc = request_->Write(piece.Data(), piece.Size(), written);
            if (rc != platform::HttpError::None) ThrowInternetError(rc, kLineWriteFile);
            // A write of zero bytes ends the loop, so the upload cannot spin forever; SendEnd
            // still runs afterwards.
            if (written == 0) break;
            done += static_cast<uint32_t>(written);
            if (setting_.progress != nullptr) {
                Progress::TransferInfo info;
                info.kind = 1;
                info.chunk = static_cast<uint32_t>(written);
                info.done = done;
                info.total = size;
                ReportProgress(Percent(done, size), &info);
                ReportMessage(Util::FormatString("[Socket::Send]:%u/%u", done, size).c_str(),
                              &info);
            }
        }
        rc = request_->SendEnd();
        if (rc != platform::HttpError::None) ThrowInternetError(rc, kLineEndRequest);
        file.Close();
    }
}

std::string Socket::QueryInfo(uint32_t level) const {
    // Before any HttpInit there is no request, so every level answers empty.
    if (!request_) return std::string();
    std::string answer;
    switch (level) {
        case QueryContentLength:
            // Taken from the raw block and matched by name without regard to case.
            answer = RawHeaderValue(request_->RawHeaders(), "Content-Length");
            break;
        case QueryStatusCode:
            if (request_->StatusCode() > 0) answer = std::to_string(request_->StatusCode());
            break;
        case QueryRawHeadersCrLf:
            answer = request_->RawHeaders();
            break;
        default:
            break;
    }
    // Answers of 4096 bytes or more count as not available and come back empty, as does an unknown
    // level.
    if (answer.size() + 1 > kQueryBufferSize) return std::string();
    return answer;
}

void Socket::CheckStatusCode() {
    std::string text = QueryInfo(QueryStatusCode);
    // An unreadable status sets statusCode_ to 0 and fails with an empty detail after "HTTP: ".
    if (text.empty()) {
        statusCode_ = 0;
        ThrowError(VorlaneCode::HttpStatus, 0, kSource, kLineStatus,
                   {VorlaneError::AddInfo(L"HTTP: ", L"")});
    }
    // statusCode_ is stored before the range check, so GetStatusCode tells a refused status too.
    // Example: "404" is stored as 404 and then throws with "HTTP: 404".
    statusCode_ = std::atoi(text.c_str());
    if (statusCode_ < 200 || statusCode_ > 299) {
        ThrowError(VorlaneCode::HttpStatus, 0, kSource, kLineStatus,
                   {VorlaneError::AddInfo(L"HTTP: ", Util::ToWideString(text, 0))});
    }
}

void Socket::HttpReceiveResponse(IDataReceiver& receiver) {
    ThrowIfCancelled(kLineReceiveCancelStart);
    ReportMessage("[Socket::HttpReceiveResponse]", nullptr);
    if (!request_) ThrowInternetError(platform::HttpError::BadFunctionArgument, kLineReadFile);

    // A missing Content-Length header yields an empty text, which strtoull reads as 0: no
    // announced length.
    const uint64_t announced = std::strtoull(QueryInfo(QueryContentLength).c_str(), nullptr, 10);
    // Only a body kept in memory is limited; a file receiver takes what the disk holds.
    const uint32_t limit = receiver.GetType() == 1 ? setting_.maxMemoryBody : 0;
    // Checking the announced length first fails before any body byte is read.
    CheckBodyLimit(limit, announced);
    const uint32_t total = static_cast<uint32_t>(announced);
    std::vector<uint8_t> buffer(setting_.receiveChunkSize, 0);
    // Begin runs even for HEAD, so a FileReceiver still creates or empties its file.
    receiver.Begin();
    if (setting_.verb != VerbHead) {
        ThrowIfCancelled(kLineReceiveCancel);
        uint32_t done = 0;
        uint64_t received = 0;
        while (true) {
            size_t read = 0;
            int32_t rc = request_->Read(buffer.data(), buffer.size(), read);
            if (rc != platform::HttpError::None) ThrowInternetError(rc, kLineReadFile);
            // A read of zero bytes means the body has ended.
            if (read == 0) break;
            received += read;
            // Counts the bytes actually received, so a body without a Content-Length or with a
            // wrong one is still bounded. Example: with a limit of 100000 and chunks of 65536, the
            // second read reaches 131072 and throws before that piece is written.
            CheckBodyLimit(limit, received);
            receiver.Write(BinaryData(buffer.data(), static_cast<uint32_t>(read)));
            if (setting_.progress != nullptr) {
                done += static_cast<uint32_t>(read);
                Progress::TransferInfo info;
                info.kind = 1;
                info.chunk = static_cast<uint32_t>(read);
                info.done = done;
                info.total = total;
                // Without an announced length only the messages are sent, because Percent would
                // divide by zero.
                if (total != 0) ReportProgress(Percent(done, total), &info);
                ReportMessage(Util::FormatString("[Socket::Receive]:%u/%u", done, total).c_str(),
                              &info);
            }
            ThrowIfCancelled(kLineReceiveCancel);
        }
    }
    // Skipped when anything above throws, so a receiver never sees End for a partial body.
    receiver.End();
}

std::string Socket::GetResponseHeader(const std::string& name) const {
    std::string key = name + ":";
    for (const std::string& line : headerLines_) {
        // Unlike RawHeaderValue, matching here is case-sensitive and trims only spaces.
        if (line.compare(0, key.size(), key) == 0) return Util::Trim(line.substr(key.size()), ' ');
    }
    return std::string();
}

std::wstring Socket::FormatRequestInfo(const std::string& url, const Setting& setting) {
    std::wstring text = L"URL: " + Util::ToWideString(WithoutCredentials(url), 0);
    if (setting.useProxy) {
        if (setting.proxyType == ProxySystem) {
            text += L"[Proxy: (IE settings)]";
        } else {
            // Example: the proxy "user:pw@proxy:8080" has no "://", so everything before the '@'
            // is dropped, giving " [Proxy: proxy:8080]".
            text += L" [Proxy: " + Util::ToWideString(WithoutCredentials(setting.proxyServer), 0) +
                    L"]";
        }
    }
    return text;
}

}  // namespace VorlaneLib
