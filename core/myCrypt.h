// The local data envelope: how the core keeps a secret value on the local disk. An envelope is
// a byte string that names its cipher, its digest and which of 100 keys it uses, followed by
// the IV, a digest of the plaintext and the ciphertext:
//
//   version 1 | cipher (1 ARC4, 2 AES-CBC) | digest (1 MD5, 2 SHA-1) | key index (1-100)
//   | IV length L (16 bits) | IV | digest length D (16 bits) | digest | ciphertext length C
//   (32 bits) | ciphertext          (all integers little-endian)
//
// An optional password (any bytes) is mixed into the key: MD5(table entry, password).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "foundation/binary_data.h"

namespace myCrypt {

constexpr int KeyCount = 100;
constexpr int KeyLength = 16;

constexpr uint8_t CipherArcFour = 1;
constexpr uint8_t CipherAesCbc = 2;
constexpr uint8_t DigestMd5 = 1;
constexpr uint8_t DigestSha1 = 2;

// The 100 keys of the envelope, entry k (1 to 100) at index k - 1.
using KeyTable = std::array<std::array<uint8_t, KeyLength>, KeyCount>;

// The seed that the built-in key table is made from.
const std::string& DefaultKeySeed();

// Makes the key table from a seed (any bytes). The same seed always gives the same table.
KeyTable BuildKeyTable(const std::string& seed);

// The process's key table: made on first use from the seed that custom.ini names (section
// "Custom", key "envelope_key_seed"), or from the built-in seed when the file has none, and
// kept for the life of the process.
const KeyTable& ProcessKeyTable();

// The length of the longest envelope of a plaintext of `plaintextLength` bytes: AES-CBC, whose
// padding adds up to a whole block, with the 16-byte IV and the 20-byte SHA-1 digest. A value
// longer than that for the longest plaintext its place keeps cannot be one of its envelopes.
constexpr uint64_t maxEnvelopeLength(uint64_t plaintextLength) {
    return 12 + 16 + 20 + (plaintextLength / 16 + 1) * 16;
}

// What an envelope is made with.
struct Choice {
    uint8_t cipher;    // CipherArcFour or CipherAesCbc
    uint8_t digest;    // DigestMd5 or DigestSha1
    uint8_t keyIndex;  // 1 to 100
};

// Seals a plaintext with a random cipher, digest, key index and IV, under the process's key
// table. An empty password uses the table entry itself as the key.
BinaryData encrypt(const BinaryData& plaintext, const BinaryData& password);

// Seals with the given choice and table (the IV is still random).
BinaryData encrypt(const BinaryData& plaintext, const BinaryData& password, const Choice& choice,
                   const KeyTable& table);

// Opens an envelope and returns the plaintext bytes. An empty envelope gives an empty text.
// A damaged envelope (too short, a key index outside 1 to 100, a length reaching past the end,
// an AES IV that is not one block) and a digest that does not match throw a TessaryException
// 0xE1060020 whose detail names the envelope, never its contents. Cipher failures (bad padding)
// are the cipher library's exceptions.
std::string decrypt(const BinaryData& envelope, const BinaryData& password);
std::string decrypt(const BinaryData& envelope, const BinaryData& password, const KeyTable& table);

// Opens an envelope sealed with a 4-byte password (a signed 32-bit number, little-endian),
// trying n, n - 1, ... towards 0. When every try fails it throws a std::runtime_error with the
// text of the last try's error.
//
// The fallback is bounded, because a damaged value would otherwise cost one decryption per
// number down to 0 (hours for an id near 2^31), and the library's start-up opens one sealed
// value per content:
// - an envelope whose structure cannot be read (too short, key index, a length reaching past
//   its end, an IV, digest or ciphertext length that no password can make right) fails after
//   one try;
// - one call tries at most kFallbackWindow numbers (n down to n - 999, not below 0);
// - a FallbackBudget shared by the calls of one pass (the loading of the library) allows
//   kFallbackBudget tries beyond the first of each call; once it is spent, each further call
//   tries its own number only. A try costs about 5 microseconds, so any number of damaged
//   values adds at most about half a second to a pass; an intact value pays its one try.
// A value sealed with a number more than 999 below the one given, or met after the budget is
// spent, is not found again. Tries count passwords, not bytes: a caller that knows how long its
// plaintexts can be refuses a longer value (maxEnvelopeLength) before any try, so that a damaged
// value of any size costs what one of normal size costs.
constexpr int32_t kFallbackWindow = 1000;
constexpr uint64_t kFallbackBudget = 100000;

class FallbackBudget {
public:
    explicit FallbackBudget(uint64_t tries = kFallbackBudget) : left_(tries) {}
    // Takes one try; false when none is left.
    bool take() {
        if (left_ == 0) return false;
        --left_;
        return true;
    }
    uint64_t left() const { return left_; }

private:
    uint64_t left_;
};

// Without a budget of the caller's, a call has a budget of its own (the window bounds it).
std::string decryptWithFallback(const BinaryData& envelope, int32_t n);
std::string decryptWithFallback(const BinaryData& envelope, int32_t n, FallbackBudget& budget);
std::string decryptWithFallback(const BinaryData& envelope, int32_t n, const KeyTable& table,
                                FallbackBudget& budget);
std::string decryptWithFallback(const BinaryData& envelope, int32_t n, const KeyTable& table);

// The number of passwords that decryptWithFallback has tried in this process: what tests and
// benchmarks count to show the bound.
uint64_t fallbackTries();

}  // namespace myCrypt
