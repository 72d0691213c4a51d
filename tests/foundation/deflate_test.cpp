// Inflating zlib data that the test makes with zlib itself: sizes around the 4,096-byte pieces,
// output appended to what the buffer holds, and damaged or foreign input.
#include "foundation/deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "foundation/errorhandler.h"

namespace {

// Text that compresses well but not to nothing: words with a counter in them.
std::string Sample(size_t size) {
    // Appends numbered item lines until there are at least size characters. The counter is
    // scrambled by a multiply and a remainder, so the lines differ from one another and zlib
    // cannot reduce the text to a few repeats. With size 0 the loop never runs.
    std::string text;
    for (size_t i = 0; text.size() < size; ++i) {
        text += "<Item>" + std::to_string(i * 2654435761u % 100003) + "</Item>\n";
    }
    // Cuts the last line short so the length is exactly size. The result depends only on size, so
    // a test rebuilds its expected text by calling Sample again with the same size.
    text.resize(size);
    return text;
}

// Bytes that do not compress: the output needs more than one input piece per output block.
std::string Noise(size_t size) {
    std::string bytes(size, '\0');
    // A fixed seed makes Noise(size) return the same bytes on every call, which the tests rely on
    // to rebuild the expected output.
    uint32_t state = 12345;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        // Each step is a linear congruential update that wraps modulo 2^32, and only the top eight
        // bits of the state become the byte.
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// zlib format (windowBits 15), gzip format (31), or with a preset dictionary.
std::string Compress(const std::string& data, int windowBits = 15,
                     const std::string& dictionary = "") {
    // Value-initialising leaves zalloc, zfree and opaque null, so zlib uses its default allocator.
    z_stream stream{};
    EXPECT_EQ(
        deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY),
        Z_OK);
    // The dictionary has to be set before any input is fed. The stream header then records that a
    // dictionary is needed, which the "needs a dictionary" case depends on.
    if (!dictionary.empty()) {
        deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(dictionary.data()),
                             static_cast<uInt>(dictionary.size()));
    }
    // A single deflate call with Z_FINISH must finish in one go, so the buffer gets deflateBound's
    // worst case plus a margin. If the buffer were too small, deflate would not return
    // Z_STREAM_END.
    std::string out(deflateBound(&stream, data.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // Drops the unused tail of the buffer.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string Inflate(const std::string& compressed, const std::string& existing = "") {
    VorlaneLib::Deflate inflater;
    // The output starts out holding existing, so the result is existing followed by the inflated
    // bytes.
    BinaryData output(existing);
    inflater.Decompress(BinaryData(compressed), output);
    return output.ToString();
}

TEST(Deflate, InflatesDataOfEverySize) {
    // The sizes sit on, one below and one above multiples of 4,096; for example, 12289 is three
    // pieces and one byte. Large inputs and 0, an empty stream, are also covered.
    const size_t sizes[] = {0, 1, 100, 4095, 4096, 4097, 8192, 12289, 100000, 1 << 20};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        EXPECT_EQ(Inflate(Compress(Sample(size))), Sample(size));
        EXPECT_EQ(Inflate(Compress(Noise(size))), Noise(size));
    }
}

TEST(Deflate, AppendsToTheOutputsContent) {
    EXPECT_EQ(Inflate(Compress(Sample(5000)), "kept:"), "kept:" + Sample(5000));
}

TEST(Deflate, IgnoresBytesAfterTheEndOfTheStream) {
    // Nothing past the end-of-stream marker is read or checked.
    EXPECT_EQ(Inflate(Compress(Sample(300)) + "trailing bytes"), Sample(300));
}

TEST(Deflate, OneObjectInflatesTwice) {
    VorlaneLib::Deflate inflater;
    BinaryData first, second;
    inflater.Decompress(BinaryData(Compress(Sample(7000))), first);
    // The same object handles a second, unrelated stream after the first has finished, so whatever
    // it kept from the first must not carry over.
    inflater.Decompress(BinaryData(Compress(Noise(300))), second);
    EXPECT_EQ(first.ToString(), Sample(7000));
    EXPECT_EQ(second.ToString(), Noise(300));
}

// An empty message marks the cases where the failure carries no zlib text.
struct BadInput {
    const char* label;
    std::string input;
    const wchar_t* message;  // zlib's message, the "DEFLATE_ERROR" value
};

TEST(Deflate, DamagedOrForeignInputFails) {
    const std::string good = Compress(Sample(20000));
    std::string badChecksum = good;
    // The zlib format ends with a four-byte Adler-32 checksum, most significant byte first. This
    // flips a bit of its lowest byte while the compressed data stay intact.
    badChecksum[badChecksum.size() - 1] ^= 0x01;
    std::string badBlock = good;
    badBlock[2] = static_cast<char>(0xFF);  // a reserved block type
    const BadInput cases[] = {
        {"empty input", "", L""},
        {"cut in the middle", good.substr(0, good.size() / 2), L""},
        {"cut before the checksum", good.substr(0, good.size() - 2), L""},
        {"gzip format", Compress(Sample(100), 31), L"incorrect header check"},
        {"plain XML", "<?xml version=\"1.0\"?><Status>1</Status>", L"incorrect header check"},
        {"damaged checksum", badChecksum, L"incorrect data check"},
        {"damaged block", badBlock, L"invalid block type"},
        {"needs a dictionary", Compress(Sample(100), 15, "<Item></Item>"), L""},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh inflater and output for each case keep one failure from affecting the next.
        VorlaneLib::Deflate inflater;
        BinaryData output;
        try {
            inflater.Decompress(BinaryData(c.input), output);
            ADD_FAILURE() << "inflated";
        } catch (const VorlaneException& error) {
            // Every case is reported the same way: one code, no system error and one location in
            // deflate.cpp. The same text appears both as the DEFLATE_ERROR value and from
            // GetErrorMessage.
            EXPECT_EQ(error.kind, 0);
            EXPECT_EQ(error.code, 0xE1010801u);
            EXPECT_EQ(error.systemError, 0);
            ASSERT_EQ(error.locations.size(), 1u);
            EXPECT_EQ(error.locations[0].file, L"deflate.cpp");
            EXPECT_EQ(error.locations[0].line, 335);
            EXPECT_EQ(error.GetValue(L"DEFLATE_ERROR"), c.message);
            EXPECT_EQ(inflater.GetErrorMessage(), c.message);
        }
    }
}

TEST(Deflate, InitChecksTheMode) {
    VorlaneLib::Deflate deflater;
    // Only modes 0 and 1 start. Any other mode is refused as an invalid argument, at a different
    // place from where zlib failures are reported.
    for (int32_t mode : {-1, 2, 100}) {
        SCOPED_TRACE(mode);
        try {
            deflater.Init(mode, -1);
            ADD_FAILURE() << "mode accepted";
        } catch (const VorlaneException& error) {
            EXPECT_EQ(error.code, 0xE100FFFCu);
            ASSERT_EQ(error.locations.size(), 1u);
            EXPECT_EQ(error.locations[0].file, L"deflate.cpp");
            EXPECT_EQ(error.locations[0].line, 45);
        }
    }
    // Both directions start; a compression level zlib refuses fails in its own row.
    EXPECT_NO_THROW(deflater.Init(0, 9));
    EXPECT_NO_THROW(deflater.Init(1, -1));
    try {
        // 42 lies outside zlib's accepted levels of -1 to 9, so zlib's own initialisation fails.
        // The failure is reported with the deflate error code rather than as an invalid argument.
        deflater.Init(0, 42);
        ADD_FAILURE() << "level accepted";
    } catch (const VorlaneException& error) {
        EXPECT_EQ(error.code, 0xE1010801u);
        ASSERT_EQ(error.locations.size(), 1u);
        EXPECT_EQ(error.locations[0].line, 62);
        EXPECT_EQ(error.values.count(L"DEFLATE_ERROR"), 1u);
    }
    // The object stays usable after a failed start.
    BinaryData output;
    // Decompress works after the failed Init with no further Init call.
    deflater.Decompress(BinaryData(Compress(Sample(10))), output);
    EXPECT_EQ(output.ToString(), Sample(10));
}

}  // namespace
