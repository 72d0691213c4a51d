// The local data envelope: every cipher, digest and key index, passwords, the fallback from a
// number down to 0, and envelopes that are damaged.
#include "core/myCrypt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/TessaryException.h"
#include "foundation/binary_data.h"

namespace {

using myCrypt::Choice;
using myCrypt::CipherAesCbc;
using myCrypt::CipherArcFour;
using myCrypt::DigestMd5;
using myCrypt::DigestSha1;

// The table is built once from the default seed, as a function-local static, and shared by every
// test that passes a table explicitly.
const myCrypt::KeyTable& Table() {
    static const myCrypt::KeyTable table = myCrypt::BuildKeyTable(myCrypt::DefaultKeySeed());
    return table;
}

// A numeric password; the signed number is cast to uint32_t, so negative numbers such as -5 are
// accepted.
BinaryData Password(int32_t n) {
    return BinaryData(static_cast<uint32_t>(n));
}

// 32 bytes, exactly two AES blocks, which makes the padded AES ciphertext one full block longer
// (48 bytes).
std::string Text32() {
    return "0123456789abcdef0123456789ABCDEF";
}

// Byte access for building damaged envelopes.
std::vector<uint8_t> Bytes(const BinaryData& data) {
    // Copies the envelope into a vector so single header or length bytes can be overwritten.
    return std::vector<uint8_t>(data.Data(), data.Data() + data.Size());
}
// An empty vector gives an empty BinaryData instead of passing the pointer of an empty vector.
BinaryData FromBytes(const std::vector<uint8_t>& bytes) {
    return bytes.empty() ? BinaryData() : BinaryData(bytes.data(), bytes.size());
}

// Runs `call`, expects the envelope error 0xE1060020 and returns its detail line.
template <typename Call>
std::string EnvelopeErrorDetail(Call call, int32_t* line = nullptr) {
    // The call must throw a TessaryException with code 0xE1060020, no system error, exactly one
    // location in myCrypt.cpp and exactly one unnamed add-info. Its line is written through the
    // optional pointer, and the add-info's value is returned as the detail text.
    try {
        call();
    } catch (const TessaryException& error) {
        EXPECT_EQ(error.code, 0xE1060020u);
        EXPECT_EQ(error.systemError, 0);
        EXPECT_EQ(error.locations.size(), 1u);
        if (!error.locations.empty()) {
            EXPECT_EQ(error.locations[0].file, L"myCrypt.cpp");
            if (line != nullptr) *line = error.locations[0].line;
        }
        EXPECT_EQ(error.addInfos.size(), 1u);
        if (error.addInfos.empty()) return "";
        EXPECT_EQ(error.addInfos[0].name, L"");
        // The wide value is narrowed one character at a time, which keeps the ASCII details the
        // tests compare.
        return std::string(error.addInfos[0].value.begin(), error.addInfos[0].value.end());
    }
    // This is reached only when the call returned without throwing; exceptions of any other type
    // leave this function for the test framework to report.
    ADD_FAILURE() << "no envelope error";
    return "";
}

// The envelope is a 6-byte header (version, cipher, digest, key index, 2-byte little-endian IV
// length), then the IV, a 2-byte digest length, the digest, a 4-byte ciphertext length and the
// ciphertext. That makes 12 fixed bytes; for AES-CBC with SHA-1 the total is 12+16+20+48 = 96.
// Every combination must also round-trip.
TEST(myCrypt, EveryCipherDigestAndKeyIndexRoundTrips) {
    const std::string plain = Text32();
    for (uint8_t cipher : {CipherArcFour, CipherAesCbc}) {
        for (uint8_t digest : {DigestMd5, DigestSha1}) {
            for (int index = 1; index <= myCrypt::KeyCount; ++index) {
                for (const BinaryData& password :
                     {BinaryData(), BinaryData("secret"), Password(0)}) {
                    Choice choice{cipher, digest, static_cast<uint8_t>(index)};
                    BinaryData envelope = myCrypt::encrypt(plain, password, choice, Table());
                    const uint32_t ivLength = cipher == CipherAesCbc ? 16 : 4;
                    const uint32_t digestLength = digest == DigestMd5 ? 16 : 20;
                    const uint32_t cipherLength = cipher == CipherAesCbc ? 48 : 32;
                    ASSERT_EQ(envelope.Size(), 12 + ivLength + digestLength + cipherLength);
                    const uint8_t* b = envelope.Data();
                    EXPECT_EQ(b[0], 1);
                    EXPECT_EQ(b[1], cipher);
                    EXPECT_EQ(b[2], digest);
                    EXPECT_EQ(b[3], index);
                    EXPECT_EQ(b[4] | (b[5] << 8), static_cast<int>(ivLength));
                    EXPECT_EQ(myCrypt::decrypt(envelope, password, Table()), plain)
                        << int(cipher) << "/" << int(digest) << "/" << index;
                }
            }
        }
    }
}

// ARC4 keeps the plaintext length, while AES-CBC pads up to the next whole block and adds a full
// block when the length is already a multiple of 16. So 0, 1 and 15 bytes give 16 bytes of
// ciphertext, 16 gives 32 and 1000 gives 1008. For example, 16 bytes under AES with MD5 give
// 12+16+16+32 = 76.
TEST(myCrypt, EnvelopeSizesFollowThePlaintext) {
    struct Case {
        uint32_t plainLength;
        uint8_t cipher;
        uint8_t digest;
        uint32_t envelopeLength;
    };
    const Case cases[] = {
        {32, CipherAesCbc, DigestMd5, 92},      {32, CipherArcFour, DigestSha1, 68},
        {0, CipherAesCbc, DigestMd5, 60},       {0, CipherArcFour, DigestMd5, 32},
        {1, CipherAesCbc, DigestSha1, 64},      {15, CipherAesCbc, DigestMd5, 60},
        {16, CipherAesCbc, DigestMd5, 76},      {17, CipherArcFour, DigestSha1, 53},
        {1000, CipherAesCbc, DigestSha1, 1056},
    };
    for (const Case& c : cases) {
        const std::string plain(c.plainLength, 'x');
        BinaryData envelope =
            myCrypt::encrypt(plain, BinaryData(), Choice{c.cipher, c.digest, 50}, Table());
        EXPECT_EQ(envelope.Size(), c.envelopeLength) << c.plainLength;
        EXPECT_EQ(myCrypt::decrypt(envelope, BinaryData(), Table()), plain) << c.plainLength;
    }
}

// No envelope of a plaintext is longer than maxEnvelopeLength of its length, and the AES-CBC and
// SHA-1 envelope, the longest kind, reaches it: a bound that refuses longer values as damaged
// never refuses a value that was sealed whole.
TEST(myCrypt, NoEnvelopeIsLongerThanTheLongestOfItsPlaintext) {
    // The key index does not change the length, so one index serves all four kinds. For 16 bytes
    // the longest kind is AES with SHA-1: 12+16+20+32 = 80.
    const Choice choices[] = {{CipherAesCbc, DigestMd5, 3},
                              {CipherAesCbc, DigestSha1, 3},
                              {CipherArcFour, DigestMd5, 3},
                              {CipherArcFour, DigestSha1, 3}};
    for (const uint32_t length : {0u, 1u, 15u, 16u, 17u, 19u, 1023u, 1024u}) {
        uint64_t longest = 0;
        for (const Choice& choice : choices) {
            const BinaryData envelope =
                myCrypt::encrypt(std::string(length, 'x'), Password(9), choice, Table());
            longest = std::max<uint64_t>(longest, envelope.Size());
        }
        EXPECT_EQ(longest, myCrypt::maxEnvelopeLength(length)) << length;
    }
}

TEST(myCrypt, PlaintextBytesComeBackAsTheyAre) {
    // The explicit length 7 keeps the embedded NUL; the bytes 0xFF and the multibyte sequence must
    // also come back unchanged through the default choice and table.
    const std::string plain("a\0b\xff\xe3\x81\x82", 7);
    BinaryData envelope = myCrypt::encrypt(plain, BinaryData("k"));
    EXPECT_EQ(myCrypt::decrypt(envelope, BinaryData("k")), plain);
}

// With no choice given, each of 400 envelopes must have a cipher and a digest of 1 or 2 and a key
// index from 1 to 100, and must open again. Across the 400, all four cipher and digest pairs and
// more than 50 indexes must appear.
TEST(myCrypt, RandomChoicesCoverEveryCipherAndDigest) {
    std::set<std::pair<int, int>> seen;
    std::set<int> indexes;
    for (int i = 0; i < 400; ++i) {
        BinaryData envelope = myCrypt::encrypt(BinaryData("value"), BinaryData());
        const uint8_t* b = envelope.Data();
        ASSERT_TRUE(b[1] == 1 || b[1] == 2);
        ASSERT_TRUE(b[2] == 1 || b[2] == 2);
        ASSERT_GE(b[3], 1);
        ASSERT_LE(b[3], 100);
        seen.insert({b[1], b[2]});
        indexes.insert(b[3]);
        ASSERT_EQ(myCrypt::decrypt(envelope, BinaryData()), "value");
    }
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_GT(indexes.size(), 50u);
}

// An empty envelope is not an error: it decrypts to an empty string, with or without a password
// and table.
TEST(myCrypt, EmptyEnvelopeGivesEmptyText) {
    EXPECT_EQ(myCrypt::decrypt(BinaryData(), BinaryData()), "");
    EXPECT_EQ(myCrypt::decrypt(BinaryData(), BinaryData("pw"), Table()), "");
}

// A wrong password never yields a wrong plaintext: the digest does not match (or, for AES, the
// padding is refused by the cipher library).
TEST(myCrypt, WrongPasswordIsRefused) {
    // Each wrong password (empty, other text, or the number 7) must throw the envelope error. Only
    // for AES-CBC may a plain std::exception from the cipher library take its place; a
    // VorlaneException fails the test.
    const std::string plain = Text32();
    for (uint8_t cipher : {CipherArcFour, CipherAesCbc}) {
        for (uint8_t digest : {DigestMd5, DigestSha1}) {
            for (int index : {1, 37, 100}) {
                BinaryData envelope = myCrypt::encrypt(
                    plain, BinaryData("right"), Choice{cipher, digest, uint8_t(index)}, Table());
                for (const BinaryData& wrong : {BinaryData(), BinaryData("wrong"), Password(7)}) {
                    try {
                        std::string got = myCrypt::decrypt(envelope, wrong, Table());
                        ADD_FAILURE() << "decrypted with a wrong password: " << got;
                    } catch (const TessaryException& error) {
                        EXPECT_EQ(error.code, 0xE1060020u);
                    } catch (const VorlaneException& error) {
                        ADD_FAILURE() << error.what();
                    } catch (const std::exception&) {
                        EXPECT_EQ(cipher, CipherAesCbc);  // padding refused
                    }
                }
            }
        }
    }
}

// The detail names the envelope and never its decrypted bytes; the line tells the digest.
TEST(myCrypt, DigestMismatchDetailNamesTheEnvelopeNotItsContents) {
    // Flipping one bit of the stored digest makes decryption reach the digest check and fail
    // there. The detail must give the sizes and the choice, while the reported line depends only
    // on the digest: 228 for MD5 and 233 for SHA-1, under either cipher.
    const std::string plain = "ThePlainSecretValue";
    struct Case {
        uint8_t cipher;
        uint8_t digest;
        int32_t line;
        const char* detail;
    };
    const Case cases[] = {
        {CipherArcFour, DigestMd5, 228,
         "digest mismatch: envelope of 51 bytes: cipher 1 (ARC4), digest 1 (MD5), key index 9, "
         "IV 4 bytes, digest 16 bytes, ciphertext 19 bytes"},
        {CipherArcFour, DigestSha1, 233,
         "digest mismatch: envelope of 55 bytes: cipher 1 (ARC4), digest 2 (SHA-1), key index 9, "
         "IV 4 bytes, digest 20 bytes, ciphertext 19 bytes"},
        {CipherAesCbc, DigestMd5, 228,
         "digest mismatch: envelope of 76 bytes: cipher 2 (AES-CBC), digest 1 (MD5), key index 9, "
         "IV 16 bytes, digest 16 bytes, ciphertext 32 bytes"},
        {CipherAesCbc, DigestSha1, 233,
         "digest mismatch: envelope of 80 bytes: cipher 2 (AES-CBC), digest 2 (SHA-1), key index "
         "9, IV 16 bytes, digest 20 bytes, ciphertext 32 bytes"},
    };
    for (const Case& c : cases) {
        BinaryData envelope =
            myCrypt::encrypt(plain, BinaryData(), Choice{c.cipher, c.digest, 9}, Table());
        std::vector<uint8_t> bytes = Bytes(envelope);
        // The digest starts after the 6-byte header, the IV and the 2-byte digest length: offset
        // 24 for AES and 12 for ARC4.
        const size_t digestAt = 6 + (c.cipher == CipherAesCbc ? 16 : 4) + 2;
        bytes[digestAt] ^= 0x01;  // the stored digest no longer fits the plaintext
        int32_t line = 0;
        std::string detail = EnvelopeErrorDetail(
            [&] { myCrypt::decrypt(FromBytes(bytes), BinaryData(), Table()); }, &line);
        EXPECT_EQ(detail, c.detail);
        EXPECT_EQ(line, c.line);
        // Neither the plaintext nor its hex form may appear in the detail.
        EXPECT_EQ(detail.find("Plain"), std::string::npos);
        EXPECT_EQ(detail.find(BinaryData(plain).ToHexString(false)), std::string::npos);
    }
}

// Each case breaks one field of a valid 96-byte AES and SHA-1 envelope. with() overwrites bytes in
// a copy and cut() keeps only a prefix. The fields sit at these offsets: key index 3, IV length 4
// and 5, digest length 22 and 23, and ciphertext length 44 to 47.
TEST(myCrypt, DamagedEnvelopesAreRefusedWithTheReason) {
    BinaryData good =
        myCrypt::encrypt(Text32(), BinaryData(), Choice{CipherAesCbc, DigestSha1, 5}, Table());
    const std::vector<uint8_t> base = Bytes(good);  // IV 16, digest 20, ciphertext 48: 96 bytes
    ASSERT_EQ(base.size(), 96u);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;  // a piece of the detail
    };
    auto with = [&](size_t at, std::vector<uint8_t> values) {
        std::vector<uint8_t> bytes = base;
        for (size_t i = 0; i < values.size(); ++i) bytes[at + i] = values[i];
        return bytes;
    };
    const std::vector<uint8_t> arcFour = Bytes(
        myCrypt::encrypt(Text32(), BinaryData(), Choice{CipherArcFour, DigestMd5, 5}, Table()));
    auto arcFourWith = [&](size_t at, std::vector<uint8_t> values) {
        std::vector<uint8_t> bytes = arcFour;
        for (size_t i = 0; i < values.size(); ++i) bytes[at + i] = values[i];
        return bytes;
    };
    auto cut = [&](size_t length) {
        return std::vector<uint8_t>(base.begin(), base.begin() + length);
    };
    // cut(10) leaves 4 of the 16 IV bytes, cut(23) leaves one byte of the digest length, cut(44)
    // leaves none of the ciphertext length, and cut(95) leaves 47 of the 48 ciphertext bytes. An
    // IV length of 65535 is refused by the 16-byte rule under AES, but under ARC4 by the bounds
    // check.
    const std::vector<Case> cases = {
        {"one byte", {1}, "shorter than its 6-byte header"},
        {"header cut", cut(5), "shorter than its 6-byte header"},
        {"key index 0", with(3, {0}), "key index 0 lies outside 1 to 100"},
        {"key index 101", with(3, {101}), "key index 101 lies outside 1 to 100"},
        {"key index 255", with(3, {255}), "key index 255 lies outside 1 to 100"},
        {"AES IV of 65535 bytes", with(4, {0xFF, 0xFF}), "AES-CBC envelope has an IV of 65535"},
        {"ARC4 IV past the end", arcFourWith(4, {0xFF, 0xFF}),
         "IV of the envelope reaches past its end (needs 65535 bytes at offset 6"},
        {"IV cut", cut(10), "IV of the envelope reaches past its end"},
        {"digest length cut", cut(23), "digest length of the envelope reaches past its end"},
        {"digest past the end", with(22, {0xFF, 0x7F}), "digest of the envelope reaches past"},
        {"ciphertext length cut", cut(44), "ciphertext length of the envelope reaches past"},
        {"ciphertext past the end", with(44, {0xFF, 0xFF, 0xFF, 0xFF}),
         "ciphertext of the envelope reaches past its end (needs 4294967295 bytes at offset 48"},
        {"ciphertext one byte short", cut(95), "ciphertext of the envelope reaches past its end"},
        {"AES IV of 4 bytes", with(4, {4, 0}), "AES-CBC envelope has an IV of 4 bytes, not 16"},
    };
    for (const Case& c : cases) {
        std::string detail = EnvelopeErrorDetail(
            [&] { myCrypt::decrypt(FromBytes(c.bytes), BinaryData(), Table()); });
        EXPECT_NE(detail.find(c.reason), std::string::npos) << c.name << ": " << detail;
    }
}

// Writing values the encoder never produces into the version, cipher and digest bytes still leaves
// the envelope readable as AES-CBC with SHA-1.
TEST(myCrypt, UnknownVersionCipherAndDigestBytesStillDecrypt) {
    BinaryData good =
        myCrypt::encrypt(Text32(), BinaryData(), Choice{CipherAesCbc, DigestSha1, 5}, Table());
    std::vector<uint8_t> bytes = Bytes(good);
    bytes[0] = 7;  // the version is not checked
    bytes[1] = 3;  // any cipher but 1 is AES-CBC
    bytes[2] = 9;  // any digest but 1 is SHA-1
    EXPECT_EQ(myCrypt::decrypt(FromBytes(bytes), BinaryData(), Table()), Text32());
}

// The last ciphertext byte is dropped and the length field at offset 40 (6+16+2+16) is set to 47,
// so every length agrees but the ciphertext is not a whole number of blocks. The test fails only
// if decryption succeeds or throws a VorlaneException.
TEST(myCrypt, CipherErrorsPassThroughAsTheCipherLibrarysOwn) {
    BinaryData good =
        myCrypt::encrypt(Text32(), BinaryData(), Choice{CipherAesCbc, DigestMd5, 5}, Table());
    std::vector<uint8_t> bytes = Bytes(good);
    bytes.pop_back();  // ciphertext of 47 bytes, length field says 47
    bytes[6 + 16 + 2 + 16] = 47;
    try {
        myCrypt::decrypt(FromBytes(bytes), BinaryData(), Table());
        ADD_FAILURE() << "a ciphertext of 47 bytes decrypted";
    } catch (const VorlaneException& error) {
        ADD_FAILURE() << error.what();
    } catch (const std::exception&) {
    }
}

// The fallback tries passwords from the start number downward, so a value sealed with 7 is found
// from 7 or from any higher start tested here.
TEST(myCrypt, FallbackFindsTheNumberAtOrBelowTheStart) {
    BinaryData envelope = myCrypt::encrypt(BinaryData("20240501"), Password(7));
    for (int32_t start : {7, 8, 20, 1000}) {
        EXPECT_EQ(myCrypt::decryptWithFallback(envelope, start), "20240501") << start;
    }
}

// A start below 7 never reaches 7, and -1 lies below 0; each run must end in a std::runtime_error,
// never in a VorlaneException.
TEST(myCrypt, FallbackBelowTheNumberEndsWithAPlainStandardException) {
    BinaryData envelope = myCrypt::encrypt(BinaryData("20240501"), Password(7));
    for (int32_t start : {6, 0, -1}) {
        try {
            myCrypt::decryptWithFallback(envelope, start);
            ADD_FAILURE() << "opened from " << start;
        } catch (const VorlaneException&) {
            ADD_FAILURE() << "a VorlaneException escaped from " << start;
        } catch (const std::runtime_error& error) {
            EXPECT_FALSE(std::string(error.what()).empty());
        }
    }
}

// A start of 0 or below tries only that number, while a positive start counts down to 0. So a
// start of 3 finds the value sealed with 0, but a start of -5 does not, and a start of 10 never
// reaches -5.
TEST(myCrypt, FallbackFromZeroOrBelowTriesThatOneNumber) {
    // Values of several bytes: with the stream cipher, a wrong key gives back a one-byte value
    // unchanged once in 256 tries, and the digest of the right value then matches.
    BinaryData sealedWith0 = myCrypt::encrypt(BinaryData("sealed with zero"), Password(0));
    BinaryData sealedWithMinus5 = myCrypt::encrypt(BinaryData("sealed with -5"), Password(-5));
    EXPECT_EQ(myCrypt::decryptWithFallback(sealedWith0, 0), "sealed with zero");
    EXPECT_EQ(myCrypt::decryptWithFallback(sealedWith0, 3), "sealed with zero");
    EXPECT_EQ(myCrypt::decryptWithFallback(sealedWithMinus5, -5), "sealed with -5");
    EXPECT_THROW(myCrypt::decryptWithFallback(sealedWith0, -5), std::runtime_error);
    EXPECT_THROW(myCrypt::decryptWithFallback(sealedWithMinus5, 10), std::runtime_error);
}

// Every try fails on key index 0, and the runtime_error's text must carry the code in lowercase
// hex and the detail of the last try.
TEST(myCrypt, FallbackKeepsTheTextOfTheLastTry) {
    BinaryData damaged = FromBytes({1, 2, 2, 0, 16, 0});  // key index 0
    try {
        myCrypt::decryptWithFallback(damaged, 3);
        ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("ErrorCode: 0xe1060020, 0x00000000"), std::string::npos) << text;
        EXPECT_NE(text.find("key index 0 lies outside 1 to 100"), std::string::npos) << text;
    }
}

// How many passwords the fallback tries before it gives up or finds the value: a damaged
// envelope must not cost one decryption per number down to 0.
struct FallbackCostCase {
    // The budget is handed to the fallback, and tries is the expected rise of the process-wide
    // fallbackTries() counter.
    const char* name;
    std::vector<uint8_t> envelope;
    int32_t start;
    uint64_t budget;
    bool opens;
    uint64_t tries;
};

// Seals plain under a numeric password with SHA-1 and key index 9 in the shared table.
std::vector<uint8_t> SealedBytes(const std::string& plain, int32_t password, uint8_t cipher) {
    return Bytes(myCrypt::encrypt(BinaryData(plain), Password(password),
                                  Choice{cipher, DigestSha1, 9}, Table()));
}

// Damage that no password can fix (a bad key index, a length past the end, a partial AES block, or
// a digest length that differs from the digest's) must stop after one try. Otherwise the count is
// the window: a value sealed above the start costs the whole window, one sealed with 0 is found
// from window−1 on the last try, and it is missed from window. A budget of 7 allows 8 tries and a
// budget of 0 allows 1, so the first try does not count against the budget.
TEST(myCrypt, FallbackTriesAreBounded) {
    constexpr int32_t kTop = 2147483647;
    const std::vector<uint8_t> aes = SealedBytes("2024-05-01 10:00:00", 0, CipherAesCbc);
    std::vector<uint8_t> partialBlock = aes;  // ciphertext of 31 bytes, length field says so
    partialBlock.pop_back();
    // The ciphertext length sits at 6+16+2+20 = 44; after one byte is dropped it becomes 31.
    partialBlock[6 + 16 + 2 + 20] = 31;
    std::vector<uint8_t> md5WithSha1Length = aes;  // names MD5 but holds a 20-byte digest
    md5WithSha1Length[2] = DigestMd5;
    const uint64_t window = myCrypt::kFallbackWindow;
    const FallbackCostCase cases[] = {
        {"a key index outside the table fails after one try",
         {1, 2, 2, 0, 16, 0},
         kTop,
         100,
         false,
         1},
        {"a length reaching past the end fails after one try",
         {1, 1, 1, 5, 200, 0, 1, 2},
         kTop,
         100,
         false,
         1},
        {"an AES ciphertext of a partial block fails after one try", partialBlock, kTop, 100000,
         false, 1},
        {"a digest length that is not the digest's fails after one try", md5WithSha1Length, kTop,
         100000, false, 1},
        {"a value sealed above the start stops at the window", SealedBytes("x-value", kTop, 1),
         kTop - 1, 100000, false, window},
        {"a value sealed at the window's last number is found", aes, myCrypt::kFallbackWindow - 1,
         100000, true, window},
        {"a value sealed below the window is not found", aes, myCrypt::kFallbackWindow, 100000,
         false, window},
        {"a spent budget leaves the first try only", aes, 500, 0, false, 1},
        {"a small budget stops the fallback", aes, 500, 7, false, 8},
    };
    for (const FallbackCostCase& c : cases) {
        SCOPED_TRACE(c.name);
        myCrypt::FallbackBudget budget(c.budget);
        // The counter is shared by the whole process, so each case measures only its own rise.
        const uint64_t before = myCrypt::fallbackTries();
        bool opened = false;
        try {
            // opened is true only when the result is the sealed date text; a thrown runtime_error
            // leaves it false.
            opened = myCrypt::decryptWithFallback(FromBytes(c.envelope), c.start, Table(),
                                                  budget) == "2024-05-01 10:00:00";
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(opened, c.opens);
        EXPECT_EQ(myCrypt::fallbackTries() - before, c.tries);
    }
}

// The table depends only on its seed: the same seed gives an equal table, and another seed gives a
// different one. Its 100 entries of 16 bytes must all be distinct. ARC4 is used so that a wrong
// table can only fail at the digest check, as a TessaryException.
TEST(myCrypt, KeyTableComesFromItsSeed) {
    const myCrypt::KeyTable a = myCrypt::BuildKeyTable("seed one");
    EXPECT_EQ(a, myCrypt::BuildKeyTable("seed one"));
    EXPECT_NE(a, myCrypt::BuildKeyTable("seed two"));
    std::set<std::array<uint8_t, 16>> distinct(a.begin(), a.end());
    EXPECT_EQ(distinct.size(), 100u);
    // A value sealed under one table does not open under another.
    BinaryData envelope =
        myCrypt::encrypt(Text32(), BinaryData(), Choice{CipherArcFour, DigestMd5, 3}, a);
    EXPECT_THROW(myCrypt::decrypt(envelope, BinaryData(), myCrypt::BuildKeyTable("seed two")),
                 TessaryException);
}

}  // namespace
