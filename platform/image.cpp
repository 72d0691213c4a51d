// The checks before decoding behind platform/image.h, and JPEG written by gdk-pixbuf's saver.
// The loader is chosen by the first bytes, never by the file name, and only among the formats
// listed here; anything else gives false. Every image is decoded by the decoder program
// (platform/image_decoder.h): what the bytes themselves tell (size, format, GIF frames) is
// refused here first, before a process is started. Nothing here throws.
#include "platform/image.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string_view>

#include "platform/filerules.h"
#include "platform/image_decoder.h"
#include "platform/syserror.h"
#include "platform/unique_fd.h"

namespace platform::image {

namespace {

struct PixbufUnref {
    void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufUnref>;

// The bytes of the colour table that a GIF flags byte announces (none without its top bit).
size_t GifColourTableBytes(uint8_t flags) {
    return (flags & 0x80) != 0 ? size_t{3} << ((flags & 7) + 1) : 0;
}

// The GIF loader announces the screen size through size-prepared, but takes room for each frame
// at the frame's own size, which may lie far outside that screen: a 150 KB file can make it fill
// hundreds of megabytes for a 16 x 16 image. So every frame descriptor is held to the cap here,
// before the loader sees a byte. The walk reads the blocks as the loader does, stray bytes
// between them skipped one by one, so that no frame reaches the loader unseen.
bool GifFramesWithinCap(const uint8_t* data, size_t size) {
    size_t at = 13;  // signature and screen descriptor
    if (size < at) return true;
    at += GifColourTableBytes(data[10]);
    // One sub-block: a length byte and that many bytes.
    const auto skipBlock = [&] { at += 1 + static_cast<size_t>(data[at]); };
    // A chain of sub-blocks, up to an empty one.
    const auto skipChain = [&] {
        while (at < size) {
            const bool empty = data[at] == 0;
            skipBlock();
            if (empty) return;
        }
    };
    while (at < size) {
        const uint8_t introducer = data[at++];
        if (introducer == 0x3B) return true;  // the trailer: the loader reads no further
        if (introducer == 0x21) {             // an extension: label, sub-blocks
            if (at >= size) return true;
            const uint8_t label = data[at++];
            // The loader takes the first block of these two whole, even an empty one.
            if ((label == 0xF9 || label == 0xFF) && at < size) skipBlock();
            skipChain();
        } else if (introducer == 0x2C) {  // a frame: descriptor, colour table, code size, data
            if (size - at < 9) return true;
            const int64_t width = data[at + 4] | data[at + 5] << 8;
            const int64_t height = data[at + 6] | data[at + 7] << 8;
            if (OverCap(width, height)) return false;
            at += 9 + GifColourTableBytes(data[at + 8]) + 1;
            skipChain();
        }
    }
    return true;
}

// The formats that are read: those the system's own pictures and image conversions read, each
// known by the first bytes of its data and read by the one loader of its name. The loader is
// never left to guess: other loaders decode images nested in theirs through further loaders
// that the pixel cap never sees (vector drawings, other systems' icon containers), or copy all
// their input before they look at it (the text formats), so every other format reads as no
// image, whatever the file's name.
struct Format {
    std::string_view signature;
    const char* loader;
    // Where the loader takes room before, or without, announcing the size: the cap is checked
    // from the bytes themselves. Null where size-prepared comes first.
    bool (*withinCap)(const uint8_t* data, size_t size);
};

constexpr Format kFormats[] = {
    {std::string_view("BM", 2), "bmp", nullptr},
    {std::string_view("GIF87a", 6), "gif", GifFramesWithinCap},
    {std::string_view("GIF89a", 6), "gif", GifFramesWithinCap},
    {std::string_view("\xFF\xD8\xFF", 3), "jpeg", nullptr},
    {std::string_view("\x89PNG\r\n\x1A\n", 8), "png", nullptr},
    {std::string_view("II*\0", 4), "tiff", nullptr},
    {std::string_view("MM\0*", 4), "tiff", nullptr},
    {std::string_view("\0\0\1\0", 4), "ico", nullptr},
};

const Format* FormatOf(const uint8_t* data, size_t size) {
    const std::string_view head(reinterpret_cast<const char*>(data), size);
    for (const Format& format : kFormats)
        if (head.substr(0, format.signature.size()) == format.signature) return &format;
    return nullptr;
}

// The format of the bytes, after the checks that need no decoder: EFBIG for a source over the
// byte limit or a frame over the pixel cap, EINVAL for no format read here. `whole` says that
// `data` is all of the source; otherwise it is its first bytes, enough for the signatures, and
// a format that checks its whole source is told so by `needsWhole`.
const Format* Check(const uint8_t* data, size_t size, uint64_t sourceSize, bool whole,
                    bool& needsWhole) {
    needsWhole = false;
    if (sourceSize > kMaxImageBytes) {
        SetLastError(EFBIG);
        return nullptr;
    }
    const Format* format = FormatOf(data, size);
    if (format == nullptr) {
        SetLastError(EINVAL);
        return nullptr;
    }
    if (format->withinCap != nullptr) {
        if (!whole) {
            needsWhole = true;
            return format;
        }
        if (!format->withinCap(data, size)) {
            SetLastError(EFBIG);
            return nullptr;
        }
    }
    return format;
}

// Reads `size` bytes of the file from `at` on (fewer when it is shorter now); false on an error.
bool ReadAt(int file, uint64_t at, size_t size, std::vector<uint8_t>& bytes) {
    bytes.resize(size);
    size_t total = 0;
    while (total < size) {
        const ssize_t count = RetryOnInterrupt([&] {
            return ::pread(file, bytes.data() + total, size - total,
                           static_cast<off_t>(at + total));
        });
        if (count < 0) return false;
        if (count == 0) break;
        total += static_cast<size_t>(count);
    }
    bytes.resize(total);
    return true;
}

// The longest signature of kFormats.
constexpr size_t kSignatureBytes = 8;

// The error of a source that could not be opened or read: a shortage of this process's own
// descriptors or memory is reported as it is, anything else as no image.
void FailUnread(int error) {
    SetLastError(error == EMFILE || error == ENFILE || error == ENOMEM ? error : EINVAL);
}

// Runs a decode so that nothing leaves it as an exception: a host without room for what the
// image announces gets ENOMEM.
template <typename Work>
bool WithoutThrowing(Work&& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        SetLastError(ENOMEM);
        return false;
    }
}

// Decodes the file's image: its first bytes are checked here (all of them for a format that
// needs it), and the decoder reads the file itself.
bool DecodeOpenFile(const std::string& path, DecodedSize& decoded, std::vector<uint8_t>* bgr) {
    // Regular files only, opened without blocking: a FIFO in the file's place fails at once.
    struct stat info {};
    UniqueFd file = OpenRegular(AT_FDCWD, path, O_RDONLY, 0, info);
    if (!file) {
        FailUnread(errno);
        return false;
    }
    // Judged on the size before a byte is read; the decoder reads no more than the limit either.
    std::vector<uint8_t> bytes;
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    bool needsWhole = false;
    if (size <= kMaxImageBytes && !ReadAt(file.Get(), 0, kSignatureBytes, bytes)) {
        FailUnread(errno);
        return false;
    }
    const Format* format = Check(bytes.data(), bytes.size(), size, false, needsWhole);
    if (format != nullptr && needsWhole) {
        if (!ReadAt(file.Get(), 0, static_cast<size_t>(size), bytes)) {
            FailUnread(errno);
            return false;
        }
        format = Check(bytes.data(), bytes.size(), bytes.size(), true, needsWhole);
    }
    return format != nullptr && DecodeInChild(format->loader, file.Get(), decoded, bgr);
}

// Decodes bytes in memory: checked here, and handed to the decoder in a sealed memfd.
bool DecodeInMemory(const void* data, size_t size, DecodedSize& decoded,
                    std::vector<uint8_t>* bgr) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    bool needsWhole = false;
    const Format* format = Check(bytes, size, size, true, needsWhole);
    if (format == nullptr) return false;
    UniqueFd source(::memfd_create("image source", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!source) {
        FailUnread(errno);
        return false;
    }
    size_t total = 0;
    while (total < size) {
        const ssize_t count = RetryOnInterrupt([&] {
            return ::pwrite(source.Get(), bytes + total, size - total, static_cast<off_t>(total));
        });
        if (count <= 0) {
            // A full memory file system (ENOSPC) is a shortage of memory too.
            FailUnread(count < 0 && errno != ENOSPC ? errno : ENOMEM);
            return false;
        }
        total += static_cast<size_t>(count);
    }
    if (::fcntl(source.Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0) {
        SetLastError(EINVAL);
        return false;
    }
    return DecodeInChild(format->loader, source.Get(), decoded, bgr);
}

// The image's rows as Pixels holds them.
bool Decoded(bool ok, const DecodedSize& decoded, Pixels& pixels) {
    pixels.width = ok ? decoded.width : 0;
    pixels.height = ok ? decoded.height : 0;
    return ok;
}

}  // namespace

bool DecodeFile(const std::string& path, Pixels& pixels) {
    pixels = Pixels{};
    DecodedSize decoded;
    const bool ok = WithoutThrowing([&] { return DecodeOpenFile(path, decoded, &pixels.bgr); });
    return Decoded(ok, decoded, pixels);
}

bool DecodeBytes(const void* data, size_t size, Pixels& pixels) {
    pixels = Pixels{};
    DecodedSize decoded;
    const bool ok = WithoutThrowing([&] { return DecodeInMemory(data, size, decoded, &pixels.bgr); });
    return Decoded(ok, decoded, pixels);
}

bool SaveJpeg(const std::string& path, int32_t width, int32_t height, size_t stride,
              const std::vector<uint8_t>& rows) {
    if (width <= 0 || height <= 0 || stride < static_cast<size_t>(width) * 3 ||
        rows.size() < stride * static_cast<size_t>(height))
        return false;
    PixbufPtr pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height));
    if (!pixbuf) return false;
    guint8* target = gdk_pixbuf_get_pixels(pixbuf.get());
    int targetStride = gdk_pixbuf_get_rowstride(pixbuf.get());
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = rows.data() + stride * y;
        guint8* out = target + static_cast<size_t>(targetStride) * y;
        for (int32_t x = 0; x < width; ++x) {
            out[x * 3] = in[x * 3 + 2];
            out[x * 3 + 1] = in[x * 3 + 1];
            out[x * 3 + 2] = in[x * 3];
        }
    }
    return gdk_pixbuf_save(pixbuf.get(), path.c_str(), "jpeg", nullptr, nullptr) != FALSE;
}

Picture::~Picture() = default;

std::unique_ptr<Picture> Picture::FromBytes(const void* data, size_t size) {
    DecodedSize decoded;
    if (!WithoutThrowing([&] { return DecodeInMemory(data, size, decoded, nullptr); }))
        return nullptr;
    Picture* picture = new (std::nothrow) Picture(decoded.width, decoded.height, decoded.channels);
    if (picture == nullptr) SetLastError(ENOMEM);
    return std::unique_ptr<Picture>(picture);
}

int32_t Picture::BitsPerPixel() const {
    return channels_ * 8;
}

int32_t Picture::RowBytes() const {
    // Rows of gdk-pixbuf's layout: whole pixels, rounded up to four bytes.
    return (width_ * channels_ + 3) & ~3;
}

}  // namespace platform::image
