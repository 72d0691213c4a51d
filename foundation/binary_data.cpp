#include "foundation/binary_data.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <limits>

#include "foundation/errorhandler.h"
#include "foundation/util_string.h"
#include "platform/memhint.h"

namespace {

constexpr const char* kSource = "binary_data.cpp";
constexpr int32_t kLineAllocation = 86;

// Every block carries this many zero bytes after its content.
constexpr uint32_t kTerminatorBytes = 10;
static_assert(BinaryData::MaxSize == std::numeric_limits<uint32_t>::max() - kTerminatorBytes);

constexpr uint32_t kLargeBlock = 8u << 20;

// The `count` low bytes of the value, least significant first.
void AssignLittleEndian(BinaryData& data, uint32_t value, uint32_t count) {
    uint8_t bytes[4];
    for (uint32_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    data.Assign(bytes, count);
}

}  // namespace

namespace Util {

void ThrowAllocationError() {
    VorlaneLib::ThrowError(VorlaneCode::Allocation, 0, kSource, kLineAllocation);
}

uint32_t AddLengths(uint64_t length, uint64_t extra) {
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    if (length > kMax || extra > kMax || length + extra > kMax) ThrowAllocationError();
    return static_cast<uint32_t>(length + extra);
}

}  // namespace Util

BinaryData::BinaryData(const BinaryData& other) {
    Assign(other.data_, other.size_);
}

BinaryData::BinaryData(BinaryData&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = 0;
    other.capacity_ = 0;
}

BinaryData::BinaryData(const std::string& text) {
    Assign(text);
}

BinaryData::BinaryData(const char* text) {
    Assign(text);
}

BinaryData::BinaryData(const void* bytes, uint32_t length) {
    Assign(bytes, length);
}

BinaryData::BinaryData(const std::wstring& text) {
    Assign(text);
}

BinaryData::BinaryData(const wchar_t* text) {
    Assign(text);
}

BinaryData::BinaryData(uint8_t value) {
    Assign(value);
}

BinaryData::BinaryData(uint16_t value) {
    Assign(value);
}

BinaryData::BinaryData(uint32_t value) {
    Assign(value);
}

BinaryData::~BinaryData() {
    Clear();
}

BinaryData& BinaryData::operator=(const BinaryData& other) {
    if (&other != this) Assign(other.data_, other.size_);
    return *this;
}

BinaryData& BinaryData::operator+=(const BinaryData& other) {
    if (&other == this) return *this;
    const uint32_t total = Util::AddLengths(size_, other.size_);
    if (total == 0 || other.size_ == 0) return *this;
    if (total > capacity_) {
        const uint32_t capacity = CapacityFor(size_, capacity_, total);
        uint8_t* block = NewBlock(capacity);
        if (block == nullptr) Util::ThrowAllocationError();
        if (size_ != 0) std::memcpy(block, data_, size_);
        const uint32_t kept = size_;
        Adopt(block, kept, capacity);
    }
    std::memcpy(data_ + size_, other.data_, other.size_);
    std::memset(data_ + total, 0, kTerminatorBytes);
    size_ = total;
    return *this;
}

uint32_t BinaryData::CapacityFor(uint32_t size, uint32_t capacity, uint64_t total) {
    if (total <= capacity) return capacity;
    // Content and terminating zeros must fit in one 32-bit length: a block capped below the
    // joined size would take the join's last bytes and zeros past its end.
    if (total > MaxSize) Util::ThrowAllocationError();
    // The first append keeps the exact size (most buffers are joined once); later ones grow
    // the block by half again, so a body received piece by piece is copied a bounded number
    // of times in all.
    uint64_t grown = total;
    if (size != 0 && capacity != 0) {
        grown = std::max<uint64_t>(total, uint64_t{capacity} + capacity / 2);
    }
    return static_cast<uint32_t>(std::min<uint64_t>(grown, MaxSize));
}

bool BinaryData::operator==(const BinaryData& other) const {
    if (size_ != other.size_) return false;
    return size_ == 0 || std::memcmp(data_, other.data_, size_) == 0;
}

void BinaryData::Assign(const void* bytes, uint32_t length) {
    if (bytes == nullptr || length == 0) return;
    uint8_t* block = NewBlock(length);
    if (block == nullptr) {
        Clear();
        Util::ThrowAllocationError();
    }
    std::memcpy(block, bytes, length);
    Adopt(block, length, length);
}

namespace {

// The UTF-16 units of a wide text, least significant byte first. A wchar_t that is no Unicode
// character (beyond U+10FFFF) is kept as its low 16 bits, as a 16-bit wchar_t would hold it.
std::string Utf16Bytes(const wchar_t* text, size_t length) {
    std::string bytes;
    bytes.reserve(length * 2);
    auto unit = [&bytes](uint32_t u) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>((u >> 8) & 0xFF));
    };
    for (size_t i = 0; i < length; ++i) {
        const uint32_t c = static_cast<uint32_t>(text[i]);
        if (c >= 0x10000 && c <= 0x10FFFF) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return bytes;
}

}  // namespace

void BinaryData::Assign(const std::string& text) {
    Assign(text.data(), Util::AddLengths(text.size(), 0));
}

void BinaryData::Assign(const std::wstring& text) {
    Assign(Utf16Bytes(text.data(), text.size()));
}

void BinaryData::Assign(const char* text) {
    if (text != nullptr) Assign(text, Util::AddLengths(std::strlen(text), 0));
}

void BinaryData::Assign(const wchar_t* text) {
    if (text != nullptr) Assign(Utf16Bytes(text, std::wcslen(text)));
}

void BinaryData::Assign(char value) {
    Assign(&value, 1);
}

void BinaryData::Assign(int8_t value) {
    Assign(&value, 1);
}

void BinaryData::Assign(uint8_t value) {
    Assign(&value, 1);
}

void BinaryData::Assign(int16_t value) {
    Assign(static_cast<uint16_t>(value));
}

void BinaryData::Assign(uint16_t value) {
    AssignLittleEndian(*this, value, 2);
}

void BinaryData::Assign(int32_t value) {
    Assign(static_cast<uint32_t>(value));
}

void BinaryData::Assign(uint32_t value) {
    AssignLittleEndian(*this, value, 4);
}

uint32_t BinaryData::Replace(uint8_t from, uint8_t to) {
    for (uint32_t i = 0; i < size_; ++i) {
        if (data_[i] == from) data_[i] = to;
    }
    return size_;
}

uint8_t* BinaryData::NewBlock(uint32_t length) noexcept {
    if (length > std::numeric_limits<uint32_t>::max() - kTerminatorBytes) return nullptr;
    uint8_t* block = new (std::nothrow) uint8_t[length + kTerminatorBytes];
    if (block == nullptr) return nullptr;
    // A large block (a file or a request body) is filled at once: backing it with huge pages
    // costs a few page faults instead of one for every 4 KiB.
    if (length >= kLargeBlock) platform::AdviseHugePages(block, length + kTerminatorBytes);
    std::memset(block + length, 0, kTerminatorBytes);
    return block;
}

void BinaryData::Adopt(uint8_t* block, uint32_t length, uint32_t capacity) noexcept {
    Clear();
    data_ = block;
    size_ = length;
    capacity_ = capacity;
}

uint8_t* BinaryData::Allocate(uint32_t length) noexcept {
    Clear();
    if (length == 0) return nullptr;
    uint8_t* block = NewBlock(length);
    if (block != nullptr) Adopt(block, length, length);
    return block;
}

void BinaryData::Truncate(uint32_t length) noexcept {
    if (length >= size_) return;
    if (length == 0) {
        Clear();
        return;
    }
    std::memset(data_ + length, 0, kTerminatorBytes);
    size_ = length;
}

void BinaryData::Clear() {
    delete[] data_;
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

int32_t BinaryData::Find(const BinaryData& pattern) const {
    uint32_t p = pattern.size_;
    uint32_t n = size_;
    if (p == 0 || p > n) return -1;
    for (uint32_t i = 0; i <= n - p; ++i) {
        if (std::memcmp(data_ + i, pattern.data_, p) == 0) return static_cast<int32_t>(i);
    }
    return -1;
}

BinaryData BinaryData::Mid(uint32_t offset, uint32_t length) const {
    // The end is computed in 64 bits: a range that runs past the end (or past 4 GiB) never
    // reads outside the buffer; it gives the whole buffer like any other range that does not fit.
    uint64_t end = static_cast<uint64_t>(offset) + length;
    if (offset >= size_ || length == 0 || end > size_) return *this;
    return BinaryData(data_ + offset, length);
}

uint8_t BinaryData::ToUInt8() const {
    return size_ >= 1 ? data_[0] : 0;
}

uint16_t BinaryData::ToUInt16() const {
    if (size_ < 2) return 0;
    return static_cast<uint16_t>(data_[0] | (data_[1] << 8));
}

uint32_t BinaryData::ToUInt32() const {
    if (size_ < 4) return 0;
    return static_cast<uint32_t>(data_[0]) | (static_cast<uint32_t>(data_[1]) << 8) |
           (static_cast<uint32_t>(data_[2]) << 16) | (static_cast<uint32_t>(data_[3]) << 24);
}

std::string BinaryData::ToString() const {
    if (size_ == 0) return std::string();
    return std::string(reinterpret_cast<const char*>(data_), size_);
}

std::string BinaryData::ToHexString(bool upper) const {
    return Util::BytesToHex(data_, size_, upper);
}

namespace Util {

namespace {

// Runs a Crypto++ filter over the whole input and returns all of its output.
std::string RunFilter(CryptoPP::BufferedTransformation* filter, const uint8_t* bytes,
                      size_t length) {
    std::string output;
    filter->Attach(new CryptoPP::StringSink(output));
    if (length != 0) filter->Put(bytes, length);
    filter->MessageEnd();
    return output;
}

// Runs a decoder over the whole text and returns the bytes that came out; an empty text gives
// an empty buffer.
BinaryData DecodeText(CryptoPP::BufferedTransformation* decoder, const std::string& text) {
    BinaryData result;
    if (text.empty()) return result;
    const std::string bytes =
        RunFilter(decoder, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (!bytes.empty()) result.Assign(bytes.data(), AddLengths(bytes.size(), 0));
    return result;
}

}  // namespace

std::string HexEncode(const BinaryData& data, bool upper) {
    if (data.Size() == 0) return std::string();
    CryptoPP::HexEncoder encoder(nullptr, upper, 0);
    return RunFilter(&encoder, data.Data(), data.Size());
}

BinaryData HexDecode(const std::string& text) {
    CryptoPP::HexDecoder decoder;
    return DecodeText(&decoder, text);
}

BinaryData HexToBinary(const std::string& text) {
    uint32_t capacity = AddLengths(text.size(), 1);
    Array<unsigned char> bytes(capacity);
    uint32_t count = HexToBytes(text, bytes.Data(), capacity);
    BinaryData result;
    result.Assign(bytes.Data(), count);
    return result;
}

std::string Base64Encode(const BinaryData& data, bool insertLineBreaks) {
    if (data.Size() == 0) return std::string();
    CryptoPP::Base64Encoder encoder(nullptr, insertLineBreaks, 72);
    return RunFilter(&encoder, data.Data(), data.Size());
}

BinaryData Base64Decode(const std::string& text) {
    CryptoPP::Base64Decoder decoder;
    return DecodeText(&decoder, text);
}

std::string EnsureCrLf(const std::string& line) {
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) return line;
    return line + "\r\n";
}

void DeltaEncode(BinaryData& data) {
    uint8_t* bytes = data.Data();
    for (uint32_t i = data.Size(); i > 1; --i) {
        bytes[i - 1] = static_cast<uint8_t>(bytes[i - 1] - bytes[i - 2]);
    }
}

uint32_t DeltaDecode(BinaryData& data) {
    uint8_t* bytes = data.Data();
    for (uint32_t i = 1; i < data.Size(); ++i) {
        bytes[i] = static_cast<uint8_t>(bytes[i] + bytes[i - 1]);
    }
    return data.Size();
}

std::string DeltaEncodeHex(const std::string& text) {
    BinaryData data = HexToBinary(text);
    DeltaEncode(data);
    return data.ToHexString(false);
}

std::string DeltaDecodeHex(const std::string& text) {
    BinaryData data = HexToBinary(text);
    DeltaDecode(data);
    return data.ToHexString(false);
}

}  // namespace Util
