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

// A value read as text and then converted with the decimal conversion.
int ReadNumberText(const Util::IniSection& section, const char* key, const char* def) {
    return DecimalValue(section.ReadString(key, def));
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

// Whether a setting differs from another state of it: a text field by its text.
template <typename Value>
bool Differs(const Value& a, const Value& b) {
    return a != b;
}
template <size_t N>
bool Differs(const char (&a)[N], const char (&b)[N]) {
    return std::strcmp(a, b) != 0;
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

    // The section is read once: a lock that another program holds on config.ini delays the load
    // by one wait at most, not one for every setting, and every value comes from one state of
    // the file. A file that cannot be read gives every setting its default, as before.
    unread_.reset();
    Util::IniSection file;
    const bool read = file.Load(kSection, path);
    SettingsBlock& b = block;
    b.debugMode = ReadNumberText(file, "debug_mode", "0");
    b.openActivex = ReadNumberText(file, "open_activex", "0");
    b.thumbSize = ReadNumberText(file, "thumb_size", "120");
    b.timeout = file.ReadInt("timeout", defaults.timeout);
    b.showToolbar = file.ReadInt("show_toolbar", ReadDefaultAcroToolbar());
    b.showNavipanes = ReadNumberText(file, "show_navipanes", "0");
    b.showFullscreen = ReadNumberText(file, "show_fullscreen", "1");
    SetSettingText(b.licenseHost, file.ReadString("license_host", DefaultLicenseHost(b.debugMode)));
    b.licensePort = ReadNumberText(file, "license_port", "443");
    b.proxyType = ReadNumberText(file, "proxy_type", "2");
    SetSettingText(b.proxyHost, file.ReadString("proxy_host", ""));
    SetSettingText(b.proxyPort, file.ReadString("proxy_port", ""));
    b.proxyAuth = !file.ReadString("proxy_auth", "").empty();
    SetSettingText(b.proxyUserId, file.ReadString("proxy_auth_userid", ""));
    const std::string sealed = file.ReadString("proxy_auth_passwd", "");
    SetSettingText(b.proxyPassword,
                   sealed.empty() ? std::string()
                                  : myCrypt::decrypt(Util::Base64Decode(sealed), BinaryData()));
    SetSettingText(b.xmdfViewer, file.ReadString("xmdf_viewer", ""));
    b.httpsSocketS3 = ReadNumberText(file, "https_socket_s3", "1");
    b.updateInterval = file.ReadInt("update_interval", 86400);
    b.updateSameVer = file.ReadInt("update_same_ver", 0);
    SetSettingText(b.lastLabel, file.ReadString("last_label", ""));
    b.divisionDownload = file.ReadInt("division_download", 10);
    b.maxDataNumGet = file.ReadInt("max_data_num_get", 50);
    b.maxDataNumSet = file.ReadInt("max_data_num_set", 100);
    b.weblibMaxContents = file.ReadInt("weblib_max_contents", 20);
    SetSettingText(b.epubViewer, file.ReadString("epub_viewer", ""));
    SetSettingText(b.tscViewer, file.ReadString("tsc_viewer", ""));
    SetSettingText(b.epubxViewer, file.ReadString("epubx_viewer", ""));
    SetSettingText(b.epubxfViewer, file.ReadString("epubxf_viewer", ""));
    SetSettingText(b.mcmViewer, file.ReadString("mcm_viewer", ""));
    b.retryWait = file.ReadInt("retry_wait", defaults.retryWait);
    b.retryCount = file.ReadInt("retry_count", defaults.retryCount);
    if (!read) unread_ = std::make_shared<const SettingsBlock>(b);

    if (b.debugMode != 0) {
        BeepSound beep = g_beep.load();
        if (beep != nullptr) beep(100, 100);
    }
}

void AppSettings::save() const {
    const SettingsBlock& b = block;
    // After a load that could not read config.ini the block holds defaults where the file has
    // values of its own: only a setting that the program has set since (it differs from what the
    // load put there) is written, so that no default takes the place of a value never read.
    const SettingsBlock* unread = unread_.get();
    const auto toWrite = [&](auto field) {
        return unread == nullptr || Differs(b.*field, unread->*field);
    };
    if (toWrite(&SettingsBlock::thumbSize)) WriteNumber(path, "thumb_size", b.thumbSize);
    if (toWrite(&SettingsBlock::timeout)) WriteNumber(path, "timeout", b.timeout);
    if (toWrite(&SettingsBlock::showToolbar)) WriteNumber(path, "show_toolbar", b.showToolbar);
    if (toWrite(&SettingsBlock::showNavipanes)) {
        WriteNumber(path, "show_navipanes", b.showNavipanes);
    }
    if (toWrite(&SettingsBlock::showFullscreen)) {
        WriteNumber(path, "show_fullscreen", b.showFullscreen);
    }
    if (toWrite(&SettingsBlock::proxyType)) WriteNumber(path, "proxy_type", b.proxyType);
    if (toWrite(&SettingsBlock::proxyHost)) WriteText(path, "proxy_host", b.proxyHost);
    if (toWrite(&SettingsBlock::proxyPort)) WriteText(path, "proxy_port", b.proxyPort);
    if (toWrite(&SettingsBlock::proxyAuth)) WriteText(path, "proxy_auth", b.proxyAuth ? "1" : "");
    if (toWrite(&SettingsBlock::proxyUserId)) {
        WriteText(path, "proxy_auth_userid", b.proxyUserId);
    }
    const std::string password = b.proxyPassword;
    if (!password.empty() && toWrite(&SettingsBlock::proxyPassword)) {
        WriteText(path, "proxy_auth_passwd",
                  Util::Base64Encode(myCrypt::encrypt(BinaryData(password), BinaryData()), false));
    }
    if (toWrite(&SettingsBlock::xmdfViewer)) WriteText(path, "xmdf_viewer", b.xmdfViewer);
    if (toWrite(&SettingsBlock::divisionDownload)) {
        WriteNumber(path, "division_download", b.divisionDownload);
    }
    if (toWrite(&SettingsBlock::retryWait)) WriteNumber(path, "retry_wait", b.retryWait);
    if (toWrite(&SettingsBlock::retryCount)) WriteNumber(path, "retry_count", b.retryCount);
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
