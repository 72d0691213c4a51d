// What the host side of image decoding (platform/image_decoder.h) and the decoder program
// (platform/imagedecoder/) agree on: the caps of an image, the limits the program runs under,
// and the layout of its answer. Header-only: the program is built without the platform library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::image {

// The most pixels an image may have (100 megapixels). Its size is read from its header before
// anything is decoded: a file of a few hundred bytes can announce gigabytes of pixels, and an
// image above the cap is refused without its room being taken.
inline constexpr int64_t kMaxImagePixels = 100'000'000;

// The most bytes an image's source may have (64 MiB): every ordinary picture fits, and no
// decoder is handed more. A file's size is judged before anything of it is read, so a sparse
// file of gigabytes costs nothing.
inline constexpr uint64_t kMaxImageBytes = 64ull << 20;

inline bool OverCap(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width > kMaxImagePixels / height;
}

// The file name of the decoder program.
inline constexpr const char* kDecoderProgramName = "shelf-image-decoder";

// The limits of the decoder program, set by itself before it reads a byte of the image. The
// pixel cap's image takes 400 MB at four bytes a pixel, and a codec's working memory may come
// close to that again: a progressive JPEG at the cap keeps 600 MB of coefficients beside its
// 300 MB of pixels, and decodes from 900 MiB of address space on. What a file makes a codec take
// beyond that (samples, ancillary chunks, scans, none of which the pixel cap counts) ends the
// decode, not the host.
inline constexpr uint64_t kDecoderAddressSpace = 1ull << 30;
// The most processor time: the slowest image at the cap (that JPEG, ten scans) takes 7 s on an
// idle machine and up to 12 s on a crowded one, where the cores' shared caches slow every
// process; 20 s leaves it room without letting a file of endless scans run on for minutes.
inline constexpr unsigned kDecoderCpuSeconds = 20;
// The most time from start to end, after which the host kills the program, and the program
// ends itself where the host cannot act: room for its processor time on a loaded machine of two
// cores, and the end of a source or a reader of the answer that never ends.
inline constexpr unsigned kDecoderWallSeconds = 30;

// What the program is asked for, its second argument: the pixels, or only the image's size.
inline constexpr const char* kAnswerPixels = "pixels";
inline constexpr const char* kAnswerSize = "size";

// The answer, written to the program's standard output, a pipe of the host's: this header, and
// when pixels were asked for and the image decoded, its `height` rows of `width` pixels of three
// bytes (blue, green, red) without padding, and nothing after them. The pixels go into the pipe
// straight from the decoder's own memory (vmsplice), and the host reads them straight into the
// rows it hands out: no third copy of an image is ever made.
struct AnswerHeader {
    char magic[8];
    int32_t result;  // 0, or the error number of the decode: EINVAL (no image), EFBIG (too large)
    int32_t width;
    int32_t height;
    int32_t channels;  // of the image decoded: 3, or 4 with alpha
};
inline constexpr char kAnswerMagic[8] = {'S', 'H', 'L', 'F', 'P', 'I', 'X', '2'};

}  // namespace platform::image
