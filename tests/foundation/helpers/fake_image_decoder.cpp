// A stand-in for the image decoder program that answers as SHELF_FAKE_ANSWER says instead of
// decoding: a sound answer of a 2 x 2 image ("sound"), or one malformed in one way, so that the
// host's checks of the answer are seen to refuse each, or a sound one after which it stops
// itself, or the header of an image at the pixel cap followed by its rows, or nothing or a
// malformed header after which it hangs. It reads nothing of its input; like the program, it
// sends the pixels only when its second argument asks for them.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/image_protocol.h"

using namespace platform::image;

namespace {

void Write(const void* data, size_t size) {
    if (::write(STDOUT_FILENO, data, size) != static_cast<ssize_t>(size)) std::exit(3);
}

}  // namespace

int main(int argc, char** argv) {
    const char* value = std::getenv("SHELF_FAKE_ANSWER");
    const std::string kind = value != nullptr ? value : "sound";
    const bool withPixels = argc == 3 && std::strcmp(argv[2], kAnswerPixels) == 0;
    if (kind == "aborts") std::abort();
    if (kind == "nothing") return 0;
    if (kind == "hangs") {
        for (;;) ::pause();
    }
    AnswerHeader header{};
    std::memcpy(header.magic, kAnswerMagic, sizeof(header.magic));
    header.width = 2;
    header.height = 2;
    header.channels = 3;
    size_t pixelBytes = 12;
    if (kind == "another-magic" || kind == "another-magic-then-hangs") header.magic[0] = 'X';
    if (kind == "an-unknown-result") header.result = ENOMEM;
    if (kind == "two-channels") header.channels = 2;
    if (kind == "a-negative-width") header.width = -2;
    if (kind == "a-size-over-the-cap") header.width = header.height = 20000;
    if (kind == "fewer-pixels-than-the-size") pixelBytes = 11;
    if (kind == "more-pixels-than-the-size") pixelBytes = 13;
    if (kind == "announces-the-cap") header.width = header.height = 10000;
    Write(&header, kind == "a-header-cut-short" ? sizeof(header) / 2 : sizeof(header));
    if (kind == "another-magic-then-hangs") {
        for (;;) ::pause();
    }
    if (kind == "announces-the-cap" && withPixels) {
        static const unsigned char row[30000] = {};
        for (int y = 0; y < header.height; ++y) Write(row, sizeof row);
        return 0;
    }
    const unsigned char pixels[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    if (withPixels) Write(pixels, pixelBytes);
    if (kind == "stops-after-a-sound-answer") {
        // The answer ends here for the host; the process does not.
        ::close(STDOUT_FILENO);
        ::raise(SIGSTOP);
    }
    return kind == "exits-1-after-a-sound-answer" ? 1 : 0;
}
