// Images and pictures: fitting a size into a box, reading an image file into packed 24-bit rows,
// writing such rows as a JPEG file, converting any readable image to JPEG, and picture objects
// loaded from a file or an address, with a handle and a bitmap description. Decoding and
// encoding are gdk-pixbuf's (platform/image.h); nothing needs to be started or shut down first.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Util {

// The size scaled, aspect kept, to fit the box (a smaller size is enlarged), in single precision
// and truncated. A width or height of 0 or less gives (0, 0).
std::pair<int32_t, int32_t> FitSize(int32_t width, int32_t height, int32_t maxWidth,
                                    int32_t maxHeight);

// Reads a BMP, GIF, JPEG, PNG, TIFF or ICO image (known by its first bytes, whatever the name)
// into `height` rows of `width` pixels of three bytes (blue, green, red; an alpha channel is
// dropped), top row first, without padding. The image is decoded by the decoder program, in a
// process of its own under limits of its memory and time (platform/image_decoder.h). A file that
// cannot be read or is in another format, a file of more than 64 MiB (judged by its size, before
// it is read), an image or GIF frame of more than 100,000,000 pixels (refused from the size its
// header announces, before it is decoded), an image whose decoder reaches its limits or ends
// without an answer, and a missing decoder program give 0, 0 and an empty vector; so does a
// decoder that the system refuses to start, with the system's error as the last error (EMFILE,
// ENFILE, EAGAIN, EPERM, ENOSYS, ...). Nothing is thrown.
void LoadBitmapPixels(const std::wstring& path, int32_t& width, int32_t& height,
                      std::vector<uint8_t>& pixels);

// Writes such rows to `path` as a JPEG file, whatever its extension. A failure is not reported
// (no file or a partial one); rows shorter than the size say write nothing.
void SaveBitmapPixels(const std::wstring& path, int32_t width, int32_t height,
                      const std::vector<uint8_t>& pixels);

// Reads `source` (paths in the ANSI code page) and writes it to `target` as a JPEG file.
void ConvertImageFile(const std::string& source, const std::string& target);

// HRESULT values of the picture functions.
constexpr int32_t S_OK = 0;
constexpr int32_t E_POINTER = static_cast<int32_t>(0x80004003);
constexpr int32_t E_OUTOFMEMORY = static_cast<int32_t>(0x8007000E);
constexpr int32_t INET_E_RESOURCE_NOT_FOUND = static_cast<int32_t>(0x800C0005);  // unreadable
constexpr int32_t INET_E_UNKNOWN_PROTOCOL = static_cast<int32_t>(0x800C000D);    // scheme
constexpr int32_t CTL_E_INVALIDPICTURE = static_cast<int32_t>(0x800A01E1);       // no image
// ERROR_MOD_NOT_FOUND as an HRESULT: the image decoder program is not installed.
constexpr int32_t E_MOD_NOT_FOUND = static_cast<int32_t>(0x8007007E);

// A handle of a picture's bitmap; 0 is none. Valid while its picture lives.
using HBITMAP = uint32_t;

// The description of a bitmap handle. The pixels themselves are not handed out (bmBits null).
struct BITMAP {
    int32_t bmType;
    int32_t bmWidth;
    int32_t bmHeight;
    int32_t bmWidthBytes;  // distance of two rows in bytes
    uint16_t bmPlanes;
    uint16_t bmBitsPixel;  // 24, or 32 for an image with an alpha channel
    void* bmBits;
};

// A loaded picture, counted by references: the loader hands out one, Release drops one and the
// last one frees the picture and its handle.
class IPicture {
public:
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    // The picture's bitmap handle; E_POINTER for a null place.
    virtual int32_t get_Handle(uint32_t* handle) = 0;
    virtual int32_t get_Width(int32_t* width) = 0;
    virtual int32_t get_Height(int32_t* height) = 0;

protected:
    virtual ~IPicture() = default;
};

// Loads a picture from a path in the ANSI code page, a "file://" address, or an "http" or
// "https" address (fetched with the library's HTTP client: certificates verified, proxies from
// the environment), in the formats LoadBitmapPixels reads. Sources of more than 64 MiB and
// images of more than 100,000,000 pixels (from the size their header announces, before they are
// decoded) are refused; the image is decoded as LoadBitmapPixels says. Throws 0xE100FFF2 with
// the HRESULT at util.cpp:2106, with the path as detail line: INET_E_RESOURCE_NOT_FOUND
// (missing, unreadable, the download failed), INET_E_UNKNOWN_PROTOCOL (another scheme),
// E_OUTOFMEMORY (too large, or its decoder reached a limit), CTL_E_INVALIDPICTURE (no image,
// another format, or its decoder ended without an answer), E_MOD_NOT_FOUND (the decoder program
// is not installed); E_OUTOFMEMORY too when this process has no room for the source or the
// image. When the system refuses the decode what it needs, 0xE100FFF1 with its error comes at
// the same place instead: EMFILE or ENFILE (no descriptor left), EAGAIN (the process limit when
// the decoder is started), EPERM, ENOSYS and the like (a filter that refuses the decoder's
// start); that is no fault of the image. Nothing else is thrown. The caller releases the
// picture.
IPicture* LoadPicture(const std::string& path);

// The picture's handle; throws 0xE100FFF2 with the HRESULT at util.cpp:2114 (null picture).
uint32_t GetPictureHandle(IPicture* picture);

// The description of a picture's bitmap handle; throws 0xE100FFF1 (EBADF) at util.cpp:2123 for
// a handle that names no live picture.
BITMAP GetBitmapInfo(HBITMAP bitmap);

}  // namespace Util
