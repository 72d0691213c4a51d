// The one error type of the foundation library and everything built on it.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace VorlaneError {

// A source place of a throw: the throwing file's name without folder, and a line.
struct Location {
    Location();
    Location(const std::wstring& file, int32_t line);
    std::wstring file;
    int32_t line;
};

// A detail line: the name is shown first (it carries its own separator), then the value.
struct AddInfo {
    AddInfo() = default;
    AddInfo(const std::wstring& name, const std::wstring& value);
    std::wstring name;
    std::wstring value;
};

}  // namespace VorlaneError

// Error codes used across the system.
namespace VorlaneCode {
constexpr uint32_t SystemCall = 0xE100FFF1;       // an operating-system call failed
constexpr uint32_t HResult = 0xE100FFF2;          // a call returning an HRESULT failed
constexpr uint32_t NativeStatus = 0xE100FFF4;     // a native call returned a failure status
constexpr uint32_t Cancel = 0xE100FFFA;           // cancelled by the user or a cancel flag
constexpr uint32_t InvalidArgument = 0xE100FFFC;  // invalid argument
constexpr uint32_t Allocation = 0xE100FFFD;       // memory allocation failed
constexpr uint32_t Transport = 0xE100FFFE;        // error transport between threads failed
constexpr uint32_t KeyLength = 0xE1010303;        // cipher key length not accepted
constexpr uint32_t ProtectedValue = 0xE1010602;   // protected value malformed
constexpr uint32_t Deflate = 0xE1010801;          // compression library failure
constexpr uint32_t SendTimeout = 0xE1010901;      // HTTP send timed out
constexpr uint32_t HttpStatus = 0xE1010902;       // HTTP status outside 200-299
constexpr uint32_t InternetClient = 0xE1010903;   // internet-client call failed
}  // namespace VorlaneCode

constexpr int32_t VorlaneKindError = 0;
constexpr int32_t VorlaneKindCancel = 2;

class VorlaneException : public std::exception {
public:
    VorlaneException(int32_t kind, uint32_t code, int32_t systemError);
    VorlaneException(const VorlaneException& other);
    VorlaneException& operator=(const VorlaneException& other);
    ~VorlaneException() override;

    void PushLocation(const VorlaneError::Location& location);
    void PushAddInfo(const VorlaneError::AddInfo& info);
    void SetValue(const std::wstring& name, const std::wstring& value);
    std::wstring GetValue(const std::wstring& name) const;

    // The user message for a code; derived error types put their own tables here.
    virtual std::wstring MessageForCode(uint32_t code) const;

    std::wstring FormatErrorInfo() const;
    std::wstring FormatLocations() const;
    std::wstring GetFullMessage(bool withErrorInfo, bool withLocations) const;

    // The full text in the ANSI code page. The text is kept per thread: the pointer stays
    // valid until the next what() on the same thread.
    const char* what() const noexcept override;

    int32_t kind = 0;
    uint32_t code = 0;
    int32_t systemError = 0;
    std::vector<VorlaneError::Location> locations;
    std::vector<VorlaneError::AddInfo> addInfos;
    std::map<std::wstring, std::wstring> values;
};

// Copy of the text without any trailing carriage returns and line feeds.
std::wstring TrimLineBreaks(const std::wstring& text);

namespace VorlaneLib {

// Builds an error of the given kind, code and system error with one location: `file` is the
// throwing source's name as its failure table gives it ("winfile.cpp"), `line` the table's line.
VorlaneException MakeError(int32_t kind, uint32_t code, int32_t systemError, const char* file,
                           int32_t line);

// Builds an error of kind 0 with one location and the given detail lines, and throws it.
[[noreturn]] void ThrowError(uint32_t code, int32_t systemError, const char* file, int32_t line,
                             std::initializer_list<VorlaneError::AddInfo> infos = {});

// The detail value for a file path: the path, quoted when it holds a blank.
std::wstring QuotedPathInfo(const std::wstring& path);

// True when the text is a cancel's text: the cancel marker at position 0.
bool IsCancelText(const std::string& text);

}  // namespace VorlaneLib
