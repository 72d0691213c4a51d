// A stand-in for the image decoder program that answers as SHELF_FAKE_ANSWER says instead of
// decoding: a sound answer of a 2 x 2 image ("sound"), or one malformed in one way, so that the
// host's checks of the answer are seen to refuse each. It reads nothing of its input.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/image_protocol.h"

using namespace platform::image;

namespace {

void Write(const void* data, size_t size, off_t at) {
    if (::pwrite(STDOUT_FILENO, data, size, at) != static_cast<ssize_t>(size)) std::exit(3);
}

}  // namespace

int main() {
    const char* value = std::getenv("SHELF_FAKE_ANSWER");
    const std::string kind = value != nullptr ? value : "sound";
    if (kind == "aborts") std::abort();
    if (kind == "nothing") return 0;
    AnswerHeader header{};
    std::memcpy(header.magic, kAnswerMagic, sizeof(header.magic));
    header.width = 2;
    header.height = 2;
    header.channels = 3;
    header.rowStride = 8;
    int64_t pixelBytes = 16;
    if (kind == "another-magic") header.magic[0] = 'X';
    if (kind == "an-unknown-result") header.result = ENOMEM;
    if (kind == "two-channels") header.channels = 2;
    if (kind == "a-negative-width") header.width = -2;
    if (kind == "a-stride-apart-from-the-rows") header.rowStride = 12, pixelBytes = 24;
    if (kind == "rows-short-of-the-height") pixelBytes = 8;
    if (kind == "bytes-beyond-the-rows") pixelBytes = 20;
    if (kind == "a-size-over-the-cap") {
        // Consistent in every other way; the memfd stays sparse.
        header.width = 20000;
        header.height = 20000;
        header.rowStride = 60000;
        pixelBytes = int64_t{60000} * 20000;
    }
    const unsigned char pixels[16] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    Write(pixels, sizeof(pixels), static_cast<off_t>(kAnswerPixelsAt));
    if (::ftruncate(STDOUT_FILENO, static_cast<off_t>(kAnswerPixelsAt + pixelBytes)) != 0) return 3;
    Write(&header, sizeof(header), 0);
    return kind == "exits-1-after-a-sound-answer" ? 1 : 0;
}
