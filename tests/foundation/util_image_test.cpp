// Images and pictures: fixtures in PNG, JPEG, BMP and GIF made by the test itself, pixels read
// back, JPEG written, pictures loaded from paths, file addresses and the HTTPS service stand-in.
#include <gtest/gtest.h>

#include "tests/support/env.h"
#include "tests/support/image_bytes.h"
#include "tests/support/service.h"

// clang-format off
#include <gdk-pixbuf/gdk-pixbuf.h>
// clang-format on

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/errorhandler.h"
#include "foundation/util.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Rgb {
    uint8_t r, g, b;
};

// The 2 x 2 image of most cases: red, green on top; blue, a dark grey-blue below.
const Rgb kSquare[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}};
// The same pixels as the loader hands them out: blue, green, red, top row first.
const Bytes kSquareBgr = {0, 0, 255, 0, 255, 0, 255, 0, 0, 30, 20, 10};

// Gives the hand-built formats a single way to disk; a std::string holds any byte, including
// zeros, so the byte count decides the file's length.
void WriteBytes(const std::string& path, const std::string& bytes) {
    shelftest::WriteFileText(path, bytes);
}

// A PNG or JPEG through gdk-pixbuf's own savers, with an alpha channel when asked.
void SaveWithPixbuf(const std::string& path, const char* type, int width, int height,
                    const std::vector<Rgb>& pixels, bool alpha = false) {
    // The pixbuf's rows may be padded past width times channels, so each pixel is addressed
    // through the rowstride read below.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
    int channels = alpha ? 4 : 3;
    guint8* data = gdk_pixbuf_get_pixels(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The pixels are taken row-major with the top row first, and there must be at least
            // width times height of them.
            const Rgb& p = pixels[y * width + x];
            guint8* out = data + y * stride + x * channels;
            out[0] = p.r;
            out[1] = p.g;
            out[2] = p.b;
            // Every pixel gets an alpha of 128, and the colour bytes are left as given, so a
            // loader that drops alpha must return them unchanged.
            if (alpha) out[3] = 128;
        }
    // A failed assertion here returns from this helper only; the calling test keeps running
    // without a fixture file.
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), type, nullptr, nullptr)) << path;
    g_object_unref(pixbuf);
}

using shelftest::PutLe16;
using shelftest::PutLe32;
using shelftest::PutPngChunk;
using shelftest::RunLengthBmp;

// A 24-bit BMP written by hand: rows bottom-up, each padded to four bytes.
std::string Bmp(int width, int height, const std::vector<Rgb>& pixels) {
    // Rounds three bytes per pixel up to a multiple of four: a width of 2 gives 6 rounded up to 8,
    // and a width of 5 gives 15 rounded up to 16.
    int stride = (width * 3 + 3) & ~3;
    std::string out = "BM";
    // The file size is the 54 header bytes plus the padded rows; for the 2 x 2 square that is 54 +
    // 8 * 2 = 70.
    PutLe32(out, 54 + stride * height);
    PutLe32(out, 0);
    // The pixels start right after the 14-byte file header and the 40-byte info header that the
    // next field announces.
    PutLe32(out, 54);
    PutLe32(out, 40);
    PutLe32(out, width);
    // A positive height tells a BMP reader that the rows are stored bottom-up, which the loop
    // below follows.
    PutLe32(out, height);
    PutLe16(out, 1);
    PutLe16(out, 24);
    // No compression, so the image size that follows is simply stride times height.
    PutLe32(out, 0);
    PutLe32(out, stride * height);
    PutLe32(out, 2835);
    PutLe32(out, 2835);
    PutLe32(out, 0);
    PutLe32(out, 0);
    // Walks from the last source row to the first, so the bottom row is written first.
    for (int y = height - 1; y >= 0; --y) {
        std::string row;
        for (int x = 0; x < width; ++x) {
            const Rgb& p = pixels[y * width + x];
            // Each pixel is stored blue, green, red.
            row += static_cast<char>(p.b);
            row += static_cast<char>(p.g);
            row += static_cast<char>(p.r);
        }
        // Pads each row with zeros up to the four-byte stride.
        row.resize(stride, '\0');
        out += row;
    }
    return out;
}

// A GIF of up to four colours written by hand: every pixel index follows a clear code, so the
// codes stay three bits wide.
std::string Gif(int width, int height, const std::vector<Rgb>& palette,
                const std::vector<int>& indexes) {
    std::string out = "GIF89a";
    PutLe16(out, width);
    PutLe16(out, height);
    // The high bit announces a global colour table, and the low bits of 1 make it 2 to the power
    // 2, that is four entries.
    out += static_cast<char>(0x81);  // global table of 4 entries
    out += '\0';
    out += '\0';
    // Missing palette entries are filled with black, and entries past the fourth are never
    // written.
    for (int i = 0; i < 4; ++i) {
        Rgb c = i < static_cast<int>(palette.size()) ? palette[i] : Rgb{0, 0, 0};
        out += static_cast<char>(c.r);
        out += static_cast<char>(c.g);
        out += static_cast<char>(c.b);
    }
    // Starts the image descriptor: the image covers the whole screen from 0, 0.
    out += ',';
    PutLe16(out, 0);
    PutLe16(out, 0);
    PutLe16(out, width);
    PutLe16(out, height);
    // No local colour table and no interlacing.
    out += '\0';
    out += static_cast<char>(2);  // minimum code size
    std::vector<int> codes;
    // With a minimum code size of 2, the clear code is 4 and the end code is 5. Clearing before
    // each index stops the code table from growing, so every code stays three bits wide. The
    // indexes must lie in 0 to 3.
    for (int index : indexes) {
        codes.push_back(4);
        codes.push_back(index);
    }
    codes.push_back(5);
    std::string data;
    uint32_t bits = 0;
    int count = 0;
    // Packs the codes least significant bit first. For the 2 x 2 case there are nine codes (four
    // clear and index pairs plus the end code), 27 bits, which give three full bytes and three
    // bits left over.
    for (int code : codes) {
        bits |= static_cast<uint32_t>(code) << count;
        count += 3;
        while (count >= 8) {
            data += static_cast<char>(bits & 0xFF);
            bits >>= 8;
            count -= 8;
        }
    }
    // Flushes the final partial byte, zero-filled in its high bits.
    if (count > 0) data += static_cast<char>(bits & 0xFF);
    // All the data goes out as one sub-block, whose length byte is written first; this is enough
    // for the few bytes a small image needs.
    out += static_cast<char>(data.size());
    out += data;
    // The empty sub-block ends the image data, and ';' ends the file.
    out += '\0';
    out += ';';
    return out;
}

// An uncompressed RGB TIFF of one strip written by hand, in either byte order.
std::string Tiff(int width, int height, const std::vector<Rgb>& pixels, bool bigEndian) {
    // The byte order mark comes first ("MM" or "II"), then 42 written in that order.
    std::string out = bigEndian ? std::string("MM\0*", 4) : std::string("II*\0", 4);
    // Writes a value of one, two or four bytes, most significant byte first for big-endian and
    // least significant first otherwise.
    const auto put = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            const int shift = 8 * (bigEndian ? bytes - 1 - i : i);
            out += static_cast<char>((value >> shift) & 0xFF);
        }
    };
    // Tag, type (3 short, 4 long), count, value: entries in the order of their tags.
    const uint32_t entries = 10;
    // The three BitsPerSample shorts don't fit in a four-byte field, so they go after the
    // directory. That is 8 header bytes, a 2-byte count, ten 12-byte entries and a 4-byte
    // next-directory offset, which comes to 134.
    const uint32_t samplesAt = 8 + 2 + entries * 12 + 4;
    // The pixels follow the three 2-byte sample sizes, at offset 140.
    const uint32_t pixelsAt = samplesAt + 6;
    // These are width, length, bits per sample, no compression, RGB, strip offset, three samples
    // per pixel, one strip of all rows, the strip's byte count and interleaved samples. Readers
    // expect the tags in ascending order.
    const uint32_t table[entries][4] = {{256, 4, 1, static_cast<uint32_t>(width)},
                                        {257, 4, 1, static_cast<uint32_t>(height)},
                                        {258, 3, 3, samplesAt},
                                        {259, 3, 1, 1},
                                        {262, 3, 1, 2},
                                        {273, 4, 1, pixelsAt},
                                        {277, 3, 1, 3},
                                        {278, 4, 1, static_cast<uint32_t>(height)},
                                        {279, 4, 1, static_cast<uint32_t>(width * height * 3)},
                                        {284, 3, 1, 1}};
    // The first directory starts right after the 8-byte header.
    put(8, 4);
    put(entries, 2);
    for (const auto& entry : table) {
        put(entry[0], 2);
        put(entry[1], 2);
        put(entry[2], 4);
        // A short value sits in the first two bytes of the field.
        if (entry[1] == 3 && entry[2] == 1) {
            put(entry[3], 2);
            put(0, 2);
        } else {
            put(entry[3], 4);
        }
    }
    // A next-directory offset of zero ends the chain after one image.
    put(0, 4);
    // Eight bits for each of the three samples, stored at samplesAt.
    for (int i = 0; i < 3; ++i) put(8, 2);
    // Pixels are written red, green, blue, top row first and without row padding, which matches
    // the strip byte count width * height * 3.
    for (const Rgb& p : pixels)
        out += {static_cast<char>(p.r), static_cast<char>(p.g), static_cast<char>(p.b)};
    return out;
}

// An icon of one 32-bit entry written by hand: directory, bitmap header of twice the height
// (colour rows and mask rows), colour rows bottom-up, then the all-opaque mask.
std::string Ico(int width, int height, const std::vector<Rgb>& pixels) {
    // Mask rows hold one bit per pixel, padded to whole 32-bit words; a width of 2 gives 4 bytes.
    const int maskRow = ((width + 31) / 32) * 4;
    // For the 2 x 2 square the image data is 40 + 2 * 2 * 4 + 4 * 2 = 64 bytes.
    const uint32_t size = 40 + width * height * 4 + maskRow * height;
    std::string out;
    // These are the reserved word, type 1 for an icon and one entry.
    for (uint32_t value : {0u, 1u, 1u}) PutLe16(out, value);
    // Width and height each get a single byte in the directory entry, so they must fit in a byte.
    out += static_cast<char>(width);
    out += static_cast<char>(height);
    // These are the colour count and a reserved byte.
    out += std::string(2, '\0');
    PutLe16(out, 1);
    PutLe16(out, 32);
    PutLe32(out, size);
    // The image data starts after the 6-byte directory header and the single 16-byte entry.
    PutLe32(out, 22);
    // The bitmap header's height counts both the colour rows and the mask rows.
    for (uint32_t value : {40u, static_cast<uint32_t>(width), static_cast<uint32_t>(height * 2)})
        PutLe32(out, value);
    PutLe16(out, 1);
    PutLe16(out, 32);
    // Zeros fill the rest of the 40-byte header: 40 less the 16 bytes of size, width, height,
    // planes and bit count leaves 24.
    out += std::string(24, '\0');
    for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < width; ++x) {
            const Rgb& p = pixels[y * width + x];
            // Every pixel is stored blue, green, red with a fully opaque alpha byte.
            out += {static_cast<char>(p.b), static_cast<char>(p.g), static_cast<char>(p.r),
                    static_cast<char>(0xFF)};
        }
    // A mask of zero bits hides no pixel.
    return out + std::string(maskRow * height, '\0');
}

// The start of an RGB PNG of the given size: its header and the first piece of its data.
std::string PngStart(uint32_t width, uint32_t height) {
    // IHDR stores width and height as big-endian 32-bit values.
    std::string header;
    for (uint32_t value : {width, height})
        for (int shift : {24, 16, 8, 0}) header += static_cast<char>((value >> shift) & 0xFF);
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
    // A zlib stream of a few empty rows: no compression, then the stream is cut.
    std::string data("\x78\x01\x00\x00\x10\xff\xef", 7);
    // No IEND chunk follows, so the file can never be decoded to the end; only the size in IHDR
    // can lead to its refusal.
    data += std::string(4096, '\0');
    std::string out = "\x89PNG\r\n\x1a\n";
    PutPngChunk(out, "IHDR", header);
    PutPngChunk(out, "IDAT", data);
    return out;
}

bool IsJpeg(const std::string& path) {
    std::string bytes = shelftest::ReadFileText(path);
    // Looks for the JPEG start-of-image marker followed by the first byte of the next marker.
    return bytes.size() > 3 && bytes.compare(0, 3, "\xFF\xD8\xFF") == 0;
}

std::wstring Wide(const std::string& path) {
    // Each byte becomes one wide character on its own, so only single-byte characters in a path
    // survive unchanged.
    return std::wstring(path.begin(), path.end());
}

// The file reads as no image: no size and no pixels.
void ExpectEmptyImage(const std::string& path) {
    // The outputs start at -1 and with a one-byte vector, so the checks prove the loader resets
    // them instead of leaving them as they were.
    int32_t width = -1, height = -1;
    Bytes pixels{9};
    Util::LoadBitmapPixels(Wide(path), width, height, pixels);
    EXPECT_EQ(width, 0) << path;
    EXPECT_EQ(height, 0) << path;
    EXPECT_TRUE(pixels.empty()) << path;
}

class ImageTest : public ::testing::Test {
protected:
    // Each test gets its own folder, and every fixture file is named inside it.
    shelftest::TempDir folder_{"shelfimage"};
};

// ---------------------------------------------------------------------------------------------
// Fitting sizes

struct FitCase {
    const char* name;
    int32_t width, height, maxWidth, maxHeight;
    int32_t expectedWidth, expectedHeight;
};

class FitSizeCases : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitSizeCases, KeepsTheAspectInsideTheBox) {
    const FitCase& c = GetParam();
    EXPECT_EQ(Util::FitSize(c.width, c.height, c.maxWidth, c.maxHeight),
              std::make_pair(c.expectedWidth, c.expectedHeight));
}

// The image is scaled to the box width first, then to the box height if it is still too tall, with
// fractions truncated. For example, 1000 x 900 into 500 x 300 first gives 500 x 450, which is too
// tall, so it becomes 1000 * 300 / 900 = 333 by 300. A zero or negative side gives 0 x 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitSizeCases,
    ::testing::Values(FitCase{"WideImageTakesTheBoxWidth", 800, 600, 400, 400, 400, 300},
                      FitCase{"TallImageTakesTheBoxHeight", 600, 800, 400, 400, 300, 400},
                      FitCase{"SmallImageIsEnlarged", 100, 50, 400, 400, 400, 200},
                      FitCase{"TooHighAfterWidthIsScaledAgain", 1000, 900, 500, 300, 333, 300},
                      FitCase{"TooWideAfterHeightIsScaledAgain", 90, 100, 50, 300, 50, 55},
                      FitCase{"ZeroWidthGivesNothing", 0, 600, 400, 400, 0, 0},
                      FitCase{"ZeroHeightGivesNothing", 800, 0, 400, 400, 0, 0},
                      FitCase{"NegativeSizeGivesNothing", -5, 10, 400, 400, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Reading pixels

struct FormatCase {
    const char* name;
    std::function<void(const std::string&)> write;
};

class PixelFormats : public ImageTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(PixelFormats, GiveBlueGreenRedRowsFromTheTop) {
    // The case name becomes the file's extension, for example "square.png" or
    // "square.tiff_big_endian".
    std::string path = folder_.File(std::string("square.") + GetParam().name);
    GetParam().write(path);
    int32_t width = -1, height = -1;
    // The vector starts with three bytes, which the loader must replace rather than extend.
    Bytes pixels{1, 2, 3};
    Util::LoadBitmapPixels(Wide(path), width, height, pixels);
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(pixels, kSquareBgr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PixelFormats,
    ::testing::Values(FormatCase{"png",
                                 [](const std::string& p) {
                                     SaveWithPixbuf(p, "png", 2, 2, {kSquare, kSquare + 4});
                                 }},
                      FormatCase{"bmp",
                                 [](const std::string& p) {
                                     WriteBytes(p, Bmp(2, 2, {kSquare, kSquare + 4}));
                                 }},
                      FormatCase{"gif",
                                 [](const std::string& p) {
                                     // Indexes 0 to 3 pick the palette in kSquare's order, so the
                                     // decoded pixels match kSquareBgr like the other formats.
                                     WriteBytes(p, Gif(2, 2, {kSquare, kSquare + 4}, {0, 1, 2, 3}));
                                 }},
                      FormatCase{"tiff",
                                 [](const std::string& p) {
                                     WriteBytes(p, Tiff(2, 2, {kSquare, kSquare + 4}, false));
                                 }},
                      FormatCase{"tiff_big_endian",
                                 [](const std::string& p) {
                                     WriteBytes(p, Tiff(2, 2, {kSquare, kSquare + 4}, true));
                                 }},
                      FormatCase{"ico",
                                 [](const std::string& p) {
                                     WriteBytes(p, Ico(2, 2, {kSquare, kSquare + 4}));
                                 }},
                      // The loader goes by the content, not by the name.
                      FormatCase{"png_named_jpg",
                                 [](const std::string& p) {
                                     SaveWithPixbuf(p, "png", 2, 2, {kSquare, kSquare + 4});
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageTest, JpegPixelsComeBackCloseToTheirColour) {
    std::string path = folder_.File("plain.jpg");
    // A single 8 x 8 block of one colour; JPEG is lossy, so each channel is only checked to within
    // 6.
    SaveWithPixbuf(path, "jpeg", 8, 8, std::vector<Rgb>(64, Rgb{200, 100, 50}));
    int32_t width = 0, height = 0;
    Bytes pixels;
    Util::LoadBitmapPixels(Wide(path), width, height, pixels);
    ASSERT_EQ(width, 8);
    ASSERT_EQ(height, 8);
    ASSERT_EQ(pixels.size(), 8u * 8 * 3);
    for (size_t i = 0; i < pixels.size(); i += 3) {
        // The first byte of each pixel is blue, so it is compared to 50, the blue given to the
        // saver.
        EXPECT_NEAR(pixels[i], 50, 6) << i;
        EXPECT_NEAR(pixels[i + 1], 100, 6) << i;
        EXPECT_NEAR(pixels[i + 2], 200, 6) << i;
    }
}

TEST_F(ImageTest, AlphaChannelIsDropped) {
    std::string path = folder_.File("alpha.png");
    // The saver stores these 1 x 2 pixels with alpha 128, and the loader should return only blue,
    // green, red.
    SaveWithPixbuf(path, "png", 1, 2, {{1, 2, 3}, {4, 5, 6}}, true);
    int32_t width = 0, height = 0;
    Bytes pixels;
    Util::LoadBitmapPixels(Wide(path), width, height, pixels);
    EXPECT_EQ(pixels, (Bytes{3, 2, 1, 6, 5, 4}));
}

TEST_F(ImageTest, UnreadableFilesGiveAnEmptyImage) {
    std::string good = folder_.File("good.png");
    // A valid 16 x 16 PNG whose bytes are cut down to make the damaged variants.
    SaveWithPixbuf(good, "png", 16, 16, std::vector<Rgb>(256, Rgb{1, 2, 3}));
    std::string png = shelftest::ReadFileText(good);
    const std::pair<const char*, std::string> damaged[] = {
        {"truncated.png", png.substr(0, png.size() / 2)},
        {"header-only.png", png.substr(0, 30)},
        {"noise.png", std::string("\x89PNG\r\n\x1a\nthis is not an image at all", 36)},
        {"empty.bmp", ""},
        {"short.gif", "GIF89a\x02\x00"},
    };
    for (const auto& [name, bytes] : damaged) {
        std::string path = folder_.File(name);
        WriteBytes(path, bytes);
        ExpectEmptyImage(path);
    }
    int32_t width = -1, height = -1;
    Bytes pixels;
    // A path that doesn't exist also reads as an empty image.
    Util::LoadBitmapPixels(Wide(folder_.File("missing.png")), width, height, pixels);
    EXPECT_EQ(width, 0);
    EXPECT_TRUE(pixels.empty());
}

// Images larger than 100,000,000 pixels are refused from the size their header announces,
// before anything is decoded: a few hundred bytes can announce gigabytes of pixels.
TEST_F(ImageTest, AnImageOverThePixelCapIsRefusedBeforeItIsDecoded) {
    // 12000 x 10000 is 120,000,000 pixels, 10000 x 10001 is 100,010,000 (just over the cap), and
    // 20000 x 20000 is 400,000,000.
    const std::pair<const char*, std::string> bombs[] = {
        {"bomb.bmp", RunLengthBmp(12000, 10000)},
        {"just-over.bmp", RunLengthBmp(10000, 10001)},
        {"bomb.png", PngStart(20000, 20000)},
    };
    for (const auto& [name, bytes] : bombs) {
        std::string path = folder_.File(name);
        WriteBytes(path, bytes);
        ExpectEmptyImage(path);
        std::string target = folder_.File(std::string(name) + ".jpg");
        // Converting the same file must refuse too, so no target file may appear.
        Util::ConvertImageFile(path, target);
        EXPECT_FALSE(std::filesystem::exists(target)) << name;
    }
}

TEST_F(ImageTest, ALongThinImageUnderThePixelCapIsRead) {
    std::string path = folder_.File("strip.bmp");
    // 40000 x 2 is only 80,000 pixels, so one very long side alone doesn't trigger the cap; only
    // the product counts.
    WriteBytes(path, RunLengthBmp(40000, 2));
    int32_t width = 0, height = 0;
    Bytes pixels;
    Util::LoadBitmapPixels(Wide(path), width, height, pixels);
    EXPECT_EQ(width, 40000);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(pixels.size(), 40000u * 2 * 3);
}

// ---------------------------------------------------------------------------------------------
// Writing JPEG

TEST_F(ImageTest, ThreePixelWideRowsAreWrittenWithoutSkew) {
    // Three pixels are nine bytes, which the encoder's rows pad to twelve: a row read at the
    // wrong distance would shift the colours of every later row.
    const int width = 3, height = 16;
    Bytes pixels;
    // The top half and the bottom half swap the first and third byte values, so a row read at the
    // wrong offset would bring the wrong half's colours into view.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            bool top = y < height / 2;
            pixels.insert(pixels.end(), {uint8_t(top ? 40 : 220), 120, uint8_t(top ? 220 : 40)});
        }
    std::string path = folder_.File("narrow.png");
    // The file gets a .png name on purpose; the check after it shows the saver writes a JPEG
    // anyway.
    Util::SaveBitmapPixels(Wide(path), width, height, pixels);
    EXPECT_TRUE(IsJpeg(path)) << "a JPEG whatever the extension";
    int32_t w = 0, h = 0;
    Bytes back;
    Util::LoadBitmapPixels(Wide(path), w, h, back);
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    // The sampled rows include both ends and the rows on each side of the colour change at row 8.
    // The wide tolerance allows for JPEG blurring near that edge.
    for (int y : {0, 1, 5, 10, 14, 15})
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &back[(y * width + x) * 3];
            bool top = y < height / 2;
            EXPECT_NEAR(p[0], top ? 40 : 220, 40) << x << "," << y;
            EXPECT_NEAR(p[1], 120, 40) << x << "," << y;
            EXPECT_NEAR(p[2], top ? 220 : 40, 40) << x << "," << y;
        }
}

TEST_F(ImageTest, TooFewPixelsForTheSizeWriteNothing) {
    std::string path = folder_.File("short.jpg");
    // A 4 x 4 image needs 48 bytes, and only 47 are given.
    Util::SaveBitmapPixels(Wide(path), 4, 4, Bytes(4 * 4 * 3 - 1, 7));
    EXPECT_FALSE(std::filesystem::exists(path));
    // A zero width with an empty buffer must not create a file either.
    Util::SaveBitmapPixels(Wide(path), 0, 4, Bytes{});
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ImageTest, ConvertingGivesAJpegOfTheSameSize) {
    std::string source = folder_.File("wide.png");
    // 37 x 23 has odd sides, so neither rows nor columns fill whole blocks.
    SaveWithPixbuf(source, "png", 37, 23, std::vector<Rgb>(37 * 23, Rgb{0, 128, 255}));
    // The .bmp name doesn't change the output format: the check below expects JPEG bytes.
    std::string target = folder_.File("wide.bmp");
    Util::ConvertImageFile(source, target);
    ASSERT_TRUE(IsJpeg(target));
    int32_t width = 0, height = 0;
    Bytes pixels;
    Util::LoadBitmapPixels(Wide(target), width, height, pixels);
    EXPECT_EQ(width, 37);
    EXPECT_EQ(height, 23);
    // A damaged source leaves no target.
    std::string damaged = folder_.File("damaged.png");
    // Only the first six signature bytes, which can't be read as an image.
    WriteBytes(damaged, "\x89PNG\r\n");
    Util::ConvertImageFile(damaged, folder_.File("none.jpg"));
    EXPECT_FALSE(std::filesystem::exists(folder_.File("none.jpg")));
}

// ---------------------------------------------------------------------------------------------
// Pictures

struct PictureFailure {
    // The system error of the caught exception, or 0 when nothing was thrown.
    int32_t hresult = 0;
    // The line of the exception's last recorded location, or 0 when it has none.
    uint32_t line = 0;
    // The value of the exception's last added info, or empty when it has none.
    std::wstring detail;
    bool thrown = false;
};

// A load that succeeds releases its picture and returns the defaults, so thrown stays false and
// hresult stays 0.
PictureFailure LoadFails(const std::string& path) {
    PictureFailure failure;
    try {
        Util::IPicture* picture = Util::LoadPicture(path);
        picture->Release();
    } catch (const VorlaneException& e) {
        failure.thrown = true;
        // Every loading failure is expected as the HResult kind, with the specific code in
        // systemError.
        EXPECT_EQ(e.code, VorlaneCode::HResult);
        failure.hresult = e.systemError;
        failure.line = e.locations.empty() ? 0 : e.locations.back().line;
        if (!e.addInfos.empty()) failure.detail = e.addInfos.back().value;
    }
    return failure;
}

void ExpectPicture(Util::IPicture* picture, int32_t width, int32_t height) {
    ASSERT_NE(picture, nullptr);
    // A loaded picture must hand out a nonzero handle for its bitmap.
    uint32_t handle = Util::GetPictureHandle(picture);
    EXPECT_NE(handle, 0u);
    Util::BITMAP info = Util::GetBitmapInfo(handle);
    EXPECT_EQ(info.bmWidth, width);
    EXPECT_EQ(info.bmHeight, height);
    // The bitmap is 24 bits in a single plane. The row length may exceed width * 3 because of
    // padding, and no pixel pointer is given out through the info.
    EXPECT_EQ(info.bmBitsPixel, 24);
    EXPECT_EQ(info.bmPlanes, 1);
    EXPECT_GE(info.bmWidthBytes, width * 3);
    EXPECT_EQ(info.bmBits, nullptr);
}

TEST_F(ImageTest, PicturesLoadFromPathsAndFileAddresses) {
    std::string path = folder_.File("a picture.bmp");
    WriteBytes(path, Bmp(5, 3, std::vector<Rgb>(15, Rgb{1, 2, 3})));
    // The same file is reached through a plain path, a file address with the space written as %20,
    // and a file address naming localhost.
    for (const std::string& source : {path, "file://" + folder_.File("a%20picture.bmp"),
                                      "file://localhost" + folder_.File("a%20picture.bmp")}) {
        SCOPED_TRACE(source);
        Util::IPicture* picture = Util::LoadPicture(source);
        ExpectPicture(picture, 5, 3);
        picture->Release();
    }
}

TEST_F(ImageTest, APictureHandleLivesAsLongAsItsPicture) {
    std::string path = folder_.File("p.gif");
    WriteBytes(path, Gif(2, 2, {kSquare, kSquare + 4}, {3, 2, 1, 0}));
    Util::IPicture* picture = Util::LoadPicture(path);
    uint32_t handle = Util::GetPictureHandle(picture);
    // AddRef and Release return the new reference count: 1 to 2, then back to 1.
    EXPECT_EQ(picture->AddRef(), 2u);
    EXPECT_EQ(picture->Release(), 1u);
    EXPECT_EQ(Util::GetBitmapInfo(handle).bmWidth, 2);
    // The last Release brings the count to 0; after that the handle can no longer be read.
    EXPECT_EQ(picture->Release(), 0u);
    try {
        Util::GetBitmapInfo(handle);
        ADD_FAILURE() << "a released picture's handle was read";
    } catch (const VorlaneException& e) {
        EXPECT_EQ(e.code, VorlaneCode::SystemCall);
        // Reading a freed handle fails as a system call error with EBADF.
        EXPECT_EQ(e.systemError, EBADF);
        EXPECT_EQ(e.locations.back().line, 2123);
    }
    try {
        // A null picture is refused with E_POINTER instead of a handle.
        Util::GetPictureHandle(nullptr);
        ADD_FAILURE() << "no picture, yet a handle";
    } catch (const VorlaneException& e) {
        EXPECT_EQ(e.code, VorlaneCode::HResult);
        EXPECT_EQ(e.systemError, Util::E_POINTER);
        EXPECT_EQ(e.locations.back().line, 2114);
    }
}

TEST_F(ImageTest, PicturesThatCannotBeLoadedThrowWithThePath) {
    std::string noise = folder_.File("noise.png");
    WriteBytes(noise, "not a picture");
    // A missing file, a file address with another host and a folder are all "not found".
    // Unreadable bytes are an invalid picture, and ftp is an unknown protocol.
    const std::pair<std::string, int32_t> cases[] = {
        {folder_.File("missing.png"), Util::INET_E_RESOURCE_NOT_FOUND},
        {noise, Util::CTL_E_INVALIDPICTURE},
        {"file://otherhost/x.png", Util::INET_E_RESOURCE_NOT_FOUND},
        {"ftp://127.0.0.1/x.png", Util::INET_E_UNKNOWN_PROTOCOL},
        {folder_.Path(), Util::INET_E_RESOURCE_NOT_FOUND},
    };
    for (const auto& [source, hresult] : cases) {
        PictureFailure failure = LoadFails(source);
        EXPECT_TRUE(failure.thrown) << source;
        EXPECT_EQ(failure.hresult, hresult) << source;
        EXPECT_EQ(failure.line, 2106u) << source;
        // The last detail is the source exactly as it was passed in, widened.
        EXPECT_EQ(failure.detail, Wide(source)) << source;
    }
}

TEST_F(ImageTest, APictureOverThePixelCapIsRefusedAsTooLarge) {
    const std::pair<const char*, std::string> bombs[] = {
        {"bomb.bmp", RunLengthBmp(12000, 10000)},
        {"bomb.png", PngStart(20000, 20000)},
    };
    for (const auto& [name, bytes] : bombs) {
        std::string path = folder_.File(name);
        WriteBytes(path, bytes);
        // The cap applies alike when the same file is reached by path or by file address.
        for (const std::string& source : {path, "file://" + path}) {
            PictureFailure failure = LoadFails(source);
            EXPECT_TRUE(failure.thrown) << source;
            EXPECT_EQ(failure.hresult, Util::E_OUTOFMEMORY) << source;
            EXPECT_EQ(failure.line, 2106u) << source;
            EXPECT_EQ(failure.detail, Wide(source)) << source;
        }
    }
}

class PictureDownload : public ImageTest {
protected:
    // A 7 x 4 PNG made with gdk-pixbuf is the body the service hands out.
    void SetUp() override {
        std::string png = folder_.File("served.png");
        SaveWithPixbuf(png, "png", 7, 4, std::vector<Rgb>(28, Rgb{9, 9, 9}));
        served_ = shelftest::ReadFileText(png);
    }
    // Proxy variables are unset so requests go straight to the local service and not through a
    // proxy.
    shelftest::ScopedEnv noHttpsProxy_{"https_proxy", std::nullopt};
    shelftest::ScopedEnv noHttpProxy_{"http_proxy", std::nullopt};
    shelftest::ServicePeer service_;
    // This member must stay after service_: members are built in declaration order, and CaFile()
    // needs the service already constructed.
    shelftest::ScopedEnv trust_{"SSL_CERT_FILE", service_.CaFile()};
    std::string served_;
};

TEST_F(PictureDownload, ComesOverHttpsWithTheCertificateChecked) {
    shelftest::Reply image;
    image.body = served_;
    shelftest::Reply huge;
    // The body is one byte over 64 MiB.
    huge.generateSize = (64u << 20) + 1;
    shelftest::Reply hugeUnannounced = huge;
    // The same oversized body is sent without a length, so its size only shows while it is being
    // read.
    hugeUnannounced.noLength = true;
    shelftest::Reply text = shelftest::Reply::Text("<html>no picture</html>");
    shelftest::Reply bomb;
    // A small body whose header announces 120,000,000 pixels.
    bomb.body = RunLengthBmp(12000, 10000);
    service_.SetScenario(shelftest::Scenario()
                             .Route("/picture.png", image)
                             .Route("/bomb.bmp", bomb)
                             .Route("/huge", huge)
                             .Route("/unannounced", hugeUnannounced)
                             .Route("/page", text)
                             .Default(shelftest::Reply::Status(404)));

    Util::IPicture* picture = Util::LoadPicture(service_.Url("/picture.png"));
    ExpectPicture(picture, 7, 4);
    picture->Release();

    const std::pair<std::string, int32_t> cases[] = {
        {service_.Url("/missing.png"), Util::INET_E_RESOURCE_NOT_FOUND},
        {service_.Url("/page"), Util::CTL_E_INVALIDPICTURE},
        {service_.Url("/huge"), Util::E_OUTOFMEMORY},
        {service_.Url("/unannounced"), Util::E_OUTOFMEMORY},
        {service_.Url("/bomb.bmp"), Util::E_OUTOFMEMORY},
    };
    for (const auto& [url, hresult] : cases) {
        PictureFailure failure = LoadFails(url);
        EXPECT_EQ(failure.hresult, hresult) << url;
        EXPECT_EQ(failure.detail, Wide(url)) << url;
    }
}

TEST_F(PictureDownload, AnUntrustedCertificateIsRefused) {
    shelftest::Reply image;
    image.body = served_;
    service_.SetScenario(shelftest::Scenario().Default(image));
    // This second peer's authority is not the one named in SSL_CERT_FILE.
    shelftest::ServicePeer other;  // its own authority, not trusted here
    other.SetScenario(shelftest::Scenario().Default(image));
    EXPECT_EQ(LoadFails(other.Url("/picture.png")).hresult, Util::INET_E_RESOURCE_NOT_FOUND);
    // The connection must fail before a request is sent, so this peer records none.
    EXPECT_TRUE(other.Requests().empty()) << "nothing is sent to an untrusted peer";
}

}  // namespace
