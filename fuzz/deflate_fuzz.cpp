// Fuzz target: inflating zlib data. Whatever inflates must be what zlib itself gives.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/deflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const BinaryData input(data, static_cast<uint32_t>(size));
    VorlaneLib::Deflate inflater;
    inflater.Init(VorlaneLib::Deflate::ModeDecompress, 0);
    BinaryData output;
    try {
        inflater.Decompress(input, output);
    } catch (...) {
        return 0;
    }
    // zlib's one-shot reader with the same result size must agree.
    uLongf length = output.Size();
    std::unique_ptr<Bytef[]> expected(new Bytef[length + 1]);
    uLong consumed = size;
    const int rc = uncompress2(expected.get(), &length, data, &consumed);
    if (rc != Z_OK || length != output.Size() ||
        (length > 0 && std::memcmp(expected.get(), output.Data(), length) != 0)) {
        std::abort();
    }
    return 0;
}
