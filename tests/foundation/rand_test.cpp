// Random bytes: counts, replacement of the buffer's content, and that the bytes vary.
#include "foundation/rand.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Random, GivesExactlyTheCountAsked) {
    for (uint32_t count : {0u, 1u, 4u, 16u, 4096u, 1u << 20}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(Util::GetRandomBytes(count).Size(), count);
    }
}

TEST(Random, GenerateReplacesTheContent) {
    CryptRandom random;
    BinaryData out("previous content that is longer");
    random.Generate(8, out);
    EXPECT_EQ(out.Size(), 8u);
    // A count of 0 leaves the buffer as it is.
    BinaryData kept = out;
    random.Generate(0, out);
    EXPECT_TRUE(out == kept);
}

TEST(Random, BytesVary) {
    // 32 draws of 16 bytes: a repeat would mean the generator is not random.
    std::set<std::string> seen;
    for (int i = 0; i < 32; ++i) seen.insert(Util::GetRandomBytes(16).ToString());
    EXPECT_EQ(seen.size(), 32u);
    // Every byte value turns up in 64 KiB of random bytes.
    BinaryData many = Util::GetRandomBytes(65536);
    std::set<uint8_t> values(many.Data(), many.Data() + many.Size());
    EXPECT_EQ(values.size(), 256u);
}

}  // namespace
