// The product-level functions of the library: where the product keeps its shared folders and
// files, the protected form of a setting value, installed versions, the localized resource
// texts beside a module, and showing a message box through the alertbox program. Paths are
// narrow texts in the ANSI code page; the special folders and file operations come from util.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/binary_data.h"
#include "platform/module.h"

namespace VlUtil {

// The folder below the common application-data folder that holds alertbox and "shared.ini"
// (product folder 2). A fixed name of the library; installations place those files there.
inline constexpr const char* ModuleFolderName = "shelfcore";

// Product folders: 0 common + "vorlane", 1 local + "vorlane", 2 common + "vorlane/" +
// ModuleFolderName, 5 common + "vorlane/dlc". Without trailing "/"; an empty text for any other
// kind. With `create` missing folders along the path are made. Throws 0xE100FFF2 when an
// application-data folder cannot be had, 0xE100FFF1 when a folder cannot be made.
std::string GetProductFolder(uint32_t kind, bool create);

// Product files: 0 "settins.ini" in folder 0, 1 "settins.ini" in folder 1, 3 "alertbox" and
// 4 "shared.ini" in folder 2; an empty text for any other kind. With `create` (ignored for 3
// and 4) a missing file is made empty. Throws as GetProductFolder, and 0xE100FFF1 when the
// file cannot be made.
std::string GetProductFilePath(uint32_t kind, bool create);

// The protected text of a value: Base64 of its SHA-1 digest, ":", Base64 of 4 random salt bytes,
// ":", Base64 of the value under RC4 with the key bytes (`keyHex` decoded) and the salt.
std::string EncryptValue(const std::string& keyHex, const BinaryData& plain);

// The value back. Throws 0xE1010602 for a text of fewer than three fields (line 188) and for a
// value whose digest does not match (wrong key, damaged text; line 198).
BinaryData DecryptValue(const std::string& keyHex, const std::string& protectedText);

// The "Version" value of the section in product file 0 (empty when absent), and the same split
// at every "." with each piece read as a decimal number (an empty text gives no parts).
std::string GetInstalledVersion(const std::string& section);
std::vector<int32_t> GetInstalledVersionParts(const std::string& section);

// The module's folder joined with the user's locale id ("1041", ...), or with "1033" when that
// folder does not exist.
std::string GetLanguageFolder(platform::ModuleHandle module);

// The key's text in section "String" of "resource.ini" in the language folder; "" when absent.
std::wstring GetResourceString(const std::wstring& key, platform::ModuleHandle module);

// Starts alertbox from product folder 2 to show a message box, and does not wait; the child is
// collected when it ends. The texts travel as separate arguments (-p owner -m message -c
// caption -t style; an empty text is an empty argument), so no character in them can change
// the command. When that start fails and `fallback` is given, alertbox is started from
// ModuleFolderName beside the fallback module instead (null: no fallback; a module names
// itself with platform::CurrentModule()). A start that fails throws 0xE100FFF1 (util line 684).
void ShowAlertBox(int32_t owner, const std::string& message, const std::string& caption,
                  int32_t style, platform::ModuleHandle fallback);

}  // namespace VlUtil
