// Test support: image files written byte by byte, so that a case says exactly what its file
// announces: little- and big-endian fields, PNG chunks, zlib streams of any number of zero bytes
// made in little time, and PNG files of black pixels whose data is all there. Header-only.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

namespace shelftest {

inline void PutLe16(std::string& out, uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

inline void PutLe32(std::string& out, uint32_t value) {
    PutLe16(out, value & 0xFFFF);
    PutLe16(out, value >> 16);
}

inline void PutBe32(std::string& out, uint32_t value) {
    for (int shift : {24, 16, 8, 0}) out += static_cast<char>((value >> shift) & 0xFF);
}

// A PNG chunk: length, type, data and the CRC of type and data.
inline void PutPngChunk(std::string& out, const char* type, const std::string& data) {
    const std::string body = std::string(type, 4) + data;
    PutBe32(out, static_cast<uint32_t>(data.size()));
    out += body;
    PutBe32(out, static_cast<uint32_t>(
                     ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// A zlib stream of `count` zero bytes, about a thousandth of their number. One mebibyte of zeros
// is compressed once with the compressor's state reset after it (a full flush), so that its
// compressed form refers to nothing before it and can follow itself any number of times.
inline std::string DeflatedZeros(uint64_t count) {
    constexpr size_t kPiece = size_t{1} << 20;
    const std::string zeros(kPiece, '\0');
    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    const auto compress = [&](size_t size, int flush) {
        std::string out;
        char buffer[64 * 1024];
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        stream.avail_in = static_cast<uInt>(size);
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof(buffer);
            deflate(&stream, flush);
            out.append(buffer, sizeof(buffer) - stream.avail_out);
        } while (stream.avail_out == 0);
        return out;
    };
    std::string out = compress(0, Z_FULL_FLUSH);  // the stream's header
    const std::string piece = compress(kPiece, Z_FULL_FLUSH);
    for (uint64_t i = 0; i < count / kPiece; ++i) out += piece;
    out += compress(static_cast<size_t>(count % kPiece), Z_FINISH);
    deflateEnd(&stream);
    // The compressor's checksum covers only what it saw. Over zero bytes the checksum's first sum
    // stays 1 and its second grows by 1 per byte.
    out.resize(out.size() - 4);
    PutBe32(out, static_cast<uint32_t>((count % 65521) << 16 | 1));
    return out;
}

// A PNG of black RGB pixels with all its rows in it: a few kilobytes per megapixel, which a
// decoder that takes it whole turns into three bytes per pixel.
inline std::string BlackPng(uint32_t width, uint32_t height) {
    std::string header;
    PutBe32(header, width);
    PutBe32(header, height);
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
    // Each row is its filter byte (0, none) and three zero bytes per pixel.
    const std::string data = DeflatedZeros(uint64_t{height} * (1 + uint64_t{width} * 3));
    std::string out = "\x89PNG\r\n\x1a\n";
    PutPngChunk(out, "IHDR", header);
    constexpr size_t kChunk = size_t{1} << 20;
    for (size_t at = 0; at < data.size(); at += kChunk)
        PutPngChunk(out, "IDAT", data.substr(at, kChunk));
    PutPngChunk(out, "IEND", "");
    return out;
}

}  // namespace shelftest
