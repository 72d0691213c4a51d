// Decoding an image in a process of its own. The codecs' memory and time cannot be bounded from
// inside a process, and what a file makes them take is not told by its pixel count (samples per
// pixel, ancillary chunks, scans): so every image is decoded by the decoder program
// (platform/imagedecoder/), started for it and limited by itself (platform/image_protocol.h),
// and only its answer, checked, reaches this process. The checks of an image's bytes before it
// is decoded are platform/image.cpp's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::image {

// The pixels of a decoded image, mapped read-only from the decoder's answer and sealed against
// any change: `Height()` rows `RowStride()` bytes apart, `Channels()` bytes a pixel (red, green,
// blue, and alpha when 4). Move-only; the mapping goes with the object.
class DecodedImage {
public:
    DecodedImage() = default;
    ~DecodedImage();
    DecodedImage(DecodedImage&& other) noexcept;
    DecodedImage& operator=(DecodedImage&& other) noexcept;
    DecodedImage(const DecodedImage&) = delete;
    DecodedImage& operator=(const DecodedImage&) = delete;

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t Channels() const { return channels_; }
    int32_t RowStride() const { return rowStride_; }
    const uint8_t* Pixels() const { return static_cast<const uint8_t*>(mapping_); }

private:
    friend bool DecodeInChild(const char* loader, int source, bool readAll, DecodedImage& image);
    void Release();

    void* mapping_ = nullptr;
    size_t mappedBytes_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t channels_ = 0;
    int32_t rowStride_ = 0;
};

// Decodes the image that `source` holds from its start (a regular file or memfd, read by the
// child, not here) with gdk-pixbuf's loader of that name, in a child process of the decoder
// program. The child gets the source as its standard input, an empty memfd for the answer as
// its standard output, this process's standard error, and no other descriptor; it leads a
// session of its own, and is killed with that session's processes after kDecoderWallSeconds.
// `readAll` says that the caller will read every pixel: they are mapped in at once.
// False with LastError: EINVAL when the source is no image, or the decoder died or answered
// anything malformed; EFBIG when the image is over the pixel cap or the source over the byte
// limit, or the decoder reached a limit of its memory or time; ENOENT when the decoder program is
// not installed (the debugger output says where it was looked for).
bool DecodeInChild(const char* loader, int source, bool readAll, DecodedImage& image);

// The decoder program, in the file system's encoding: the file of kDecoderProgramName beside the
// module that carries this code (the program, or the shared library), else the one this build
// made. Empty when neither is an executable file; `lookedAt` then lists both places.
std::string FindDecoderProgram(std::string& lookedAt);

}  // namespace platform::image
