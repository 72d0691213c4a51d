#include "foundation/crypt.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/aes.h>
#include <cryptopp/arc4.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/secblock.h>

#include <cstdint>

#include "foundation/errorhandler.h"

namespace {

constexpr const char* SourceName = "crypt.cpp";
constexpr int32_t LineKeyLength = 173;

void CheckKeyLength(const BinaryData& key) {
    if (key.Size() != 16 && key.Size() != 32) {
        VorlaneLib::ThrowError(VorlaneCode::KeyLength, 0, SourceName, LineKeyLength);
    }
}

const CryptoPP::byte* Bytes(const BinaryData& data) {
    return reinterpret_cast<const CryptoPP::byte*>(data.Data());
}

// Runs the data through a CBC cipher with PKCS #7 padding into a buffer large enough for the
// padding, and returns exactly the bytes that came out.
template <class Mode>
BinaryData RunCbc(const BinaryData& key, const BinaryData& iv, const BinaryData& data) {
    Mode cipher;
    cipher.SetKeyWithIV(Bytes(key), key.Size(), Bytes(iv), iv.Size());
    // Decrypted text may be a key: the work buffer is wiped when released.
    CryptoPP::SecByteBlock output(size_t{data.Size()} + 2 * size_t{key.Size()});
    CryptoPP::ArraySink* sink = new CryptoPP::ArraySink(output.data(), output.size());
    CryptoPP::StreamTransformationFilter filter(cipher, sink);
    filter.Put(Bytes(data), data.Size());
    filter.MessageEnd();
    // A result too long for a byte buffer (input near 4 GiB plus padding) is not cut short.
    const CryptoPP::lword produced = sink->TotalPutLength();
    if (produced > UINT32_MAX) Util::ThrowAllocationError();
    BinaryData result;
    result.Assign(output.data(), static_cast<uint32_t>(produced));
    return result;
}

}  // namespace

AES_CBC::AES_CBC(const BinaryData& key, const BinaryData& iv) {
    SetKey(key, iv);
}

AES_CBC::~AES_CBC() = default;

void AES_CBC::SetKey(const BinaryData& key, const BinaryData& iv) {
    CheckKeyLength(key);
    BinaryData newKey(key);
    BinaryData newIv(iv);
    key_.Clear();
    iv_.Clear();
    key_ = newKey;
    iv_ = newIv;
}

BinaryData AES_CBC::Encrypt(const BinaryData& data) const {
    return RunCbc<CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption>(key_, iv_, data);
}

BinaryData AES_CBC::Decrypt(const BinaryData& data) const {
    return RunCbc<CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption>(key_, iv_, data);
}

ARCFour::ARCFour(const BinaryData& key) : key_(key) {}

ARCFour::~ARCFour() = default;

BinaryData ARCFour::Process(const BinaryData& data) const {
    CryptoPP::Weak::ARC4 cipher(Bytes(key_), key_.Size());
    BinaryData result;
    if (data.Size() == 0) return result;
    CryptoPP::SecByteBlock output(data.Size());
    cipher.ProcessData(output.data(), Bytes(data), data.Size());
    result.Assign(output.data(), data.Size());
    return result;
}
