// MD2, MD4, MD5 and SHA-1 under their CryptoAPI ids: the standards' test vectors, repeated
// feeding, re-hashing rounds, and the refusal of ids that the full RSA provider does not hash on
// its own.
#include "foundation/hash.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "foundation/errorhandler.h"
#include "foundation/rand.h"

namespace {

// Lower-case hex, the form the digests in the vectors are written in.
std::string ToHex(const BinaryData& data) {
    return Util::HexEncode(data, false);
}

struct Vector {
    uint32_t algorithm;
    std::string message;
    const char* digest;
};

const std::string Alphanumeric = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const std::string EightyDigits =
    "12345678901234567890123456789012345678901234567890123456789012345678901234567890";

// The test suites of RFC 1319 (MD2), RFC 1320 (MD4) and RFC 1321 (MD5), and FIPS 180 examples.
const Vector Vectors[] = {
    {CALG_MD2, "", "8350e5a3e24c153df2275c9f80692773"},
    {CALG_MD2, "a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
    {CALG_MD2, "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
    {CALG_MD2, "message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
    {CALG_MD2, "abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
    {CALG_MD2, Alphanumeric, "da33def2a42df13975352846c30338cd"},
    {CALG_MD2, EightyDigits, "d5976f79d83d3a0dc9806c3c66f3efd8"},
    {CALG_MD4, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {CALG_MD4, "a", "bde52cb31de33e46245e05fbdbd6fb24"},
    {CALG_MD4, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
    {CALG_MD4, "message digest", "d9130a8164549fe818874806e1c7014b"},
    {CALG_MD4, "abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
    {CALG_MD4, Alphanumeric, "043f8582f241db351ce627e153e7f0e4"},
    {CALG_MD4, EightyDigits, "e33b4ddc9c38f2199c3e7b164fcc0536"},
    {CALG_MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {CALG_MD5, "a", "0cc175b9c0f1b6a831c399e269772661"},
    {CALG_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {CALG_MD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {CALG_MD5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {CALG_MD5, Alphanumeric, "d174ab98d277d9f5a5611c2c9f419d9f"},
    {CALG_MD5, EightyDigits, "57edf4a22be3c955ac49da2e2107b67a"},
    {CALG_SHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {CALG_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {CALG_SHA1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {CALG_SHA1, std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

// Each vector is checked twice: once by the one-shot ComputeHash, and once by a CryptHash fed the
// message one time and finished with no extra rounds.
TEST(Hash, KnownAnswerVectorsOneShotAndObject) {
    for (const Vector& vector : Vectors) {
        SCOPED_TRACE(vector.digest);
        BinaryData message(vector.message);
        EXPECT_EQ(ToHex(Util::ComputeHash(message, vector.algorithm)), vector.digest);
        CryptHash hash(vector.algorithm);
        hash.Update(message, 1);
        EXPECT_EQ(ToHex(hash.Final(0)), vector.digest);
    }
}

TEST(Hash, LengthsByAlgorithm) {
    EXPECT_EQ(CryptHash(CALG_MD2).HashLength(), 16u);
    EXPECT_EQ(CryptHash(CALG_MD4).HashLength(), 16u);
    EXPECT_EQ(CryptHash(CALG_MD5).HashLength(), 16u);
    EXPECT_EQ(CryptHash(CALG_SHA1).HashLength(), 20u);
}

// Update(data, n) must give the same hash as one buffer holding data n times over; n of 0 or -1
// feeds nothing, so both must equal the hash of the empty message.
TEST(Hash, UpdateFeedsTheDataTimesOver) {
    const BinaryData data("shelf");
    for (uint32_t algorithm : {CALG_MD2, CALG_MD4, CALG_MD5, CALG_SHA1}) {
        SCOPED_TRACE(algorithm);
        struct Case {
            int32_t times;
            std::string fed;
        };
        const Case cases[] = {
            {-1, ""}, {0, ""}, {1, "shelf"}, {2, "shelfshelf"}, {3, "shelfshelfshelf"}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.times);
            CryptHash hash(algorithm);
            hash.Update(data, c.times);
            EXPECT_TRUE(hash.Final(0) == Util::ComputeHash(BinaryData(c.fed), algorithm));
        }
    }
}

// Final(rounds) hashes the finished digest again that many times; for example, rounds 2 gives
// H(H(H(data))).
TEST(Hash, FinalRoundsHashTheValueAgain) {
    const BinaryData data("content key");
    for (uint32_t algorithm : {CALG_MD5, CALG_SHA1}) {
        SCOPED_TRACE(algorithm);
        BinaryData expected = Util::ComputeHash(data, algorithm);
        for (int32_t rounds = 0; rounds <= 3; ++rounds) {
            SCOPED_TRACE(rounds);
            CryptHash hash(algorithm);
            hash.Update(data, 1);
            EXPECT_TRUE(hash.Final(rounds) == expected);
            // Reading the finished value again gives the same value.
            EXPECT_TRUE(hash.Final(0) == expected);
            // expected gains one more hash each pass, so at pass r it is the digest hashed r more
            // times.
            expected = Util::ComputeHash(expected, algorithm);
        }
    }
}

// Checks the kind, code and EINVAL, and that the one recorded location is in hash.cpp at the given
// line, which ties each refusal to the place in hash.cpp that throws it.
void ExpectBadAlgorithm(const VorlaneException& error, int32_t line) {
    EXPECT_EQ(error.kind, 0);
    EXPECT_EQ(error.code, 0xE100FFF1u);
    EXPECT_EQ(error.systemError, EINVAL);
    ASSERT_EQ(error.locations.size(), 1u);
    EXPECT_EQ(error.locations[0].file, L"hash.cpp");
    EXPECT_EQ(error.locations[0].line, line);
}

// Each id must be refused in two places, by the CryptHash constructor and by ComputeHash, and each
// refusal has its own recorded line.
TEST(Hash, IdsTheProviderDoesNotHashOnItsOwnFail) {
    // SHA-256 (not in the full RSA provider), the keyed MAC and HMAC, the SSL3 SHA-MD5 pair, 0 and
    // an id that names nothing.
    const uint32_t ids[] = {0x800C, 0x8005, 0x8009, 0x8008, 0, 0xFFFFFFFF};
    for (uint32_t id : ids) {
        SCOPED_TRACE(id);
        try {
            CryptHash hash(id);
            // Reached only when the constructor did not throw.
            ADD_FAILURE() << "hash object made";
        } catch (const VorlaneException& error) {
            ExpectBadAlgorithm(error, 21);
        }
        try {
            Util::ComputeHash(BinaryData("x"), id);
            ADD_FAILURE() << "hash computed";
        } catch (const VorlaneException& error) {
            ExpectBadAlgorithm(error, 89);
        }
    }
}

// Once Final has run, Update must throw, and the finished value must stay as it was.
TEST(Hash, NoMoreDataAfterFinal) {
    CryptHash hash(CALG_SHA1);
    hash.Update(BinaryData("a"), 1);
    BinaryData value = hash.Final(0);
    try {
        hash.Update(BinaryData("b"), 1);
        ADD_FAILURE() << "data taken after the value was read";
    } catch (const VorlaneException& error) {
        ExpectBadAlgorithm(error, 47);
    }
    EXPECT_TRUE(hash.Final(0) == value);
}

// FinalHex takes the number of extra rounds first and the choice of upper case second.
TEST(Hash, FinalHexIsTheValueInHex) {
    CryptHash lower(CALG_MD5);
    lower.Update(BinaryData("abc"), 1);
    EXPECT_EQ(lower.FinalHex(0, false), "900150983cd24fb0d6963f7d28e17f72");
    CryptHash upper(CALG_SHA1);
    upper.Update(BinaryData("abc"), 1);
    // One extra round means the SHA-1 of the SHA-1 of "abc", which is then compared in upper case.
    const BinaryData twice =
        Util::ComputeHash(Util::ComputeHash(BinaryData("abc"), CALG_SHA1), CALG_SHA1);
    EXPECT_EQ(upper.FinalHex(1, true), Util::HexEncode(twice, true));
}

struct CrcVector {
    const char* name;
    std::string message;
    uint32_t crc;
    const char* upperHex;
    const char* lowerHex;
};

// The empty buffer gives 0 because the register starts at all ones and is inverted at the end, and
// ~0xFFFFFFFF is 0. The last entry checks that a zero high byte still gets its two hex digits, for
// eight characters in all.
const CrcVector CrcVectors[] = {
    {"the nine digits", "123456789", 0xCBF43926u, "CBF43926", "cbf43926"},
    {"abc", "abc", 0x352441C2u, "352441C2", "352441c2"},
    {"an empty buffer", "", 0u, "00000000", "00000000"},
    {"a value with a zero high byte", "x31", 0x001685F0u, "001685F0", "001685f0"},
};

// Both Crc32 overloads, and Crc32Hex in both cases, must agree on each vector.
TEST(Crc32, KnownValuesAndTheirHexTexts) {
    for (const CrcVector& vector : CrcVectors) {
        SCOPED_TRACE(vector.name);
        const BinaryData data(vector.message);
        EXPECT_EQ(Util::Crc32(data), vector.crc);
        EXPECT_EQ(Util::Crc32(vector.message.data(), vector.message.size()), vector.crc);
        EXPECT_EQ(Util::Crc32Hex(data, true), vector.upperHex);
        EXPECT_EQ(Util::Crc32Hex(data, false), vector.lowerHex);
    }
}

// The checksum worked out bit by bit, straight from the polynomial: the reference the
// library's (table-driven) result must equal.
uint32_t BitwiseCrc32(const uint8_t* data, size_t length) {
    // The register starts at all ones and is inverted on return, the same seeding and inversion
    // the UpdateCrc32 test below applies by hand.
    uint32_t value = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        value ^= data[i];
        // For each bit, shift right, and when the bit shifted out was 1, XOR in the constant. 0u -
        // (value & 1u) is all ones when that bit is 1 and zero otherwise, so the mask picks the
        // case without a branch.
        for (int bit = 0; bit < 8; ++bit)
            value = (value >> 1) ^ (0xEDB88320u & (0u - (value & 1u)));
    }
    return ~value;
}

TEST(Crc32, PiecesFedInOrderGiveTheChecksumOfTheWhole) {
    // "1234" then "56789".
    uint32_t running = Util::UpdateCrc32(0xFFFFFFFFu, "1234", 4);
    running = Util::UpdateCrc32(running, "56789", 5);
    // The two pieces together must give the checksum of "123456789" from the vectors.
    EXPECT_EQ(~running, 0xCBF43926u);
    // Random buffers of many lengths, cut at every kind of place, against the bitwise reference.
    const BinaryData random = Util::GetRandomBytes(4099);
    for (size_t length :
         {size_t{1}, size_t{7}, size_t{8}, size_t{63}, size_t{64}, size_t{1000}, size_t{4099}}) {
        SCOPED_TRACE(length);
        const uint32_t expected = BitwiseCrc32(random.Data(), length);
        EXPECT_EQ(Util::Crc32(random.Data(), length), expected);
        // Cuts at 0 and at length feed an empty piece first or last, which must leave the register
        // unchanged. For length 1, length / 3 and length - 1 are both 0, so that cut is tried more
        // than once.
        for (size_t cut : {size_t{0}, length / 3, length - 1, length}) {
            uint32_t value = Util::UpdateCrc32(0xFFFFFFFFu, random.Data(), cut);
            value = Util::UpdateCrc32(value, random.Data() + cut, length - cut);
            EXPECT_EQ(~value, expected) << "cut at " << cut;
        }
    }
}

}  // namespace
