#include "foundation/errorhandler.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "foundation/messagecatalogue.h"
#include "foundation/util_string.h"
#include "platform/codepage.h"

namespace {

constexpr const char* kCancelMarkerNarrow = "[VLCancelException]";
constexpr const wchar_t* kSeparatorLine = L"--------------------\n";

// The system error number that stands for "the parameter is incorrect".
constexpr uint32_t kInvalidParameterError = EINVAL;

// The path of this library's error header as the compiler names it: a default location
// points there.
std::string HeaderPath() {
    std::string path = __FILE__;
    const std::string source = ".cpp";
    if (path.size() >= source.size() &&
        path.compare(path.size() - source.size(), source.size(), source) == 0) {
        path.replace(path.size() - source.size(), source.size(), ".h");
    }
    return path;
}

// Conversions between the ANSI code page and wide text that never throw: building or
// rendering an error must not fail because the code page cannot be used (the conversion error
// itself is built here, and a lost cancel marker would hide that the user cancelled). When the
// ANSI code page cannot be used, UTF-8 stands in for it.
std::wstring AnsiToWideOrUtf8(const std::string& text) {
    std::wstring wide;
    if (!platform::MultiByteToWide(platform::CodePageAnsi, text.data(), text.size(), wide)) {
        wide.clear();
        platform::MultiByteToWide(platform::CodePageUtf8, text.data(), text.size(), wide);
    }
    return wide;
}

std::string WideToAnsiOrUtf8(const std::wstring& text) {
    std::string narrow;
    if (!platform::WideToMultiByte(platform::CodePageAnsi, text.data(), text.size(), narrow)) {
        narrow.clear();
        platform::WideToMultiByte(platform::CodePageUtf8, text.data(), text.size(), narrow);
    }
    return narrow;
}

const std::wstring& DefaultLocationFile() {
    static const std::wstring file = AnsiToWideOrUtf8(HeaderPath());
    return file;
}

std::wstring Catalogue(int32_t id) {
    return VorlaneLib::GetMessageText(id);
}

// A file name without its folder.
std::wstring BaseName(const std::wstring& path) {
    size_t slash = path.find_last_of(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring Hex32(uint32_t value) {
    wchar_t buffer[16];
    std::swprintf(buffer, sizeof(buffer) / sizeof(buffer[0]), L"0x%08x", value);
    return buffer;
}

}  // namespace

namespace VorlaneError {

// The default file name is worked out once: readers build many locations before overwriting
// them, and a code-page conversion for each would make a long list costly.
Location::Location() : file(DefaultLocationFile()), line(17) {}

Location::Location(const std::wstring& file, int32_t line) : file(file), line(line) {}

AddInfo::AddInfo(const std::wstring& name, const std::wstring& value) : name(name), value(value) {}

}  // namespace VorlaneError

VorlaneException::VorlaneException(int32_t kind, uint32_t code, int32_t systemError)
    : kind(kind), code(code), systemError(systemError) {}

VorlaneException::VorlaneException(const VorlaneException& other) = default;

VorlaneException& VorlaneException::operator=(const VorlaneException& other) = default;

VorlaneException::~VorlaneException() = default;

void VorlaneException::PushLocation(const VorlaneError::Location& location) {
    locations.push_back(location);
}

void VorlaneException::PushAddInfo(const VorlaneError::AddInfo& info) {
    addInfos.push_back(info);
}

void VorlaneException::SetValue(const std::wstring& name, const std::wstring& value) {
    values[name] = value;
}

std::wstring VorlaneException::GetValue(const std::wstring& name) const {
    auto it = values.find(name);
    return it != values.end() ? it->second : std::wstring();
}

std::wstring VorlaneException::MessageForCode(uint32_t code) const {
    switch (code) {
        case 0xE100E001:
            return GetValue(L"VLPDF_ERROR");
        case 0xE100FFFA:
            return AnsiToWideOrUtf8(kCancelMarkerNarrow);
        case 0xE100FFFB:
            return GetValue(L"COM_ERROR");
        case 0xE100FFFC:
            // The system text is English: the wide form equals the narrow one converted.
            return Util::FormatErrorMessageW(kInvalidParameterError, nullptr);
        case 0xE100FFFD:
            return Catalogue(100);
        case 0xE100FFFE:
            return Catalogue(102);
        case 0xE1010303:
            return Catalogue(1501);
        case 0xE1010304:
        case 0xE1010305:
        case 0xE1010306:
            return Catalogue(1502);
        case 0xE1010401: {
            std::string status = WideToAnsiOrUtf8(GetValue(L"HTTP_STATUS_CODE"));
            int number = std::atoi(status.c_str());
            if (number == 500) return Catalogue(302);
            if (number == 503) return Catalogue(301);
            return Catalogue(500);
        }
        case 0xE1010501:
            return Catalogue(600);
        case 0xE1010601:
            return GetValue(L"VLSERVER_DESCRIPTION") + L"[" + GetValue(L"VLSERVER_STATUS_CODE") +
                   L"]\n";
        case 0xE1010701:
            return L"DDE error : " + GetValue(L"DDE_ERROR") + L"\n";
        case 0xE1010801:
            return GetValue(L"DEFLATE_ERROR") + L"\n";
        case 0xE1010901:
            return Catalogue(700);
        case 0xE1010902:
            return Catalogue(701);
        case 0xE1010903:
            return GetValue(L"WININET_ERROR");
        case 0xE1040101:
            return Catalogue(901) + Catalogue(32);
        case 0xE1040102:
            return Catalogue(902);
        case 0xE1040103:
            return Catalogue(903) + Catalogue(32);
        case 0xE1040104:
            return Catalogue(904);
        case 0xE108FFFF:
            return Catalogue(1300);
        case 0xE1100001:
            return GetValue(L"EBOOKDEVICE_ERROR");
        default:
            break;
    }
    if (code >= 0xE1080001 && code <= 0xE1080004) {
        return Catalogue(static_cast<int32_t>(1000 + (code - 0xE1080001)));
    }
    if (code >= 0xE1080006 && code <= 0xE1080015) {
        return Catalogue(static_cast<int32_t>(1100 + (code - 0xE1080006)));
    }
    if (code >= 0xE1080018 && code <= 0xE1080027) {
        return Catalogue(static_cast<int32_t>(1200 + (code - 0xE1080018)));
    }
    return std::wstring();
}

std::wstring VorlaneException::FormatErrorInfo() const {
    std::wstring text =
        L"ErrorCode: " + Hex32(code) + L", " + Hex32(static_cast<uint32_t>(systemError)) + L"\n";
    for (const VorlaneError::AddInfo& info : addInfos) text += info.name + info.value + L"\n";
    return text;
}

std::wstring VorlaneException::FormatLocations() const {
    std::wstring text;
    for (const VorlaneError::Location& location : locations) {
        text += location.file + L"(" + std::to_wstring(location.line) + L")\n";
    }
    return text;
}

std::wstring VorlaneException::GetFullMessage(bool withErrorInfo, bool withLocations) const {
    std::wstring text = MessageForCode(code);
    // The internet client's error numbers are not operating-system error numbers: the
    // system has no message for them, and their own text is already the catalogue text
    // (the "WININET_ERROR" value).
    if (systemError != 0 && code != VorlaneCode::InternetClient) {
        text +=
            TrimLineBreaks(Util::FormatErrorMessageW(static_cast<uint32_t>(systemError), nullptr));
    }
    std::wstring info = withErrorInfo ? FormatErrorInfo() : std::wstring();
    std::wstring places = withLocations ? FormatLocations() : std::wstring();
    if (!info.empty() || !places.empty()) {
        if (!text.empty() && text.back() != L'\n') text += L"\n";
        text += kSeparatorLine;
        text += info;
        text += places;
    }
    return text;
}

const char* VorlaneException::what() const noexcept {
    // Kept per thread: valid until the next what() on the same thread.
    thread_local std::wstring wideText;
    thread_local std::string narrowText;
    try {
        wideText = GetFullMessage(true, true);
        narrowText = WideToAnsiOrUtf8(wideText);
    } catch (...) {
        narrowText.clear();
    }
    return narrowText.c_str();
}

std::wstring TrimLineBreaks(const std::wstring& text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == L'\r' || text[end - 1] == L'\n')) --end;
    return text.substr(0, end);
}

namespace VorlaneLib {

VorlaneException MakeError(int32_t kind, uint32_t code, int32_t systemError, const char* file,
                           int32_t line) {
    VorlaneException error(kind, code, systemError);
    error.PushLocation(VorlaneError::Location(BaseName(AnsiToWideOrUtf8(file)), line));
    return error;
}

void ThrowError(uint32_t code, int32_t systemError, const char* file, int32_t line,
                std::initializer_list<VorlaneError::AddInfo> infos) {
    VorlaneException error = MakeError(VorlaneKindError, code, systemError, file, line);
    for (const VorlaneError::AddInfo& info : infos) error.PushAddInfo(info);
    throw error;
}

std::wstring QuotedPathInfo(const std::wstring& path) {
    if (path.find(L' ') == std::wstring::npos) return path;
    return L"\"" + path + L"\"";
}

bool IsCancelText(const std::string& text) {
    return text.rfind(kCancelMarkerNarrow, 0) == 0;
}

}  // namespace VorlaneLib
