// Reading and writing images on gdk-pixbuf: BMP, GIF, JPEG, PNG, TIFF and ICO, recognised by
// their first bytes, decoded to packed 24-bit rows in blue, green, red order, and JPEG written by
// its saver. The picture objects and their handles are the foundation library's
// (foundation/util_image.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::image {

// The most pixels an image may have (100 megapixels). Its size is read from its header before
// anything is decoded: a file of a few hundred bytes can announce gigabytes of pixels, and an
// image above the cap is refused without its room being taken.
inline constexpr int64_t kMaxImagePixels = 100'000'000;

// The most bytes an image's source may have (64 MiB): every ordinary picture fits, and no
// decoder is handed more. A file's size is judged before anything of it is read, so a sparse
// file of gigabytes costs nothing.
inline constexpr uint64_t kMaxImageBytes = 64ull << 20;

// A decoded image: `height` rows of `width` pixels, three bytes each (blue, green, red), top row
// first, without padding. An alpha channel is dropped.
struct Pixels {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> bgr;
};

// Decodes a file (path in UTF-8) or a block of bytes. False when it cannot be read, or is not
// in one of the formats above, whatever its name (LastError EINVAL); or when the image, or one
// of its frames, has more than kMaxImagePixels pixels, or the source more than kMaxImageBytes
// bytes (EFBIG).
bool DecodeFile(const std::string& path, Pixels& pixels);
bool DecodeBytes(const void* data, size_t size, Pixels& pixels);

// Writes a JPEG file (default quality) of rows that are `stride` bytes apart in `rows` (blue,
// green, red per pixel). False when the sizes do not fit the buffer or the file cannot be
// written.
bool SaveJpeg(const std::string& path, int32_t width, int32_t height, size_t stride,
              const std::vector<uint8_t>& rows);

// A decoded picture held as gdk-pixbuf holds it, for the picture objects.
class Picture {
public:
    ~Picture();
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    // Null when the bytes are no image in one of the formats above (LastError EINVAL), or are
    // over the pixel cap or the byte limit (EFBIG), as DecodeBytes says.
    static std::unique_ptr<Picture> FromBytes(const void* data, size_t size);

    int32_t Width() const;
    int32_t Height() const;
    int32_t BitsPerPixel() const;  // 24, or 32 with an alpha channel
    int32_t RowBytes() const;      // the distance of two rows in memory

private:
    explicit Picture(void* pixbuf) : pixbuf_(pixbuf) {}
    void* pixbuf_;  // GdkPixbuf, one reference
};

}  // namespace platform::image
