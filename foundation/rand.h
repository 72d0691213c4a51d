// Random bytes from the system's cryptographic generator.
#pragma once

#include <cstdint>

#include "foundation/binary_data.h"

class CryptRandom {
public:
    CryptRandom() = default;
    ~CryptRandom();
    CryptRandom(const CryptRandom&) = delete;
    CryptRandom& operator=(const CryptRandom&) = delete;

    // Takes hold of the generator; Generate does it on first use.
    void Acquire();

    // Replaces `out` with `count` random bytes; a count of 0 leaves `out` as it is. A failure of
    // the generator throws 0xE100FFF1 with the system error.
    void Generate(uint32_t count, BinaryData& out);

private:
    bool acquired_ = false;
};

namespace Util {

// `count` random bytes (an empty buffer for 0).
BinaryData GetRandomBytes(uint32_t count);

}  // namespace Util
