// AES in counter mode, salted RC4, Diffie-Hellman and RSA: published and independently computed
// vectors, stream positions, refused peer values, and round trips with keys made by openssl.
#include <cryptopp/cryptlib.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "foundation/crypt.h"
#include "foundation/errorhandler.h"
#include "foundation/rand.h"
#include "tests/support/bounded_child.h"
#include "tests/support/command.h"
#include "tests/support/service.h"

namespace {

BinaryData Hex(const std::string& text) {
    return Util::HexDecode(text);
}

std::string ToHex(const BinaryData& data) {
    return Util::HexEncode(data, false);
}

void ExpectError(const VorlaneException& error, uint32_t code, int32_t line) {
    EXPECT_EQ(error.code, code);
    ASSERT_EQ(error.locations.size(), 1u);
    EXPECT_EQ(error.locations[0].file, L"crypt.cpp");
    EXPECT_EQ(error.locations[0].line, line);
}

// NIST SP 800-38A, F.5.1 (AES-128) and F.5.5 (AES-256): CTR encryption of four blocks.
const std::string CtrCounter = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
// These are four 16-byte blocks, 64 bytes in all, and every vector here starts from CtrCounter.
// The streamed pieces below must add up to exactly these 64 bytes.
const std::string CtrPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

// One published case. The key's length, 16 or 32 bytes, selects AES-128 or AES-256.
struct CtrVector {
    const char* name;
    std::string key;
    std::string cipher;
};

const CtrVector CtrVectors[] = {
    {"AES-128", "2b7e151628aed2a6abf7158809cf4f3c",
     "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
     "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
    {"AES-256", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
     "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
};

TEST(AesCtr, PublishedVectorsOneShotAndStreamed) {
    for (const CtrVector& vector : CtrVectors) {
        SCOPED_TRACE(vector.name);
        AES_CTR cipher(Hex(vector.key), Hex(CtrCounter));
        EXPECT_EQ(ToHex(cipher.Encrypt(Hex(CtrPlain))), vector.cipher);
        // Matching the vector again shows that a one-shot Encrypt starts from the counter on each
        // call rather than continuing where the last call stopped.
        EXPECT_EQ(ToHex(cipher.Encrypt(Hex(CtrPlain))), vector.cipher) << "second one-shot call";
        EXPECT_EQ(ToHex(cipher.Decrypt(Hex(vector.cipher))), CtrPlain);
        // Pieces that cut blocks in the middle continue the key stream.
        std::string streamed;
        // The pieces 0–5, 5–21, 21–22 and 22–64 cover the message with no gap. After the 5-byte
        // piece, 11 bytes of the first key block remain, and the 16-byte piece must use them
        // before it moves into the second block. The streamed output still matches from the start,
        // so the one-shot calls above left the stream position untouched.
        for (auto [offset, length] : {std::pair{0u, 5u}, {5u, 16u}, {21u, 1u}, {22u, 42u}})
            streamed += ToHex(cipher.EncryptStream(Hex(CtrPlain).Mid(offset, length)));
        EXPECT_EQ(streamed, vector.cipher);
        std::string decrypted;
        // Decryption restarts at offset 0 after 64 bytes were streamed out, so the decrypt stream
        // keeps its own position apart from the encrypt stream. The split at 33 lands inside the
        // third block.
        for (auto [offset, length] : {std::pair{0u, 33u}, {33u, 31u}})
            decrypted += ToHex(cipher.DecryptStream(Hex(vector.cipher).Mid(offset, length)));
        EXPECT_EQ(decrypted, CtrPlain);
    }
}

TEST(AesCtr, SetKeyStartsTheStreamAgain) {
    const CtrVector& vector = CtrVectors[0];
    AES_CTR cipher(Hex(vector.key), Hex(CtrCounter));
    // Leaves the stream 4 bytes into the second key block, so any position that survived SetKey
    // would show up in the next output.
    cipher.EncryptStream(Hex(CtrPlain).Mid(0, 20));
    // Empty key and counter keep the old ones, but the stream still starts again.
    cipher.SetKey(BinaryData(), BinaryData());
    EXPECT_EQ(ToHex(cipher.EncryptStream(Hex(CtrPlain))), vector.cipher);
    // The second vector uses the same counter, so matching it shows that the empty counter
    // argument kept CtrCounter while the 32-byte key replaced the old one.
    cipher.SetKey(Hex(CtrVectors[1].key), BinaryData());
    EXPECT_EQ(ToHex(cipher.EncryptStream(Hex(CtrPlain))), CtrVectors[1].cipher);
}

TEST(AesCtr, LibraryRefusesBadKeysAndShortCounters) {
    // A 4-byte key is not a valid AES key length, and a 2-byte counter is shorter than one block.
    // Both surface as Crypto++ exceptions, not as VorlaneException.
    EXPECT_THROW(AES_CTR(Hex("00112233"), Hex(CtrCounter)).Encrypt(Hex("00")), CryptoPP::Exception);
    EXPECT_THROW(AES_CTR(Hex(CtrVectors[0].key), Hex("f0f1")).Encrypt(Hex("00")),
                 CryptoPP::Exception);
    // A default-constructed cipher has no key, and the library rejects it on the first streamed
    // byte.
    AES_CTR empty;
    EXPECT_THROW(empty.EncryptStream(Hex("00")), CryptoPP::Exception);
}

// Salted RC4 against the fixture script's own MD5 and RC4.
std::string ReferenceRc4(const std::string& keyHex, uint32_t salt, const std::string& plainHex) {
    std::string output;
    // The arguments are the key in hex, the salt in decimal and the message in hex. Because the
    // status is checked with EXPECT, a failing script still returns its output and the caller's
    // comparison also fails.
    const int status = shelftest::RunAndCapture(
        {shelftest::PythonProgram(), shelftest::FixturesDir() + "/rc4_derivation.py", keyHex,
         std::to_string(salt), plainHex},
        output);
    EXPECT_EQ(status, 0);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

TEST(Rc4, MatchesTheIndependentDerivation) {
    struct Case {
        const char* name;
        std::string keyHex;
        uint32_t salt;
        std::string plainHex;
    };
    // The all-ones salt passes the largest uint32_t value as decimal text. The empty message must
    // give an empty hex string on both sides.
    const Case cases[] = {
        {"a short key without salt", "00112233", 0, "48656c6c6f"},
        {"a 16-byte key and a salt", "000102030405060708090a0b0c0d0e0f", 0x01020304u,
         "546865207175696b2062726f776e20666f78"},
        {"an all-ones salt", "deadbeef", 0xFFFFFFFFu, "0000000000000000000000000000000000"},
        {"an empty message", "01", 7, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RC4 cipher(Hex(c.keyHex), c.salt);
        const BinaryData encrypted = cipher.Encrypt(Hex(c.plainHex));
        EXPECT_EQ(ToHex(encrypted), ReferenceRc4(c.keyHex, c.salt, c.plainHex));
        // Decrypting on the same object right after Encrypt gives back the message, so each call
        // starts the key stream afresh rather than continuing it.
        EXPECT_EQ(ToHex(cipher.Decrypt(encrypted)), c.plainHex);
    }
}

TEST(Rc4, TheSaltChangesTheKeyStream) {
    const BinaryData key = Hex("00112233445566778899");
    const BinaryData plain(std::string(32, 'x'));
    EXPECT_FALSE(RC4(key, 1).Encrypt(plain) == RC4(key, 2).Encrypt(plain));
    // Two fresh objects with the same key and salt produce equal output, so the difference above
    // comes from the salt alone.
    EXPECT_TRUE(RC4(key, 1).Encrypt(plain) == RC4(key, 1).Encrypt(plain));
}

TEST(Rc4, WithoutAKeyNothingIsProcessed) {
    RC4 cipher;
    try {
        cipher.Encrypt(Hex("00"));
        ADD_FAILURE() << "encrypted without a key";
    } catch (const VorlaneException& error) {
        // Encrypt and Decrypt report the same code from different locations in crypt.cpp. Checking
        // the location shows which of the two refused.
        ExpectError(error, VorlaneCode::SystemCall, 61);
    }
    try {
        cipher.Decrypt(Hex("00"));
        ADD_FAILURE() << "decrypted without a key";
    } catch (const VorlaneException& error) {
        ExpectError(error, VorlaneCode::SystemCall, 68);
    }
}

// The group's prime as openssl knows it, in lower-case hex.
std::string PrimeFromOpenssl() {
    // Generates parameters for the named modp_2048 group and reads them back with asn1parse. The
    // first INTEGER in the listing is taken as the prime.
    shelftest::TempDir dir("dhprime");
    const std::string file = dir.File("params.pem");
    std::string ignored;
    EXPECT_EQ(shelftest::RunAndCapture({"openssl", "genpkey", "-genparam", "-algorithm", "DH",
                                        "-pkeyopt", "group:modp_2048", "-out", file},
                                       ignored),
              0);
    std::string listing;
    EXPECT_EQ(shelftest::RunAndCapture({"openssl", "asn1parse", "-in", file}, listing), 0);
    std::smatch match;
    EXPECT_TRUE(std::regex_search(listing, match, std::regex("INTEGER +:([0-9A-F]+)")));
    // When nothing matches, this returns an empty string, and callers then stop at their 512-digit
    // assertion.
    std::string prime = match.size() > 1 ? match[1].str() : "";
    // openssl prints upper-case hex, while GetPublicKey is compared in lower case.
    for (char& c : prime) c = char(std::tolower(static_cast<unsigned char>(c)));
    return prime;
}

TEST(DiffieHellman, TwoSidesAgreeOnTheKey) {
    DH alice, bob;
    // An empty argument makes CreateKey choose a random private value, so the two public values
    // differ.
    alice.CreateKey("");
    bob.CreateKey("");
    EXPECT_NE(alice.GetPublicKey(), bob.GetPublicKey());
    for (int32_t bits : {128, 256}) {
        SCOPED_TRACE(bits);
        const BinaryData a = alice.GetSharedKey(bob.GetPublicKey(), bits);
        const BinaryData b = bob.GetSharedKey(alice.GetPublicKey(), bits);
        // The requested size is in bits, so 128 gives 16 bytes and 256 gives 32.
        EXPECT_EQ(a.Size(), uint32_t(bits / 8));
        EXPECT_TRUE(a == b);
    }
}

TEST(DiffieHellman, PublicValueIsTheGeneratorPower) {
    // A private value of 1 gives the generator; 0x10 gives 2^16; one of p - 1 gives 1 back
    // (Fermat), which shows the group's prime is the right one.
    struct Case {
        std::string privateHex;
        std::string publicHex;
    };
    const std::string prime = PrimeFromOpenssl();
    // 2048 bits is 512 hex digits.
    ASSERT_EQ(prime.size(), 512u);
    std::string pMinusOne = prime;
    pMinusOne.back() = char(pMinusOne.back() - 1);  // the prime ends in "f"
    // Private 0x10 is 16, so the public value is 2^16 = 0x10000. The expected strings show the
    // public value is printed with no leading zeros.
    const Case cases[] = {{"1", "2"}, {"10", "10000"}, {pMinusOne, "1"}};
    for (const Case& c : cases) {
        DH dh;
        dh.CreateKey(c.privateHex);
        EXPECT_EQ(dh.GetPublicKey(), c.publicHex) << c.privateHex;
    }
}

TEST(DiffieHellman, RefusesPeerValuesThatForceAKnownKey) {
    const std::string prime = PrimeFromOpenssl();
    ASSERT_EQ(prime.size(), 512u);
    std::string pMinusOne = prime, pMinusTwo = prime;
    // The prime ends in f, so changing only the last digit to e or d gives p − 1 and p − 2 with no
    // borrow.
    pMinusOne.back() = 'e';
    pMinusTwo.back() = 'd';
    DH dh;
    dh.CreateKey("");
    // Refused: 0, 1, p − 1, p, and p times 16 (one extra digit). All of them come from the same
    // check in crypt.cpp.
    for (const std::string& peer :
         {std::string("0"), std::string("1"), pMinusOne, prime, prime + "0"}) {
        SCOPED_TRACE(peer.substr(0, 8));
        try {
            dh.GetSharedKey(peer, 128);
            ADD_FAILURE() << "peer value taken";
        } catch (const VorlaneException& error) {
            ExpectError(error, VorlaneCode::InvalidArgument, 351);
        }
    }
    // The ends of the allowed range are taken.
    EXPECT_EQ(dh.GetSharedKey("2", 128).Size(), 16u);
    EXPECT_EQ(dh.GetSharedKey(pMinusTwo, 128).Size(), 16u);
}

// A peer value in range fits in the prime's 512 digits; a longer text is refused before it is
// read, as reading 256K digits took over a minute.
TEST(DiffieHellman, RefusesPeerTextsLongerThanThePrimeUnread) {
    DH dh;
    dh.CreateKey("");
    const std::string two = std::string(511, '0') + "2";
    // Leading zeros up to 512 digits read as the same value, so both shared keys are equal.
    EXPECT_EQ(dh.GetSharedKey(two, 128), dh.GetSharedKey("2", 128));
    try {
        // This value is still 2, but at 513 digits its length alone gets it refused.
        dh.GetSharedKey("0" + two, 128);
        ADD_FAILURE() << "a text of 513 digits was taken";
    } catch (const VorlaneException& error) {
        ExpectError(error, VorlaneCode::InvalidArgument, 351);
    }
    // Runs the call in a child under a CPU limit of 5. The test passes only if the child exits
    // normally with code 0 and the lambda returns true, which means the refusal arrived with the
    // expected code and location.
    const shelftest::ChildEnd end = shelftest::RunWithCpuLimit(5, [&] {
        try {
            dh.GetSharedKey(std::string(262144, 'f'), 256);
        } catch (const VorlaneException& error) {
            return error.code == VorlaneCode::InvalidArgument && error.locations.size() == 1 &&
                   error.locations[0].line == 351;
        }
        return false;
    });
    EXPECT_TRUE(end.exited && end.exitCode == 0) << end.Describe();
}

TEST(DiffieHellman, RefusesOtherKeySizesAndAMissingKey) {
    DH peer;
    peer.CreateKey("");
    DH dh;
    // This call asks for a valid 128-bit key, so the refusal comes from the missing private value,
    // not from the size.
    try {
        dh.GetSharedKey(peer.GetPublicKey(), 128);
        ADD_FAILURE() << "shared key without a private value";
    } catch (const VorlaneException& error) {
        ExpectError(error, VorlaneCode::InvalidArgument, 352);
    }
    dh.CreateKey("");
    // These sizes are refused with KeyLength, while 128 and 256 succeed in the tests above.
    for (int32_t bits : {0, 64, 192, 512}) {
        SCOPED_TRACE(bits);
        try {
            dh.GetSharedKey(peer.GetPublicKey(), bits);
            ADD_FAILURE() << "key size taken";
        } catch (const VorlaneException& error) {
            ExpectError(error, VorlaneCode::KeyLength, 353);
        }
    }
}

// An RSA key pair made by openssl: PKCS #8 private key and SubjectPublicKeyInfo, both DER.
struct RsaKeys {
    BinaryData publicKey;
    BinaryData privateKey;
};

const RsaKeys& Keys() {
    // The function-local static generates the keys on the first call only, and every Rsa test
    // shares them. The files are read into memory before the lambda returns.
    static const RsaKeys keys = [] {
        shelftest::TempDir dir("rsakeys");
        const std::string pemFile = dir.File("key.pem");
        const std::string privateFile = dir.File("private.der");
        const std::string publicFile = dir.File("public.der");
        // genpkey's own DER output is the traditional form; PKCS #8 comes from pkcs8 -topk8.
        const std::vector<std::vector<std::string>> commands = {
            {"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out",
             pemFile},
            {"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", pemFile, "-outform", "DER", "-out",
             privateFile},
            {"openssl", "pkey", "-in", pemFile, "-pubout", "-outform", "DER", "-out", publicFile}};
        std::string ignored;
        // A failing command is reported by its subcommand name, but the keys are still returned,
        // possibly empty. RoundTripsWithOpensslKeys asserts that the public key is non-empty.
        for (const auto& command : commands)
            EXPECT_EQ(shelftest::RunAndCapture(command, ignored), 0) << command[1];
        return RsaKeys{BinaryData(shelftest::ReadFileText(publicFile)),
                       BinaryData(shelftest::ReadFileText(privateFile))};
    }();
    return keys;
}

struct RsaScheme {
    const char* name;
    BinaryData (*encrypt)(const BinaryData&, const BinaryData&);
    BinaryData (*decrypt)(const BinaryData&, const BinaryData&);
    // OAEP with SHA-1 allows 128 − 40 − 2 = 86 bytes, and PKCS #1 v1.5 allows 128 − 11 = 117.
    uint32_t maxPlain;  // for a 1024-bit key
};

const RsaScheme Schemes[] = {
    {"OAEP with SHA-1", &RSA_OAEP::Encrypt, &RSA_OAEP::Decrypt, 128 - 2 * 20 - 2},
    {"PKCS #1 v1.5", &RSA_PKCS1::Encrypt, &RSA_PKCS1::Decrypt, 128 - 11},
};

TEST(Rsa, RoundTripsWithOpensslKeys) {
    const RsaKeys& keys = Keys();
    ASSERT_GT(keys.publicKey.Size(), 0u);
    for (const RsaScheme& scheme : Schemes) {
        SCOPED_TRACE(scheme.name);
        for (uint32_t length : {1u, 16u, scheme.maxPlain}) {
            const BinaryData plain = Util::GetRandomBytes(length);
            const BinaryData cipher = scheme.encrypt(plain, keys.publicKey);
            // The ciphertext is always the modulus size, 128 bytes, whatever the message length.
            EXPECT_EQ(cipher.Size(), 128u);
            EXPECT_TRUE(scheme.decrypt(cipher, keys.privateKey) == plain) << length;
            // Random padding: the same message never encrypts the same way twice.
            EXPECT_FALSE(scheme.encrypt(plain, keys.publicKey) == cipher);
        }
        // One byte over maxPlain throws. So do 64 random bytes given as ciphertext, and a
        // five-byte blob that cannot be read as the public key.
        EXPECT_THROW(scheme.encrypt(Util::GetRandomBytes(scheme.maxPlain + 1), keys.publicKey),
                     CryptoPP::Exception);
        EXPECT_THROW(scheme.decrypt(Util::GetRandomBytes(64), keys.privateKey),
                     CryptoPP::Exception);
        EXPECT_THROW(scheme.encrypt(Hex("01"), Hex("3003020100")), CryptoPP::Exception);
    }
}

TEST(Rsa, WrongPaddingDecryptsToNothing) {
    const RsaKeys& keys = Keys();
    const BinaryData plain = Util::GetRandomBytes(20);
    const BinaryData pkcs1 = RSA_PKCS1::Encrypt(plain, keys.publicKey);
    // Unlike the malformed inputs above, a well-formed ciphertext with the other padding makes
    // OAEP decryption return empty data rather than throw.
    EXPECT_EQ(RSA_OAEP::Decrypt(pkcs1, keys.privateKey).Size(), 0u);
}

TEST(Rsa, OpensslDecryptsWhatWeEncrypt) {
    // Interoperability: openssl's own OAEP (SHA-1) and PKCS #1 decryption read our output.
    const RsaKeys& keys = Keys();
    shelftest::TempDir dir("rsainterop");
    const std::string privateFile = dir.File("private.der");
    // pkeyutl below reads this file with -keyform DER.
    shelftest::WriteFileText(privateFile, keys.privateKey.ToString());
    const BinaryData plain(std::string("interoperable message"));
    struct Case {
        const RsaScheme& scheme;
        const char* padding;
    };
    for (const Case& c :
         {Case{Schemes[0], "rsa_padding_mode:oaep"}, Case{Schemes[1], "rsa_padding_mode:pkcs1"}}) {
        SCOPED_TRACE(c.scheme.name);
        // Both cases write to the same path, and the second case overwrites the first.
        const std::string cipherFile = dir.File("cipher.bin");
        shelftest::WriteFileText(cipherFile, c.scheme.encrypt(plain, keys.publicKey).ToString());
        std::string output;
        EXPECT_EQ(
            shelftest::RunAndCapture({"openssl", "pkeyutl", "-decrypt", "-keyform", "DER", "-inkey",
                                      privateFile, "-pkeyopt", c.padding, "-in", cipherFile},
                                     output),
            0);
        // The comparison is exact, so openssl's output must be the bare message with no trailing
        // newline.
        EXPECT_EQ(output, plain.ToString());
    }
}

}  // namespace
