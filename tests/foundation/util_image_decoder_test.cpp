// Images decoded in the decoder program's process: files that make a codec take far more memory
// or time than their pixels need end within the program's limits while the host's own peak
// stays where it was; images at the pixel cap still decode in every format; a decoder killed
// from outside, a missing decoder program and every malformed answer give the unreadable-image
// result, and the host goes on. The host side of each case runs in a child of the test, so that
// its own peak resident set is measured apart from the decoder's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/errorhandler.h"
#include "foundation/util.h"
#include "platform/image_protocol.h"
#include "platform/procfs.h"
#include "tests/support/bounded_child.h"
#include "tests/support/decoder_places.h"
#include "tests/support/image_bytes.h"
#include "tests/support/other_user.h"
#include "tests/support/picture_results.h"
#include "tests/support/service.h"

namespace {

namespace fs = std::filesystem;
using platform::image::kDecoderAddressSpace;
using platform::image::kDecoderCpuSeconds;
using platform::image::kDecoderProgramName;
using platform::image::kDecoderWallSeconds;

constexpr long kMiB = 1024;  // in the KiB of ru_maxrss

// How far the host's own resident set may grow while a decoder works: the pixels it keeps and
// small change, against the hundreds of megabytes the same files take where they are decoded.
constexpr long kHostGrowthKiB = 64 * kMiB;

// The host side of a case ends in this much processor time; the decoder's is its own.
constexpr unsigned kHostSeconds = 60;

long PeakKiB(int who) {
    struct rusage usage {};
    ::getrusage(who, &usage);
    return usage.ru_maxrss;
}

using shelftest::DecoderChildren;
using shelftest::LoadAsPicture;
using shelftest::LoadAsPixels;
using shelftest::PictureResult;

// Runs `work`, the host's side of a case, in a child of the test: true when its checks held, the
// time it took stayed within the decoder's wall-clock limit, and its own resident set grew by no
// more than kHostGrowthKiB beyond the rows it keeps. Its figures and the decoder's peak go to the
// test's output.
bool HostStaysSmall(const std::string& name, const std::function<bool()>& work,
                    shelftest::ChildEnd& end, long keptKiB = 0) {
    end = shelftest::RunBounded(kHostSeconds, 0, [&] {
        const long before = PeakKiB(RUSAGE_SELF);
        const auto start = std::chrono::steady_clock::now();
        const bool held = work();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const long grown = PeakKiB(RUSAGE_SELF) - before;
        const long decoder = PeakKiB(RUSAGE_CHILDREN);
        std::fprintf(stderr, "%s: %.1f s, host grew %ld MiB, decoder's peak %ld MiB\n",
                     name.c_str(), seconds, grown / kMiB, decoder / kMiB);
        return held && seconds < kDecoderWallSeconds + 5 && grown < keptKiB + kHostGrowthKiB &&
               static_cast<uint64_t>(decoder) * 1024 <= kDecoderAddressSpace;
    });
    return end.exited && end.exitCode == 0;
}

std::string TextChunksPng(int count) {
    std::string chunks;
    const std::string text = std::string("Comment\0\0", 9) + shelftest::DeflatedRun(7'900'000, 'A');
    for (int i = 0; i < count; ++i) shelftest::PutPngChunk(chunks, "zTXt", text);
    return shelftest::BlackPng(1, 1, false, chunks);
}

// ---------------------------------------------------------------------------------------------
// Files whose decoding takes far more than their pixels: each a few hundred bytes to two
// megabytes, taking 0.6 to 2.5 GB or two minutes of processor time where they are decoded.

enum class Outcome {
    kRefused,         // no image or too large, whichever the codec says first
    kTooLarge,        // a limit of the decoder reached: E_OUTOFMEMORY
    kDecodedOrLarge,  // close to the limits by design: decoded at its size, or too large
};

struct CostlyFile {
    const char* name;
    std::function<std::string()> bytes;
    bool asPicture;  // read with LoadPicture, else LoadBitmapPixels
    Outcome outcome;
    int32_t width, height;
};

void PrintTo(const CostlyFile& file, std::ostream* out) {
    *out << file.name;
}

bool OutcomeHolds(const CostlyFile& file, const std::string& path) {
    if (file.asPicture) {
        const PictureResult result = LoadAsPicture(path);
        std::fprintf(stderr, "picture: 0x%08x, %d x %d\n", static_cast<uint32_t>(result.error),
                     result.width, result.height);
        const bool decoded = result.error == Util::S_OK && result.width == file.width &&
                             result.height == file.height;
        switch (file.outcome) {
            case Outcome::kRefused:
                return result.error == Util::CTL_E_INVALIDPICTURE ||
                       result.error == Util::E_OUTOFMEMORY;
            case Outcome::kTooLarge:
                return result.error == Util::E_OUTOFMEMORY;
            case Outcome::kDecodedOrLarge:
                return decoded || result.error == Util::E_OUTOFMEMORY;
        }
        return false;
    }
    const auto [width, height] = LoadAsPixels(path);
    std::fprintf(stderr, "pixels: %d x %d\n", width, height);
    const bool refused = width == 0 && height == 0;
    return file.outcome == Outcome::kDecodedOrLarge
               ? refused || (width == file.width && height == file.height)
               : refused;
}

class CostlyFiles : public ::testing::TestWithParam<CostlyFile> {
protected:
    shelftest::TempDir folder_{"shelfcostly"};
};

TEST_P(CostlyFiles, EndWithinTheDecodersLimitsAndLeaveTheHostAsItWas) {
    const CostlyFile& file = GetParam();
    const std::string path = folder_.File("image");
    shelftest::WriteFileText(path, file.bytes());
    shelftest::ChildEnd end;
    EXPECT_TRUE(HostStaysSmall(
        file.name, [&] { return OutcomeHolds(file, path); }, end))
        << end.Describe();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CostlyFiles,
    ::testing::Values(
        // 200 x 100 pixels of 65,535 samples each: strips of 2.6 GB.
        CostlyFile{"TiffOf65535SamplesPerPixel",
                   [] {
                       const std::string strip = shelftest::DeflatedZeros(16);
                       return shelftest::TiffWith({{256, 4, 200},
                                                   {257, 4, 100},
                                                   {258, 3, 16},
                                                   {259, 3, 8},
                                                   {262, 3, 1},
                                                   {273, 4, shelftest::kTiffDataHere},
                                                   {277, 3, 65535},
                                                   {278, 4, 100},
                                                   {279, 4, static_cast<uint32_t>(strip.size())}},
                                                  strip);
                   },
                   false, Outcome::kRefused, 0, 0},
        // A megapixel of 1,000 samples: a strip of 1 GB, all of it in the file.
        CostlyFile{"TiffOf1000SamplesPerPixel",
                   [] { return shelftest::BlackTiff(1000, 1000, 1000); }, false,
                   Outcome::kDecodedOrLarge, 1000, 1000},
        // One pixel and compressed comments of 7.9 MB each, all of them kept.
        CostlyFile{"PngOf100TextChunks", [] { return TextChunksPng(100); }, true,
                   Outcome::kDecodedOrLarge, 1, 1},
        CostlyFile{"PngOf250TextChunks", [] { return TextChunksPng(250); }, true,
                   Outcome::kTooLarge, 0, 0},
        // Every scan another pass over 100 megapixels.
        CostlyFile{"ProgressiveJpegOf1000Scans",
                   [] { return shelftest::BlackJpeg(10000, 10000, 1, true, 999); }, true,
                   Outcome::kTooLarge, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Images at the pixel cap decode within the limits, in every format

struct CapImage {
    const char* name;
    std::function<std::string()> bytes;
    int32_t width, height, bitsPerPixel;
    bool asPixels = false;  // read with LoadBitmapPixels: the host keeps the rows
};

void PrintTo(const CapImage& image, std::ostream* out) {
    *out << image.name;
}

class ImagesAtTheCap : public ::testing::TestWithParam<CapImage> {
protected:
    shelftest::TempDir folder_{"shelfcap"};
};

TEST_P(ImagesAtTheCap, DecodeWithinTheLimits) {
    const CapImage& image = GetParam();
    const std::string path = folder_.File("image");
    shelftest::WriteFileText(path, image.bytes());
    // Rows that the host keeps are its own growth.
    const long kept = image.asPixels ? long{image.width} * image.height * 3 / 1024 : 0;
    shelftest::ChildEnd end;
    EXPECT_TRUE(HostStaysSmall(
        image.name,
        [&] {
            if (image.asPixels) {
                const auto [width, height] = LoadAsPixels(path);
                std::fprintf(stderr, "pixels: %d x %d\n", width, height);
                return width == image.width && height == image.height;
            }
            const PictureResult result = LoadAsPicture(path);
            std::fprintf(stderr, "picture: 0x%08x, %d x %d, %d bits\n",
                         static_cast<uint32_t>(result.error), result.width, result.height,
                         result.bitsPerPixel);
            return result.error == Util::S_OK && result.width == image.width &&
                   result.height == image.height && result.bitsPerPixel == image.bitsPerPixel;
        },
        end, kept))
        << end.Describe();
}

// An icon of one 32-bit entry of `size` x `size` pixels, all of them there.
std::string Icon(uint32_t size) {
    std::string bitmap;
    for (uint32_t value : {40u, size, size * 2}) shelftest::PutLe32(bitmap, value);
    shelftest::PutLe16(bitmap, 1);
    shelftest::PutLe16(bitmap, 32);
    bitmap += std::string(24, '\0');
    bitmap += std::string(size * size * 4 + (size + 31) / 32 * 4 * size, '\0');
    std::string out;
    for (uint32_t value : {0u, 1u, 1u}) shelftest::PutLe16(out, value);
    out += std::string(4, '\0');  // 256 x 256, no palette
    shelftest::PutLe16(out, 1);
    shelftest::PutLe16(out, 32);
    shelftest::PutLe32(out, static_cast<uint32_t>(bitmap.size()));
    shelftest::PutLe32(out, 22);
    return out + bitmap;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImagesAtTheCap,
    ::testing::Values(
        CapImage{"Bmp", [] { return shelftest::RunLengthBmp(10000, 10000); }, 10000, 10000, 32},
        CapImage{"Gif", [] { return shelftest::BlackGif(10000, 10000, 10000, 10000); }, 10000,
                 10000, 32},
        CapImage{"Jpeg", [] { return shelftest::BlackJpeg(10000, 10000, 3, false); }, 10000, 10000,
                 24},
        // Its pixels all the way to the host.
        CapImage{"JpegReadAsPixels", [] { return shelftest::BlackJpeg(10000, 10000, 3, false); },
                 10000, 10000, 24, true},
        // The most working memory of all: the coefficients of every block, two bytes each.
        CapImage{"ProgressiveJpegOfTenScans",
                 [] { return shelftest::BlackJpeg(10000, 10000, 3, true, 3); }, 10000, 10000, 24},
        CapImage{"PngWithAlpha", [] { return shelftest::BlackPng(10000, 10000, true); }, 10000,
                 10000, 32},
        CapImage{"Tiff", [] { return shelftest::BlackTiff(10000, 10000); }, 10000, 10000, 32},
        // The icon loader reads no entry over 256 x 256 pixels.
        CapImage{"IcoOfTheLargestEntry", [] { return Icon(256); }, 256, 256, 32}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A decoder that ends without a sound answer

class DecoderEnds : public ::testing::Test {
protected:
    // A small image that decodes, to show that the host goes on.
    std::string SmallImage() {
        const std::string path = folder_.File("small.png");
        shelftest::WriteFileText(path, shelftest::BlackPng(3, 2));
        return path;
    }
    shelftest::TempDir folder_{"shelfdecoder"};
};

// A signal sent from outside to a decoder at work, and what the picture then gives.
struct Interruption {
    const char* name;
    int signal;
    int32_t error;
    double fromSeconds, toSeconds;  // when the decode ends
};

void PrintTo(const Interruption& interruption, std::ostream* out) {
    *out << interruption.name;
}

class Interruptions : public DecoderEnds, public ::testing::WithParamInterface<Interruption> {};

TEST_P(Interruptions, EndTheDecodeAndTheHostGoesOn) {
    const Interruption& interruption = GetParam();
    const std::string bomb = folder_.File("scans.jpg");
    shelftest::WriteFileText(bomb, shelftest::BlackJpeg(10000, 10000, 1, true, 999));
    const std::string small = SmallImage();
    shelftest::ChildEnd end;
    EXPECT_TRUE(HostStaysSmall(
        interruption.name,
        [&] {
            // Signals the first decoder of this process once it has run a moment, polling for
            // it up to a bound.
            std::atomic<bool> sent{false};
            std::thread sender([&] {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!sent && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    for (uint32_t pid : DecoderChildren())
                        sent = sent || ::kill(static_cast<pid_t>(pid), interruption.signal) == 0;
                }
            });
            const auto start = std::chrono::steady_clock::now();
            const PictureResult result = LoadAsPicture(bomb);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            sender.join();
            const PictureResult after = LoadAsPicture(small);
            std::fprintf(stderr, "sent: %d, after %.1f s: 0x%08x; then 0x%08x, %d x %d\n",
                         sent ? 1 : 0, seconds, static_cast<uint32_t>(result.error),
                         static_cast<uint32_t>(after.error), after.width, after.height);
            return sent && seconds >= interruption.fromSeconds &&
                   seconds < interruption.toSeconds && result.error == interruption.error &&
                   after.error == Util::S_OK && after.width == 3 && after.height == 2;
        },
        end))
        << end.Describe();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Interruptions,
    ::testing::Values(
        // Ended by the kill, before its own limit could end it: a decoder that died.
        Interruption{"AKillGivesNoImage", SIGKILL, Util::CTL_E_INVALIDPICTURE, 0,
                     kDecoderCpuSeconds},
        // A decoder that stops using time is ended by the host's clock: a limit reached.
        Interruption{"AStopIsEndedAtTheWallClockLimitAsTooLarge", SIGSTOP, Util::E_OUTOFMEMORY,
                     kDecoderWallSeconds, kDecoderWallSeconds + 5}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs `work` in a child of the test in a mount namespace of its own, where the folder of the
// decoder program that the build made is empty, and so is this test program's folder, but for
// a copy of `beside` under the decoder program's name when it is given.
shelftest::ChildEnd WithDecoderReplaced(const std::string& beside,
                                        const std::function<bool()>& work) {
    const shelftest::DecoderPlaces places = shelftest::TheDecoderPlaces();
    // Read before its folder is hidden: the stand-in may be the program the build made.
    const std::string program = beside.empty() ? "" : shelftest::ReadFileText(beside);
    return shelftest::RunBounded(kHostSeconds, 0, [&] {
        if (!shelftest::HideDecoderPlaces(places)) return false;
        if (!beside.empty() &&
            !shelftest::PutProgram(places.beside / kDecoderProgramName, program))
            return false;
        return work();
    });
}

TEST_F(DecoderEnds, AMissingDecoderProgramGivesItsOwnErrorAndNoImage) {
    SHELF_REQUIRE_ROOT("the decoder's places are hidden in a mount namespace of the case's own");
    const std::string small = SmallImage();
    const std::string target = folder_.File("converted.jpg");
    const shelftest::ChildEnd end = WithDecoderReplaced("", [&] {
        const PictureResult result = LoadAsPicture(small);
        const auto [width, height] = LoadAsPixels(small);
        Util::ConvertImageFile(small, target);
        std::fprintf(stderr, "picture: 0x%08x; pixels %d x %d\n",
                     static_cast<uint32_t>(result.error), width, height);
        return result.error == Util::E_MOD_NOT_FOUND && width == 0 && height == 0 &&
               !fs::exists(target);
    });
    EXPECT_TRUE(end.exited && end.exitCode == 0) << end.Describe();
}

TEST_F(DecoderEnds, TheDecoderBesideTheProgramComesFirst) {
    SHELF_REQUIRE_ROOT("the decoder's places are hidden in a mount namespace of the case's own");
    const std::string small = SmallImage();
    const shelftest::ChildEnd end = WithDecoderReplaced(SHELF_IMAGE_DECODER, [&] {
        const PictureResult result = LoadAsPicture(small);
        return result.error == Util::S_OK && result.width == 3 && result.height == 2;
    });
    EXPECT_TRUE(end.exited && end.exitCode == 0) << end.Describe();
}

// Answers of a stand-in decoder, each malformed in one way but the first. A picture asks for
// the size alone: a fault in the pixels reaches only the reading of pixels.
struct FakeAnswer {
    const char* kind;
    int32_t pictureError;
    bool pixelsRead;
};

void PrintTo(const FakeAnswer& answer, std::ostream* out) {
    *out << answer.kind;
}

class FakeAnswers : public DecoderEnds, public ::testing::WithParamInterface<FakeAnswer> {};

TEST_P(FakeAnswers, AreTakenOnlyWhenWholeAndAgreeingWithThemselves) {
    SHELF_REQUIRE_ROOT("the decoder's places are hidden in a mount namespace of the case's own");
    const FakeAnswer& answer = GetParam();
    const std::string small = SmallImage();
    ::setenv("SHELF_FAKE_ANSWER", answer.kind, 1);
    const shelftest::ChildEnd end = WithDecoderReplaced(SHELF_FAKE_IMAGE_DECODER, [&] {
        const PictureResult result = LoadAsPicture(small);
        int32_t width = -1;
        int32_t height = -1;
        std::vector<uint8_t> pixels;
        Util::LoadBitmapPixels(std::wstring(small.begin(), small.end()), width, height, pixels);
        std::fprintf(stderr, "picture: 0x%08x; pixels %d x %d\n",
                     static_cast<uint32_t>(result.error), width, height);
        const bool pictureHolds =
            result.error == answer.pictureError &&
            (answer.pictureError != Util::S_OK || (result.width == 2 && result.height == 2));
        // The stand-in's own pixels, exactly.
        const bool pixelsHold =
            answer.pixelsRead
                ? width == 2 && height == 2 &&
                      pixels == std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}
                : width == 0 && height == 0 && pixels.empty();
        return pictureHolds && pixelsHold;
    });
    ::unsetenv("SHELF_FAKE_ANSWER");
    EXPECT_TRUE(end.exited && end.exitCode == 0) << end.Describe();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FakeAnswers,
    ::testing::Values(FakeAnswer{"sound", Util::S_OK, true},
                      FakeAnswer{"nothing", Util::CTL_E_INVALIDPICTURE, false},
                      FakeAnswer{"aborts", Util::CTL_E_INVALIDPICTURE, false},
                      FakeAnswer{"exits-1-after-a-sound-answer", Util::CTL_E_INVALIDPICTURE, false},
                      FakeAnswer{"another-magic", Util::CTL_E_INVALIDPICTURE, false},
                      FakeAnswer{"a-header-cut-short", Util::CTL_E_INVALIDPICTURE, false},
                      FakeAnswer{"an-unknown-result", Util::CTL_E_INVALIDPICTURE, false},
                      FakeAnswer{"two-channels", Util::CTL_E_INVALIDPICTURE, false},
                      FakeAnswer{"a-negative-width", Util::CTL_E_INVALIDPICTURE, false},
                      FakeAnswer{"a-size-over-the-cap", Util::CTL_E_INVALIDPICTURE, false},
                      FakeAnswer{"fewer-pixels-than-the-size", Util::S_OK, false},
                      FakeAnswer{"more-pixels-than-the-size", Util::S_OK, false}),
    [](const auto& info) {
        std::string name = info.param.kind;
        for (char& c : name)
            if (c == '-') c = '_';
        return name;
    });

}  // namespace
