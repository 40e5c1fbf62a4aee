// Guards the picture decoding behind the picture viewer and thumbnails:
// channel order, pre-multiplied colours and the alpha mark decide how a
// picture is drawn.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "base/picture.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::TempDir;

// Writes a w x h RGBA PNG.
std::string writePng(const TempDir& dir, const std::string& name, int w, int h, const std::vector<uint8_t>& rgba)
{
    // The stride is w * 4 because every pixel has four bytes. EXPECT_NE is used rather than
    // ASSERT_NE because gtest allows ASSERT only in void functions. A failed write is recorded,
    // but the path is still returned, so the read that follows then fails as well.
    const std::string path = dir.file(name);
    EXPECT_NE(stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4), 0);
    return path;
}

// rgba is the input written as a PNG, row by row from the top, and bgra is the buffer the decoder
// must produce. Both hold width * height * 4 bytes.
struct PixelCase {
    const char* name;
    int width;
    int height;
    std::vector<uint8_t> rgba;
    std::vector<uint8_t> bgra;
    bool hasAlpha;
};

// gtest uses this to name a failing case by its label instead of dumping both byte vectors.
void PrintTo(const PixelCase& c, std::ostream* os)
{
    *os << c.name;
}

class PixelTest : public ::testing::TestWithParam<PixelCase> {};

// The test writes the PNG and reads it back, then checks size, bytes and mark. The ASSERT on the
// return code stops the test before it compares fields of a picture that was never filled.
TEST_P(PixelTest, PngPixelsBecomeBgraWithTheAlphaRule)
{
    TempDir dir;
    const PixelCase& c = GetParam();
    base::Picture pic;
    ASSERT_EQ(base::ReadPictureFile(writePng(dir, "p.png", c.width, c.height, c.rgba), pic), 0);
    EXPECT_EQ(pic.width, c.width);
    EXPECT_EQ(pic.height, c.height);
    EXPECT_EQ(pic.bgra, c.bgra);
    EXPECT_EQ(pic.hasAlpha, c.hasAlpha);
}

// The name generator labels each run, for example
// Pixels/PixelTest.PngPixelsBecomeBgraWithTheAlphaRule/opaque. In the transparent case, the colour
// bytes 200, 100, 50 disappear because pre-multiplying by an alpha of 0 zeroes them.
INSTANTIATE_TEST_SUITE_P(
    Pixels, PixelTest,
    ::testing::Values(
        // Opaque colours are copied in blue, green, red order; no alpha mark.
        PixelCase{"opaque", 3, 2,
                  {10, 20, 30, 255, 0, 0, 0, 255, 255, 128, 1, 255, 7, 8, 9, 255, 1, 2, 3, 255, 4, 5, 6, 255},
                  {30, 20, 10, 255, 0, 0, 0, 255, 1, 128, 255, 255, 9, 8, 7, 255, 3, 2, 1, 255, 6, 5, 4, 255},
                  false},
        // A fully transparent pixel gives four zero bytes and the mark.
        PixelCase{"transparent", 2, 1, {200, 100, 50, 0, 1, 2, 3, 255}, {0, 0, 0, 0, 3, 2, 1, 255}, true},
        // 255*128/255 = 128, 100*128/255 = 50, 3*128/255 = 1; 254*254/255 = 253.
        PixelCase{"translucent", 2, 1, {255, 100, 3, 128, 254, 254, 254, 254}, {1, 50, 128, 128, 253, 253, 253, 254},
                  true},
        // Red above blue: rows come top-down.
        PixelCase{"rows", 1, 2, {255, 0, 0, 255, 0, 0, 255, 255}, {0, 0, 255, 255, 255, 0, 0, 255}, false}),
    [](const ::testing::TestParamInfo<PixelCase>& info) { return std::string(info.param.name); });

// One Picture is reused for both reads, so the BMP read must overwrite what the JPEG read left.
// JPEG may shift values, so only the width and the missing alpha mark are checked for it.
TEST(PictureTest, JpegAndBmpDecodeToo)
{
    TempDir dir;
    // This is 192 bytes with three channels and no alpha, all 200. A uniform fill makes bgra[0]
    // equal 200 whatever the channel order.
    std::vector<uint8_t> rgb(8 * 8 * 3, 200);
    base::Picture pic;
    ASSERT_NE(stbi_write_jpg(dir.file("p.jpg").c_str(), 8, 8, 3, rgb.data(), 90), 0);
    ASSERT_EQ(base::ReadPictureFile(dir.file("p.jpg"), pic), 0);
    EXPECT_EQ(pic.width, 8);
    EXPECT_FALSE(pic.hasAlpha);
    ASSERT_NE(stbi_write_bmp(dir.file("p.bmp").c_str(), 8, 8, 3, rgb.data()), 0);
    ASSERT_EQ(base::ReadPictureFile(dir.file("p.bmp"), pic), 0);
    EXPECT_EQ(pic.bgra[0], 200);
}

// content is written to the file byte for byte.
struct BadFileCase {
    const char* name;
    std::string content;
};

void PrintTo(const BadFileCase& c, std::ostream* os)
{
    *os << c.name;
}

class BadPictureTest : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(BadPictureTest, NotAPictureFailsAndLeavesOutputUntouched)
{
    TempDir dir;
    ASSERT_TRUE(testsupport::writeFile(dir.file("bad"), GetParam().content));
    base::Picture pic;
    // This is a sentinel: a failed decode must return -1 without writing any field of the output.
    pic.width = 99;
    EXPECT_EQ(base::ReadPictureFile(dir.file("bad"), pic), -1);
    EXPECT_EQ(pic.width, 99);
}

// truncatedPng passes an explicit length of 16 because the literal contains zero bytes, which
// would end a plain C-string constructor early.
INSTANTIATE_TEST_SUITE_P(Files, BadPictureTest,
                         ::testing::Values(BadFileCase{"empty", ""}, BadFileCase{"text", "hello, not a picture"},
                                           BadFileCase{"truncatedPng", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)}),
                         [](const ::testing::TestParamInfo<BadFileCase>& info) { return std::string(info.param.name); });

TEST(PictureTest, MissingFileFails)
{
    TempDir dir;
    base::Picture pic;
    // With no file at all, the result is -1, the same as for a file that cannot be decoded.
    EXPECT_EQ(base::ReadPictureFile(dir.file("none.png"), pic), -1);
}

TEST(PictureTest, PartOfAFileInMemoryIsRejectedUntilComplete)
{
    TempDir dir;
    // The image is 16 * 16 * 4 = 1024 bytes, all 77.
    std::vector<uint8_t> rgba(16 * 16 * 4, 77);
    const std::string bytes = testsupport::readFile(writePng(dir, "whole.png", 16, 16, rgba));
    base::Picture pic;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    // The first call gets half of the encoded bytes (integer division), and the second gets all of
    // them. The same pic is used both times, so the width check shows the second call filled it.
    EXPECT_EQ(base::DecodePicture(data, bytes.size() / 2, pic), -1);
    EXPECT_EQ(base::DecodePicture(data, bytes.size(), pic), 0);
    EXPECT_EQ(pic.width, 16);
}

}  // namespace
