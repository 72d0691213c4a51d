// Test support: image files written byte by byte, so that a case says exactly what its file
// announces: little- and big-endian fields, PNG chunks, zlib streams of any number of zero bytes
// made in little time, black images of each format whose data is all there, and the small files
// that make a decoder take far more memory or time than their pixels need. Header-only.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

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

// A zlib stream of `count` bytes of one value, about a thousandth of their number. One mebibyte
// of them is compressed once with the compressor's state reset after it (a full flush), so that
// its compressed form refers to nothing before it and can follow itself any number of times.
inline std::string DeflatedRun(uint64_t count, char value) {
    constexpr size_t kPiece = size_t{1} << 20;
    const std::string run(kPiece, value);
    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    const auto compress = [&](size_t size, int flush) {
        std::string out;
        char buffer[64 * 1024];
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(run.data()));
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
    const size_t rest = static_cast<size_t>(count % kPiece);
    out += compress(rest, Z_FINISH);
    deflateEnd(&stream);
    // The compressor's checksum covers only what it saw: the whole one is the pieces' combined.
    const auto sum = [&](size_t size) {
        return ::adler32(1, reinterpret_cast<const Bytef*>(run.data()), static_cast<uInt>(size));
    };
    uLong checksum = 1;
    const uLong pieceSum = sum(kPiece);
    for (uint64_t i = 0; i < count / kPiece; ++i)
        checksum = ::adler32_combine(checksum, pieceSum, static_cast<z_off_t>(kPiece));
    checksum = ::adler32_combine(checksum, sum(rest), static_cast<z_off_t>(rest));
    out.resize(out.size() - 4);
    PutBe32(out, static_cast<uint32_t>(checksum));
    return out;
}

inline std::string DeflatedZeros(uint64_t count) {
    return DeflatedRun(count, '\0');
}

// A PNG of black RGB pixels with all its rows in it: a few kilobytes per megapixel, which a
// decoder that takes it whole turns into three bytes per pixel (four, transparent, with alpha).
// `before` goes between the header and the pixels: whole chunks.
inline std::string BlackPng(uint32_t width, uint32_t height, bool alpha = false,
                            const std::string& before = "") {
    std::string header;
    PutBe32(header, width);
    PutBe32(header, height);
    header += alpha ? std::string("\x08\x06\x00\x00\x00", 5)   // 8 bits, RGBA
                    : std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
    // Each row is its filter byte (0, none) and a zero byte per sample.
    const std::string data =
        DeflatedZeros(uint64_t{height} * (1 + uint64_t{width} * (alpha ? 4 : 3)));
    std::string out = "\x89PNG\r\n\x1a\n";
    PutPngChunk(out, "IHDR", header);
    out += before;
    constexpr size_t kChunk = size_t{1} << 20;
    for (size_t at = 0; at < data.size(); at += kChunk)
        PutPngChunk(out, "IDAT", data.substr(at, kChunk));
    PutPngChunk(out, "IEND", "");
    return out;
}

// A BMP of 8-bit run-length codes that ends at its first code: some hundred bytes that
// announce an image of any size, which a decoder fills in whole (three bytes per pixel).
inline std::string RunLengthBmp(int32_t width, int32_t height) {
    const std::string data("\0\1", 2);  // end of the bitmap
    const uint32_t offset = 14 + 40 + 256 * 4;
    std::string out = "BM";
    PutLe32(out, offset + static_cast<uint32_t>(data.size()));
    PutLe32(out, 0);
    PutLe32(out, offset);
    PutLe32(out, 40);
    PutLe32(out, static_cast<uint32_t>(width));
    PutLe32(out, static_cast<uint32_t>(height));
    PutLe16(out, 1);
    PutLe16(out, 8);
    PutLe32(out, 1);  // run-length codes of 8 bits
    PutLe32(out, static_cast<uint32_t>(data.size()));
    PutLe32(out, 2835);
    PutLe32(out, 2835);
    PutLe32(out, 256);
    PutLe32(out, 0);
    for (uint32_t i = 0; i < 256; ++i) PutLe32(out, i * 0x010101);
    return out + data;
}

// GIF image data that decodes to `count` pixels of colour 0 in few bytes: after a clear code,
// each code names a run of zeros one longer than the one before, and once the code table is full
// (4,096 codes) its last, longest run is named again and again.
inline std::string GifZeros(uint64_t count) {
    std::string codes;
    uint32_t bits = 0;
    int held = 0;
    int width = 3;  // the minimum code size 2, plus one
    const auto put = [&](uint32_t code) {
        bits |= code << held;
        for (held += width; held >= 8; held -= 8) {
            codes += static_cast<char>(bits & 0xFF);
            bits >>= 8;
        }
    };
    put(4);  // clear
    put(0);  // one zero
    uint64_t made = 1;
    // The code the decoder adds next; code c stands for c - 4 zeros. The codes grow one bit wider
    // when the next one no longer fits, up to twelve bits.
    for (uint32_t next = 6; made < count;) {
        const uint32_t code = next < 4096 ? next : 4095;
        put(code);
        made += code - 4;
        if (next < 4096 && ++next == (1u << width) && width < 12) ++width;
    }
    put(5);  // end of the data
    if (held > 0) codes += static_cast<char>(bits & 0xFF);
    std::string out(1, '\x02');  // the minimum code size
    for (size_t at = 0; at < codes.size(); at += 255) {
        const std::string block = codes.substr(at, 255);
        out += static_cast<char>(block.size());
        out += block;
    }
    return out + '\0';
}

// A GIF of one frame of black pixels, all of them in its data, with `before` between the screen
// descriptor and the frame.
inline std::string BlackGif(uint32_t screenWidth, uint32_t screenHeight, uint32_t frameWidth,
                            uint32_t frameHeight, const std::string& before = "") {
    std::string out = "GIF89a";
    PutLe16(out, screenWidth);
    PutLe16(out, screenHeight);
    out += std::string("\x80\0\0", 3);  // a global table of two colours
    out += std::string("\0\0\0\xFF\xFF\xFF", 6);
    out += before;
    out += ',';
    for (uint32_t value : {0u, 0u, frameWidth, frameHeight}) PutLe16(out, value);
    out += '\0';
    return out + GifZeros(uint64_t{frameWidth} * frameHeight) + ';';
}

// A field of a TIFF directory with one value, held in the field itself: type 3 (short) or 4
// (long).
struct TiffField {
    uint16_t tag;
    uint16_t type;
    uint32_t value;
};

// The strip offset's field (tag 273) with this value points at the data after the directory.
inline constexpr uint32_t kTiffDataHere = 0xFFFFFFFF;

// A little-endian TIFF of one directory, its fields given in the order of their tags, followed
// by `data`.
inline std::string TiffWith(const std::vector<TiffField>& fields, const std::string& data) {
    const uint32_t dataAt = 8 + 2 + static_cast<uint32_t>(fields.size()) * 12 + 4;
    std::string out("II*\0", 4);
    PutLe32(out, 8);
    PutLe16(out, static_cast<uint32_t>(fields.size()));
    for (const TiffField& field : fields) {
        PutLe16(out, field.tag);
        PutLe16(out, field.type);
        PutLe32(out, 1);
        // A short sits in the first two bytes of the value.
        PutLe32(out, field.tag == 273 && field.value == kTiffDataHere ? dataAt : field.value);
    }
    PutLe32(out, 0);
    return out + data;
}

// A TIFF of grey pixels in one deflated strip of zeros, all of them there; with `samples`
// samples of 8 bits per pixel (the first grey, the others extra).
inline std::string BlackTiff(uint32_t width, uint32_t height, uint32_t samples = 1) {
    const std::string strip = DeflatedZeros(uint64_t{width} * height * samples);
    return TiffWith({{256, 4, width},
                     {257, 4, height},
                     {258, 3, 8},
                     {259, 3, 8},
                     {262, 3, 1},
                     {273, 4, kTiffDataHere},
                     {277, 3, samples},
                     {278, 4, height},
                     {279, 4, static_cast<uint32_t>(strip.size())}},
                    strip);
}

// Bits of Huffman-coded JPEG scan data, with a zero byte stuffed after each 0xFF and the last
// byte filled with ones.
class JpegBits {
public:
    void Put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            byte_ = static_cast<uint8_t>(byte_ << 1 | ((value >> i) & 1));
            if (++held_ == 8) Flush();
        }
    }
    std::string Take() {
        while (held_ != 0) Put(1, 1);
        return std::move(out_);
    }

private:
    void Flush() {
        out_ += static_cast<char>(byte_);
        if (byte_ == 0xFF) out_ += '\0';
        byte_ = 0;
        held_ = 0;
    }
    std::string out_;
    uint8_t byte_ = 0;
    int held_ = 0;
};

// A JPEG marker segment: the marker, the length and the body.
inline void PutJpegSegment(std::string& out, uint8_t marker, const std::string& body) {
    out += '\xFF';
    out += static_cast<char>(marker);
    out += static_cast<char>((body.size() + 2) >> 8);
    out += static_cast<char>((body.size() + 2) & 0xFF);
    out += body;
}

// A black JPEG of `components` (1 grey, 3 colour) at full resolution each, every coefficient
// zero, in few bytes. Every Huffman table holds one code, "0": in the DC table the difference 0,
// in the AC table the end of the block (baseline) or an end-of-band run of 2^14 or more blocks
// (progressive). A baseline image is one interleaved scan of two bits per block. A progressive
// one is a DC scan of one bit per block and then `acScans` scans of each component's AC
// coefficients, a few bytes each; a scan over coefficients that an earlier one gave already is
// a fault the decoder passes over, so any number of them decodes.
inline std::string BlackJpeg(uint16_t width, uint16_t height, int components, bool progressive,
                             int acScans = 1) {
    const auto be16 = [](std::string& out, uint32_t value) {
        out += static_cast<char>(value >> 8);
        out += static_cast<char>(value & 0xFF);
    };
    std::string out("\xFF\xD8", 2);
    PutJpegSegment(out, 0xDB, std::string(1, '\0') + std::string(64, '\1'));
    std::string frame(1, '\x08');
    be16(frame, height);
    be16(frame, width);
    frame += static_cast<char>(components);
    for (int c = 1; c <= components; ++c) frame += {static_cast<char>(c), '\x11', '\0'};
    PutJpegSegment(out, progressive ? 0xC2 : 0xC0, frame);
    const auto table = [](char classAndId, char symbol) {
        std::string body(1, classAndId);
        body += '\1';
        body += std::string(15, '\0');
        return body + symbol;
    };
    PutJpegSegment(out, 0xC4, table('\x00', '\x00'));
    PutJpegSegment(out, 0xC4, table('\x10', progressive ? '\xE0' : '\x00'));
    const uint64_t blocks = uint64_t{(width + 7u) / 8} * ((height + 7u) / 8);
    const auto scan = [&](const std::vector<int>& ids, int first, int last, int codesPerBlock) {
        std::string header(1, static_cast<char>(ids.size()));
        for (int id : ids) header += {static_cast<char>(id), '\0'};
        header += {static_cast<char>(first), static_cast<char>(last), '\0'};
        PutJpegSegment(out, 0xDA, header);
        JpegBits bits;
        if (codesPerBlock > 0) {
            for (uint64_t i = 0; i < blocks * ids.size() * codesPerBlock; ++i) bits.Put(0, 1);
        } else {
            // End-of-band runs of 2^14 + the next 14 bits blocks.
            for (uint64_t left = blocks; left > 0;) {
                const uint64_t run =
                    left < 32767 ? left : (left - 32767 < 16384 ? left / 2 : 32767);
                bits.Put(0, 1);
                bits.Put(static_cast<uint32_t>(run - 16384), 14);
                left -= run;
            }
        }
        out += bits.Take();
    };
    std::vector<int> all;
    for (int c = 1; c <= components; ++c) all.push_back(c);
    if (!progressive) {
        scan(all, 0, 63, 2);
    } else {
        scan(all, 0, 0, 1);
        for (int i = 0; i < acScans; ++i)
            for (int c = 1; c <= components; ++c) scan({c}, 1, 63, 0);
    }
    return out + "\xFF\xD9";
}

}  // namespace shelftest
