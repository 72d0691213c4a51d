// A shared library that carries the platform code, for the tests of a library that a host loads
// by a relative name or from a folder of the test's making: it answers where it finds itself and
// which image decoder program it would run, and decodes an image file with the program it finds.
#include <cstring>
#include <string>

#include "platform/image.h"
#include "platform/image_decoder.h"
#include "platform/module.h"
#include "platform/syserror.h"
#include "platform/unique_fd.h"

namespace {

int Give(const std::string& text, char* out, size_t size) {
    if (text.empty() || text.size() >= size) return 0;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int ProbeModulePath(char* out, size_t size) {
    std::string path;
    return platform::ModuleFileSystemPath(platform::CurrentModule(), path) ? Give(path, out, size)
                                                                           : 0;
}

extern "C" __attribute__((visibility("default"))) int ProbeDecoderProgram(char* out, size_t size) {
    std::string lookedAt;
    platform::UniqueFd program;
    return Give(platform::image::FindDecoderProgram(lookedAt, program), out, size);
}

// Decodes the image file at `path`: 0 and its size, or the decode's error (its last error).
extern "C" __attribute__((visibility("default"))) int ProbeDecodeFile(const char* path, int* width,
                                                                     int* height) {
    platform::image::Pixels pixels;
    if (!platform::image::DecodeFile(path, pixels)) return platform::LastError();
    *width = pixels.width;
    *height = pixels.height;
    return 0;
}
