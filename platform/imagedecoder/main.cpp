// The image decoder program: decodes one image, given as its standard input, with gdk-pixbuf's
// loader of the format named by its one argument, and answers the pixels in its standard output,
// a memfd of the host's (the layout is platform/image_protocol.h). It limits its own address
// space, processor time, answer size and core dumps before it reads a byte of the image, gains
// no privileges by any program it might start, and holds no descriptor of the host but those
// three: whatever a crafted image makes a codec take, or take over, ends with this process.
#include <errno.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/image_protocol.h"
#include "platform/unique_fd.h"

namespace {

using namespace platform::image;

// The loaders that the host may name: the formats it recognises by their first bytes.
constexpr std::string_view kLoaders[] = {"bmp", "gif", "jpeg", "png", "tiff", "ico"};

// Sets the limit, or keeps a lower one that this process was started with: it cannot be raised,
// and it bounds the decode as well.
bool Limit(int resource, rlim_t soft, rlim_t hard) {
    struct rlimit limit {};
    if (::getrlimit(resource, &limit) != 0) return false;
    limit.rlim_max = std::min(limit.rlim_max, hard);
    limit.rlim_cur = std::min({limit.rlim_cur, soft, limit.rlim_max});
    return ::setrlimit(resource, &limit) == 0;
}

bool LimitSelf() {
    // A processor-time limit ends the process with SIGXCPU; SIGKILL follows a second later in
    // case that signal is caught. A core dump of a decoder that reached a limit could be as
    // large as its memory.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           Limit(RLIMIT_AS, kDecoderAddressSpace, kDecoderAddressSpace) &&
           Limit(RLIMIT_CPU, kDecoderCpuSeconds, kDecoderCpuSeconds + 1) &&
           Limit(RLIMIT_CORE, 0, 0) && Limit(RLIMIT_FSIZE, kMaxAnswerBytes, kMaxAnswerBytes);
}

bool WriteAt(const void* data, size_t size, uint64_t at) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t done = platform::RetryOnInterrupt(
            [&] { return ::pwrite(STDOUT_FILENO, bytes, size, static_cast<off_t>(at)); });
        if (done <= 0) return false;
        bytes += done;
        size -= static_cast<size_t>(done);
        at += static_cast<uint64_t>(done);
    }
    return true;
}

bool Answer(int32_t result, int32_t width = 0, int32_t height = 0, int32_t channels = 0,
            int32_t rowStride = 0) {
    AnswerHeader header{};
    std::memcpy(header.magic, kAnswerMagic, sizeof(header.magic));
    header.result = result;
    header.width = width;
    header.height = height;
    header.channels = channels;
    header.rowStride = rowStride;
    return WriteAt(&header, sizeof(header), 0);
}

// A memory shortage inside a codec is this process's limit reached: the image is too large.
int32_t ErrorOf(const GError* error) {
    return error != nullptr && error->domain == GDK_PIXBUF_ERROR &&
                   error->code == GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY
               ? EFBIG
               : EINVAL;
}

// GLib ends the process when an allocation of its own fails: under the address-space limit that
// is the limit reached, and answered as such before the end.
void OnGlibError(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
    if (message != nullptr && std::strstr(message, "failed to allocate") != nullptr &&
        Answer(EFBIG))
        ::_exit(0);
}

void OnSize(GdkPixbufLoader* loader, int width, int height, gpointer failed) {
    // An answer of 0 x 0 is the modules' sign to stop: no room is taken for the pixels.
    if (!OverCap(width, height)) return;
    *static_cast<int32_t*>(failed) = EFBIG;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// Decodes the standard input and answers; false when not even the answer could be written.
bool Decode(const char* format) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(format, nullptr);
    if (loader == nullptr) return Answer(EINVAL);  // the format's module is not installed
    int32_t failed = 0;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(OnSize), &failed);
    // Pieces of this size, so that the loader stops taking bytes soon after its header told an
    // image too large.
    static char piece[64 * 1024];
    uint64_t total = 0;
    while (failed == 0) {
        const ssize_t count =
            platform::RetryOnInterrupt([&] { return ::read(STDIN_FILENO, piece, sizeof(piece)); });
        if (count == 0) break;
        if (count < 0) {
            failed = EINVAL;
            break;
        }
        total += static_cast<uint64_t>(count);
        if (total > kMaxImageBytes) {
            failed = EFBIG;
            break;
        }
        GError* error = nullptr;
        if (!gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(piece),
                                     static_cast<gsize>(count), &error) &&
            failed == 0)
            failed = ErrorOf(error);
        g_clear_error(&error);
    }
    // Closing is needed whatever the writes said; only a loader that finished has an image.
    GError* error = nullptr;
    if (!gdk_pixbuf_loader_close(loader, &error) && failed == 0) failed = ErrorOf(error);
    g_clear_error(&error);
    GdkPixbuf* pixbuf = failed == 0 ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf == nullptr) {
        g_object_unref(loader);
        return Answer(failed != 0 ? failed : EINVAL);
    }
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    bool answered = false;
    if (OverCap(width, height)) {
        // A module that never announced its size is held to the cap by what it made.
        answered = Answer(EFBIG);
    } else if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
               gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || width <= 0 || height <= 0 ||
               channels < 3 || channels > 4 || stride < width * channels) {
        answered = Answer(EINVAL);
    } else {
        const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
        const size_t row = static_cast<size_t>(width) * channels;
        const int64_t answerStride = AnswerRowStride(width, channels);
        // The rows go as one piece when the loader's layout is the answer's, the last one short
        // of its padding; the size of the answer then covers that padding.
        answered = true;
        if (stride == answerStride) {
            answered =
                WriteAt(pixels, static_cast<size_t>(stride) * (height - 1) + row, kAnswerPixelsAt);
        } else {
            for (int y = 0; answered && y < height; ++y)
                answered = WriteAt(pixels + static_cast<size_t>(y) * stride, row,
                                   kAnswerPixelsAt + static_cast<uint64_t>(y) * answerStride);
        }
        answered = answered &&
                   ::ftruncate(STDOUT_FILENO,
                               static_cast<off_t>(kAnswerPixelsAt + answerStride * height)) == 0 &&
                   Answer(0, width, height, channels, static_cast<int32_t>(answerStride));
    }
    g_object_unref(loader);
    return answered;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 ||
        std::find(std::begin(kLoaders), std::end(kLoaders), argv[1]) == std::end(kLoaders))
        return 2;
    if (!LimitSelf()) return 3;
    g_log_set_handler("GLib", static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL),
                      OnGlibError, nullptr);
    return Decode(argv[1]) ? 0 : 4;
}
