// What image reading refuses, and that refusing costs nothing: every format but the six that are
// read (BMP, GIF, JPEG, PNG, TIFF, ICO), images and frames of more pixels than the cap, and
// sources of more bytes than the limit. Each bomb is read in a child process under a limit of its
// address space, so that a decode past the cap fails the test instead of the machine, and the
// child's peak resident set is checked as well, for the sanitizer builds where no address-space
// limit can apply.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/binary_data.h"
#include "foundation/errorhandler.h"
#include "foundation/util.h"
#include "platform/image.h"
#include "tests/support/bounded_child.h"
#include "tests/support/image_bytes.h"
#include "tests/support/service.h"

namespace {

using shelftest::BlackGif;
using shelftest::BlackTiff;
using shelftest::PutBe32;
using shelftest::PutLe16;
using shelftest::PutLe32;

constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr long kMiBInKiB = 1024;

std::wstring Wide(const std::string& path) {
    return std::wstring(path.begin(), path.end());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    shelftest::WriteFileText(path, bytes);
}

// The bytes, and then a hole up to `size`: a file of that size with nothing of it on the disk.
void WriteSparse(const std::string& path, const std::string& head, uint64_t size) {
    WriteBytes(path, head);
    std::filesystem::resize_file(path, size);
}

// An SVG drawing that shows a PNG at 16 x 16 pixels, whatever size the PNG announces.
std::string SvgShowing(const std::string& png) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\""
           " width=\"16\" height=\"16\"><image width=\"16\" height=\"16\" "
           "xlink:href=\"data:image/png;base64," +
           Util::Base64Encode(BinaryData(png), false) + "\"/></svg>";
}

// An icon container of the kind another system uses, with the PNG as its 256-pixel icon.
std::string IcnsHolding(const std::string& png) {
    std::string entry = "ic08";
    PutBe32(entry, static_cast<uint32_t>(8 + png.size()));
    std::string out = "icns";
    PutBe32(out, static_cast<uint32_t>(8 + entry.size() + png.size()));
    return out + entry + png;
}

// An icon of one entry: the bytes of that entry after its directory.
std::string IcoHolding(const std::string& entry) {
    std::string out;
    for (uint32_t value : {0u, 1u, 1u}) PutLe16(out, value);
    out += std::string(4, '\0');  // 256 x 256, no palette
    PutLe16(out, 1);
    PutLe16(out, 32);
    PutLe32(out, static_cast<uint32_t>(entry.size()));
    PutLe32(out, 22);
    return out + entry;
}

// The bitmap header of an icon entry of 32-bit pixels (its height counts the mask rows too),
// followed by some rows of zeros.
std::string IconBitmapOf(uint32_t width, uint32_t height) {
    std::string out;
    for (uint32_t value : {40u, width, height * 2}) PutLe32(out, value);
    PutLe16(out, 1);
    PutLe16(out, 32);
    return out + std::string(24 + 64 * 1024, '\0');
}

// The largest resident set this process has had; a forked child starts with it.
long OwnPeakKiB() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The HRESULT that loading the file as a picture throws, or S_OK when it loads.
int32_t PictureError(const std::string& path) {
    try {
        Util::LoadPicture(path)->Release();
        return Util::S_OK;
    } catch (const VorlaneException& e) {
        return e.systemError;
    }
}

// ---------------------------------------------------------------------------------------------
// Bombs: small files that announce, nest or unpack far more than the caps allow

struct Bomb {
    const char* name;
    std::function<void(const std::string& path)> write;
    int32_t pictureError;  // what LoadPicture throws: no image, or too large
};

void PrintTo(const Bomb& bomb, std::ostream* out) {
    *out << bomb.name;
}

// The address space of the child that reads a bomb: what the test program has mapped, and room
// for an image well within the cap, but not for one far over it.
constexpr uint64_t kChildRoom = 512ull << 20;
// How far the child's resident set may grow over the test's own: a refused image costs a few
// megabytes, an image decoded over the cap hundreds.
constexpr long kPeakGrowthKiB = 128 * kMiBInKiB;

// What the test program has mapped: the first field of its memory status.
uint64_t MappedBytes() {
    uint64_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    return pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

class ImageBombs : public ::testing::TestWithParam<Bomb> {
protected:
    shelftest::TempDir folder_{"shelfbomb"};
};

TEST_P(ImageBombs, AreRefusedWithoutTakingTheirRoom) {
    const Bomb& bomb = GetParam();
    // No extension: the name tells the reader nothing.
    const std::string path = folder_.File("bomb");
    bomb.write(path);
    const std::string target = folder_.File("converted.jpg");
    const long peakBefore = OwnPeakKiB();
    const shelftest::ChildEnd end = shelftest::RunBounded(60, MappedBytes() + kChildRoom, [&] {
        int32_t width = -1;
        int32_t height = -1;
        std::vector<uint8_t> pixels(1);
        Util::LoadBitmapPixels(Wide(path), width, height, pixels);
        Util::ConvertImageFile(path, target);
        const int32_t pictureError = PictureError(path);
        const bool refused = width == 0 && height == 0 && pixels.empty() &&
                             !std::filesystem::exists(target) && pictureError == bomb.pictureError;
        if (!refused)
            std::fprintf(stderr, "read as %d x %d (%zu bytes), converted: %d, picture: 0x%08x\n",
                         width, height, pixels.size(), std::filesystem::exists(target) ? 1 : 0,
                         static_cast<uint32_t>(pictureError));
        return refused;
    });
    EXPECT_TRUE(end.exited && end.exitCode == 0) << end.Describe();
    EXPECT_LT(end.peakKiB, peakBefore + kPeakGrowthKiB)
        << "the child's resident set grew by " << (end.peakKiB - peakBefore) / kMiBInKiB << " MiB";
}

// A PNG that announces 20000 x 20000 pixels and holds them all (1.2 GB decoded, 1.2 MB here),
// and one just over the cap, which a reader could decode within the child's address space.
std::string HugePng() {
    return shelftest::BlackPng(20000, 20000);
}
std::string JustOverPng() {
    return shelftest::BlackPng(10001, 10000);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageBombs,
    ::testing::Values(
        Bomb{"SvgShowingAHugePng",
             [](const std::string& p) { WriteBytes(p, SvgShowing(HugePng())); },
             Util::CTL_E_INVALIDPICTURE},
        Bomb{"SvgShowingAPngJustOverTheCap",
             [](const std::string& p) { WriteBytes(p, SvgShowing(JustOverPng())); },
             Util::CTL_E_INVALIDPICTURE},
        Bomb{"IcnsHoldingAHugePng",
             [](const std::string& p) { WriteBytes(p, IcnsHolding(HugePng())); },
             Util::CTL_E_INVALIDPICTURE},
        Bomb{"IcnsHoldingAPngJustOverTheCap",
             [](const std::string& p) { WriteBytes(p, IcnsHolding(JustOverPng())); },
             Util::CTL_E_INVALIDPICTURE},
        Bomb{"TiffHeaderBeforeAHoleOf3GiB",
             [](const std::string& p) {
                 std::string head("II*\0", 4);
                 PutLe32(head, 8);
                 WriteSparse(p, head, 3 * kGiB);
             },
             Util::E_OUTOFMEMORY},
        Bomb{"XpmHeaderBeforeAHoleOf3GiB",
             [](const std::string& p) { WriteSparse(p, "/* XPM */\n", 3 * kGiB); },
             Util::E_OUTOFMEMORY},
        Bomb{"XbmHeaderBeforeAHoleOf3GiB",
             [](const std::string& p) { WriteSparse(p, "#define bomb_width 16\n", 3 * kGiB); },
             Util::E_OUTOFMEMORY},
        Bomb{"GifOfAHugeScreen",
             [](const std::string& p) { WriteBytes(p, BlackGif(20000, 20000, 20000, 20000)); },
             Util::E_OUTOFMEMORY},
        Bomb{"GifOfAHugeFrameOnASmallScreen",
             [](const std::string& p) { WriteBytes(p, BlackGif(16, 16, 20000, 20000)); },
             Util::E_OUTOFMEMORY},
        // The loader reads the frame after an extension, and after bytes it skips.
        Bomb{"GifOfAHugeFrameAfterAnExtension",
             [](const std::string& p) {
                 const std::string control("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8);
                 WriteBytes(p, BlackGif(16, 16, 20000, 20000, control));
             },
             Util::E_OUTOFMEMORY},
        Bomb{"GifOfAHugeFrameAfterStrayBytes",
             [](const std::string& p) {
                 WriteBytes(p, BlackGif(16, 16, 20000, 20000, std::string("\0\x7F\0", 3)));
             },
             Util::E_OUTOFMEMORY},
        Bomb{"TiffOfAHugeImage",
             [](const std::string& p) { WriteBytes(p, BlackTiff(20000, 20000)); },
             Util::E_OUTOFMEMORY},
        Bomb{"IcoHoldingAHugePng",
             [](const std::string& p) { WriteBytes(p, IcoHolding(HugePng())); },
             Util::CTL_E_INVALIDPICTURE},
        Bomb{"IcoHoldingAHugeBitmap",
             [](const std::string& p) { WriteBytes(p, IcoHolding(IconBitmapOf(20000, 20000))); },
             Util::CTL_E_INVALIDPICTURE}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Formats that are not read, however harmless

struct OtherFormat {
    const char* name;
    std::string bytes;
};

void PrintTo(const OtherFormat& format, std::ostream* out) {
    *out << format.name;
}

class OtherFormats : public ::testing::TestWithParam<OtherFormat> {
protected:
    shelftest::TempDir folder_{"shelfformat"};
};

TEST_P(OtherFormats, ReadAsNoImage) {
    const std::string path = folder_.File(std::string("picture.") + GetParam().name);
    WriteBytes(path, GetParam().bytes);
    int32_t width = -1;
    int32_t height = -1;
    std::vector<uint8_t> pixels(1);
    Util::LoadBitmapPixels(Wide(path), width, height, pixels);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    EXPECT_TRUE(pixels.empty());
    EXPECT_EQ(PictureError(path), Util::CTL_E_INVALIDPICTURE);
}

// Each a 2 x 2 image that a loader of its format would read.
INSTANTIATE_TEST_SUITE_P(
    Cases, OtherFormats,
    ::testing::Values(
        OtherFormat{"ppm", std::string("P6\n2 2\n255\n") + std::string(12, '\x7F')},
        OtherFormat{"xpm",
                    "/* XPM */\nstatic char *p[] = {\n\"2 2 2 1\",\n\"a c #FF0000\",\n"
                    "\"b c #0000FF\",\n\"ab\",\n\"ba\"};\n"},
        OtherFormat{"svg",
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2\" height=\"2\">"
                    "<rect width=\"2\" height=\"2\" fill=\"red\"/></svg>"},
        OtherFormat{"tga", std::string("\0\0\2\0\0\0\0\0\0\0\0\0\2\0\2\0\x18\x20", 18) +
                               std::string(12, '\x7F')}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The byte limit

class ByteLimit : public ::testing::Test {
protected:
    shelftest::TempDir folder_{"shelflimit"};
};

// A small image followed by a hole: the file's size decides, before anything is read.
TEST_F(ByteLimit, ASourceUpToTheLimitIsReadAndOneByteMoreIsRefusedUnread) {
    const std::string png = shelftest::BlackPng(2, 2);
    const std::string atLimit = folder_.File("at-limit.png");
    WriteSparse(atLimit, png, platform::image::kMaxImageBytes);
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
    Util::LoadBitmapPixels(Wide(atLimit), width, height, pixels);
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(pixels, std::vector<uint8_t>(12, 0));
    EXPECT_EQ(PictureError(atLimit), Util::S_OK);

    const std::string overLimit = folder_.File("over-limit.png");
    WriteSparse(overLimit, png, platform::image::kMaxImageBytes + 1);
    pixels.assign(1, 1);
    Util::LoadBitmapPixels(Wide(overLimit), width, height, pixels);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    EXPECT_TRUE(pixels.empty());
    EXPECT_EQ(PictureError(overLimit), Util::E_OUTOFMEMORY);
    const std::string target = folder_.File("converted.jpg");
    Util::ConvertImageFile(overLimit, target);
    EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
