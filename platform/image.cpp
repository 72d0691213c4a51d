// gdk-pixbuf behind platform/image.h. The loader is chosen by the first bytes, never by the file
// name, and only among the formats listed here; anything else gives false. Nothing here throws.
#include "platform/image.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "platform/filerules.h"
#include "platform/glib_ptr.h"
#include "platform/syserror.h"
#include "platform/unique_fd.h"

namespace platform::image {

namespace {

struct PixbufUnref {
    void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufUnref>;

bool ToBgr(GdkPixbuf* pixbuf, Pixels& pixels) {
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
        return false;
    int width = gdk_pixbuf_get_width(pixbuf);
    int height = gdk_pixbuf_get_height(pixbuf);
    int channels = gdk_pixbuf_get_n_channels(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    if (width <= 0 || height <= 0 || channels < 3) return false;
    const guint8* source = gdk_pixbuf_read_pixels(pixbuf);
    pixels.width = width;
    pixels.height = height;
    pixels.bgr.assign(static_cast<size_t>(width) * 3 * height, 0);
    for (int y = 0; y < height; ++y) {
        const guint8* row = source + static_cast<size_t>(y) * stride;
        uint8_t* out = pixels.bgr.data() + static_cast<size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            out[x * 3] = row[x * channels + 2];
            out[x * 3 + 1] = row[x * channels + 1];
            out[x * 3 + 2] = row[x * channels];
        }
    }
    return true;
}

bool OverCap(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width > kMaxImagePixels / height;
}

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

// The bytes reach the loader in pieces of this size, so that it stops taking them soon after
// its header told an image too large.
constexpr size_t kPiece = 64 * 1024;

// A loader of one format that refuses an image over the pixel cap as soon as its header is read.
// The format's module announces the size (size-prepared) before it takes room for the pixels;
// an answer of 0 x 0 is the modules' sign to stop there, and the loader takes no further bytes.
class Decoder {
public:
    explicit Decoder(const char* format)
        : loader_(gdk_pixbuf_loader_new_with_type(format, nullptr)) {
        if (loader_)
            g_signal_connect(loader_.get(), "size-prepared", G_CALLBACK(OnSize), this);
        else
            failed_ = EINVAL;  // the format's module is not installed
    }
    ~Decoder() {
        // A loader must be closed before it goes, whatever it was given.
        if (loader_ && !closed_) gdk_pixbuf_loader_close(loader_.get(), nullptr);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // False once the image is refused or the bytes are no image: nothing more is needed.
    bool Write(const void* data, size_t size) {
        const guchar* bytes = static_cast<const guchar*>(data);
        for (size_t done = 0; failed_ == 0 && done < size; done += kPiece) {
            const size_t piece = std::min(kPiece, size - done);
            if (!gdk_pixbuf_loader_write(loader_.get(), bytes + done, piece, nullptr) &&
                failed_ == 0)
                failed_ = EINVAL;
        }
        return failed_ == 0;
    }

    // The image, or null with LastError EFBIG (over the cap) or EINVAL (no image).
    PixbufPtr Finish() {
        GdkPixbuf* pixbuf = nullptr;
        if (loader_) {
            // Closing is needed whatever the writes said; only a loader that finished has an
            // image.
            closed_ = true;
            if (!gdk_pixbuf_loader_close(loader_.get(), nullptr) && failed_ == 0) failed_ = EINVAL;
            if (failed_ == 0) pixbuf = gdk_pixbuf_loader_get_pixbuf(loader_.get());
        }
        // A module that never announced its size is held to the cap by what it made.
        if (pixbuf != nullptr &&
            OverCap(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf))) {
            pixbuf = nullptr;
            failed_ = EFBIG;
        }
        if (pixbuf == nullptr) {
            SetLastError(failed_ != 0 ? failed_ : EINVAL);
            return nullptr;
        }
        return PixbufPtr(static_cast<GdkPixbuf*>(g_object_ref(pixbuf)));
    }

private:
    static void OnSize(GdkPixbufLoader* loader, int width, int height, gpointer self) {
        if (!OverCap(width, height)) return;
        static_cast<Decoder*>(self)->failed_ = EFBIG;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
    }

    glib::ObjectPtr<GdkPixbufLoader> loader_;
    bool closed_ = false;
    int32_t failed_ = 0;
};

PixbufPtr LoadBytes(const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (size > kMaxImageBytes) {
        SetLastError(EFBIG);
        return nullptr;
    }
    const Format* format = FormatOf(bytes, size);
    if (format == nullptr) {
        SetLastError(EINVAL);
        return nullptr;
    }
    if (format->withinCap != nullptr && !format->withinCap(bytes, size)) {
        SetLastError(EFBIG);
        return nullptr;
    }
    Decoder decoder(format->loader);
    decoder.Write(data, size);
    return decoder.Finish();
}

PixbufPtr LoadFile(const std::string& path) {
    // Regular files only, opened without blocking: a FIFO in the file's place fails at once.
    struct stat info {};
    UniqueFd file = OpenRegular(AT_FDCWD, path, O_RDONLY, 0, info);
    if (!file) {
        SetLastError(EINVAL);
        return nullptr;
    }
    // Judged on the size before a byte is read; what the file gains meanwhile is not read.
    if (static_cast<uint64_t>(info.st_size) > kMaxImageBytes) {
        SetLastError(EFBIG);
        return nullptr;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
    size_t total = 0;
    while (total < bytes.size()) {
        const ssize_t count = RetryOnInterrupt(
            [&] { return ::read(file.Get(), bytes.data() + total, bytes.size() - total); });
        if (count < 0) {
            SetLastError(EINVAL);
            return nullptr;
        }
        if (count == 0) break;
        total += static_cast<size_t>(count);
    }
    return LoadBytes(bytes.data(), total);
}

bool Decode(const PixbufPtr& pixbuf, Pixels& pixels) {
    bool ok = pixbuf && ToBgr(pixbuf.get(), pixels);
    if (!ok) pixels = Pixels{};
    if (pixbuf && !ok) SetLastError(EINVAL);
    return ok;
}

}  // namespace

bool DecodeFile(const std::string& path, Pixels& pixels) {
    pixels = Pixels{};
    return Decode(LoadFile(path), pixels);
}

bool DecodeBytes(const void* data, size_t size, Pixels& pixels) {
    pixels = Pixels{};
    return Decode(LoadBytes(data, size), pixels);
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

Picture::~Picture() {
    g_object_unref(static_cast<GdkPixbuf*>(pixbuf_));
}

std::unique_ptr<Picture> Picture::FromBytes(const void* data, size_t size) {
    PixbufPtr pixbuf = LoadBytes(data, size);
    if (!pixbuf) return nullptr;
    return std::unique_ptr<Picture>(new Picture(pixbuf.release()));
}

int32_t Picture::Width() const {
    return gdk_pixbuf_get_width(static_cast<GdkPixbuf*>(pixbuf_));
}

int32_t Picture::Height() const {
    return gdk_pixbuf_get_height(static_cast<GdkPixbuf*>(pixbuf_));
}

int32_t Picture::BitsPerPixel() const {
    GdkPixbuf* pixbuf = static_cast<GdkPixbuf*>(pixbuf_);
    return gdk_pixbuf_get_n_channels(pixbuf) * gdk_pixbuf_get_bits_per_sample(pixbuf);
}

int32_t Picture::RowBytes() const {
    return gdk_pixbuf_get_rowstride(static_cast<GdkPixbuf*>(pixbuf_));
}

}  // namespace platform::image
