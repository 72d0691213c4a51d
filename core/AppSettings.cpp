#include "core/AppSettings.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "core/CustomIni.h"
#include "core/myCrypt.h"
#include "foundation/binary_data.h"
#include "foundation/errorhandler.h"
#include "foundation/util.h"
#include "foundation/util_string.h"
#include "platform/codepage.h"
#include "platform/ini.h"
#include "platform/syserror.h"
#include "platform/time.h"

namespace {

constexpr const char* kSource = "AppSettings.cpp";
// The location of a failed config.ini write: a fixed number that logs and callers match.
constexpr int32_t kLineWriteFailed = 101;

constexpr const char* kSection = "Setting";
constexpr const char* kUpdateCheckKey = "tessary_viewer_update_check";
constexpr const char* kUpdateCheckDefault = "20000101000000";
constexpr int kDateTimeDigits = 3;  // year to second, 14 digits

std::atomic<AppSettings::KeysHeldProbe> g_keysProbe{nullptr};
std::atomic<AppSettings::BeepSound> g_beep{nullptr};

int DecimalValue(const std::string& text) {
    return Util::ParseDecimal(text);
}

std::string ReadText(const std::string& file, const char* key, const std::string& def) {
    return Util::ReadIniString(kSection, key, def, file);
}

int ReadNumberText(const std::string& file, const char* key, const char* def) {
    return DecimalValue(ReadText(file, key, def));
}

int ReadInt(const std::string& file, const char* key, int def) {
    return Util::ReadIniInt(kSection, key, def, file);
}

// A write that fails (a full disk, a folder and file that take no change, a file the user may
// not write, a lock that another program held for the whole wait) leaves the old config.ini
// whole and is reported with the file and the setting, so that no caller is told the setting
// was kept when it was not.
void WriteText(const std::string& file, const char* key, const std::string& value) {
    if (Util::WriteIniString(kSection, key, value, file) != 0) return;
    const int32_t error = platform::LastError();
    const VorlaneError::AddInfo where(L"", VorlaneLib::QuotedPathInfo(Util::ToWideString(file, 0)));
    const VorlaneError::AddInfo setting(L"setting: ", Util::ToWideString(key, 0));
    if (error == ETIMEDOUT) {
        // The system's text for the number speaks of a connection; say what waited.
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(platform::kProfileWaitBound).count();
        const std::wstring why =
            L"the file's lock was held by another program for the whole wait of " +
            std::to_wstring(seconds) + L" seconds";
        VorlaneLib::ThrowError(VorlaneCode::SystemCall, error, kSource, kLineWriteFailed,
                               {where, setting, VorlaneError::AddInfo(L"", why)});
    }
    VorlaneLib::ThrowError(VorlaneCode::SystemCall, error, kSource, kLineWriteFailed,
                           {where, setting});
}

void WriteNumber(const std::string& file, const char* key, int value) {
    WriteText(file, key, std::to_string(value));
}

}  // namespace

void SetSettingText(char* field, size_t fieldSize, const std::string& value) {
    if (fieldSize == 0) return;
    size_t length = std::min(value.size(), fieldSize - 1);
    if (length < value.size() && platform::AnsiCodePage() == platform::CodePageUtf8) {
        // Do not leave the first bytes of a character that did not fit.
        while (length > 0 && (static_cast<unsigned char>(value[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(field, value.data(), length);
    std::memset(field + length, 0, fieldSize - length);
}

ProxyRecord SettingsBlock::proxyRecord() const {
    ProxyRecord record;
    record.proxyType = proxyType;
    record.proxyHost = proxyHost;
    record.proxyPort = proxyPort;
    record.proxyAuth = proxyAuth;
    record.proxyUserId = proxyUserId;
    record.proxyPassword = proxyPassword;
    return record;
}

std::string DefaultLicenseHost(int debugMode) {
    return debugMode == 0 ? "library.tessary.example" : "library-staging.tessary.example";
}

void AppSettings::load(const Defaults& defaults) {
    KeysHeldProbe probe = g_keysProbe.load();
    if (probe != nullptr && probe()) WriteText(path, "debug_mode", "1");

    SettingsBlock& b = block;
    b.debugMode = ReadNumberText(path, "debug_mode", "0");
    b.openActivex = ReadNumberText(path, "open_activex", "0");
    b.thumbSize = ReadNumberText(path, "thumb_size", "120");
    b.timeout = ReadInt(path, "timeout", defaults.timeout);
    b.showToolbar = ReadInt(path, "show_toolbar", ReadDefaultAcroToolbar());
    b.showNavipanes = ReadNumberText(path, "show_navipanes", "0");
    b.showFullscreen = ReadNumberText(path, "show_fullscreen", "1");
    SetSettingText(b.licenseHost, ReadText(path, "license_host", DefaultLicenseHost(b.debugMode)));
    b.licensePort = ReadNumberText(path, "license_port", "443");
    b.proxyType = ReadNumberText(path, "proxy_type", "2");
    SetSettingText(b.proxyHost, ReadText(path, "proxy_host", ""));
    SetSettingText(b.proxyPort, ReadText(path, "proxy_port", ""));
    b.proxyAuth = !ReadText(path, "proxy_auth", "").empty();
    SetSettingText(b.proxyUserId, ReadText(path, "proxy_auth_userid", ""));
    const std::string sealed = ReadText(path, "proxy_auth_passwd", "");
    SetSettingText(b.proxyPassword,
                   sealed.empty() ? std::string()
                                  : myCrypt::decrypt(Util::Base64Decode(sealed), BinaryData()));
    SetSettingText(b.xmdfViewer, ReadText(path, "xmdf_viewer", ""));
    b.httpsSocketS3 = ReadNumberText(path, "https_socket_s3", "1");
    b.updateInterval = ReadInt(path, "update_interval", 86400);
    b.updateSameVer = ReadInt(path, "update_same_ver", 0);
    SetSettingText(b.lastLabel, ReadText(path, "last_label", ""));
    b.divisionDownload = ReadInt(path, "division_download", 10);
    b.maxDataNumGet = ReadInt(path, "max_data_num_get", 50);
    b.maxDataNumSet = ReadInt(path, "max_data_num_set", 100);
    b.weblibMaxContents = ReadInt(path, "weblib_max_contents", 20);
    SetSettingText(b.epubViewer, ReadText(path, "epub_viewer", ""));
    SetSettingText(b.tscViewer, ReadText(path, "tsc_viewer", ""));
    SetSettingText(b.epubxViewer, ReadText(path, "epubx_viewer", ""));
    SetSettingText(b.epubxfViewer, ReadText(path, "epubxf_viewer", ""));
    SetSettingText(b.mcmViewer, ReadText(path, "mcm_viewer", ""));
    b.retryWait = ReadInt(path, "retry_wait", defaults.retryWait);
    b.retryCount = ReadInt(path, "retry_count", defaults.retryCount);

    if (b.debugMode != 0) {
        BeepSound beep = g_beep.load();
        if (beep != nullptr) beep(100, 100);
    }
}

void AppSettings::save() const {
    const SettingsBlock& b = block;
    WriteNumber(path, "thumb_size", b.thumbSize);
    WriteNumber(path, "timeout", b.timeout);
    WriteNumber(path, "show_toolbar", b.showToolbar);
    WriteNumber(path, "show_navipanes", b.showNavipanes);
    WriteNumber(path, "show_fullscreen", b.showFullscreen);
    WriteNumber(path, "proxy_type", b.proxyType);
    WriteText(path, "proxy_host", b.proxyHost);
    WriteText(path, "proxy_port", b.proxyPort);
    WriteText(path, "proxy_auth", b.proxyAuth ? "1" : "");
    WriteText(path, "proxy_auth_userid", b.proxyUserId);
    const std::string password = b.proxyPassword;
    if (!password.empty()) {
        WriteText(path, "proxy_auth_passwd",
                  Util::Base64Encode(myCrypt::encrypt(BinaryData(password), BinaryData()), false));
    }
    WriteText(path, "xmdf_viewer", b.xmdfViewer);
    WriteNumber(path, "division_download", b.divisionDownload);
    WriteNumber(path, "retry_wait", b.retryWait);
    WriteNumber(path, "retry_count", b.retryCount);
}

void AppSettings::setViewerUpdateCheck(const SYSTEMTIME& utc) const {
    WriteText(path, kUpdateCheckKey, Util::FormatDateTime(utc, kDateTimeDigits));
}

SYSTEMTIME AppSettings::getViewerUpdateCheck() const {
    const std::string text = ReadText(path, kUpdateCheckKey, kUpdateCheckDefault);
    const bool digits = text.size() == 14 && std::all_of(text.begin(), text.end(), [](char c) {
                            return std::isdigit(static_cast<unsigned char>(c)) != 0;
                        });
    // A value edited by hand or cut short must not stop the checks for good: it makes the
    // check due, and the next successful check writes a good one over it.
    if (digits) {
        const SYSTEMTIME stored = Util::ParseDateTime(text, kDateTimeDigits);
        if (platform::IsValidSystemTime(stored)) return stored;
    }
    return Util::ParseDateTime(kUpdateCheckDefault, kDateTimeDigits);
}

int AppSettings::getPdfViewerType() const {
    return ReadInt(path, "pdf_viewer_type", ReadDefaultPdfViewer() == 2 ? 2 : 1);
}

void AppSettings::SetDebugKeysProbe(KeysHeldProbe probe) {
    g_keysProbe.store(probe);
}

void AppSettings::SetBeep(BeepSound beep) {
    g_beep.store(beep);
}
