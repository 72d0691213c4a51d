#include "core/myUtil.h"

#include <algorithm>
#include <cstring>

#include "core/AppData.h"
#include "foundation/errorhandler.h"
#include "foundation/util.h"
#include "foundation/util_string.h"
#include "platform/file.h"
#include "platform/filemode.h"

namespace {

constexpr const char* kSource = "myUtil.cpp";
constexpr int32_t kLineInvalidKind = 646;
constexpr uint32_t kUtf8CodePage = 65001;

// A folder kind: created when missing, private to its owner (the result is not checked: a
// folder that cannot be made shows up when its file is used). A folder that exists keeps its
// mode.
std::string Folder(const std::string& path) {
    platform::CreateDirectory(path, platform::kPrivateFolderMode);
    return path;
}

std::string PathOfKind(int kind, const std::string& base) {
    switch (kind) {
        case DataPath::Base:
            return Folder(Util::AddBackslash(base));
        case DataPath::Contents:
            return Folder(PathOfKind(DataPath::Base, base) + "contents/");
        case DataPath::Config:
            return Folder(PathOfKind(DataPath::Base, base) + "config/");
        case DataPath::AnnotStamp:
            return Folder(PathOfKind(DataPath::Config, base) + "annot_stamp/");
        case DataPath::LibraryDb:
            return PathOfKind(DataPath::Contents, base) + "contents";
        case DataPath::IdentityDb:
            return PathOfKind(DataPath::Config, base) + "identity";
        case DataPath::ConfigDb:
            return PathOfKind(DataPath::Config, base) + "config";
        case DataPath::ConfigIni:
            return PathOfKind(DataPath::Config, base) + "config.ini";
        default:
            VorlaneLib::ThrowError(
                0, 0, kSource, kLineInvalidKind,
                {VorlaneError::AddInfo(
                    L"", Util::ToWideString(Util::FormatString("invalid path type:%d", kind), 0))});
    }
}

}  // namespace

std::string getPathFromModuleFolder(int kind, const std::string& moduleFolder) {
    // The base folder is two levels above the module's folder.
    const std::string base =
        Util::GetParentFolder(Util::GetParentFolder(Util::AddBackslash(moduleFolder)));
    return PathOfKind(kind, base);
}

std::string getPath(int kind, const void* module) {
    return getPathFromModuleFolder(kind, Util::GetModuleRelativePath(module, ""));
}

std::string makeInfoHeader(const std::string& versionText, const std::string& customName) {
    std::string line = "X-Tessary-Info: Tessary/" + versionText;
    if (!customName.empty()) line += " (" + customName + ")";
    return line;
}

std::string makeInfoHeader() {
    const AppData& app = AppData::instance();
    return makeInfoHeader(app.versionText, app.getCustomName());
}

void downloadFile(VorlaneLib::Socket::IDataReceiver& receiver, const std::string& url,
                  VorlaneLib::Progress::IControl* progress, SettingsBlock settings) {
    downloadFile(receiver, url, progress, settings, makeInfoHeader());
}

void downloadFile(VorlaneLib::Socket::IDataReceiver& receiver, const std::string& url,
                  VorlaneLib::Progress::IControl* progress, const SettingsBlock& settings,
                  const std::string& infoHeader) {
    VorlaneLib::Socket socket;
    VorlaneLib::Socket::Setting setting;  // GET
    setting.timeout = settings.timeout * 1000;
    setting.progress = progress;
    // The HTTP client verifies every certificate whatever these say.
    setting.ignoreCertDate = true;
    setting.ignoreCertName = true;
    setting.headers.push_back(infoHeader);
    applyProxySettings(settings.proxyRecord(), setting);
    socket.SendRequest(url, setting, VorlaneLib::Socket::Parameters());
    socket.ReceiveResponse(receiver);
}

void applyProxySettings(ProxyRecord proxy, VorlaneLib::Socket::Setting& setting) {
    setting.useProxy = false;
    if (proxy.proxyType == 1) {
        setting.useProxy = true;
        setting.proxyType = VorlaneLib::Socket::ProxyNamed;
        setting.proxyServer = proxy.proxyHost + ":" + proxy.proxyPort;
    } else if (proxy.proxyType == 2) {
        setting.useProxy = true;
        setting.proxyType = VorlaneLib::Socket::ProxySystem;
    }
    if (proxy.proxyAuth && setting.useProxy) {
        setting.proxyAuth = true;
        setting.proxyUser = proxy.proxyUserId;
        setting.proxyPassword = proxy.proxyPassword;
    }
}

std::string getUtcTimeText() {
    const SYSTEMTIME now = Util::GetCurrentSystemTime();
    return Util::FormatString("%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay,
                              now.wHour, now.wMinute, now.wSecond);
}

void ansiToUtf8Buffer(const char* text, char* buffer) {
    std::memset(buffer, 0, kUtf8BufferSize);
    if (text == nullptr) return;
    const std::string utf8 = Util::ToNarrowString(Util::ToWideString(text, 0), kUtf8CodePage);
    size_t length = std::min(utf8.size(), kUtf8BufferSize - 1);
    if (length < utf8.size()) {
        // Keep whole characters only.
        while (length > 0 && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(buffer, utf8.data(), length);
}
