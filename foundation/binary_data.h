// The foundation library's byte buffer, the scoped zero-filled array, the conversions between
// bytes and hex or Base64 text, and the in-place delta coding of byte buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <type_traits>

// A byte buffer with its length. A non-empty buffer owns a block of at least its size plus 10
// zero bytes, so its content can always be read as a terminated narrow or wide text. Appending
// grows the block geometrically, so a body received in many pieces is not copied once per piece.
// Copies are deep.
// Assigning from an empty buffer (or from a null pointer or length 0) keeps the old content;
// Clear() empties the buffer.
class BinaryData {
public:
    BinaryData() = default;
    BinaryData(const BinaryData& other);
    BinaryData(BinaryData&& other) noexcept;
    BinaryData(const std::string& text);
    BinaryData(const char* text);
    BinaryData(const void* bytes, uint32_t length);
    // A wide text is stored as its UTF-16 code units, 2 bytes each, least significant byte
    // first, without a terminator (a character beyond U+FFFF takes two units).
    BinaryData(const std::wstring& text);
    BinaryData(const wchar_t* text);
    explicit BinaryData(uint8_t value);
    explicit BinaryData(uint16_t value);
    explicit BinaryData(uint32_t value);
    ~BinaryData();

    BinaryData& operator=(const BinaryData& other);
    // Appends the other buffer's bytes. A joined size above MaxSize throws 0xE100FFFD before
    // anything changes, and so does a block that cannot be had: the buffer keeps its content.
    BinaryData& operator+=(const BinaryData& other);
    bool operator==(const BinaryData& other) const;

    // Replaces the content with a copy of `length` bytes; a null pointer or length 0 does
    // nothing. Throws 0xE100FFFD (and leaves the buffer empty) when the block cannot be had.
    void Assign(const void* bytes, uint32_t length);
    // The same rule for texts (the bytes, or the UTF-16 units of a wide text; a null or empty
    // text keeps the content) and for integers (their bytes, least significant first).
    void Assign(const std::string& text);
    void Assign(const std::wstring& text);
    void Assign(const char* text);
    void Assign(const wchar_t* text);
    void Assign(char value);
    void Assign(int8_t value);
    void Assign(uint8_t value);
    void Assign(int16_t value);
    void Assign(uint16_t value);
    void Assign(int32_t value);
    void Assign(uint32_t value);
    void Clear();

    // Replaces the content with a block of `length` bytes whose content the caller writes
    // (through the returned pointer) before reading it; the terminating zeros are in place.
    // Null, with the buffer empty, when the block cannot be had or `length` is 0.
    uint8_t* Allocate(uint32_t length) noexcept;
    // Keeps only the first `length` bytes; a length that is not shorter changes nothing, and 0
    // empties the buffer.
    void Truncate(uint32_t length) noexcept;

    const uint8_t* Data() const { return data_; }
    uint8_t* Data() { return data_; }
    uint32_t Size() const { return size_; }
    // The byte at an offset, and a pointer to it. Neither checks its argument: the caller keeps
    // it below Size().
    const uint8_t* Data(uint32_t offset) const { return data_ + offset; }
    uint8_t* Data(uint32_t offset) { return data_ + offset; }
    uint8_t At(uint32_t index) const { return data_[index]; }

    // In place: every byte equal to `from` becomes `to`. Returns the size.
    uint32_t Replace(uint8_t from, uint8_t to);

    // Index of the first occurrence of the pattern; -1 when it is empty, longer than this
    // buffer or absent.
    int32_t Find(const BinaryData& pattern) const;

    // The bytes [offset, offset + length); a range that is not wholly inside the buffer, or a
    // length of 0, gives a copy of the whole buffer.
    BinaryData Mid(uint32_t offset, uint32_t length) const;

    // The first 1, 2 or 4 bytes, least significant first; 0 when the buffer is shorter.
    uint8_t ToUInt8() const;
    uint16_t ToUInt16() const;
    uint32_t ToUInt32() const;

    // Exactly Size() bytes, embedded zeros kept.
    std::string ToString() const;
    std::string ToHexString(bool upper) const;

    // The most bytes a buffer holds: its content and the terminating zeros fit in 32 bits.
    static constexpr uint32_t MaxSize = UINT32_MAX - 10;

    // The capacity that a buffer of `size` bytes in a block for `capacity` needs to hold `total`
    // bytes: `capacity` when they fit; else exactly `total` for a first append and half as
    // much again as before for later ones (so that a body received piece by piece is copied a
    // bounded number of times), never more than MaxSize and never less than `total`. A total
    // above MaxSize throws 0xE100FFFD.
    static uint32_t CapacityFor(uint32_t size, uint32_t capacity, uint64_t total);

private:
    // A block of `length` bytes plus the terminating zeros, content not set; null when it
    // cannot be had.
    static uint8_t* NewBlock(uint32_t length) noexcept;
    void Adopt(uint8_t* block, uint32_t length, uint32_t capacity) noexcept;

    uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
    uint32_t capacity_ = 0;  // bytes of content the block can hold before it must grow
};

namespace Util {

// Throws the allocation error 0xE100FFFD of the byte-buffer source.
[[noreturn]] void ThrowAllocationError();

// length + extra as a 32-bit length; throws 0xE100FFFD when it does not fit.
uint32_t AddLengths(uint64_t length, uint64_t extra);

// A scoped, zero-filled heap array of char, unsigned char or wchar_t, never copied. Callers ask
// for the length they need plus a margin: Array<char> scratch(length, 10). A count that does
// not fit in 32 bits throws 0xE100FFFD.
template <typename T>
class Array {
    static_assert(sizeof(T) == 1 || std::is_same_v<T, wchar_t>,
                  "Util::Array holds char, unsigned char or wchar_t");

public:
    explicit Array(uint32_t count) { Allocate(count); }
    Array(uint64_t count, uint64_t extra) { Allocate(AddLengths(count, extra)); }
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;
    virtual ~Array() {
        delete[] data_;
        data_ = nullptr;
        count_ = 0;
    }

    T* Data() { return data_; }
    const T* Data() const { return data_; }
    uint32_t Count() const { return count_; }
    T& operator[](size_t index) { return data_[index]; }
    const T& operator[](size_t index) const { return data_[index]; }

private:
    void Allocate(uint32_t count) {
        if (count == 0) return;
        data_ = new (std::nothrow) T[count]();
        if (data_ == nullptr) ThrowAllocationError();
        count_ = count;
    }

    T* data_ = nullptr;
    uint32_t count_ = 0;
};

// Two hex digits per byte, no separators.
std::string HexEncode(const BinaryData& data, bool upper);

// The bytes that the text's hex digits spell: other characters are skipped, either case is
// accepted, a last digit without a partner is dropped.
BinaryData HexDecode(const std::string& text);

// The bytes of a hex text read pair by pair: an odd length reads as if "0" followed, and a
// character that is not a hex digit counts as 0.
BinaryData HexToBinary(const std::string& text);

// Standard Base64 with "=" padding; with insertLineBreaks, lines of 72 characters, each ending
// with a line feed (the last included).
std::string Base64Encode(const BinaryData& data, bool insertLineBreaks);

// The decoded bytes; line breaks, padding and characters outside the alphabet are skipped.
BinaryData Base64Decode(const std::string& text);

// The line ending with "\r\n": unchanged when it already does, else "\r\n" appended.
std::string EnsureCrLf(const std::string& line);

// Delta coding in place, the size never changing: Encode makes every byte after the first the
// difference to the byte before it, Decode adds each byte to its decoded predecessor (both
// modulo 256). Decode returns the size. The hex forms read the text as HexToBinary does and give
// the result as lower-case hex.
void DeltaEncode(BinaryData& data);
uint32_t DeltaDecode(BinaryData& data);
std::string DeltaEncodeHex(const std::string& text);
std::string DeltaDecodeHex(const std::string& text);

}  // namespace Util
