// Fuzz target: the reader of serialised error bytes, and the text of whatever error it reads.
// Bytes that the reader accepts must save and read back to the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/errorserial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const BinaryData bytes(data, static_cast<uint32_t>(size));
    VorlaneException loaded(0, 0, 0);
    try {
        LoadExceptionFromBytes(bytes, loaded);
    } catch (...) {
        return 0;
    }
    (void)loaded.what();
    BinaryData saved;
    SaveExceptionToBytes(loaded, saved);
    VorlaneException again(0, 0, 0);
    LoadExceptionFromBytes(saved, again);
    if (again.kind != loaded.kind || again.code != loaded.code ||
        again.locations.size() != loaded.locations.size() ||
        again.addInfos.size() != loaded.addInfos.size() || again.values != loaded.values) {
        std::abort();
    }
    return 0;
}
