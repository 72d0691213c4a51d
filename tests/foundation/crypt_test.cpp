// AES-CBC and ARC4: published known-answer vectors, padding lengths, key checks, and the
// cipher library's own errors passing through unchanged.
#include "foundation/crypt.h"

#include <cryptopp/cryptlib.h>
#include <gtest/gtest.h>

#include <string>

#include "foundation/errorhandler.h"

namespace {

BinaryData Hex(const std::string& text) {
    return Util::HexDecode(text);
}

std::string ToHex(const BinaryData& data) {
    return Util::HexEncode(data, false);
}

BinaryData Filled(uint32_t size, uint8_t seed) {
    std::string bytes(size, '\0');
    for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7);
    return BinaryData(bytes);
}

const std::string Iv = "000102030405060708090a0b0c0d0e0f";
// Four blocks of the CBC examples of NIST SP 800-38A.
const std::string Plaintext =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

struct AesVector {
    const char* label;
    const char* key;
    const char* ciphertext;  // of the four blocks, before the padding block
};

const AesVector AesVectors[] = {
    {"AES-128", "2b7e151628aed2a6abf7158809cf4f3c",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"AES-256", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

TEST(AesCbc, KnownAnswerVectorsEncryptAndDecrypt) {
    for (const AesVector& vector : AesVectors) {
        SCOPED_TRACE(vector.label);
        // A single object both encrypts and decrypts, so Decrypt must undo this same object's
        // Encrypt using the key and IV it stored.
        AES_CBC aes(Hex(vector.key), Hex(Iv));
        BinaryData ciphertext = aes.Encrypt(Hex(Plaintext));
        // A whole block of padding follows the 64 bytes of the vector.
        ASSERT_EQ(ciphertext.Size(), 80u);
        // Only the first 64 bytes are compared, because the published vector has no ciphertext for
        // the padding block.
        EXPECT_EQ(ToHex(ciphertext.Mid(0, 64)), vector.ciphertext);
        EXPECT_EQ(ToHex(aes.Decrypt(ciphertext)), Plaintext);
    }
}

TEST(AesCbc, CiphertextIsPaddedToTheNextWholeBlock) {
    struct Case {
        uint32_t input;
        uint32_t output;
    };
    // The expected size is (input / 16 + 1) * 16, since padding always adds between 1 and 16
    // bytes. For example, 16 becomes 32, and 1000 (62 whole blocks and 8 more bytes) becomes 1008.
    const Case cases[] = {{0, 16},  {1, 16},  {15, 16}, {16, 32},
                          {17, 32}, {31, 32}, {32, 48}, {1000, 1008}};
    for (const AesVector& vector : AesVectors) {
        AES_CBC aes(Hex(vector.key), Hex(Iv));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(vector.label) + " input " + std::to_string(c.input));
            // The seed is fixed, so every key encrypts the same plaintext for a given length, and
            // the round trip can be checked byte for byte.
            BinaryData plain = Filled(c.input, 3);
            BinaryData ciphertext = aes.Encrypt(plain);
            EXPECT_EQ(ciphertext.Size(), c.output);
            BinaryData back = aes.Decrypt(ciphertext);
            EXPECT_EQ(back.Size(), c.input);
            EXPECT_TRUE(back == plain);
        }
    }
}

TEST(AesCbc, EveryCallStartsFromTheStoredIv) {
    AES_CBC aes(Hex(AesVectors[0].key), Hex(Iv));
    BinaryData plain = Filled(40, 9);
    // The two results can only be equal if nothing is chained from one call into the next. If
    // Encrypt continued from the last ciphertext block, the second result would differ.
    EXPECT_TRUE(aes.Encrypt(plain) == aes.Encrypt(plain));
}

TEST(AesCbc, RefusesKeysOfOtherLengths) {
    // The accepted lengths are 16 and 32 bytes. The list includes 24, so AES-192 keys are refused
    // as well as the off-by-one lengths around each accepted size.
    const uint32_t lengths[] = {0, 1, 8, 15, 17, 24, 31, 33, 64};
    for (uint32_t length : lengths) {
        SCOPED_TRACE(length);
        try {
            AES_CBC aes(Filled(length, 1), Hex(Iv));
            // This line is reached only if the constructor accepted the key.
            ADD_FAILURE() << "accepted a key of " << length << " bytes";
        } catch (const VorlaneException& error) {
            // The refusal records a single location in crypt.cpp and carries no system error.
            EXPECT_EQ(error.code, 0xE1010303u);
            EXPECT_EQ(error.systemError, 0);
            ASSERT_EQ(error.locations.size(), 1u);
            EXPECT_EQ(error.locations[0].file, L"crypt.cpp");
            EXPECT_EQ(error.locations[0].line, 173);
        }
    }
}

TEST(AesCbc, RefusedSetKeyKeepsTheOldKeyAndIv) {
    AES_CBC aes(Hex(AesVectors[0].key), Hex(Iv));
    BinaryData plain = Hex(Plaintext);
    BinaryData before = aes.Encrypt(plain);
    // The refused call has a 24-byte key and a different IV. Encrypting afterwards must still give
    // the earlier output, so neither the stored key nor the stored IV may change before the key
    // check.
    EXPECT_THROW(aes.SetKey(Filled(24, 5), Filled(16, 6)), VorlaneException);
    EXPECT_TRUE(aes.Encrypt(plain) == before);

    // An accepted key replaces both.
    aes.SetKey(Hex(AesVectors[1].key), Hex(Iv));
    // Matching the second vector shows that the new key took effect together with the IV.
    EXPECT_EQ(ToHex(aes.Encrypt(plain).Mid(0, 64)), AesVectors[1].ciphertext);
}

TEST(AesCbc, CipherLibraryErrorsPassUnchanged) {
    AES_CBC aes(Hex(AesVectors[0].key), Hex(Iv));
    // Not whole blocks.
    EXPECT_THROW(aes.Decrypt(Filled(17, 2)), CryptoPP::Exception);
    // Padding that is not PKCS #7: a block whose last byte is 0 after decryption is unlikely to
    // be valid; build one that certainly is not by decrypting under another key.
    AES_CBC other(Hex(AesVectors[1].key), Hex(Iv));
    // Decrypting under the wrong key gives an unpredictable last block. The test accepts either
    // outcome: the library throws on bad padding, or the output differs from the plaintext. Only a
    // VorlaneException fails.
    BinaryData ciphertext = other.Encrypt(Filled(16, 4));
    try {
        BinaryData garbage = aes.Decrypt(ciphertext);
        EXPECT_FALSE(garbage == Filled(16, 4));
    } catch (const VorlaneException&) {
        ADD_FAILURE() << "padding error became the library's error";
    } catch (const CryptoPP::Exception&) {
    }
    // No IV, and no key at all.
    AES_CBC noIv(Hex(AesVectors[0].key), BinaryData());
    EXPECT_THROW(noIv.Encrypt(Filled(5, 1)), CryptoPP::Exception);
    AES_CBC empty;
    EXPECT_THROW(empty.Encrypt(Filled(5, 1)), CryptoPP::Exception);
}

struct Arc4Vector {
    std::string key;
    std::string plaintext;
    const char* ciphertext;
};

TEST(ArcFour, KnownAnswerVectors) {
    const Arc4Vector vectors[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
        // RFC 6229, 40-bit key 0102030405, key stream from offset 0.
        {std::string("\x01\x02\x03\x04\x05", 5), std::string(16, '\0'),
         "b2396305f03dc027ccc3524a0a1118a8"},
    };
    for (const Arc4Vector& vector : vectors) {
        SCOPED_TRACE(vector.ciphertext);
        // The object is built once and reused, so the test below also checks that one call does
        // not advance the key stream for the next.
        ARCFour arc4((BinaryData(vector.key)));
        BinaryData ciphertext = arc4.Process(BinaryData(vector.plaintext));
        EXPECT_EQ(ToHex(ciphertext), vector.ciphertext);
        // The key stream starts afresh on every call: the same call decrypts.
        EXPECT_EQ(arc4.Process(ciphertext).ToString(), vector.plaintext);
    }
}

TEST(ArcFour, OutputHasTheInputsLength) {
    ARCFour arc4(Filled(16, 11));
    // The sizes include empty input and sizes on both sides of 256. Each output must be as long as
    // its input, and a second pass must restore the data.
    for (uint32_t size : {0u, 1u, 255u, 256u, 4097u}) {
        SCOPED_TRACE(size);
        BinaryData data = Filled(size, 1);
        BinaryData once = arc4.Process(data);
        EXPECT_EQ(once.Size(), size);
        EXPECT_TRUE(arc4.Process(once) == data);
    }
}

TEST(ArcFour, KeyLengthsTheCipherRefusesPassUnchanged) {
    // The extra parentheses keep this from being parsed as a function declaration. Without them,
    // empty would be a function returning ARCFour.
    ARCFour empty((BinaryData()));
    EXPECT_THROW(empty.Process(Filled(4, 1)), CryptoPP::Exception);
    // 257 bytes is one byte past the 256-byte maximum an RC4 key may have. Like the empty key, it
    // is left for the library to refuse, and the refusal comes when Process is called.
    ARCFour tooLong(Filled(257, 1));
    EXPECT_THROW(tooLong.Process(Filled(4, 1)), CryptoPP::Exception);
}

}  // namespace
