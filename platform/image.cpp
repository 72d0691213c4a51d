// gdk-pixbuf behind platform/image.h. Loaders are chosen by content, never by file name, and a
// file that no loader reads gives false; nothing here throws.
#include "platform/image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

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

PixbufPtr LoadBytes(const void* data, size_t size) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool ok = gdk_pixbuf_loader_write(loader, static_cast<const guchar*>(data), size, nullptr);
    // Closing is needed whatever the write said; only a loader that finished has an image.
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf != nullptr) g_object_ref(pixbuf);
    g_object_unref(loader);
    return PixbufPtr(pixbuf);
}

}  // namespace

bool DecodeFile(const std::string& path, Pixels& pixels) {
    pixels = Pixels{};
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    if (pixbuf == nullptr) return false;
    PixbufPtr owner(pixbuf);
    bool ok = ToBgr(pixbuf, pixels);
    if (!ok) pixels = Pixels{};
    return ok;
}

bool DecodeBytes(const void* data, size_t size, Pixels& pixels) {
    pixels = Pixels{};
    PixbufPtr pixbuf = LoadBytes(data, size);
    bool ok = pixbuf && ToBgr(pixbuf.get(), pixels);
    if (!ok) pixels = Pixels{};
    return ok;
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
