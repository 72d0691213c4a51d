#include "core/PelmoxActivate.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <thread>

#include "core/AppData.h"
#include "core/CustomIni.h"
#include "core/ProxyAuthDialog.h"
#include "core/TessaryException.h"
#include "core/myUtil.h"
#include "foundation/socket.h"
#include "foundation/util.h"
#include "foundation/util_string.h"
#include "platform/http.h"

namespace {

constexpr const char* kSourceName = "PelmoxActivate.cpp";
constexpr int32_t kLineNoStatus = 160;
constexpr int32_t kLineVersionFailed = 973;
constexpr int32_t kLineContentsFailed = 1477;
constexpr int32_t kLineAnnotationFailed = 1820;

constexpr int32_t kProxyAuthenticationRequired = 407;
constexpr int32_t kVerbPost = 1;

const char* const kFormContentType = "Content-Type: application/x-www-form-urlencoded";

void RealSleep(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

CPelmoxActivate::SleepFunction g_sleep = RealSleep;

std::wstring Wide(const std::string& text) {
    return Util::ToWideString(text, 0);
}

// The detail line of an unsuccessful status: the status and the description joined by a colon.
[[noreturn]] void ThrowStatus(uint32_t code, int32_t line, int32_t status,
                              const std::string& description) {
    TessaryError::Throw(
        code, kSourceName, line,
        {VorlaneError::AddInfo(L"", Wide(std::to_string(status) + ":" + description))});
}

// Milliseconds of a number of seconds, held to what the HTTP client takes.
int32_t Milliseconds(int32_t seconds) {
    int64_t ms = static_cast<int64_t>(seconds) * 1000;
    return static_cast<int32_t>(std::clamp<int64_t>(ms, INT32_MIN, INT32_MAX));
}

// True when the pass went through a proxy: a named one, or one that the system's settings give
// for this address. Without one, entered credentials would never be sent.
bool ProxyInUse(const VorlaneLib::Socket::Setting& setting, const std::string& url) {
    if (!setting.useProxy) return false;
    if (setting.proxyType != VorlaneLib::Socket::ProxySystem) return true;
    platform::UrlParts parts;
    if (platform::SplitHttpUrl(url, parts) != 0) return false;
    return !platform::SystemProxyFor(parts.scheme, parts.host).empty();
}

}  // namespace

CPelmoxActivate::CPelmoxActivate(const SettingsBlock& setting) : m_setting(setting) {}

CPelmoxActivate::~CPelmoxActivate() = default;

void CPelmoxActivate::SetSleepFunction(SleepFunction sleep) {
    g_sleep = sleep ? sleep : RealSleep;
}

std::string CPelmoxActivate::BuildUrl(const SettingsBlock& setting, const std::string& path) {
    // The port only chooses the scheme; the address never names it.
    const char* scheme = setting.licensePort == 80 ? "http" : "https";
    return std::string(scheme) + "://" + setting.licenseHost + "/" + path;
}

int32_t CPelmoxActivate::DecimalValue(const std::string& text) {
    return Util::ParseDecimal(text);
}

void CPelmoxActivate::setPath(const char* path) {
    std::memset(m_szPath, 0, sizeof(m_szPath));
    std::strncpy(m_szPath, path, sizeof(m_szPath) - 1);
}

void CPelmoxActivate::setHead(const char* head) {
    std::memset(m_szHead, 0, sizeof(m_szHead));
    std::strncpy(m_szHead, head, sizeof(m_szHead) - 1);
}

BinaryData CPelmoxActivate::sendRequest() {
    // One socket for every pass: it keeps the HTTP status it read last.
    VorlaneLib::Socket socket;
    VorlaneLib::Socket::Setting setting;
    setting.verb = kVerbPost;
    if (m_pBody) setting.body = m_pBody.get();
    setting.headers.push_back(m_szHead);
    setting.timeout = Milliseconds(m_setting.timeout);
    // A reply is read whole into memory: a hostile or broken service cannot make it unbounded.
    setting.maxMemoryBody = ReadReplySizeLimit();
    // The HTTP client verifies every certificate whatever these say.
    setting.ignoreCertDate = true;
    setting.ignoreCertName = true;

    int32_t attempts = 0;
    for (;;) {
        std::exception_ptr failure;
        const std::string url = BuildUrl(m_setting, m_szPath);
        try {
            applyProxySettings(m_setting.proxyRecord(), setting);
            return socket.Request(url, setting, m_params);
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
        // Only a proxy asks for credentials; without one, credentials would never be sent.
        if (socket.GetStatusCode() == kProxyAuthenticationRequired && ProxyInUse(setting, url) &&
            askProxyCredentials(setting.proxyUser, setting.proxyPassword)) {
            continue;  // a new pass at once: no attempt counted, no wait
        }
        if (attempts < m_setting.retryCount) {
            ++attempts;
            g_sleep(static_cast<uint32_t>(Milliseconds(std::max(m_setting.retryWait, 0))));
            continue;
        }
        std::rethrow_exception(failure);
    }
}

bool CPelmoxActivate::askProxyCredentials(const std::string& failedUser,
                                          const std::string& failedPassword) {
    CProxyAuthDialog dialog;
    dialog.m_userId = failedUser;
    dialog.m_password = failedPassword;
    if (dialog.DoModal() != platform::ui::IDOK) return false;

    AppData& app = AppData::instance();
    SettingsBlock& block = app.settings.block;
    block.proxyAuth = true;
    SetSettingText(block.proxyUserId, dialog.m_userId);
    SetSettingText(block.proxyPassword, dialog.m_password);
    app.settings.save();
    m_setting = block;
    return true;
}

int32_t CPelmoxActivate::parseStatus(const BinaryData& reply) {
    // Byte for byte: the texts of a UTF-8 reply stay UTF-8.
    const std::string text = reply.ToString();
    m_xml.SetDocument(text);
    const int32_t statusCount = m_xml.CountElements("Status");
    if (statusCount == 0 || m_xml.CountElements("StatusDescription") == 0) {
        TessaryError::Throw(TessaryCode::InvalidReply, kSourceName, kLineNoStatus,
                            {VorlaneError::AddInfo(L"", Wide(std::string("url: \"") + m_szPath +
                                                             "\"\nresponse = \"" + text + "\""))});
    }
    m_status = m_xml.GetElementText("Status", 1);
    m_statusDescription = m_xml.GetElementText("StatusDescription", 1);
    // With several pairs the first one is a wrapper's: the answer is the first pair from the
    // second on that carries a service status (1000 or more), else the last pair.
    for (int32_t i = 2; i <= statusCount; ++i) {
        m_status = m_xml.GetElementText("Status", i);
        m_statusDescription = m_xml.GetElementText("StatusDescription", i);
        if (DecimalValue(m_status) >= 1000) break;
    }
    return DecimalValue(m_status);
}

void CPelmoxActivate::parseErrors() {
    m_errors.clear();
    const int32_t count = m_xml.CountElements("Error");
    for (int32_t i = 1; i <= count; ++i) {
        VorlaneLib::XmlParser item;
        item.SetDocument(m_xml.GetElement("Error", i));
        ErrorItem error;
        error.downloadId = item.GetElementText("DownloadID", 1);
        error.labelId = item.GetElementText("LabelID", 1);
        error.status = DecimalValue(item.GetElementText("Status", 1));
        error.statusDescription = item.GetElementText("StatusDescription", 1);
        m_errors.push_back(std::move(error));
    }
}

void CPelmoxActivate::setParamGetVersionForTessaryViewer(const std::string& installedVersion) {
    setPath("Tessary/GetVersion");
    setHead(kFormContentType);
    m_params.clear();
    m_params["Program"] = "TessaryViewer";
    m_params["Version"] = installedVersion;
}

void CPelmoxActivate::getVersionForTessaryViewer(const std::string& installedVersion) {
    setParamGetVersionForTessaryViewer(installedVersion);
    const int32_t status = parseStatus(sendRequest());
    if (status != kVersionOk) {
        ThrowStatus(TessaryCode::VersionRequest, kLineVersionFailed, status, m_statusDescription);
    }
    m_version = m_xml.GetElementText("Version", 1);
    m_referUrl = m_xml.GetElementText("ReferURL", 1);
    m_downloadUrl = m_xml.GetElementText("DownloadURL", 1);
    m_forceUpdate = m_xml.GetElementText("ForceUpdate", 1);
}

void CPelmoxActivate::updateContents(const LibraryIdentity& identity,
                                     const std::vector<ContentStateItem>& items) {
    setPath("Tessary/UpdateContents");
    setHead(kFormContentType);
    m_params.clear();
    m_params["LibraryID"] = identity.libraryId;
    m_params["AccessCode"] = identity.accessCode;
    m_params["DataCount"] = std::to_string(items.size());
    int32_t number = 0;
    for (const ContentStateItem& item : items) {
        const std::string n = std::to_string(++number);
        m_params["DownloadID" + n] = item.downloadId;
        if (!item.lastAccessDate.empty()) m_params["LastAccessDate" + n] = item.lastAccessDate;
        if (item.deleteFlag != -2) m_params["Delete" + n] = item.deleteFlag == 1 ? "true" : "false";
        if (!item.lastModify.empty()) m_params["LastModify" + n] = item.lastModify;
    }

    const int32_t status = parseStatus(sendRequest());
    // The refused items stay readable on the object even though the request throws.
    if (DecimalValue(m_status) == kContentsPartly) parseErrors();
    if (status != kContentsOk) {
        ThrowStatus(TessaryCode::StateUpdate, kLineContentsFailed, status, m_statusDescription);
    }
}

void CPelmoxActivate::updateAnnotationData(const std::string& libraryId,
                                           const std::string& accessCode,
                                           const std::string& downloadId,
                                           const std::string& updated, const BinaryData& zip) {
    setPath("Tessary/UpdateAnnotationData");
    m_params.clear();
    // The header line stays as it is: the upload carries no content type.
    const std::string line = "LibraryID=" + Util::UrlEncode(libraryId) +
                             "&AccessCode=" + Util::UrlEncode(accessCode) +
                             "&DownloadID=" + Util::UrlEncode(downloadId) +
                             "&Updated=" + Util::UrlEncode(updated) + "\n";
    auto body = std::make_unique<BinaryData>(line);
    *body += zip;
    m_pBody = std::move(body);

    const int32_t status = parseStatus(sendRequest());
    if (status != kAnnotationOk) {
        ThrowStatus(TessaryCode::AnnotationUpload, kLineAnnotationFailed, status,
                    m_statusDescription);
    }
}
