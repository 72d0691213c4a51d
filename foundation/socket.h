// The HTTP client of the foundation library: one HTTP or HTTPS request per object, sent on a
// worker thread that the caller waits for with the request's time-out; the response body goes,
// piece by piece, to a receiver (in memory or into a file).
//
// Errors are VorlaneExceptions: 0xE1010901 (the send timed out), 0xE1010902 (status outside
// 200-299), 0xE1010903 (the internet client failed; named value "WININET_ERROR"), 0xE100FFFA
// (cancelled), 0xE100FFFC (a header line with a line break inside), 0xE100FFF1 (the worker
// could not be started), each with a detail line naming the URL and the proxy in use.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/binary_data.h"
#include "foundation/progress.h"

namespace platform {
class HttpRequest;
}
class WinFile;

namespace VorlaneLib {

class Socket {
public:
    // Verbs of Setting::verb.
    static constexpr int32_t VerbGet = 0;
    static constexpr int32_t VerbPost = 1;
    static constexpr int32_t VerbPut = 2;
    static constexpr int32_t VerbHead = 3;
    static constexpr int32_t VerbDelete = 4;

    // Kinds of Setting::bodyKind.
    static constexpr int32_t BodyMemory = 0;  // the memory block Setting::body
    static constexpr int32_t BodyFile = 1;    // the file Setting::uploadPath

    // Kinds of Setting::proxyType.
    static constexpr int32_t ProxySystem = 0;  // the system's proxy settings
    static constexpr int32_t ProxyNamed = 1;   // Setting::proxyServer

    // Levels of QueryInfo.
    static constexpr uint32_t QueryContentLength = 5;
    static constexpr uint32_t QueryStatusCode = 19;
    static constexpr uint32_t QueryRawHeadersCrLf = 22;

    // Everything a request needs. Texts are in the ANSI code page.
    struct Setting {
        Setting();

        // Milliseconds the caller waits for the send (and the time a body read may wait for
        // data); -1: no limit.
        int32_t timeout;
        int32_t verb;  // VerbGet ... VerbDelete
        // Extra request header lines ("Name: value"), with or without a closing "\r\n". A line
        // with a line break inside is refused; an empty line is left out.
        std::vector<std::string> headers;
        int32_t bodyKind;         // BodyMemory or BodyFile
        const BinaryData* body;   // not owned; null or empty: no body
        std::string uploadPath;   // the body file for BodyFile, sent with its length
        bool useProxy;            // false: connect directly, whatever the environment says
        int32_t proxyType;        // with useProxy: ProxySystem or ProxyNamed
        std::string proxyServer;  // "host:port" for ProxyNamed
        bool proxyAuth;           // with useProxy: send proxyUser and proxyPassword
        std::string proxyUser;
        std::string proxyPassword;
        std::string userAgent;      // empty: no User-Agent header
        std::string referrer;       // empty: no Referer header
        uint32_t sendChunkSize;     // bytes of the upload file read and written per step
        uint32_t receiveChunkSize;  // bytes asked for per read of the body
        // The most body bytes Request() takes into memory: a longer body (announced or
        // received) fails with 0xE100FFFC before more is read. 0: no limit.
        uint32_t maxMemoryBody;
        // Cache and cookie switches. This client keeps no cache and no cookies, so the
        // defaults (true) describe what it always does.
        bool reload;
        bool noCacheWrite;
        bool noCookies;
        // Kept for the callers' sake: certificates are always verified, peer and host name.
        bool ignoreCertDate;
        bool ignoreCertName;
        Progress::IControl* progress;  // not owned; null: no progress calls
    };

    // Form fields: name -> value before encoding, in byte order of the names.
    using Parameters = std::map<std::string, std::string>;

    // The parts of a URL, as written in it.
    struct UrlComponents {
        std::string scheme;
        std::string host;
        int32_t port = 0;  // the scheme's default when the URL names none
        std::string user;
        std::string password;
        std::string urlPath;
        std::string extraInfo;  // "?" and the query, and "#" and the fragment, when present
    };

    // Takes the response body.
    class IDataReceiver {
    public:
        virtual void Write(const BinaryData& piece) = 0;  // the next piece of the body
        virtual void Begin() = 0;                         // the body is about to arrive
        virtual void End() = 0;                           // the whole body has arrived
        virtual int32_t GetType() = 0;                    // 1 memory, 2 file

    protected:
        ~IDataReceiver() = default;
    };

    // Collects the body in memory; a second body is appended to the first.
    class MemoryReceiver final : public IDataReceiver {
    public:
        void Write(const BinaryData& piece) override;
        void Begin() override;
        void End() override;
        int32_t GetType() override;
        const BinaryData& GetBuffer() const { return buffer_; }

    private:
        BinaryData buffer_;
    };

    // Writes the body into a file. With useTemp the body goes to a temporary file first, which
    // replaces the target only once the whole body has arrived; a failed transfer then leaves
    // the target as it was. An empty target path makes Begin choose a new temporary file,
    // which stays.
    class FileReceiver : public IDataReceiver {
    public:
        FileReceiver(const std::string& targetPath, bool useTemp);
        // Closes the file; with useTemp, removes the temporary file. The target stays.
        virtual ~FileReceiver();
        FileReceiver(const FileReceiver&) = delete;
        FileReceiver& operator=(const FileReceiver&) = delete;

        void Write(const BinaryData& piece) override;
        void Begin() override;
        void End() override;
        int32_t GetType() override;

        const std::string& GetTargetPath() const { return targetPath_; }
        const std::string& GetTempPath() const { return tempPath_; }

    private:
        std::string targetPath_;
        std::string tempPath_;
        std::unique_ptr<WinFile> file_;
        bool useTemp_;
    };

    Socket();
    // Waits for a worker that a timed-out request left behind, then closes the connection.
    virtual ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Sends the request and reads the status and the header lines; the body is left for
    // ReceiveResponse. A status outside 200-299 throws 0xE1010902 (GetStatusCode tells it).
    void SendRequest(const std::string& url, const Setting& setting, const Parameters& params);
    // Reads the whole body into the receiver.
    void ReceiveResponse(IDataReceiver& receiver);
    // SendRequest, then ReceiveResponse into memory; returns the body.
    BinaryData Request(const std::string& url, const Setting& setting, const Parameters& params);

    // The value of the first response header line "name:" (case-sensitive), without blanks at
    // its ends; empty when there is none.
    std::string GetResponseHeader(const std::string& name) const;
    // The status of the last request; 0 when none could be read. Kept across requests until a
    // new status is read.
    int32_t GetStatusCode() const { return statusCode_; }
    // The raw response header lines of the last request, the status line first.
    const std::vector<std::string>& GetHeaderLines() const { return headerLines_; }
    // The URL of the last request, with the query of a GET appended.
    const std::string& GetUrl() const { return url_; }

    // The cancel flag, settable from any thread: the next check point throws the cancel error.
    void SetCancel(bool cancel) { cancel_.store(cancel); }
    bool GetCancel() const { return cancel_.load(); }

    // "URL: " and the URL, then the proxy in use. A user name or password written in the URL
    // or in the proxy's name is left out.
    static std::wstring FormatRequestInfo(const std::string& url, const Setting& setting);

protected:
    // The steps of a request, in the order they run.
    void BuildQuery(const Parameters& params);
    UrlComponents CrackUrl(const std::string& url);
    void HttpInit(const UrlComponents& components);
    void HttpSendRequest();
    void Send();  // on the worker thread
    std::string QueryInfo(uint32_t level) const;
    void CheckStatusCode();
    void HttpReceiveResponse(IDataReceiver& receiver);

private:
    void ThrowIfCancelled(int32_t line) const;
    void JoinWorker();
    // Progress calls; those from the worker stop once the caller has given up on it.
    void ReportMessage(const char* text, const Progress::TransferInfo* info);
    void ReportProgress(int32_t percent, const Progress::TransferInfo* info);

    std::string url_;
    Setting setting_;
    BinaryData postBody_;
    std::unique_ptr<platform::HttpRequest> request_;
    BinaryData errorBuffer_;
    int32_t statusCode_ = 0;
    std::vector<std::string> headerLines_;
    std::atomic<bool> cancel_{false};

    // The send worker.
    std::thread worker_;
    std::mutex workerMutex_;
    std::condition_variable workerDone_;
    bool workerFinished_ = false;
    int32_t workerExit_ = 0;
    std::mutex progressMutex_;
    bool workerAbandoned_ = false;  // guarded by progressMutex_
};

}  // namespace VorlaneLib
