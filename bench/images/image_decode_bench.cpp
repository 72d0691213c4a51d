// Times platform::image::DecodeFile, which decodes in a process of the decoder program started
// for each image, against gdk-pixbuf decoding the same file in this process into the same packed
// rows, in the same run: a 4000 x 3000 JPEG (goal: at most 1.3 times) and a 16 x 16 icon, where
// starting the process is most of the cost. Best of several alternating rounds each.
//
//   bench_image_decode [ROUNDS]     default 10 (the icon 20 times as many)
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/image.h"

namespace {

// A picture with some texture, so that the JPEG holds what a photograph holds.
bool SaveSample(const std::string& path, const char* type, int width, int height) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    guint8* data = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    uint32_t state = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state = state * 1103515245u + 12345u;
            const int noise = static_cast<int>(state >> 27);
            guint8* p = data + static_cast<size_t>(y) * stride + x * 3;
            p[0] = static_cast<guint8>((x * 255 / width + noise) & 0xFF);
            p[1] = static_cast<guint8>((y * 255 / height + noise) & 0xFF);
            p[2] = static_cast<guint8>(((x + y) / 7 + noise) & 0xFF);
        }
    const bool saved =
        gdk_pixbuf_save(pixbuf, path.c_str(), type, nullptr,
                        std::string(type) == "jpeg" ? "quality" : nullptr, "90", nullptr) != FALSE;
    g_object_unref(pixbuf);
    return saved;
}

// Decoding here, as the library did before it started a process for it: the file read whole,
// the format's loader fed in pieces, the rows packed in blue, green, red order.
bool DecodeHere(const std::string& path, const char* type, platform::image::Pixels& pixels) {
    pixels = platform::image::Pixels{};  // fresh rows, as DecodeFile makes them
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, nullptr);
    bool ok = true;
    for (size_t at = 0; ok && at < bytes.size(); at += 64 * 1024)
        ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data() + at),
                                     std::min<size_t>(64 * 1024, bytes.size() - at), nullptr);
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf != nullptr) {
        const int width = gdk_pixbuf_get_width(pixbuf);
        const int height = gdk_pixbuf_get_height(pixbuf);
        const int channels = gdk_pixbuf_get_n_channels(pixbuf);
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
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
    }
    g_object_unref(loader);
    return pixbuf != nullptr;
}

template <typename Run>
double Seconds(Run run) {
    const auto start = std::chrono::steady_clock::now();
    if (!run()) {
        std::printf("a decode failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best times of both ways over the rounds, alternating which goes first; false when their
// pixels differ.
bool Compare(const char* name, const std::string& path, const char* type, int rounds,
             const char* goal) {
    platform::image::Pixels here;
    platform::image::Pixels child;
    const auto runHere = [&] { return DecodeHere(path, type, here); };
    const auto runChild = [&] { return platform::image::DecodeFile(path, child); };
    Seconds(runHere);
    Seconds(runChild);
    double hereSeconds = 1e30;
    double childSeconds = 1e30;
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            hereSeconds = std::min(hereSeconds, Seconds(runHere));
            childSeconds = std::min(childSeconds, Seconds(runChild));
        } else {
            childSeconds = std::min(childSeconds, Seconds(runChild));
            hereSeconds = std::min(hereSeconds, Seconds(runHere));
        }
    }
    std::printf("%-22s in this process %8.2f ms   decoder process %8.2f ms   ratio %.3f%s\n", name,
                hereSeconds * 1e3, childSeconds * 1e3, childSeconds / hereSeconds, goal);
    if (here.width != child.width || here.height != child.height || here.bgr != child.bgr) {
        std::printf("the pixels differ\n");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    char folder[] = "/tmp/bench_image_decode.XXXXXX";
    if (::mkdtemp(folder) == nullptr) return 1;
    const std::string jpeg = std::string(folder) + "/large.jpg";
    const std::string icon = std::string(folder) + "/small.ico";
    bool ok = SaveSample(jpeg, "jpeg", 4000, 3000) && SaveSample(icon, "ico", 16, 16);
    if (ok) {
        std::printf("best of %d rounds (the icon %d)\n", rounds, rounds * 20);
        ok = Compare("JPEG 4000 x 3000", jpeg, "jpeg", rounds, " (goal <= 1.3)") &&
             Compare("icon 16 x 16", icon, "ico", rounds * 20, "");
    }
    ::unlink(jpeg.c_str());
    ::unlink(icon.c_str());
    ::rmdir(folder);
    return ok ? 0 : 1;
}
