// Small pieces of the core that several parts share: where the core keeps its files (the data
// path kinds), the download of a file with the core's identification header, the proxy fields
// of the settings block as the HTTP client's settings, a UTC time text and an ANSI-to-UTF-8
// conversion into a fixed buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/AppSettings.h"
#include "foundation/progress.h"
#include "foundation/socket.h"

// Data path kinds. The base folder is the folder two levels above the folder that holds
// shelfcore's file (shelfcore at BASE/app/lib/ gives BASE/). Kinds that name a folder end with
// "/" and are created when missing; kinds that name a file get their folders through the kinds
// they are built on.
namespace DataPath {
constexpr int Base = 1;        // BASE/                        folder
constexpr int Contents = 2;    // BASE/contents/               folder
constexpr int Config = 3;      // BASE/config/                 folder
constexpr int AnnotStamp = 4;  // BASE/config/annot_stamp/     folder
constexpr int LibraryDb = 5;   // BASE/contents/contents       the library database
constexpr int IdentityDb = 6;  // BASE/config/identity         the identity database
constexpr int ConfigDb = 7;    // BASE/config/config           the configuration database
constexpr int ConfigIni = 8;   // BASE/config/config.ini       the settings file
}  // namespace DataPath

// The path of a kind for shelfcore's module (any address inside it; null = the program). Any
// other kind throws a VorlaneException with code 0 and the detail "invalid path type:<kind>".
std::string getPath(int kind, const void* module);

// The same, starting from the folder that holds shelfcore's file (with or without its "/").
std::string getPathFromModuleFolder(int kind, const std::string& moduleFolder);

// Makes the data folders that start-up keeps its files in (BASE/config/ and BASE/contents/, private
// to their maker) where they are missing, and checks that this process may make and change files
// in them. One that it may not make or write throws 0xE100FFF1 with the system's error, the
// folder's path and, where the user lacks the right, which user and that a base's data belong to
// one user: the load of a base that another user owns fails there, not at a database.
void makeDataFolders(const void* module);
// The same, starting from the folder that holds shelfcore's file.
void makeDataFoldersFromModuleFolder(const std::string& moduleFolder);

// The identification header line of downloads: "X-Tessary-Info: Tessary/" and the version
// text, then " (" custom name ")" when the custom name is not empty.
std::string makeInfoHeader(const std::string& versionText, const std::string& customName);
// The same with the version text and custom name of AppData.
std::string makeInfoHeader();

// GET of `url` into `receiver` with the identification header, the settings' time-out (in
// seconds) and proxy, reporting to `progress` (may be null). Errors of the HTTP client pass
// through unchanged.
void downloadFile(VorlaneLib::Socket::IDataReceiver& receiver, const std::string& url,
                  VorlaneLib::Progress::IControl* progress, SettingsBlock settings);
// The same with an explicit identification header line.
void downloadFile(VorlaneLib::Socket::IDataReceiver& receiver, const std::string& url,
                  VorlaneLib::Progress::IControl* progress, const SettingsBlock& settings,
                  const std::string& infoHeader);

// The HTTP client's time-out in milliseconds for a "timeout" of `seconds`. A value of 0 or
// less, or one whose milliseconds do not fit the client's 32-bit value, takes the default of
// custom.ini (30 seconds when that is no usable value either): a hand-edited config.ini must
// neither make a call wait for ever nor overflow.
int32_t timeoutMilliseconds(int seconds);

// Sets the proxy fields of the HTTP client's settings from the proxy record: type 1 a named
// proxy "host:port", type 2 the system's settings, any other type no proxy; the credentials
// only when authentication is on and a proxy is used.
void applyProxySettings(ProxyRecord proxy, VorlaneLib::Socket::Setting& setting);

// The current UTC time as "YYYY-MM-DD hh:mm:ss".
std::string getUtcTimeText();

// Converts a NUL-terminated ANSI text to UTF-8 into a caller's buffer of kUtf8BufferSize
// bytes. A text whose UTF-8 form does not fit is cut at the last whole character that fits;
// the buffer always ends with a NUL.
constexpr size_t kUtf8BufferSize = 4096;
void ansiToUtf8Buffer(const char* text, char* buffer);
