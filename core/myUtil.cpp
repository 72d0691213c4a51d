/*
 * Resolves the core's data paths from the folder of the module, creating folder kinds on the way,
 * and checks at start-up that the two data folders exist and can be written. It also performs HTTP
 * GET downloads: every request carries the identification header, a time-out kept in range and the
 * proxy fields of the settings. Two smaller helpers format the current time and convert ANSI text
 * to UTF-8 in a fixed buffer. Time-outs fall back to AppData's default and then to a constant.
 */
#include "core/myUtil.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "core/AppData.h"
#include "foundation/errorhandler.h"
#include "foundation/util.h"
#include "foundation/util_string.h"
#include "platform/file.h"
#include "platform/filemode.h"
#include "platform/syserror.h"
#include "platform/sysinfo.h"

namespace {

constexpr const char* kSource = "myUtil.cpp";
constexpr int32_t kLineInvalidKind = 646;
constexpr int32_t kLineDataFolder = 652;
constexpr uint32_t kUtf8CodePage = 65001;
constexpr int kDefaultTimeoutSeconds = 30;
// The longest time-out whose milliseconds fit the HTTP client's 32-bit value.
constexpr int kLongestTimeoutSeconds = INT32_MAX / 1000;

bool IsUsableTimeout(int seconds) {
    return seconds > 0 && seconds <= kLongestTimeoutSeconds;
}

// A folder kind: created when missing, private to its owner (the result is not checked here: a
// folder that cannot be made shows up when its file is used, and start-up checks the folders it
// needs with makeDataFolders). A folder that exists keeps its mode.
std::string Folder(const std::string& path) {
    platform::CreateDirectory(path, platform::kPrivateFolderMode);
    return path;
}

// File kinds build on folder kinds, which create themselves. For example, AnnotStamp calls Config,
// which calls Base, so one call creates BASE/, config/ and annot_stamp/ as needed but never the
// file itself.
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

// Whether the data folder is there (made now, private, when it was missing) and this process may
// make and change files in it; the reason in LastError() when not.
bool UsableDataFolder(const std::string& folder) {
    if (platform::MayUseFolder(folder, true)) return true;
    // Only a missing folder is created. Any other refusal keeps its error in LastError() for the
    // caller.
    if (platform::LastError() != ENOENT) return false;
    if (platform::CreateDirectory(folder, platform::kPrivateFolderMode)) return true;
    // Another process of the same user may have made it meanwhile.
    return platform::LastError() == EEXIST && platform::MayUseFolder(folder, true);
}

// The base folder for the folder that holds shelfcore's file: two levels above it.
std::string BaseFolder(const std::string& moduleFolder) {
    // Example: "BASE/app/lib" becomes "BASE/app/lib/", then "BASE/app/", then "BASE/".
    return Util::GetParentFolder(Util::GetParentFolder(Util::AddBackslash(moduleFolder)));
}

}  // namespace

void makeDataFolders(const void* module) {
    makeDataFoldersFromModuleFolder(Util::GetModuleRelativePath(module, ""));
}

void makeDataFoldersFromModuleFolder(const std::string& moduleFolder) {
    const std::string base = BaseFolder(moduleFolder);
    // config/ is checked before contents/, and the first unusable folder throws, so a later folder
    // is not examined.
    for (const char* folderName : {"config/", "contents/"}) {
        const std::string folder = Util::AddBackslash(base) + folderName;
        if (UsableDataFolder(folder)) continue;
        // Read at once, before the calls below can change the system's last error.
        const int32_t error = platform::LastError();
        const VorlaneError::AddInfo where(
            L"", VorlaneLib::QuotedPathInfo(Util::ToWideString(folder, 0)));
        // Only a missing right (EACCES or EPERM) gets the explanation about users. Any other error
        // is thrown with the path alone.
        if (error != EACCES && error != EPERM) {
            VorlaneLib::ThrowError(VorlaneCode::SystemCall, error, kSource, kLineDataFolder,
                                   {where});
        }
        std::string name;
        const std::string user =
            platform::GetEffectiveUserName(name) ? "the user " + name : "this user";
        const std::string why = user +
                                " may not write this data folder: a base's data folders "
                                "belong to the one user who loads the library from it";
        VorlaneLib::ThrowError(VorlaneCode::SystemCall, error, kSource, kLineDataFolder,
                               {where, VorlaneError::AddInfo(L"", Util::ToWideString(why, 0))});
    }
}

std::string getPathFromModuleFolder(int kind, const std::string& moduleFolder) {
    return PathOfKind(kind, BaseFolder(moduleFolder));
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
    // Builds the header from AppData on every call. Callers that already hold one can use the
    // overload that takes it.
    downloadFile(receiver, url, progress, settings, makeInfoHeader());
}

void downloadFile(VorlaneLib::Socket::IDataReceiver& receiver, const std::string& url,
                  VorlaneLib::Progress::IControl* progress, const SettingsBlock& settings,
                  const std::string& infoHeader) {
    VorlaneLib::Socket socket;
    VorlaneLib::Socket::Setting setting;  // GET
    setting.timeout = timeoutMilliseconds(settings.timeout);
    setting.progress = progress;
    // The HTTP client verifies every certificate whatever these say.
    setting.ignoreCertDate = true;
    setting.ignoreCertName = true;
    setting.headers.push_back(infoHeader);
    // Applied after the header and time-out. The proxy function touches only proxy fields, so the
    // order among these does not matter.
    applyProxySettings(settings.proxyRecord(), setting);
    socket.SendRequest(url, setting, VorlaneLib::Socket::Parameters());
    socket.ReceiveResponse(receiver);
}

int32_t timeoutMilliseconds(int seconds) {
    if (!IsUsableTimeout(seconds)) {
        // Example: 0 seconds with a default of 45 gives 45000. With a default of -1, or 3000000,
        // it gives 30000.
        const int fallback = AppData::instance().defaultTimeout;
        seconds = IsUsableTimeout(fallback) ? fallback : kDefaultTimeoutSeconds;
    }
    return static_cast<int32_t>(seconds) * 1000;
}

void applyProxySettings(ProxyRecord proxy, VorlaneLib::Socket::Setting& setting) {
    // Reset first, so a Setting used before does not keep an earlier proxy when the type is
    // neither 1 nor 2.
    setting.useProxy = false;
    if (proxy.proxyType == 1) {
        setting.useProxy = true;
        setting.proxyType = VorlaneLib::Socket::ProxyNamed;
        setting.proxyServer = proxy.proxyHost + ":" + proxy.proxyPort;
    } else if (proxy.proxyType == 2) {
        setting.useProxy = true;
        setting.proxyType = VorlaneLib::Socket::ProxySystem;
    }
    // Checked after the type, so credentials are never set for "no proxy" even when authentication
    // is on.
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
    // Zeroing the whole buffer first makes a null text an empty string and guarantees the closing
    // NUL, since at most kUtf8BufferSize - 1 bytes are copied.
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
