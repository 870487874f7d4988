// Contact pictures: readable images become JPEG; unreadable or oversized ones give
// nothing, without decoding the oversized pixels.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/ImageConversion.h"

namespace {

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void Chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
    Put32(png, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    Put32(png, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A PNG of the given size, 8-bit RGBA (colour type 6); each row a filter byte and pixels.
// With rows = 0 no pixel data is given beyond one row (enough for a header-only check).
std::vector<uint8_t> MakePng(uint32_t width, uint32_t height, uint32_t rowsGiven) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr;
    Put32(ihdr, width);
    Put32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    Chunk(png, "IHDR", ihdr);
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < rowsGiven; ++y) {
        raw.push_back(0);
        for (uint32_t x = 0; x < width; ++x) raw.insert(raw.end(), {0xC0, 0x20, static_cast<uint8_t>(x * 40), 0x80});
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(size);
    compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(size);
    Chunk(png, "IDAT", packed);
    Chunk(png, "IEND", {});
    return png;
}

// Width and height from the JPEG's start-of-frame marker; {0, 0} when there is none.
std::pair<int, int> JpegSize(const std::vector<uint8_t>& jpeg) {
    for (size_t at = 2; at + 9 < jpeg.size();) {
        if (jpeg[at] != 0xFF) return {0, 0};
        const uint8_t marker = jpeg[at + 1];
        const size_t length = (jpeg[at + 2] << 8) | jpeg[at + 3];
        if (marker >= 0xC0 && marker <= 0xC3)
            return {(jpeg[at + 7] << 8) | jpeg[at + 8], (jpeg[at + 5] << 8) | jpeg[at + 6]};
        at += 2 + length;
    }
    return {0, 0};
}

}  // namespace

TEST(ImageConversion, PngBecomesJpegOfTheSameSize) {
    std::vector<uint8_t> jpeg = {1, 2, 3};
    ConvertImageToJPEG(MakePng(5, 3, 3), jpeg);
    ASSERT_GE(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    EXPECT_EQ(JpegSize(jpeg), std::make_pair(5, 3));

    // A JPEG goes through as well.
    std::vector<uint8_t> again;
    ConvertImageToJPEG(jpeg, again);
    EXPECT_EQ(JpegSize(again), std::make_pair(5, 3));
}

TEST(ImageConversion, RefusedInputsGiveNothing) {
    std::vector<uint8_t> truncated = MakePng(5, 3, 3);
    truncated.resize(30);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"text", std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}},
        {"truncated png", truncated},
        // 10000 x 6000 is 60 megapixels: refused from its header, only one row is present.
        {"over 50 megapixels", MakePng(10000, 6000, 1)},
        {"just over the limit", MakePng(50001, 1000, 1)},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out = {9, 9};
        ConvertImageToJPEG(c.bytes, out);
        EXPECT_TRUE(out.empty()) << c.name;
    }
}
