// The hashes that the full RSA provider computes on its own, under their CryptoAPI algorithm ids:
// MD2 (0x8001), MD4 (0x8002), MD5 (0x8003) and SHA-1 (0x8004), computed with Crypto++. Any other
// id (SHA-256, which that provider lacks, the keyed MACs, the SSL3 SHA-MD5 pair) fails with
// 0xE100FFF1 and the system error EINVAL. Also the CRC-32
// checksum (the reflected polynomial 0xEDB88320 of zlib, PNG and Ethernet), worked out by zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/binary_data.h"

namespace CryptoPP {
class HashTransformation;
}

constexpr uint32_t CALG_MD2 = 0x8001;
constexpr uint32_t CALG_MD4 = 0x8002;
constexpr uint32_t CALG_MD5 = 0x8003;
constexpr uint32_t CALG_SHA1 = 0x8004;

class CryptHash {
public:
    // A fresh hash of the algorithm; an id other than the four above throws.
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
    // Final(rounds) as hex digits, two per byte.
    std::string FinalHex(int32_t rounds, bool upper);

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

// The CRC-32 table is zlib's, ready before first use; this builds nothing and is kept for
// callers that ask for the table before the first checksum.
void InitCrc32Table();
// Carries a running CRC value over the bytes, without the initial and final inversion: the
// CRC-32 of a whole is the inversion of UpdateCrc32 started at 0xFFFFFFFF and carried over all
// pieces in order.
uint32_t UpdateCrc32(uint32_t running, const void* data, size_t length);
uint32_t Crc32(const void* data, size_t length);
uint32_t Crc32(const BinaryData& data);
// The four CRC bytes, most significant first, as 8 hex digits.
std::string Crc32Hex(const BinaryData& data, bool upper);

}  // namespace Util
