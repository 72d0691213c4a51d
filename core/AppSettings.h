// config.ini: the user's settings of shelfcore (service host and port, proxy and its
// credentials, time-out and retries, display flags, viewer paths, limits), section "Setting".
// The settings block is a fixed-size record loaded once at start-up and copied whole wherever
// a piece of work needs settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/time.h"

// The six proxy fields, in the block's order: what the HTTP client's proxy settings are made
// from.
struct ProxyRecord {
    int proxyType = 2;  // 1 a named proxy (host:port), 2 the system's settings, other: none
    std::string proxyHost;
    std::string proxyPort;
    bool proxyAuth = false;
    std::string proxyUserId;
    std::string proxyPassword;
};

// The settings block. Each text field holds at most its size less one byte; longer values are
// cut at a character boundary.
struct SettingsBlock {
    int debugMode = 0;
    int thumbSize = 120;
    int timeout = 30;  // seconds
    int openActivex = 0;
    int showToolbar = 1;
    int showNavipanes = 0;
    int showFullscreen = 1;
    char licenseHost[1024] = {};
    int licensePort = 443;
    char xmdfViewer[4096] = {};
    int proxyType = 2;
    char proxyHost[1024] = {};
    char proxyPort[1024] = {};
    bool proxyAuth = false;
    char proxyUserId[1024] = {};
    char proxyPassword[1024] = {};  // the plaintext; config.ini holds it sealed
    int updateInterval = 86400;
    int updateSameVer = 0;
    int httpsSocketS3 = 1;
    char lastLabel[1024] = {};
    int divisionDownload = 10;
    int maxDataNumGet = 50;
    int maxDataNumSet = 100;
    char epubViewer[4096] = {};
    int weblibMaxContents = 20;
    char tscViewer[4096] = {};
    int retryWait = 3;  // seconds
    int retryCount = 0;
    char epubxViewer[4096] = {};
    char epubxfViewer[4096] = {};
    char mcmViewer[4096] = {};

    ProxyRecord proxyRecord() const;
};

// Copies `value` into a text field of the block: at most N - 1 bytes, cut back to the start of
// a UTF-8 character when the ANSI code page is UTF-8, always terminated.
void SetSettingText(char* field, size_t fieldSize, const std::string& value);
template <size_t N>
void SetSettingText(char (&field)[N], const std::string& value) {
    SetSettingText(field, N, value);
}

// The two built-in service hosts: the production host (debug mode 0) and the second host
// (debug mode not 0).
std::string DefaultLicenseHost(int debugMode);

class AppSettings {
public:
    // Defaults that come from custom.ini through AppData.
    struct Defaults {
        int timeout = 30;
        int retryWait = 3;
        int retryCount = 0;
    };

    std::string path;  // config.ini
    SettingsBlock block;

    // Reads the block from config.ini, the whole section at once: a lock held on the file
    // delays the load by one wait (10 seconds) at most. A file that cannot be read gives every
    // setting its default. A "proxy_auth_passwd" that is not a sealed value written by `save`
    // throws (0xE1060020 or the cipher library's error).
    void load(const Defaults& defaults);
    void load() { load(Defaults()); }

    // Writes thumb size, time-out, the display flags, the proxy fields (the password sealed,
    // and only when it is not empty), the XMDF viewer path, division download and the retry
    // values back to config.ini: each of them that the program changed since its last load,
    // and each that config.ini lacked at that load and still lacks at the save (with the block's
    // value, its default). A setting that the program did not change never replaces what the
    // file holds, so that a change another program made since the load (through the writers'
    // lock), or another host's save, stays. Before any load every one of them is written; after
    // a load that could not read config.ini (another program held its lock for the whole wait,
    // say), only the changed ones. Every write is checked: one that fails throws 0xE100FFF1 with
    // the error number, the file and the setting, and leaves config.ini as it was before that
    // write (so do setViewerUpdateCheck and the debug-mode write of `load`).
    void save() const;

    // The UTC time of the last viewer version check ("tessary_viewer_update_check", 14 digits;
    // default 1 January 2000, 00:00:00). A stored value that is not a valid time of 14 digits
    // reads as the default, so that the check is due.
    void setViewerUpdateCheck(const SYSTEMTIME& utc) const;
    SYSTEMTIME getViewerUpdateCheck() const;

    // "pdf_viewer_type": default 2 when custom.ini "default_pdf_viewer" is 2, else 1.
    int getPdfViewerType() const;

    // Hooks of the keyboard and the speaker. While none is installed the keys count as not
    // held and the beep is silent, as they are without a display.
    using KeysHeldProbe = bool (*)();  // true when Escape and Shift are both held
    using BeepSound = void (*)(uint32_t frequency, uint32_t milliseconds);
    static void SetDebugKeysProbe(KeysHeldProbe probe);
    static void SetBeep(BeepSound beep);

private:
    // What the last load found (the block as it left it, and config.ini's section as read);
    // empty before the first load.
    struct Loaded;
    std::shared_ptr<const Loaded> loaded_;
};
