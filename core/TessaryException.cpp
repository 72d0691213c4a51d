#include "core/TessaryException.h"

#include "core/TessaryMessages.h"
#include "foundation/util_string.h"

namespace {

struct CodeRow {
    uint32_t code;
    int32_t messageId;
};

// The core's codes that have a text of their own. Codes of the core's areas that are missing
// here (and every other code) read as the foundation library's codes do.
constexpr CodeRow kCodeRows[] = {
    {0xE1050001, 9001},  {0xE1050002, 9002},  {0xE1050003, 9003},  {0xE1050004, 9004},
    {0xE1050005, 9005},  {0xE1050006, 9006},  {0xE1050007, 9007},  {0xE1050008, 9008},
    {0xE1050009, 9009},  {0xE1060001, 20001}, {0xE1060005, 20005}, {0xE1060006, 20006},
    {0xE1060007, 20007}, {0xE1060009, 20009}, {0xE1060017, 20017}, {0xE106001D, 20023},
    {0xE106001F, 20025}, {0xE1060020, 20026}, {0xE1060021, 20027}, {0xE1060022, 20028},
    {0xE1060023, 20029}, {0xE1060024, 20030}, {0xE1060025, 20031}, {0xE1060026, 20032},
    {0xE1060027, 20033}, {0xE1060028, 20034}, {0xE1060041, 20038}, {0xE1060042, 20040},
    {0xE1060051, 20037}, {0xE10600C4, 10126}, {0xE1060131, 10128}, {0xE1061060, 10078},
    {0xE1061061, 10078}, {0xE1061080, 20043}, {0xE10610A0, 20044}, {0xE10610B0, 20045},
    {0xE10610B1, 20059}, {0xE10610C0, 20055}, {0xE10610D0, 20056}, {0xE1061100, 10129},
};

constexpr uint32_t kUtf8CodePage = 65001;

}  // namespace

TessaryException::TessaryException(uint32_t code) : VorlaneException(VorlaneKindError, code, 0) {}

std::wstring TessaryException::MessageForCode(uint32_t code) const {
    int32_t id = TessaryMessageId(code);
    if (id == 0) return VorlaneException::MessageForCode(code);
    // The core's texts are kept as UTF-8 whatever the ANSI code page is, so that a Japanese
    // text reads the same on every system.
    return Util::ToWideString(getMessageString(id), kUtf8CodePage);
}

int32_t TessaryMessageId(uint32_t code) {
    for (const CodeRow& row : kCodeRows) {
        if (row.code == code) return row.messageId;
    }
    return 0;
}

namespace TessaryError {

TessaryException Make(uint32_t code, const char* file, int32_t line,
                      std::initializer_list<VorlaneError::AddInfo> infos) {
    TessaryException error(code);
    error.PushLocation(VorlaneError::Location(Util::ToWideString(file, 0), line));
    for (const VorlaneError::AddInfo& info : infos) error.PushAddInfo(info);
    return error;
}

void Throw(uint32_t code, const char* file, int32_t line,
           std::initializer_list<VorlaneError::AddInfo> infos) {
    throw Make(code, file, line, infos);
}

}  // namespace TessaryError
