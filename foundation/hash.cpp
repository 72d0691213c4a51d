/*
 * Serves four hash algorithms through Crypto++ objects chosen by CryptoAPI id, and the CRC-32
 * through zlib. NewHash maps an id to a fresh hash object. CryptHash holds one such object, feeds
 * it with Update and in Final takes the digest, which it can hash again for extra rounds;
 * ComputeHash does the same in one call. The CRC functions carry zlib's running value without its
 * inversions, so pieces can be chained.
 */
#include "foundation/hash.h"

// Crypto++ declares its MD2, MD4 and MD5 classes in the Weak namespace only when this macro is
// defined before its headers.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md2.h>
#include <cryptopp/md4.h>
#include <cryptopp/md5.h>
#include <cryptopp/sha.h>
#include <zlib.h>

#include <cerrno>
#include <stdexcept>

#include "foundation/errorhandler.h"

namespace {

constexpr const char* SourceName = "hash.cpp";
// Each failure passes one of these locations to ThrowError, so a log tells apart creation, a late
// Update, the new hash object in Final and ComputeHash.
constexpr int32_t LineCreate = 21;
constexpr int32_t LineHashData = 47;
constexpr int32_t LineCreateAgain = 66;
constexpr int32_t LineComputeCreate = 89;

// A hash object of the algorithm; null for an id this library does not serve.
std::unique_ptr<CryptoPP::HashTransformation> NewHash(uint32_t algorithm) {
    switch (algorithm) {
        case CALG_MD2:
            return std::make_unique<CryptoPP::Weak::MD2>();
        case CALG_MD4:
            return std::make_unique<CryptoPP::Weak::MD4>();
        case CALG_MD5:
            return std::make_unique<CryptoPP::Weak::MD5>();
        case CALG_SHA1:
            return std::make_unique<CryptoPP::SHA1>();
        default:
            return nullptr;
    }
}

std::unique_ptr<CryptoPP::HashTransformation> NewHashOrThrow(uint32_t algorithm, int32_t line) {
    auto hash = NewHash(algorithm);
    // An unknown id fails as a system-call error with EINVAL, the same error that a late Update
    // raises.
    if (!hash) VorlaneLib::ThrowError(VorlaneCode::SystemCall, EINVAL, SourceName, line);
    return hash;
}

const CryptoPP::byte* Bytes(const BinaryData& data) {
    return reinterpret_cast<const CryptoPP::byte*>(data.Data());
}

BinaryData Digest(CryptoPP::HashTransformation& hash) {
    // Large enough for every algorithm served here.
    CryptoPP::byte value[64];
    const unsigned int length = hash.DigestSize();
    // Guards the fixed buffer: the four served digests are 16 or 20 bytes long.
    if (length > sizeof value) throw std::length_error("hash value too long");
    hash.Final(value);
    BinaryData result;
    result.Assign(value, length);
    return result;
}

}  // namespace

CryptHash::CryptHash(uint32_t algorithm) : algorithm_(algorithm) {
    hash_ = NewHashOrThrow(algorithm, LineCreate);
    hashLength_ = hash_->DigestSize();
}

CryptHash::~CryptHash() = default;

void CryptHash::Update(const BinaryData& data, int32_t times) {
    // The count is checked first, so Update with times <= 0 returns quietly even after Final.
    if (times <= 0) return;
    if (finished_)
        VorlaneLib::ThrowError(VorlaneCode::SystemCall, EINVAL, SourceName, LineHashData);
    for (int32_t i = 0; i < times; ++i) hash_->Update(Bytes(data), data.Size());
}

BinaryData CryptHash::Final(int32_t rounds) {
    // Trace of Final(2): the first pass stores H(data) and marks the object finished. Each round
    // then starts a new hash object, feeds it the stored value and loops, so the value becomes
    // H(H(data)) and then H(H(H(data))), which is returned once rounds reaches 0. A later Final(0)
    // returns that stored value unchanged; a later Final with rounds >= 1 hashes on from it.
    for (;;) {
        if (!finished_) {
            value_ = Digest(*hash_);
            finished_ = true;
        }
        if (rounds < 1) return value_;
        hash_ = NewHashOrThrow(algorithm_, LineCreateAgain);
        finished_ = false;
        hash_->Update(Bytes(value_), value_.Size());
        --rounds;
    }
}

std::string CryptHash::FinalHex(int32_t rounds, bool upper) {
    return Final(rounds).ToHexString(upper);
}

namespace Util {

BinaryData ComputeHash(const BinaryData& data, uint32_t algorithm) {
    auto hash = NewHashOrThrow(algorithm, LineComputeCreate);
    hash->Update(Bytes(data), data.Size());
    return Digest(*hash);
}

}  // namespace Util

namespace Util {

void InitCrc32Table() {}

uint32_t UpdateCrc32(uint32_t running, const void* data, size_t length) {
    // zlib inverts on the way in and out; undoing both leaves the bare running value.
    if (length == 0) return running;
    return ~uint32_t(crc32_z(~running & 0xFFFFFFFFu, static_cast<const Bytef*>(data), length));
}

uint32_t Crc32(const void* data, size_t length) {
    // Starting at 0xFFFFFFFF and inverting the result gives the standard CRC-32: for the ASCII
    // bytes 123456789 that is the well-known 0xCBF43926, which Crc32Hex prints as CBF43926 when
    // upper is set.
    return ~UpdateCrc32(0xFFFFFFFFu, data, length);
}

uint32_t Crc32(const BinaryData& data) {
    return Crc32(data.Data(), data.Size());
}

std::string Crc32Hex(const BinaryData& data, bool upper) {
    const uint32_t crc = Crc32(data);
    const uint8_t bytes[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8),
                              uint8_t(crc)};
    BinaryData big;
    big.Assign(bytes, 4);
    return HexEncode(big, upper);
}

}  // namespace Util
