// The Exif thumbnail finder on the first part of a JPEG: thumbnails found in
// both byte orders and behind other segments, files without one, parts too
// short to decide, and hostile offsets and lengths that point outside.
#include "media/exif_thumb.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/media/exif_jpeg.h"

namespace {

using media::ExifScan;
using media::ExifThumb;
using media::FindExifThumbnail;

// A stand-in for a JPEG's image data: start marker, a quantisation table
// segment, a scan and the end marker.
std::string plainJpeg(size_t scanBytes = 5000)
{
    std::string j = "\xFF\xD8";
    j += std::string("\xFF\xDB\x00\x05\x01\x02\x03", 7);
    j += std::string("\xFF\xDA\x00\x04\x00\x00", 6);
    j += std::string(scanBytes, '\x11');
    j += "\xFF\xD9";
    return j;
}

const std::string kThumb = std::string("\xFF\xD8\xFF\xE0thumbnail-bytes\xFF\xD9", 21);

ExifScan scan(const std::string& bytes, ExifThumb& t, size_t& needed)
{
    return FindExifThumbnail(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), t, needed);
}

// Fault: a thumbnail missed (no fast picture), or the wrong bytes taken.
TEST(ExifThumb, FindsTheThumbnailInBothByteOrders)
{
    for (bool be : {false, true}) {
        SCOPED_TRACE(be ? "big endian" : "little endian");
        const std::string file = exiftest::withExifThumbnail(plainJpeg(), kThumb, be);
        ExifThumb t;
        size_t needed = 0;
        ASSERT_EQ(scan(file, t, needed), ExifScan::Found);
        EXPECT_EQ(file.substr(t.offset, t.length), kThumb);
    }
}

// Fault: a JFIF segment before the Exif one hiding the thumbnail.
TEST(ExifThumb, LooksPastOtherSegments)
{
    std::string jfif = std::string("\xFF\xE0\x00\x10JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
    std::string file = exiftest::withExifThumbnail(plainJpeg(), kThumb);
    file.insert(2, jfif);
    ExifThumb t;
    size_t needed = 0;
    ASSERT_EQ(scan(file, t, needed), ExifScan::Found);
    EXPECT_EQ(file.substr(t.offset, t.length), kThumb);
}

// Fault: a file without a thumbnail read to its end, or a PNG taken for one.
TEST(ExifThumb, NoneWithoutExifOrForOtherFormats)
{
    ExifThumb t;
    size_t needed = 0;
    EXPECT_EQ(scan(plainJpeg(), t, needed), ExifScan::None);
    EXPECT_EQ(scan(std::string("\x89PNG\r\n\x1a\n....", 12), t, needed), ExifScan::None);
    EXPECT_EQ(scan("", t, needed), ExifScan::NeedMore);
    // An APP1 that is not Exif (XMP) is skipped, and then the scan starts.
    std::string xmp = "\xFF\xE1";
    xmp += std::string("\x00\x20", 2) + "http://ns.adobe.com/xap/1.0/\0" + std::string(1, 'x');
    std::string file = plainJpeg();
    file.insert(2, xmp);
    EXPECT_EQ(scan(file, t, needed), ExifScan::None);
}

// Fault: a part cut inside the Exif segment read as "no thumbnail" (the
// loader would fetch the whole file) or read past its end.
TEST(ExifThumb, ShortPartsAskForTheBytesTheyNeed)
{
    const std::string file = exiftest::withExifThumbnail(plainJpeg(100000), kThumb);
    ExifThumb t;
    size_t needed = 0;
    for (size_t cut : {1u, 3u, 5u, 20u, 60u, 100u}) {
        SCOPED_TRACE(cut);
        ASSERT_EQ(scan(file.substr(0, cut), t, needed), ExifScan::NeedMore);
        EXPECT_GT(needed, cut);
        EXPECT_LE(needed, 200u) << "never more than the Exif segment";
    }
    ASSERT_EQ(scan(file.substr(0, needed), t, needed), ExifScan::Found);
}

struct Spoil {
    const char* name;
    size_t exiftest::ExifLayout::*field;
    uint32_t value;
};

class ExifHostile : public ::testing::TestWithParam<Spoil> {};

// Fault: offsets or lengths from a hostile file making the parser read or
// hand out bytes outside the segment.
TEST_P(ExifHostile, RefusesOffsetsOutsideTheSegment)
{
    exiftest::ExifLayout layout;
    std::string file = exiftest::withExifThumbnail(plainJpeg(), kThumb, layout);
    exiftest::put32(file, layout.*GetParam().field, GetParam().value, false);
    ExifThumb t;
    size_t needed = 0;
    EXPECT_EQ(scan(file, t, needed), ExifScan::None);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExifHostile,
                         ::testing::Values(Spoil{"Ifd1Past", &exiftest::ExifLayout::ifd1LinkAt, 0xFFFFFFF0u},
                                           Spoil{"Ifd1Self", &exiftest::ExifLayout::ifd1LinkAt, 8},
                                           Spoil{"Ifd1Zero", &exiftest::ExifLayout::ifd1LinkAt, 0},
                                           Spoil{"OffsetPast", &exiftest::ExifLayout::thumbOffsetAt, 0x7FFFFFFFu},
                                           Spoil{"OffsetWraps", &exiftest::ExifLayout::thumbOffsetAt, 0xFFFFFFFFu},
                                           Spoil{"OffsetNotJpeg", &exiftest::ExifLayout::thumbOffsetAt, 8},
                                           Spoil{"LengthPast", &exiftest::ExifLayout::thumbLengthAt, 0xFFFFFFFFu},
                                           Spoil{"LengthJustPast", &exiftest::ExifLayout::thumbLengthAt,
                                                 static_cast<uint32_t>(kThumb.size() + 1)},
                                           Spoil{"LengthZero", &exiftest::ExifLayout::thumbLengthAt, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Fault: a segment length that points backwards or loops for ever.
TEST(ExifThumb, BrokenSegmentLengthsEndTheScan)
{
    ExifThumb t;
    size_t needed = 0;
    EXPECT_EQ(scan(std::string("\xFF\xD8\xFF\xE0\x00\x01rest-of-file", 16), t, needed), ExifScan::None);
    EXPECT_EQ(scan(std::string("\xFF\xD8\x00\x00\x00\x00", 6), t, needed), ExifScan::None);
    // Many empty segments: bounded, no thumbnail.
    std::string many = "\xFF\xD8";
    for (int i = 0; i < 1000; ++i) many += std::string("\xFF\xE2\x00\x02", 4);
    EXPECT_EQ(scan(many, t, needed), ExifScan::None);
}

}  // namespace
