/*
 * Seals a byte string into a self-describing envelope and opens it again, using a table of 16-byte
 * keys built from a seed plus an optional password. encrypt builds the header and digest, then
 * appends the ciphertext. decrypt goes through Parse, which checks every field against the
 * envelope's size, then derives the key, deciphers and compares digests. decryptWithFallback calls
 * decrypt repeatedly with numeric passwords, bounded by a window, a shared FallbackBudget and a
 * one-time structure check. All of them share the process key table, which is built once, and a
 * relaxed counter of fallback tries.
 */
#include "core/myCrypt.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>

#include "core/CustomIni.h"
#include "core/TessaryException.h"
#include "foundation/crypt.h"
#include "foundation/hash.h"
#include "foundation/rand.h"
#include "foundation/util_string.h"

namespace myCrypt {

namespace {

constexpr const char* kSource = "myCrypt.cpp";
// Lines of the throw sites.
constexpr int32_t kLineDigestMd5 = 228;
constexpr int32_t kLineDigestSha1 = 233;
constexpr int32_t kLineTooShort = 180;
constexpr int32_t kLineKeyIndex = 186;
constexpr int32_t kLinePastEnd = 195;
constexpr int32_t kLineIvLength = 204;

constexpr uint32_t kCalgMd5 = CALG_MD5;
constexpr uint32_t kCalgSha1 = CALG_SHA1;
constexpr uint8_t kVersion = 1;
constexpr uint16_t kAesIvLength = 16;
constexpr uint16_t kArcFourIvLength = 4;

// The fields of an envelope, read without copying its bytes.
struct Envelope {
    // Copied from byte 0 but never compared with kVersion.
    uint8_t version = 0;
    uint8_t cipher = 0;
    uint8_t digest = 0;
    uint8_t keyIndex = 0;
    uint16_t ivLength = 0;
    // The pointer fields point into the parsed BinaryData, so an Envelope is only valid while
    // those bytes live.
    const uint8_t* iv = nullptr;
    uint16_t digestLength = 0;
    const uint8_t* storedDigest = nullptr;
    uint32_t cipherLength = 0;
    const uint8_t* ciphertext = nullptr;
};

const char* CipherName(uint8_t cipher) {
    return cipher == CipherArcFour ? "ARC4" : "AES-CBC";
}
const char* DigestName(uint8_t digest) {
    return digest == DigestMd5 ? "MD5" : "SHA-1";
}

// The detail of a refused envelope: what it says about itself, never what it holds.
std::wstring Describe(const Envelope& e, uint32_t totalLength) {
    return Util::ToWideString(
        Util::FormatString("envelope of %u bytes: cipher %u (%s), digest %u (%s), key index %u, "
                           "IV %u bytes, digest %u bytes, ciphertext %u bytes",
                           totalLength, e.cipher, CipherName(e.cipher), e.digest,
                           DigestName(e.digest), e.keyIndex, e.ivLength, e.digestLength,
                           e.cipherLength),
        0);
}

[[noreturn]] void Refuse(int32_t line, const std::string& why) {
    TessaryError::Throw(TessaryCode::EnvelopeRejected, kSource, line,
                        {VorlaneError::AddInfo(L"", Util::ToWideString(why, 0))});
}

// Little-endian: bytes 0x10 0x00 give 16.
uint16_t ReadUInt16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t ReadUInt32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Reads the fields in order, each length from its own field, and refuses an envelope whose
// fields do not fit in it.
Envelope Parse(const BinaryData& bytes) {
    const uint8_t* data = bytes.Data();
    const uint64_t size = bytes.Size();
    Envelope e;
    if (size < 6) {
        Refuse(kLineTooShort, Util::FormatString("envelope of %u bytes is shorter than its "
                                                 "6-byte header",
                                                 static_cast<unsigned>(size)));
    }
    e.version = data[0];
    // Any byte other than CipherArcFour is read as AES-CBC, and any digest byte other than
    // DigestMd5 as SHA-1. Describe can therefore only ever print these two names.
    e.cipher = data[1] == CipherArcFour ? CipherArcFour : CipherAesCbc;
    e.digest = data[2] == DigestMd5 ? DigestMd5 : DigestSha1;
    e.keyIndex = data[3];
    e.ivLength = ReadUInt16(data + 4);
    // Checked before the IV length, so an envelope with both faults is reported for its key index.
    if (e.keyIndex < 1 || e.keyIndex > KeyCount) {
        Refuse(kLineKeyIndex, Util::FormatString("envelope key index %u lies outside 1 to %d",
                                                 e.keyIndex, KeyCount));
    }
    if (e.cipher == CipherAesCbc && e.ivLength != kAesIvLength) {
        Refuse(kLineIvLength, Util::FormatString("AES-CBC envelope has an IV of %u bytes, not %u",
                                                 e.ivLength, kAesIvLength));
    }
    // Offsets are 64-bit, so offset + count cannot overflow for a 32-bit count. Example: size 30
    // with a 16-byte IV puts the digest length at 22; a 20-byte digest then needs 24 + 20 = 44 >
    // 30, so it is refused as "digest".
    uint64_t offset = 6;
    auto need = [&](uint64_t count, const char* field) {
        if (offset + count > size) {
            Refuse(kLinePastEnd,
                   Util::FormatString("%s of the envelope reaches past its end (needs %llu "
                                      "bytes at offset %llu, envelope has %llu)",
                                      field, static_cast<unsigned long long>(count),
                                      static_cast<unsigned long long>(offset),
                                      static_cast<unsigned long long>(size)));
        }
    };
    need(e.ivLength, "IV");
    e.iv = data + offset;
    offset += e.ivLength;
    need(2, "digest length");
    e.digestLength = ReadUInt16(data + offset);
    offset += 2;
    need(e.digestLength, "digest");
    e.storedDigest = data + offset;
    offset += e.digestLength;
    need(4, "ciphertext length");
    e.cipherLength = ReadUInt32(data + offset);
    offset += 4;
    need(e.cipherLength, "ciphertext");
    e.ciphertext = data + offset;
    return e;
}

// A zero-length field never hands its pointer, which may sit just past the envelope, to the
// constructor.
BinaryData Bytes(const uint8_t* p, uint32_t length) {
    return length == 0 ? BinaryData() : BinaryData(p, length);
}

// The envelope key: the table entry itself, or MD5 of the entry followed by the password.
BinaryData DeriveKey(const KeyTable& table, uint8_t keyIndex, const BinaryData& password) {
    // keyIndex must be 1 to 100. Parse refuses, and encrypt throws, before this can index outside
    // the table.
    const auto& entry = table[keyIndex - 1];
    BinaryData key(entry.data(), KeyLength);
    if (password.Size() == 0) return key;
    CryptHash hash(kCalgMd5);
    hash.Update(key, 1);
    hash.Update(password, 1);
    // MD5 output is 16 bytes, so the key is KeyLength bytes with or without a password.
    return hash.Final(0);
}

// False when no password can open the envelope: a digest length that is not its digest's, an
// AES-CBC ciphertext that is not whole blocks.
bool PasswordCanMatter(const Envelope& e) {
    // MD5 gives 16 bytes and SHA-1 gives 20. A stored length of, say, 18 can never equal the
    // computed one, whatever the password.
    const uint16_t digestLength = e.digest == DigestMd5 ? 16 : 20;
    if (e.digestLength != digestLength) return false;
    // Example: AES-CBC with 33 ciphertext bytes is not whole blocks, so every password fails
    // alike.
    if (e.cipher == CipherAesCbc && (e.cipherLength == 0 || e.cipherLength % 16 != 0)) return false;
    return true;
}

// Relaxed ordering is enough, because the value is only a count and orders no other memory.
std::atomic<uint64_t> g_fallbackTries{0};

uint32_t RandomUInt32() {
    return Util::GetRandomBytes(4).ToUInt32();
}

}  // namespace

const std::string& DefaultKeySeed() {
    static const std::string seed = "shelfcore/local-envelope/key-table/2f6c1a9e";
    return seed;
}

KeyTable BuildKeyTable(const std::string& seed) {
    KeyTable table{};
    for (uint32_t k = 1; k <= static_cast<uint32_t>(KeyCount); ++k) {
        // Each entry hashes the index k followed by the seed. Entries therefore differ per index,
        // and the same seed repeats the whole table.
        BinaryData input(k);
        input += BinaryData(seed);
        BinaryData entry = Util::ComputeHash(input, kCalgMd5);
        const uint8_t* bytes = entry.Data();
        for (int i = 0; i < KeyLength; ++i) table[k - 1][i] = bytes[i];
    }
    return table;
}

const KeyTable& ProcessKeyTable() {
    static KeyTable table;
    static std::once_flag once;
    // call_once makes concurrent first callers wait for a single build. If the seed read throws,
    // the flag stays unset and the next call builds again.
    std::call_once(once, [] { table = BuildKeyTable(ReadEnvelopeKeySeed()); });
    return table;
}

BinaryData encrypt(const BinaryData& plaintext, const BinaryData& password) {
    Choice choice;
    // Three separate random draws: (r & 1) + 1 gives cipher and digest values of 1 or 2, and r %
    // KeyCount + 1 gives a key index of 1 to 100.
    choice.cipher = static_cast<uint8_t>((RandomUInt32() & 1) + 1);
    choice.digest = static_cast<uint8_t>((RandomUInt32() & 1) + 1);
    choice.keyIndex = static_cast<uint8_t>(RandomUInt32() % KeyCount + 1);
    return encrypt(plaintext, password, choice, ProcessKeyTable());
}

BinaryData encrypt(const BinaryData& plaintext, const BinaryData& password, const Choice& choice,
                   const KeyTable& table) {
    if (choice.cipher != CipherArcFour && choice.cipher != CipherAesCbc)
        throw std::invalid_argument("envelope cipher must be 1 or 2");
    if (choice.digest != DigestMd5 && choice.digest != DigestSha1)
        throw std::invalid_argument("envelope digest must be 1 or 2");
    if (choice.keyIndex < 1 || choice.keyIndex > KeyCount)
        throw std::invalid_argument("envelope key index must lie in 1 to 100");

    // ARC4 still gets 4 random bytes stored as its IV, but only AES_CBC is given the IV.
    const uint16_t ivLength = choice.cipher == CipherAesCbc ? kAesIvLength : kArcFourIvLength;
    BinaryData iv = Util::GetRandomBytes(ivLength);
    BinaryData key = DeriveKey(table, choice.keyIndex, password);

    // Fields are appended in exactly the order and widths that Parse reads, so the two must change
    // together.
    BinaryData out(kVersion);
    out += BinaryData(choice.cipher);
    out += BinaryData(choice.digest);
    out += BinaryData(choice.keyIndex);
    out += BinaryData(ivLength);
    out += iv;

    // The digest covers the plaintext, not the ciphertext, so decrypt can only check it after
    // deciphering.
    BinaryData digest =
        Util::ComputeHash(plaintext, choice.digest == DigestMd5 ? kCalgMd5 : kCalgSha1);
    out += BinaryData(static_cast<uint16_t>(digest.Size()));
    out += digest;

    const BinaryData ciphertext = choice.cipher == CipherArcFour
                                      ? ARCFour(key).Process(plaintext)
                                      : AES_CBC(key, iv).Encrypt(plaintext);
    out += BinaryData(static_cast<uint32_t>(ciphertext.Size()));
    out += ciphertext;
    return out;
}

std::string decrypt(const BinaryData& envelope, const BinaryData& password) {
    // Returning here means an empty envelope never triggers the build of the process key table.
    if (envelope.Size() == 0) return std::string();
    return decrypt(envelope, password, ProcessKeyTable());
}

std::string decrypt(const BinaryData& envelope, const BinaryData& password, const KeyTable& table) {
    if (envelope.Size() == 0) return std::string();
    const Envelope e = Parse(envelope);
    BinaryData key = DeriveKey(table, e.keyIndex, password);
    BinaryData ciphertext = Bytes(e.ciphertext, e.cipherLength);

    const BinaryData plaintext = e.cipher == CipherArcFour
                                     ? ARCFour(key).Process(ciphertext)
                                     : AES_CBC(key, Bytes(e.iv, e.ivLength)).Decrypt(ciphertext);

    BinaryData digest = Util::ComputeHash(plaintext, e.digest == DigestMd5 ? kCalgMd5 : kCalgSha1);
    // Both the length and the bytes must match. The zero-length branch keeps std::equal off a
    // pointer that may sit at the envelope's end.
    const bool same = digest.Size() == e.digestLength &&
                      (e.digestLength == 0 ||
                       std::equal(e.storedDigest, e.storedDigest + e.digestLength, digest.Data()));
    if (!same) {
        TessaryError::Throw(
            TessaryCode::EnvelopeRejected, kSource,
            e.digest == DigestMd5 ? kLineDigestMd5 : kLineDigestSha1,
            {VorlaneError::AddInfo(L"", L"digest mismatch: " + Describe(e, envelope.Size()))});
    }
    return plaintext.ToString();
}

std::string decryptWithFallback(const BinaryData& envelope, int32_t n) {
    FallbackBudget budget;
    return decryptWithFallback(envelope, n, ProcessKeyTable(), budget);
}

std::string decryptWithFallback(const BinaryData& envelope, int32_t n, FallbackBudget& budget) {
    return decryptWithFallback(envelope, n, ProcessKeyTable(), budget);
}

std::string decryptWithFallback(const BinaryData& envelope, int32_t n, const KeyTable& table) {
    // A budget of its own holds kFallbackBudget tries, so here the window is what limits the call.
    FallbackBudget budget;
    return decryptWithFallback(envelope, n, table, budget);
}

std::string decryptWithFallback(const BinaryData& envelope, int32_t n, const KeyTable& table,
                                FallbackBudget& budget) {
    // Whether another password can help is decided once: the structure of the envelope does
    // not depend on the password.
    bool structureReadable = true;
    // An empty envelope stays "readable": decrypt then returns an empty string on the first try.
    if (envelope.Size() != 0) {
        try {
            structureReadable = PasswordCanMatter(Parse(envelope));
        } catch (const std::exception&) {
            structureReadable = false;
        }
    }
    // Example: n = 5 gives last = 0 and tries 5 down to 0. n = 2000 gives last = 1001, which is
    // 1000 tries. Any n of 0 or less gives last = n, one try.
    const int32_t last = n <= 0 ? n : std::max<int32_t>(0, n - (kFallbackWindow - 1));
    for (int32_t candidate = n;; --candidate) {
        g_fallbackTries.fetch_add(1, std::memory_order_relaxed);
        try {
            // The candidate's 4 bytes are the password.
            return decrypt(envelope, BinaryData(static_cast<uint32_t>(candidate)), table);
        } catch (const std::exception& error) {
            // Evaluated left to right, so budget.take() is only charged when another try will
            // really follow. The rethrow turns every failure, including TessaryException, into a
            // std::runtime_error carrying only the text.
            if (!structureReadable || candidate <= last || !budget.take()) {
                throw std::runtime_error(error.what());
            }
        }
    }
}

uint64_t fallbackTries() {
    return g_fallbackTries.load(std::memory_order_relaxed);
}

}  // namespace myCrypt
