#include "foundation/rand.h"

#include <cryptopp/secblock.h>

#include "foundation/errorhandler.h"
#include "platform/random.h"

namespace {
constexpr const char* SourceName = "rand.cpp";
constexpr int32_t LineGenerate = 39;
}  // namespace

CryptRandom::~CryptRandom() {
    acquired_ = false;
}

void CryptRandom::Acquire() {
    // The kernel's generator needs no handle: holding it cannot fail.
    acquired_ = true;
}

void CryptRandom::Generate(uint32_t count, BinaryData& out) {
    if (!acquired_) Acquire();
    if (count == 0) return;
    // Wiped when released: the bytes may become a key.
    CryptoPP::SecByteBlock bytes(count);
    int32_t error = platform::FillRandomBytes(bytes.data(), bytes.size());
    if (error != 0)
        VorlaneLib::ThrowError(VorlaneCode::SystemCall, error, SourceName, LineGenerate);
    out.Assign(bytes.data(), count);
}

namespace Util {

BinaryData GetRandomBytes(uint32_t count) {
    BinaryData result;
    CryptRandom random;
    random.Generate(count, result);
    return result;
}

}  // namespace Util
