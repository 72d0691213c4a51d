// The core's own error type: a VorlaneException whose user message for the core's codes comes
// from the core's message tables.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "foundation/errorhandler.h"

// Codes that the core throws.
namespace TessaryCode {
constexpr uint32_t Database = 0xE1060001;          // SQLite failure
constexpr uint32_t EnvelopeRejected = 0xE1060020;  // local envelope damaged or digest mismatch
constexpr uint32_t VersionRequest = 0xE10600A0;    // viewer version request unsuccessful
constexpr uint32_t StateUpdate = 0xE10600C0;       // content-state update unsuccessful
constexpr uint32_t AnnotationUpload = 0xE1060150;  // annotation upload unsuccessful
constexpr uint32_t InvalidReply = 0xE1061100;      // service reply without a status
constexpr uint32_t ZipFailed = 0xE1061200;         // archiver run failed
}  // namespace TessaryCode

class TessaryException : public VorlaneException {
public:
    // Kind 0, the code, system error 0, no locations, details or values.
    explicit TessaryException(uint32_t code);
    TessaryException(const TessaryException& other) = default;
    TessaryException& operator=(const TessaryException& other) = default;
    ~TessaryException() override = default;

    // The core's text for its own codes (in the user's language); every other code reads as
    // it does for a VorlaneException.
    std::wstring MessageForCode(uint32_t code) const override;
};

// The core message id that a code's text comes from; 0 when the core has no row for the code.
int32_t TessaryMessageId(uint32_t code);

namespace TessaryError {

// A TessaryException with one location (`file` written "name.cpp", `line` the throw site's
// constant) and the given detail lines.
TessaryException Make(uint32_t code, const char* file, int32_t line,
                      std::initializer_list<VorlaneError::AddInfo> infos = {});

[[noreturn]] void Throw(uint32_t code, const char* file, int32_t line,
                        std::initializer_list<VorlaneError::AddInfo> infos = {});

}  // namespace TessaryError
