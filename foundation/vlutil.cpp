// The product-level functions of foundation/vlutil.h over the library's special folders, ini
// access, hashes, random source and RC4 cipher; starting alertbox goes through the platform's
// process start with an argument vector.
#include "foundation/vlutil.h"

#include <cryptopp/misc.h>

#include <cerrno>
#include <memory>

#include "foundation/crypt.h"
#include "foundation/errorhandler.h"
#include "foundation/hash.h"
#include "foundation/rand.h"
#include "foundation/util.h"
#include "foundation/util_string.h"
#include "foundation/winfile.h"
#include "platform/file.h"
#include "platform/locale.h"
#include "platform/process.h"
#include "platform/syserror.h"

namespace {

// Error locations: fixed numbers that logs and callers match, not lines of this file. The
// folder, file and start failures carry the locations of the file and program functions whose
// errors they are.
constexpr const char* SourceName = "vlutil.cpp";
// DecryptValue reports two failures: a protected text with too few fields, and a digest that does
// not match the decrypted value.
constexpr int32_t LineTooFewFields = 188;
constexpr int32_t LineDigestMismatch = 198;
constexpr const char* FileSourceName = "winfile.cpp";
constexpr int32_t LineCreateFolder = 277;
constexpr const char* UtilSourceName = "util.cpp";
constexpr int32_t LineExecute = 684;

// The folder name under both application-data folders, and the program's file name inside product
// folder 2.
constexpr const char* ProductName = "vorlane";
constexpr const char* AlertBoxName = "alertbox";

// Every system-call failure in this file goes through here: the error number plus one detail line
// that holds the path after Util::QuoteSpaces.
[[noreturn]] void ThrowWithPath(int32_t error, const char* source, int32_t line,
                                const std::string& path) {
    VorlaneLib::ThrowError(
        VorlaneCode::SystemCall, error, source, line,
        {VorlaneError::AddInfo(L"", Util::ToWideString(Util::QuoteSpaces(path), 0))});
}

// Pieces between the separators; a separator as the very first character does not split (the
// stored format's reader has always read it so).
std::vector<std::string> SplitAt(const std::string& text, char separator) {
    // Example: "a:b:c" splits at 1 and 3 into "a", "b" and "c"; "a:" gives "a" and "" because the
    // rest is always pushed; ":a" stops at once and gives the single piece ":a". Only the first
    // search can find position 0.
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t found = text.find(separator, start);
        if (found == std::string::npos || found == 0) break;
        pieces.push_back(text.substr(start, found - start));
        start = found + 1;
        if (start >= text.size()) break;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

BinaryData Sha1(const BinaryData& data) {
    CryptHash hash(CALG_SHA1);
    hash.Update(data, 1);
    return hash.Final(0);
}

// Compares every byte whatever the first difference, so the time taken tells nothing about
// how much of a forged digest was right.
bool SameDigest(const BinaryData& a, const BinaryData& b) {
    // Unequal sizes fail before any byte is compared, so the comparison only sees two buffers of
    // the same length.
    return a.Size() == b.Size() && CryptoPP::VerifyBufsEqual(a.Data(), b.Data(), a.Size());
}

[[noreturn]] void ThrowProtectedValue(int32_t line) {
    VorlaneLib::ThrowError(VorlaneCode::ProtectedValue, 0, SourceName, line);
}

// Returns true once the child is started; on failure `error` gets the platform's error number, and
// otherwise it is not touched.
bool StartAlertBox(const std::string& program, const std::vector<std::string>& arguments,
                   int32_t& error) {
    std::unique_ptr<platform::ChildProcess> child;
    if (!platform::SpawnProcess(program, arguments, nullptr, child)) {
        error = platform::LastError();
        return false;
    }
    // Not waited for: dropping the handle leaves the child to be collected when it ends.
    return true;
}

}  // namespace

namespace VlUtil {

std::string GetProductFolder(uint32_t kind, bool create) {
    std::string folder;
    // Kinds 0, 2 and 5 share the common base and differ only in the suffix: kind 5 gives the
    // common folder joined with "vorlane" and then "/dlc".
    switch (kind) {
        case 0:
        case 2:
        case 5:
            folder =
                Util::AddBackslash(Util::GetSpecialFolderPath(Util::SpecialFolderCommonAppData)) +
                ProductName;
            if (kind == 2) folder += std::string("/") + ModuleFolderName;
            if (kind == 5) folder += "/dlc";
            break;
        case 1:
            folder =
                Util::AddBackslash(Util::GetSpecialFolderPath(Util::SpecialFolderLocalAppData)) +
                ProductName;
            break;
        default:
            return std::string();
    }
    // Only a missing folder is created; an existing one is returned as it is.
    if (create && !platform::IsDirectory(folder)) {
        WinFile::CreateFolderTree(folder);
        // A file in the folder's place is left there by the folder path: it is an error here.
        if (!platform::IsDirectory(folder))
            ThrowWithPath(EEXIST, FileSourceName, LineCreateFolder, folder);
    }
    return folder;
}

std::string GetProductFilePath(uint32_t kind, bool create) {
    uint32_t folderKind = 0;
    const char* name = nullptr;
    switch (kind) {
        case 0:
        case 1:
            folderKind = kind;
            name = "settins.ini";
            break;
        // Kinds 3 and 4 turn `create` off, so neither folder 2 nor the file is ever made for them;
        // the path is returned whether it exists or not.
        case 3:
            folderKind = 2;
            name = AlertBoxName;
            create = false;
            break;
        case 4:
            folderKind = 2;
            name = "shared.ini";
            create = false;
            break;
        default:
            return std::string();
    }
    // With `create`, GetProductFolder has already made the folder, so the empty file below has a
    // place to go.
    const std::string path = Util::AddBackslash(GetProductFolder(folderKind, create)) + name;
    if (create && !platform::PathExists(path)) WinFile::CreateEmptyFile(path, true);
    return path;
}

std::string EncryptValue(const std::string& keyHex, const BinaryData& plain) {
    const BinaryData digest = Sha1(plain);
    BinaryData salt;
    CryptRandom random;
    random.Generate(4, salt);
    // The four salt bytes form a little-endian number: bytes 01 02 03 04 give 0x04030201, the
    // second RC4 argument. DecryptValue builds it the same way, so both sides get the same cipher
    // stream.
    const uint32_t saltNumber = uint32_t(salt.Data()[0]) | uint32_t(salt.Data()[1]) << 8 |
                                uint32_t(salt.Data()[2]) << 16 | uint32_t(salt.Data()[3]) << 24;
    const BinaryData cipher = RC4(Util::HexDecode(keyHex), saltNumber).Encrypt(plain);
    return Util::Base64Encode(digest, false) + ":" + Util::Base64Encode(salt, false) + ":" +
           Util::Base64Encode(cipher, false);
}

BinaryData DecryptValue(const std::string& keyHex, const std::string& protectedText) {
    // Fields after the third are ignored. Base64 never produces ':', so a text made by
    // EncryptValue splits into exactly three.
    const std::vector<std::string> pieces = SplitAt(protectedText, ':');
    if (pieces.size() < 3) ThrowProtectedValue(LineTooFewFields);
    const BinaryData digest = Util::Base64Decode(pieces[0]);
    const BinaryData salt = Util::Base64Decode(pieces[1]);
    const BinaryData cipher = Util::Base64Decode(pieces[2]);
    uint32_t saltNumber = 0;
    // A salt shorter than four bytes leaves the number at 0; the digest check below decides
    // whether the result is accepted.
    if (salt.Size() >= 4)
        saltNumber = uint32_t(salt.Data()[0]) | uint32_t(salt.Data()[1]) << 8 |
                     uint32_t(salt.Data()[2]) << 16 | uint32_t(salt.Data()[3]) << 24;
    BinaryData plain = RC4(Util::HexDecode(keyHex), saltNumber).Decrypt(cipher);
    // The stored digest is that of the plain value, so a wrong key or damaged cipher text gives a
    // different digest and throws instead of returning the wrong bytes.
    if (!SameDigest(Sha1(plain), digest)) ThrowProtectedValue(LineDigestMismatch);
    return plain;
}

std::string GetInstalledVersion(const std::string& section) {
    // Read from common settings file 0 without creating it; a missing file or key gives the empty
    // default.
    return Util::ReadIniString(section, "Version", "", GetProductFilePath(0, false));
}

std::vector<int32_t> GetInstalledVersionParts(const std::string& section) {
    std::vector<int32_t> parts;
    const std::string version = GetInstalledVersion(section);
    if (version.empty()) return parts;
    size_t start = 0;
    // Example: "1.2.30" gives 1, 2 and 30. For the last piece `dot` is npos, and substr takes the
    // rest of the text.
    for (;;) {
        const size_t dot = version.find('.', start);
        parts.push_back(Util::ParseDecimal(version.substr(start, dot - start)));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

std::string GetLanguageFolder(platform::ModuleHandle module) {
    // The user's locale id, in decimal, names a folder beside the module. When that folder is
    // missing, the English (US) one is returned without checking that it exists.
    const std::string folder =
        Util::GetModuleRelativePath(module, std::to_string(platform::UserDefaultLCID()));
    if (platform::IsDirectory(folder)) return folder;
    return Util::GetModuleRelativePath(module, std::to_string(platform::LocaleEnglishUS));
}

std::wstring GetResourceString(const std::wstring& key, platform::ModuleHandle module) {
    const std::string file = GetLanguageFolder(module) + "/resource.ini";
    return Util::ReadIniStringW(L"String", key, L"", Util::ToWideString(file, 0));
}

void ShowAlertBox(int32_t owner, const std::string& message, const std::string& caption,
                  int32_t style, platform::ModuleHandle fallback) {
    const std::string program = GetProductFilePath(3, false);
    const std::vector<std::string> arguments = {
        "-p", std::to_string(owner), "-m", message, "-c", caption, "-t", std::to_string(style)};
    int32_t error = 0;
    // Both tries use the same argument vector; `error` holds the first failure and is overwritten
    // by the second.
    if (StartAlertBox(program, arguments, error)) return;
    // Without a fallback module, the first failure throws with the first program's path.
    if (fallback == nullptr) ThrowWithPath(error, UtilSourceName, LineExecute, program);
    const std::string second =
        Util::GetModuleRelativePath(fallback, std::string(ModuleFolderName) + "/" + AlertBoxName);
    if (!StartAlertBox(second, arguments, error))
        ThrowWithPath(error, UtilSourceName, LineExecute, second);
}

}  // namespace VlUtil
