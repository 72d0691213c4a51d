// Fuzz target: the local data envelope. The input is opened as an envelope (with a password
// taken from its first bytes, and through the numbered-password fallback from a small number),
// and sealed as a plaintext with the choice its first bytes name, which must open again.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/myCrypt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const myCrypt::KeyTable table = myCrypt::BuildKeyTable(myCrypt::DefaultKeySeed());
    FuzzedDataProvider input(data, size);
    const uint8_t cipher = input.ConsumeBool() ? myCrypt::CipherAesCbc : myCrypt::CipherArcFour;
    const uint8_t digest = input.ConsumeBool() ? myCrypt::DigestSha1 : myCrypt::DigestMd5;
    const uint8_t keyIndex = input.ConsumeIntegralInRange<uint8_t>(1, myCrypt::KeyCount);
    const int32_t fallbackFrom = input.ConsumeIntegralInRange<int32_t>(-1, 3);
    const BinaryData password(input.ConsumeRandomLengthString(32));
    const std::string rest = input.ConsumeRemainingBytesAsString();
    const BinaryData bytes(rest);

    try {
        (void)myCrypt::decrypt(bytes, password, table);
    } catch (...) {
        // Damaged envelopes and wrong passwords are refused with an exception.
    }
    try {
        (void)myCrypt::decryptWithFallback(bytes, fallbackFrom, table);
    } catch (...) {
    }

    const myCrypt::Choice choice{cipher, digest, keyIndex};
    const BinaryData sealed = myCrypt::encrypt(bytes, password, choice, table);
    if (myCrypt::decrypt(sealed, password, table) != rest) std::abort();
    return 0;
}
