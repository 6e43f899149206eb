// The first stage: the committed res/loader.bin is what the generator makes,
// and the module's check tells it from damaged or foreign data.
#include <gtest/gtest.h>

#include "sim/crc32.h"
#include "sim/loader_image.h"
#include "tests/sim/download_script.h"

namespace drovik::sim {
namespace {

TEST(Crc32, KnownValues) {
    const std::string check = "123456789";
    EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
    EXPECT_EQ(Crc32(nullptr, 0), 0u);
    // Continuing a CRC over a split buffer gives the same result.
    const uint32_t first = Crc32(reinterpret_cast<const uint8_t*>(check.data()), 4);
    EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(check.data()) + 4, 5, first), 0xCBF43926u);
}

TEST(LoaderImage, CommittedFileIsTheGeneratorsOutput) {
    const std::vector<uint8_t> committed = test::ReadLoaderResource();
    ASSERT_EQ(committed.size(), 35216u);
    EXPECT_EQ(committed, MakeLoaderImage());
    EXPECT_EQ(MakeLoaderImage(), MakeLoaderImage());
    const LoaderCheck check = CheckLoaderImage(committed.data(), committed.size());
    EXPECT_TRUE(check.ok) << check.reason;
    // Padded to 18 whole frames, as it goes on the line, it still checks.
    const std::vector<uint8_t> padded = test::PadToFrames(committed);
    EXPECT_EQ(padded.size(), 18u * 2048u);
    EXPECT_TRUE(CheckLoaderImage(padded.data(), padded.size()).ok);
}

TEST(LoaderImage, DamageIsDetected) {
    struct Case {
        const char* name;
        size_t offset;  // byte to change
        uint8_t value;
        const char* reason;
    };
    const Case cases[] = {
        {"magic", 0, 'X', "bad magic"},
        {"version", 4, 2, "header CRC mismatch"},
        {"length", 9, 0x88, "header CRC mismatch"},
        {"header crc", 28, 0x00, "header CRC mismatch"},
        {"first body byte", 32, 'W', "body CRC mismatch"},
        {"last byte", 35215, 0x00, "body CRC mismatch"},
        {"middle", 20000, 0x5A, "body CRC mismatch"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image = MakeLoaderImage();
        if (image[c.offset] == c.value)
            image[c.offset] ^= 0x01;
        else
            image[c.offset] = c.value;
        const LoaderCheck check = CheckLoaderImage(image.data(), image.size());
        EXPECT_FALSE(check.ok) << c.name;
        EXPECT_EQ(check.reason, c.reason) << c.name;
    }
    const std::vector<uint8_t> image = MakeLoaderImage();
    EXPECT_FALSE(CheckLoaderImage(image.data(), 35215).ok);
    EXPECT_FALSE(CheckLoaderImage(image.data(), 16).ok);
    const std::vector<uint8_t> foreign = test::Pattern(36864, 7);
    EXPECT_FALSE(CheckLoaderImage(foreign.data(), foreign.size()).ok);
}

}  // namespace
}  // namespace drovik::sim
