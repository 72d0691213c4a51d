// The random source: bytes from the kernel's generator (platform/random.h), and the numbers,
// digit strings and character strings made from them. Nothing here keeps state between calls.
#include "foundation/rand.h"

#include <cryptopp/secblock.h>

#include <cstring>

#include "foundation/errorhandler.h"
#include "foundation/util_random.h"
#include "platform/random.h"

namespace {

// Error locations: fixed numbers that logs and callers match, not lines of this file.
constexpr const char* SourceName = "rand.cpp";
constexpr int32_t LineGenerate = 39;
constexpr int32_t LineRandomRange = 59;

// A number below `range` (1 to 2^32), every value equally likely: a 64-bit draw from the part
// of the 64-bit space that is a whole multiple of the range, so no value is favoured; the rare
// draw from the remainder is thrown away and drawn again.
uint64_t UniformBelow(CryptRandom& random, uint64_t range) {
    // 2^64 mod range, computed without leaving 64 bits.
    const uint64_t biased = (0 - range) % range;
    BinaryData bytes;
    for (;;) {
        random.Generate(sizeof(uint64_t), bytes);
        uint64_t value = 0;
        std::memcpy(&value, bytes.Data(), sizeof value);
        if (value >= biased) return value % range;
    }
}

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

int32_t GetRandomNumber(int32_t min, int32_t max) {
    if (max < min)
        VorlaneLib::ThrowError(VorlaneCode::InvalidArgument, 0, SourceName, LineRandomRange);
    // Up to 2^32 values: the width of the whole 32-bit range still fits in 64 bits.
    const uint64_t range = uint64_t(int64_t{max} - int64_t{min}) + 1;
    CryptRandom random;
    return static_cast<int32_t>(int64_t{min} + int64_t(UniformBelow(random, range)));
}

std::string GetRandomDigits(int32_t count) {
    std::string digits;
    if (count <= 0) return digits;
    digits.reserve(size_t(count));
    CryptRandom random;
    BinaryData bytes;
    while (digits.size() < size_t(count)) {
        random.Generate(uint32_t(size_t(count) - digits.size()), bytes);
        for (uint32_t i = 0; i < bytes.Size() && digits.size() < size_t(count); ++i) {
            // 250 is the largest multiple of 10 a byte holds: bytes from 250 up would favour
            // the digits 0 to 5, so they are dropped and drawn again.
            const uint8_t b = bytes.Data()[i];
            if (b < 250) digits.push_back(char('0' + b % 10));
        }
    }
    return digits;
}

std::string GetRandomString(const std::string& characters, int32_t length) {
    std::string result;
    if (characters.empty() || length <= 0) return result;
    result.reserve(size_t(length));
    CryptRandom random;
    for (int32_t i = 0; i < length; ++i)
        result.push_back(characters[UniformBelow(random, characters.size())]);
    return result;
}

}  // namespace Util
