// A shared library that carries the foundation's image code, for the cases whose host must find its
// decoder program in a folder of the case's making (one that another user can reach, or write,
// wherever the build tree lies): copied there and loaded, it looks for the program beside itself,
// and answers what a picture load and a pixel read gave.
#include <cstdint>

#include "platform/syserror.h"
#include "tests/support/picture_results.h"

extern "C" __attribute__((visibility("default"))) void ProbeLoadPicture(
    const char* path, int32_t* error, uint32_t* code, int32_t* width, int32_t* height) {
    const shelftest::PictureResult result = shelftest::LoadAsPicture(path);
    *error = result.error;
    *code = result.code;
    *width = result.width;
    *height = result.height;
}

// The pixels' size (0 x 0 refused, -1 x -1 rows that do not match), and the last error.
extern "C" __attribute__((visibility("default"))) void ProbeLoadPixels(const char* path,
                                                                       int32_t* width,
                                                                       int32_t* height,
                                                                       int32_t* lastError) {
    const auto [w, h] = shelftest::LoadAsPixels(path);
    *lastError = platform::LastError();
    *width = w;
    *height = h;
}
