// Reading and writing images on gdk-pixbuf: BMP, GIF, JPEG, PNG, TIFF and ICO, recognised by
// their first bytes, decoded in a limited process of their own (platform/image_decoder.h) to
// packed 24-bit rows in blue, green, red order, and JPEG written by its saver. The picture
// objects and their handles are the foundation library's (foundation/util_image.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/image_protocol.h"

namespace platform::image {

// A decoded image: `height` rows of `width` pixels, three bytes each (blue, green, red), top row
// first, without padding. An alpha channel is dropped.
struct Pixels {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> bgr;
};

// Decodes a file (path in UTF-8) or a block of bytes. False when it cannot be read, or is not
// in one of the formats above, whatever its name, or the decoder ended without a sound answer
// (LastError EINVAL); when the image, or one of its frames, has more than kMaxImagePixels pixels,
// the source more than kMaxImageBytes bytes, or the decoder reached a limit of its memory or time
// (EFBIG); when the decoder program is not installed (ENOENT); when this process has no room for
// the source or the pixels (ENOMEM) or no descriptor left (EMFILE, ENFILE); when the system
// refuses to start the decoder, its error (EAGAIN, EPERM, ENOSYS, ...: see
// platform/image_decoder.h). Nothing is thrown.
// What is refused from the bytes themselves (size, format, GIF frames) is refused before any
// decoder starts.
bool DecodeFile(const std::string& path, Pixels& pixels);
bool DecodeBytes(const void* data, size_t size, Pixels& pixels);

// Writes a JPEG file (default quality) of rows that are `stride` bytes apart in `rows` (blue,
// green, red per pixel). False when the sizes do not fit the buffer or the file cannot be
// written.
bool SaveJpeg(const std::string& path, int32_t width, int32_t height, size_t stride,
              const std::vector<uint8_t>& rows);

// A decoded picture as the picture objects describe it: its size and pixel format.
class Picture {
public:
    ~Picture();
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    // Null with LastError as DecodeBytes says.
    static std::unique_ptr<Picture> FromBytes(const void* data, size_t size);

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t BitsPerPixel() const;  // 24, or 32 with an alpha channel
    int32_t RowBytes() const;      // the distance of two rows in memory

private:
    Picture(int32_t width, int32_t height, int32_t channels)
        : width_(width), height_(height), channels_(channels) {}
    // The pixels are handed out by no function, so the decoder's answer leaves them out.
    int32_t width_;
    int32_t height_;
    int32_t channels_;  // 3, or 4 with alpha
};

}  // namespace platform::image
