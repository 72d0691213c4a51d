// Symmetric ciphers over Crypto++: AES in CBC mode with PKCS #7 padding (128- and 256-bit keys)
// and ARC4. Errors of the cipher library (a ciphertext that is not whole blocks, bad padding, a
// missing IV, a key length ARC4 refuses) are Crypto++ exceptions and pass to the caller as they
// are; only the AES key length is checked here.
#pragma once

#include "foundation/binary_data.h"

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
