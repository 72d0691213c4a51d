// MD5 and SHA-1 hashes under the CryptoAPI algorithm ids (0x8003 and 0x8004), computed with
// Crypto++. Any other id fails with 0xE100FFF1 and the system error EINVAL.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/binary_data.h"

namespace CryptoPP {
class HashTransformation;
}

constexpr uint32_t CALG_MD5 = 0x8003;
constexpr uint32_t CALG_SHA1 = 0x8004;

class CryptHash {
public:
    // A fresh hash of the algorithm; an id other than CALG_MD5 or CALG_SHA1 throws.
    explicit CryptHash(uint32_t algorithm);
    ~CryptHash();
    CryptHash(const CryptHash&) = delete;
    CryptHash& operator=(const CryptHash&) = delete;

    // Feeds `data` into the hash `times` times (nothing for times <= 0). After Final the
    // object takes no more data: a further Update throws 0xE100FFF1 with EINVAL.
    void Update(const BinaryData& data, int32_t times);

    // The hash value: Final(0) is H(data); Final(k) applies H k more times to that value.
    // Reading the value again gives the same value.
    BinaryData Final(int32_t rounds);

    uint32_t HashLength() const { return hashLength_; }

private:
    std::unique_ptr<CryptoPP::HashTransformation> hash_;
    uint32_t hashLength_ = 0;
    uint32_t algorithm_ = 0;
    bool finished_ = false;
    BinaryData value_;
};

namespace Util {

// The hash value of `data` under the algorithm id, in one call.
BinaryData ComputeHash(const BinaryData& data, uint32_t algorithm);

}  // namespace Util
