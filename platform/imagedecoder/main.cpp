// The image decoder program: decodes one image, given as its standard input, with gdk-pixbuf's
// loader of the format named by its first argument, and answers its size, and its pixels when
// its second argument asks for them, in its standard output, a pipe of the host's (the layout is
// platform/image_protocol.h). It limits its own address space, processor time, time from its
// start and core dumps before it reads a byte of the image, gains no privileges by any program it
// might start, and holds no descriptor of the host but those three: whatever a crafted image
// makes a codec take, or take over, ends with this process. The host started it so that it is
// killed when the host ends.
#include <errno.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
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
           Limit(RLIMIT_CORE, 0, 0);
}

// The time from the start: whatever holds the decode up without taking processor time (a reader
// of the answer that never reads, a host that cannot act to kill it), it ends at the bound, by
// SIGKILL, which nothing in this process can catch or ignore.
bool BoundTime() {
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGKILL;
    timer_t timer{};
    itimerspec bound{};
    bound.it_value.tv_sec = kDecoderWallSeconds;
    return ::timer_create(CLOCK_MONOTONIC, &event, &timer) == 0 &&
           ::timer_settime(timer, 0, &bound, nullptr) == 0;
}

bool WriteAll(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t done =
            platform::RetryOnInterrupt([&] { return ::write(STDOUT_FILENO, bytes, size); });
        if (done <= 0) return false;
        bytes += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

// The pages go into the pipe as they are, without a copy: the pipe holds the pages themselves
// until the host has read them, so nothing may write to them after this, and the process ends
// right after the answer, its pixels not even freed (free() writes into what it frees).
bool Send(const uint8_t* data, size_t size) {
    while (size > 0) {
        iovec piece{const_cast<uint8_t*>(data), size};
        const ssize_t done =
            platform::RetryOnInterrupt([&] { return ::vmsplice(STDOUT_FILENO, &piece, 1, 0); });
        if (done <= 0) return WriteAll(data, size);  // not a pipe after all
        data += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

bool Answer(int32_t result, int32_t width = 0, int32_t height = 0, int32_t channels = 0) {
    AnswerHeader header{};
    std::memcpy(header.magic, kAnswerMagic, sizeof(header.magic));
    header.result = result;
    header.width = width;
    header.height = height;
    header.channels = channels;
    return WriteAll(&header, sizeof(header));
}

// The loader's rows, `stride` bytes apart, become rows of blue, green and red without padding,
// in place: each pixel lands at or before where it was read, after everything read before it.
void PackBgr(guint8* pixels, int width, int height, int channels, int stride) {
    for (int y = 0; y < height; ++y) {
        const guint8* in = pixels + static_cast<size_t>(y) * stride;
        guint8* out = pixels + static_cast<size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            const guint8 red = in[x * channels];
            const guint8 green = in[x * channels + 1];
            const guint8 blue = in[x * channels + 2];
            out[x * 3] = blue;
            out[x * 3 + 1] = green;
            out[x * 3 + 2] = red;
        }
    }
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
bool Decode(const char* format, bool withPixels) {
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
        answered = Answer(0, width, height, channels);
        if (answered && withPixels) {
            guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
            PackBgr(pixels, width, height, channels, stride);
            if (Send(pixels, static_cast<size_t>(width) * 3 * height)) ::_exit(0);
            answered = false;
        }
    }
    g_object_unref(loader);
    return answered;
}

}  // namespace

int main(int argc, char** argv) {
    if (!BoundTime()) return 3;
    if (argc != 3 ||
        std::find(std::begin(kLoaders), std::end(kLoaders), argv[1]) == std::end(kLoaders) ||
        (std::strcmp(argv[2], kAnswerPixels) != 0 && std::strcmp(argv[2], kAnswerSize) != 0))
        return 2;
    if (!LimitSelf()) return 3;
    g_log_set_handler("GLib", static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL),
                      OnGlibError, nullptr);
    return Decode(argv[1], std::strcmp(argv[2], kAnswerPixels) == 0) ? 0 : 4;
}
