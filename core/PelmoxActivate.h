// The object through which the core talks to the library service. One object serves one use:
// the caller builds it on its stack from a copy of the settings block, runs one request, reads
// the results from the object and lets it go.
//
// Every request is a POST to "scheme://host/path": "http" when the configured port is 80 and
// "https" for every other port; the port number itself never goes into the address. A failed
// pass is retried "retry_count" times after "retry_wait" seconds each; a proxy that asks for
// credentials (HTTP 407) brings up the proxy credentials dialog, whose answer is saved to
// config.ini before the request goes out again.
//
// A request that carries the user's library id or access code goes only over https: with
// "license_port" 80 it fails before anything is sent, naming the setting. The version request
// carries nothing secret and may use http. (Proxy credentials go to the proxy in the clear
// whatever the scheme, in the tunnel request of an https address too: the scheme does not
// protect them.)
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/AppSettings.h"
#include "core/SQLiteLib.h"
#include "foundation/binary_data.h"
#include "foundation/xmlparser.h"

namespace VorlaneLib {
class Socket;
}

// One pending change of a content's state for the content-state request.
struct ContentStateItem {
    std::string downloadId;
    std::string lastAccessDate;  // empty: not sent
    int32_t deleteFlag = -2;     // 1 deleted, -2 not sent, any other value not deleted
    std::string lastModify;      // empty: not sent
};

class CPelmoxActivate {
public:
    // One "Error" item of a reply.
    struct ErrorItem {
        std::string downloadId;
        std::string labelId;
        int32_t status = 0;
        std::string statusDescription;
    };

    // Statuses the service answers on success.
    static constexpr int32_t kVersionOk = 40000;
    static constexpr int32_t kContentsOk = 15000;
    static constexpr int32_t kContentsPartly = 15001;  // some items were refused
    static constexpr int32_t kAnnotationOk = 19200;

    static constexpr size_t kTextSize = 8192;  // room of the path and of the header line

    explicit CPelmoxActivate(const SettingsBlock& setting);
    ~CPelmoxActivate();
    CPelmoxActivate(const CPelmoxActivate&) = delete;
    CPelmoxActivate& operator=(const CPelmoxActivate&) = delete;

    // Sends the prepared request (path, header line, form fields or body) and returns the reply
    // body exactly as received. Throws the last failure once the retries are spent.
    BinaryData sendRequest();

    // Reads the reply's status: the decimal value of the chosen "Status" element. Throws
    // 0xE1061100 when the reply has no "Status" or no "StatusDescription".
    int32_t parseStatus(const BinaryData& reply);

    // Replaces m_errors with the "Error" items of the reply that parseStatus read last.
    void parseErrors();

    // The viewer version request.
    void setParamGetVersionForTessaryViewer(const std::string& installedVersion);
    void getVersionForTessaryViewer(const std::string& installedVersion);

    // The content-state request for a list of items.
    void updateContents(const LibraryIdentity& identity,
                        const std::vector<ContentStateItem>& items);

    // The annotation upload: one line of form fields, a line feed, then the zip bytes raw.
    void updateAnnotationData(const std::string& libraryId, const std::string& accessCode,
                              const std::string& downloadId, const std::string& updated,
                              const BinaryData& zip);

    // The address of a request to `path` with these settings.
    static std::string BuildUrl(const SettingsBlock& setting, const std::string& path);

    // The decimal value of a text: leading white space skipped, an optional sign, the digits up
    // to the first other character; 0 when there are none (held to the 32-bit range).
    static int32_t DecimalValue(const std::string& text);

    // The wait before a retry. Tests put their own in to count the waits; null restores the
    // real wait.
    using SleepFunction = void (*)(uint32_t milliseconds);
    static void SetSleepFunction(SleepFunction sleep);

    // The form fields of the request being prepared (name -> raw value); the HTTP client sends
    // them in ascending byte order of the names.
    std::map<std::string, std::string> m_params;
    // A prepared raw body; null when the body is made from the form fields.
    std::unique_ptr<BinaryData> m_pBody;
    SettingsBlock m_setting;
    char m_szHead[kTextSize] = {};  // one request header line
    char m_szPath[kTextSize] = {};  // the path below the host, without a leading slash
    VorlaneLib::XmlParser m_xml;    // the reply read last
    std::string m_status;
    std::string m_statusDescription;
    std::string m_version;
    std::string m_referUrl;
    std::string m_downloadUrl;
    std::string m_forceUpdate;
    std::vector<ErrorItem> m_errors;

private:
    bool m_carriesIdentity = false;  // the prepared request holds the library id or access code

    // Throws when the request would send the library id or access code over plain http.
    void refuseSecretsInClear(const std::string& url) const;
    // Asks for the proxy credentials; true when the user confirmed them (they are then saved
    // and in m_setting).
    bool askProxyCredentials(const std::string& failedUser, const std::string& failedPassword);
    void setPath(const char* path);
    void setHead(const char* head);
};
