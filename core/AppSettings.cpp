#include "core/AppSettings.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>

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

// How a setting goes to config.ini: set whatever the file holds, or only where the file lacks
// the key.
enum class Put { kSet, kWhereMissing };

// A write that fails (a full disk, a folder and file that take no change, a file the user may
// not write, a lock that another program held for the whole wait) leaves the old config.ini
// whole and is reported with the file and the setting, so that no caller is told the setting
// was kept when it was not.
void WriteText(const std::string& file, const char* key, const std::string& value,
               Put put = Put::kSet) {
    const bool written = put == Put::kSet ? Util::WriteIniString(kSection, key, value, file) != 0
                                          : platform::AddProfileString(file, kSection, key, value);
    if (written) return;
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

void WriteNumber(const std::string& file, const char* key, int value, Put put = Put::kSet) {
    WriteText(file, key, std::to_string(value), put);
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

struct AppSettings::Loaded {
    SettingsBlock block;
    Util::IniSection file;
    bool read = false;  // false: the file could not be read, and which keys it holds is unknown
};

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
    loaded_.reset();
    auto loaded = std::make_shared<Loaded>();
    Util::IniSection& file = loaded->file;
    loaded->read = file.Load(kSection, path);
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
    loaded->block = b;
    loaded_ = std::move(loaded);

    if (b.debugMode != 0) {
        BeepSound beep = g_beep.load();
        if (beep != nullptr) beep(100, 100);
    }
}

void AppSettings::save() const {
    const SettingsBlock& b = block;
    const Loaded* loaded = loaded_.get();
    // How the setting goes to config.ini, if at all: set when the program changed it since the
    // load (or never loaded); added only where the file still lacks it when the load found it
    // missing; else not written, and the file keeps what it holds, which another program may
    // have changed since the load.
    const auto how = [&](auto field, const char* key) -> std::optional<Put> {
        if (loaded == nullptr || Differs(b.*field, loaded->block.*field)) return Put::kSet;
        if (loaded->read && !loaded->file.Has(key)) return Put::kWhereMissing;
        return std::nullopt;
    };
    const auto number = [&](auto field, const char* key) {
        if (const auto put = how(field, key)) WriteNumber(path, key, b.*field, *put);
    };
    const auto text = [&](auto field, const char* key) {
        if (const auto put = how(field, key)) WriteText(path, key, b.*field, *put);
    };
    number(&SettingsBlock::thumbSize, "thumb_size");
    number(&SettingsBlock::timeout, "timeout");
    number(&SettingsBlock::showToolbar, "show_toolbar");
    number(&SettingsBlock::showNavipanes, "show_navipanes");
    number(&SettingsBlock::showFullscreen, "show_fullscreen");
    number(&SettingsBlock::proxyType, "proxy_type");
    text(&SettingsBlock::proxyHost, "proxy_host");
    text(&SettingsBlock::proxyPort, "proxy_port");
    if (const auto put = how(&SettingsBlock::proxyAuth, "proxy_auth")) {
        WriteText(path, "proxy_auth", b.proxyAuth ? "1" : "", *put);
    }
    text(&SettingsBlock::proxyUserId, "proxy_auth_userid");
    // An empty password leaves the key in the file as it was.
    const std::string password = b.proxyPassword;
    if (const auto put = how(&SettingsBlock::proxyPassword, "proxy_auth_passwd");
        put && !password.empty()) {
        WriteText(path, "proxy_auth_passwd",
                  Util::Base64Encode(myCrypt::encrypt(BinaryData(password), BinaryData()), false),
                  *put);
    }
    text(&SettingsBlock::xmdfViewer, "xmdf_viewer");
    number(&SettingsBlock::divisionDownload, "division_download");
    number(&SettingsBlock::retryWait, "retry_wait");
    number(&SettingsBlock::retryCount, "retry_count");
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
