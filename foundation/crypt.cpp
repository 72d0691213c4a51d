// The ciphers of foundation/crypt.h over Crypto++. Random values come from the library's own
// random source (foundation/rand.h, util_random.h); hashing for the RC4 key from Crypto++.
#include "foundation/crypt.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/aes.h>
#include <cryptopp/arc4.h>
#include <cryptopp/filters.h>
#include <cryptopp/integer.h>
#include <cryptopp/md5.h>
#include <cryptopp/misc.h>
#include <cryptopp/modes.h>
#include <cryptopp/nbtheory.h>
#include <cryptopp/oaep.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pkcspad.h>
#include <cryptopp/rsa.h>
#include <cryptopp/secblock.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "foundation/errorhandler.h"
#include "foundation/util_random.h"

namespace {

// Error locations: fixed numbers that logs and callers match, not lines of this file.
constexpr const char* SourceName = "crypt.cpp";
constexpr int32_t LineKeyLength = 173;
constexpr int32_t LineRc4Encrypt = 61;
constexpr int32_t LineRc4Decrypt = 68;
constexpr int32_t LineDhPeerValue = 351;
constexpr int32_t LineDhNoKey = 352;
constexpr int32_t LineDhKeySize = 353;

void CheckKeyLength(const BinaryData& key) {
    if (key.Size() != 16 && key.Size() != 32) {
        VorlaneLib::ThrowError(VorlaneCode::KeyLength, 0, SourceName, LineKeyLength);
    }
}

const CryptoPP::byte* Bytes(const BinaryData& data) {
    return reinterpret_cast<const CryptoPP::byte*>(data.Data());
}

// The data through a stream cipher (or a block cipher in a stream mode), same length out; the
// work buffer is wiped when released.
BinaryData RunStream(CryptoPP::SymmetricCipher& cipher, const BinaryData& data) {
    BinaryData result;
    if (data.Size() == 0) return result;
    CryptoPP::SecByteBlock output(data.Size());
    cipher.ProcessData(output.data(), Bytes(data), data.Size());
    result.Assign(output.data(), data.Size());
    return result;
}

// Runs the data through a CBC cipher with PKCS #7 padding into a buffer large enough for the
// padding, and returns exactly the bytes that came out.
template <class Mode>
BinaryData RunCbc(const BinaryData& key, const BinaryData& iv, const BinaryData& data) {
    Mode cipher;
    cipher.SetKeyWithIV(Bytes(key), key.Size(), Bytes(iv), iv.Size());
    // Decrypted text may be a key: the work buffer is wiped when released.
    CryptoPP::SecByteBlock output(size_t{data.Size()} + 2 * size_t{key.Size()});
    CryptoPP::ArraySink* sink = new CryptoPP::ArraySink(output.data(), output.size());
    CryptoPP::StreamTransformationFilter filter(cipher, sink);
    filter.Put(Bytes(data), data.Size());
    filter.MessageEnd();
    // A result too long for a byte buffer (input near 4 GiB plus padding) is not cut short.
    const CryptoPP::lword produced = sink->TotalPutLength();
    if (produced > UINT32_MAX) Util::ThrowAllocationError();
    BinaryData result;
    result.Assign(output.data(), static_cast<uint32_t>(produced));
    return result;
}

}  // namespace

AES_CBC::AES_CBC(const BinaryData& key, const BinaryData& iv) {
    SetKey(key, iv);
}

AES_CBC::~AES_CBC() = default;

void AES_CBC::SetKey(const BinaryData& key, const BinaryData& iv) {
    CheckKeyLength(key);
    BinaryData newKey(key);
    BinaryData newIv(iv);
    key_.Clear();
    iv_.Clear();
    key_ = newKey;
    iv_ = newIv;
}

BinaryData AES_CBC::Encrypt(const BinaryData& data) const {
    return RunCbc<CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption>(key_, iv_, data);
}

BinaryData AES_CBC::Decrypt(const BinaryData& data) const {
    return RunCbc<CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption>(key_, iv_, data);
}

ARCFour::ARCFour(const BinaryData& key) : key_(key) {}

ARCFour::~ARCFour() = default;

BinaryData ARCFour::Process(const BinaryData& data) const {
    CryptoPP::Weak::ARC4 cipher(Bytes(key_), key_.Size());
    return RunStream(cipher, data);
}

// AES in counter mode.

namespace {

using CtrEncryption = CryptoPP::CTR_Mode<CryptoPP::AES>::Encryption;
using CtrDecryption = CryptoPP::CTR_Mode<CryptoPP::AES>::Decryption;

template <class Mode>
std::unique_ptr<CryptoPP::SymmetricCipher> NewCtr(const BinaryData& key,
                                                  const BinaryData& counter) {
    auto cipher = std::make_unique<Mode>();
    // Only the first block of the counter is used; a shorter one is refused by the library.
    const size_t counterLength = std::min<size_t>(counter.Size(), CryptoPP::AES::BLOCKSIZE);
    cipher->SetKeyWithIV(Bytes(key), key.Size(), Bytes(counter), counterLength);
    return cipher;
}

}  // namespace

AES_CTR::AES_CTR() = default;

AES_CTR::AES_CTR(const BinaryData& key, const BinaryData& counter) {
    SetKey(key, counter);
}

AES_CTR::~AES_CTR() = default;

void AES_CTR::SetKey(const BinaryData& key, const BinaryData& counter) {
    key_ = key;
    counter_ = counter;
    encryptor_.reset();
    decryptor_.reset();
}

BinaryData AES_CTR::Encrypt(const BinaryData& data) const {
    return RunStream(*NewCtr<CtrEncryption>(key_, counter_), data);
}

BinaryData AES_CTR::Decrypt(const BinaryData& data) const {
    return RunStream(*NewCtr<CtrDecryption>(key_, counter_), data);
}

BinaryData AES_CTR::EncryptStream(const BinaryData& data) {
    if (!encryptor_) encryptor_ = NewCtr<CtrEncryption>(key_, counter_);
    return RunStream(*encryptor_, data);
}

BinaryData AES_CTR::DecryptStream(const BinaryData& data) {
    if (!decryptor_) decryptor_ = NewCtr<CtrDecryption>(key_, counter_);
    return RunStream(*decryptor_, data);
}

// RC4 with a derived key.

RC4::RC4(const BinaryData& keyBytes, uint32_t salt) {
    SetKey(keyBytes, salt);
}

RC4::~RC4() {
    CryptoPP::SecureWipeBuffer(key_.data(), key_.size());
}

void RC4::SetKey(const BinaryData& keyBytes, uint32_t salt) {
    // A 40-bit key from the digest, then the salt: without the salt every value protected
    // under the same key bytes would share one key stream.
    CryptoPP::Weak::MD5 md5;
    CryptoPP::SecByteBlock digest(md5.DigestSize());
    md5.CalculateDigest(digest.data(), Bytes(keyBytes), keyBytes.Size());
    key_.fill(0);
    std::copy_n(digest.data(), 5, key_.begin());
    for (int i = 0; i < 4; ++i) key_[size_t(5 + i)] = uint8_t(salt >> (8 * i));
    hasKey_ = true;
}

BinaryData RC4::Encrypt(const BinaryData& data) const {
    return Process(data, LineRc4Encrypt);
}

BinaryData RC4::Decrypt(const BinaryData& data) const {
    return Process(data, LineRc4Decrypt);
}

BinaryData RC4::Process(const BinaryData& data, int32_t line) const {
    if (!hasKey_) VorlaneLib::ThrowError(VorlaneCode::SystemCall, EINVAL, SourceName, line);
    CryptoPP::Weak::ARC4 cipher(key_.data(), key_.size());
    return RunStream(cipher, data);
}

// Diffie-Hellman.

namespace {

// The 2048-bit MODP prime of RFC 3526, group 14.
constexpr const char* Group14Prime =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A0879"
    "8E3404DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B"
    "0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA4836"
    "1C55D39A69163FA8FD24CF5F83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804"
    "F1746C08CA18217C32905E462E36CE3BE39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6"
    "955817183995497CEA956AE515D2261898FA051015728E5A8AACAA68FFFFFFFFFFFFFFFF";

CryptoPP::Integer FromHex(const std::string& hex) {
    return CryptoPP::Integer(("0x" + hex).c_str());
}

// Lower-case hex digits without prefix or leading zeros ("0" for zero).
std::string ToHex(const CryptoPP::Integer& value) {
    return CryptoPP::IntToString(value, 16);
}

}  // namespace

DH::DH() : prime_(Group14Prime), generator_("2") {}

DH::~DH() {
    CryptoPP::SecureWipeBuffer(privateValue_.data(), privateValue_.size());
}

void DH::CreateKey(const std::string& privateHex) {
    std::string value = privateHex;
    if (value.empty()) value = ToHex(CryptoPP::Integer(Util::GetRandomDigits(100).c_str()));
    const CryptoPP::Integer publicValue =
        a_exp_b_mod_c(FromHex(generator_), FromHex(value), FromHex(prime_));
    CryptoPP::SecureWipeBuffer(privateValue_.data(), privateValue_.size());
    privateValue_ = value;
    publicValue_ = ToHex(publicValue);
}

std::string DH::GetPublicKey() const {
    return publicValue_;
}

BinaryData DH::GetSharedKey(const std::string& peerHex, int32_t bits) const {
    if (bits != 128 && bits != 256)
        VorlaneLib::ThrowError(VorlaneCode::KeyLength, 0, SourceName, LineDhKeySize);
    if (privateValue_.empty())
        VorlaneLib::ThrowError(VorlaneCode::InvalidArgument, 0, SourceName, LineDhNoKey);
    // Reading a number takes time that grows with the square of its length, and a value in range
    // needs no more digits than the prime has: a longer text is refused unread.
    if (peerHex.size() > prime_.size())
        VorlaneLib::ThrowError(VorlaneCode::InvalidArgument, 0, SourceName, LineDhPeerValue);
    const CryptoPP::Integer prime = FromHex(prime_);
    const CryptoPP::Integer peer = FromHex(peerHex);
    if (peer < CryptoPP::Integer::Two() || peer > prime - CryptoPP::Integer::Two())
        VorlaneLib::ThrowError(VorlaneCode::InvalidArgument, 0, SourceName, LineDhPeerValue);
    const CryptoPP::Integer shared = a_exp_b_mod_c(peer, FromHex(privateValue_), prime);
    // The bytes that the shared value's hex text spells (an odd last digit is dropped).
    return Util::HexDecode(ToHex(shared)).Mid(0, uint32_t(bits / 8));
}

// RSA.

namespace {

template <class Key>
Key LoadKey(const BinaryData& der) {
    Key key;
    CryptoPP::StringSource source(Bytes(der), der.Size(), true);
    key.Load(source);
    return key;
}

template <class Scheme>
BinaryData RsaEncrypt(const BinaryData& data, const BinaryData& publicKey) {
    typename Scheme::Encryptor encryptor(LoadKey<CryptoPP::RSA::PublicKey>(publicKey));
    // Padding must be unpredictable: a generator seeded by the system.
    CryptoPP::AutoSeededRandomPool random;
    // Data longer than the key allows is refused by the encryptor before it writes.
    CryptoPP::SecByteBlock output(encryptor.CiphertextLength(encryptor.FixedMaxPlaintextLength()));
    encryptor.Encrypt(random, Bytes(data), data.Size(), output.data());
    BinaryData result;
    result.Assign(output.data(), uint32_t(output.size()));
    return result;
}

template <class Scheme>
BinaryData RsaDecrypt(const BinaryData& data, const BinaryData& privateKey) {
    typename Scheme::Decryptor decryptor(LoadKey<CryptoPP::RSA::PrivateKey>(privateKey));
    // The decryptor reads a whole modulus worth of ciphertext: a shorter one would be read past
    // its end.
    if (data.Size() != decryptor.FixedCiphertextLength())
        throw CryptoPP::InvalidArgument("RSA: ciphertext length does not match the key");
    CryptoPP::AutoSeededRandomPool random;
    CryptoPP::SecByteBlock output(std::max<size_t>(data.Size(), 1));
    const CryptoPP::DecodingResult decoded =
        decryptor.Decrypt(random, Bytes(data), data.Size(), output.data());
    BinaryData result;
    if (decoded.isValidCoding && decoded.messageLength > 0)
        result.Assign(output.data(), uint32_t(decoded.messageLength));
    return result;
}

}  // namespace

BinaryData RSA_OAEP::Encrypt(const BinaryData& data, const BinaryData& publicKey) {
    return RsaEncrypt<CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>>(data, publicKey);
}

BinaryData RSA_OAEP::Decrypt(const BinaryData& data, const BinaryData& privateKey) {
    return RsaDecrypt<CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>>(data, privateKey);
}

BinaryData RSA_PKCS1::Encrypt(const BinaryData& data, const BinaryData& publicKey) {
    return RsaEncrypt<CryptoPP::RSAES<CryptoPP::PKCS1v15>>(data, publicKey);
}

BinaryData RSA_PKCS1::Decrypt(const BinaryData& data, const BinaryData& privateKey) {
    return RsaDecrypt<CryptoPP::RSAES<CryptoPP::PKCS1v15>>(data, privateKey);
}
