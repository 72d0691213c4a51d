// MD5 and SHA-1 under their CryptoAPI ids: the standards' test vectors, repeated feeding,
// re-hashing rounds, and the refusal of other algorithm ids.
#include "foundation/hash.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "foundation/errorhandler.h"

namespace {

std::string ToHex(const BinaryData& data) {
    return Util::HexEncode(data, false);
}

struct Vector {
    uint32_t algorithm;
    std::string message;
    const char* digest;
};

// RFC 1321 appendix A.5 and FIPS 180 examples.
const Vector Vectors[] = {
    {CALG_MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {CALG_MD5, "a", "0cc175b9c0f1b6a831c399e269772661"},
    {CALG_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {CALG_MD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {CALG_MD5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {CALG_SHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {CALG_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {CALG_SHA1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {CALG_SHA1, std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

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
    EXPECT_EQ(CryptHash(CALG_MD5).HashLength(), 16u);
    EXPECT_EQ(CryptHash(CALG_SHA1).HashLength(), 20u);
}

TEST(Hash, UpdateFeedsTheDataTimesOver) {
    const BinaryData data("shelf");
    for (uint32_t algorithm : {CALG_MD5, CALG_SHA1}) {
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
            expected = Util::ComputeHash(expected, algorithm);
        }
    }
}

void ExpectBadAlgorithm(const VorlaneException& error, int32_t line) {
    EXPECT_EQ(error.kind, 0);
    EXPECT_EQ(error.code, 0xE100FFF1u);
    EXPECT_EQ(error.systemError, EINVAL);
    ASSERT_EQ(error.locations.size(), 1u);
    EXPECT_EQ(error.locations[0].file, L"hash.cpp");
    EXPECT_EQ(error.locations[0].line, line);
}

TEST(Hash, OtherAlgorithmIdsFail) {
    // SHA-256, MD2, MD4, 0 and an id that names nothing.
    const uint32_t ids[] = {0x800C, 0x8001, 0x8002, 0, 0xFFFFFFFF};
    for (uint32_t id : ids) {
        SCOPED_TRACE(id);
        try {
            CryptHash hash(id);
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

}  // namespace
