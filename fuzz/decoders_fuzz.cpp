// Fuzz target: the text decoders of outside input: hex (both readers), Base64 and the splitting
// of an http(s) address with the request information that names it. Encoding what a decoder
// gave and decoding it again gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/binary_data.h"
#include "foundation/socket.h"
#include "foundation/util_string.h"
#include "platform/http.h"

namespace {

void ExpectSame(const BinaryData& a, const BinaryData& b) {
    if (a.ToString() != b.ToString()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const BinaryData hex = Util::HexDecode(text);
    ExpectSame(Util::HexDecode(Util::HexEncode(hex, size % 2 == 0)), hex);
    const BinaryData pairs = Util::HexToBinary(text);
    ExpectSame(Util::HexToBinary(Util::HexEncode(pairs, true)), pairs);
    unsigned char buffer[64];
    (void)Util::HexToBytes(text, buffer, sizeof(buffer));

    const BinaryData base64 = Util::Base64Decode(text);
    ExpectSame(Util::Base64Decode(Util::Base64Encode(base64, size % 3 == 0)), base64);

    platform::UrlParts parts;
    (void)platform::SplitHttpUrl(text, parts);
    try {
        (void)VorlaneLib::Socket::FormatRequestInfo(text, VorlaneLib::Socket::Setting());
    } catch (...) {
        // A text that is not in the code page is refused with the library's error.
    }
    (void)Util::UrlEncode(text);
    return 0;
}
