// Ciphers over Crypto++: AES in CBC mode with PKCS #7 padding (128- and 256-bit keys), ARC4,
// AES in counter mode, RC4 under a key derived from key bytes and a salt, a Diffie-Hellman key
// agreement in the 2048-bit MODP group with hex texts, and RSA with OAEP or PKCS #1 v1.5 padding.
// Errors of the cipher library (a ciphertext that is not whole blocks, bad padding, a missing
// IV, a key length the cipher refuses, an RSA key that does not decode) are Crypto++ exceptions
// and pass to the caller as they are.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/binary_data.h"

namespace CryptoPP {
class SymmetricCipher;
}

class AES_CBC {
public:
    // Empty key and IV; SetKey supplies them.
    AES_CBC() = default;
    // A key of neither 16 nor 32 bytes throws 0xE1010303.
    AES_CBC(const BinaryData& key, const BinaryData& iv);
    virtual ~AES_CBC();
    AES_CBC(const AES_CBC&) = delete;
    AES_CBC& operator=(const AES_CBC&) = delete;

    // The same check as the constructor; a refused key leaves the old key and IV in place.
    void SetKey(const BinaryData& key, const BinaryData& iv);

    // One-shot: each call starts from the stored IV. The ciphertext is the data padded to the
    // next multiple of 16 bytes (a whole block more when it already is one).
    BinaryData Encrypt(const BinaryData& data) const;
    BinaryData Decrypt(const BinaryData& data) const;

private:
    BinaryData key_;
    BinaryData iv_;
};

class ARCFour {
public:
    // An empty key: Process then fails with the cipher library's key-length error.
    ARCFour() = default;
    explicit ARCFour(const BinaryData& key);
    virtual ~ARCFour();
    ARCFour(const ARCFour&) = delete;
    ARCFour& operator=(const ARCFour&) = delete;

    // The data XORed with the key stream started afresh from the key: the same call encrypts
    // and decrypts. The result has the data's length.
    BinaryData Process(const BinaryData& data) const;

private:
    BinaryData key_;
};

// AES in counter mode: the counter block is the first 16 bytes of `counter`, incremented as one
// big-endian number. Encrypting and decrypting are the same transformation.
class AES_CTR {
public:
    AES_CTR();
    AES_CTR(const BinaryData& key, const BinaryData& counter);
    virtual ~AES_CTR();
    AES_CTR(const AES_CTR&) = delete;
    AES_CTR& operator=(const AES_CTR&) = delete;

    // Replaces key and counter (an empty one keeps the old, as buffers assign) and drops the
    // stream positions, so the next stream call starts again at the counter.
    void SetKey(const BinaryData& key, const BinaryData& counter);

    // One-shot: each call starts again at the counter.
    BinaryData Encrypt(const BinaryData& data) const;
    BinaryData Decrypt(const BinaryData& data) const;

    // The key stream continues across calls, so a message may come in pieces of any size. The
    // two directions keep separate positions.
    BinaryData EncryptStream(const BinaryData& data);
    BinaryData DecryptStream(const BinaryData& data);

private:
    std::unique_ptr<CryptoPP::SymmetricCipher> encryptor_;
    std::unique_ptr<CryptoPP::SymmetricCipher> decryptor_;
    BinaryData key_;
    BinaryData counter_;
};

// RC4 under the key that the base cryptographic provider derives from key bytes and a 32-bit
// salt: the first 5 bytes of the MD5 digest of the key bytes, then 11 bytes of salt (the salt's
// 4 bytes least significant first, then zeros). Each Encrypt or Decrypt starts the key stream
// afresh, so one object decrypts what it encrypted.
class RC4 {
public:
    RC4() = default;
    RC4(const BinaryData& keyBytes, uint32_t salt);
    virtual ~RC4();
    RC4(const RC4&) = delete;
    RC4& operator=(const RC4&) = delete;

    void SetKey(const BinaryData& keyBytes, uint32_t salt);

    // The data's length out. Without a key both throw 0xE100FFF1 (EINVAL).
    BinaryData Encrypt(const BinaryData& data) const;
    BinaryData Decrypt(const BinaryData& data) const;

private:
    BinaryData Process(const BinaryData& data, int32_t line) const;

    std::array<uint8_t, 16> key_{};
    bool hasKey_ = false;
};

// Diffie-Hellman in the 2048-bit MODP group of RFC 3526 (group 14), generator 2. Values travel
// as hex texts without prefix (lower case, no leading zeros).
class DH {
public:
    DH();
    virtual ~DH();
    DH(const DH&) = delete;
    DH& operator=(const DH&) = delete;

    // Sets the private value (hex; empty: a random number of 100 decimal digits) and computes
    // the public value.
    void CreateKey(const std::string& privateHex);
    std::string GetPublicKey() const;

    // The first bits / 8 bytes of the shared value's bytes. Bits other than 128 and 256 throw
    // 0xE1010303. A peer value outside 2 to p - 2 (0, 1 and p - 1 force a shared value anyone
    // knows), a peer text longer than the prime's 512 digits and a call before CreateKey throw
    // 0xE100FFFC.
    BinaryData GetSharedKey(const std::string& peerHex, int32_t bits) const;

private:
    std::string prime_;
    std::string generator_;
    std::string privateValue_;
    std::string publicValue_;
};

// RSA encryption with OAEP (SHA-1, MGF1). Public keys are the DER bytes of an X.509
// SubjectPublicKeyInfo, private keys those of a PKCS #8 PrivateKeyInfo. Encrypting data longer
// than the key allows throws the cipher library's error; a ciphertext whose padding does not
// check out decrypts to an empty buffer. Padding draws from a seeded generator.
class RSA_OAEP {
public:
    virtual ~RSA_OAEP() = default;
    static BinaryData Encrypt(const BinaryData& data, const BinaryData& publicKey);
    static BinaryData Decrypt(const BinaryData& data, const BinaryData& privateKey);
};

// The same with PKCS #1 version 1.5 encryption padding.
class RSA_PKCS1 {
public:
    virtual ~RSA_PKCS1() = default;
    static BinaryData Encrypt(const BinaryData& data, const BinaryData& publicKey);
    static BinaryData Decrypt(const BinaryData& data, const BinaryData& privateKey);
};
