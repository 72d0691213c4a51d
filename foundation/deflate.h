// Inflates zlib-format data (RFC 1950 header and Adler-32 trailer around a deflate stream)
// through two fixed 4,096-byte buffers, so that the memory used besides the output does not
// grow with the data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/binary_data.h"

struct z_stream_s;

namespace VorlaneLib {

class Deflate {
public:
    enum Mode : int32_t { ModeCompress = 0, ModeDecompress = 1 };
    static constexpr uint32_t BufferSize = 4096;

    Deflate();
    virtual ~Deflate();
    Deflate(const Deflate&) = delete;
    Deflate& operator=(const Deflate&) = delete;

    // Starts a fresh stream: mode 0 compresses at `level`, mode 1 decompresses; an earlier
    // stream is ended first. Another mode throws 0xE100FFFC; a zlib failure 0xE1010801 with
    // the named value "DEFLATE_ERROR".
    void Init(int32_t mode, int32_t level);

    // Inflates the whole input and appends the result to `output`. A zlib failure (damaged
    // data, input that ends early, a stream that needs a dictionary, empty input) throws
    // 0xE1010801 with "DEFLATE_ERROR" set to zlib's message; `output` may then already hold
    // the blocks appended before. Bytes after the end of the stream are ignored.
    void Decompress(const BinaryData& input, BinaryData& output);

    // zlib's message for the stream, empty when it has none.
    std::wstring GetErrorMessage() const;

    int32_t LastResult() const { return lastResult_; }

private:
    void End();

    std::unique_ptr<z_stream_s> stream_;
    int32_t lastResult_ = 0;
    int32_t openMode_ = -1;  // the mode of a stream not yet ended, -1 for none
    std::unique_ptr<unsigned char[]> inputBuffer_;
    std::unique_ptr<unsigned char[]> outputBuffer_;
};

}  // namespace VorlaneLib
