// Test pictures with an Exif thumbnail, written byte by byte: an APP1
// "Exif" segment (TIFF header, IFD0 with one entry, IFD1 naming the
// thumbnail) put right after a JPEG's start marker.
#pragma once

#include <cstdint>
#include <string>

namespace exiftest {

struct ExifLayout {
    bool bigEndian = false;
    // Where fields of the TIFF block sit, for tests that spoil them.
    size_t ifd1LinkAt = 0;     // the IFD0 "next" link
    size_t thumbOffsetAt = 0;  // value of tag 0x0201
    size_t thumbLengthAt = 0;  // value of tag 0x0202
    size_t thumbAt = 0;        // first byte of the thumbnail
};

inline void put16(std::string& s, size_t at, uint32_t v, bool be)
{
    s[at] = static_cast<char>(be ? v >> 8 : v);
    s[at + 1] = static_cast<char>(be ? v : v >> 8);
}

inline void put32(std::string& s, size_t at, uint32_t v, bool be)
{
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (be ? 24 - 8 * i : 8 * i));
}

inline void entry(std::string& s, size_t at, uint16_t tag, uint16_t type, uint32_t value, bool be)
{
    put16(s, at, tag, be);
    put16(s, at + 2, type, be);
    put32(s, at + 4, 1, be);
    if (type == 3) {
        put16(s, at + 8, value, be);
    } else {
        put32(s, at + 8, value, be);
    }
}

// The TIFF block holding `thumb` as IFD1's JPEG thumbnail.
inline std::string tiffWithThumbnail(const std::string& thumb, ExifLayout& layout)
{
    const bool be = layout.bigEndian;
    std::string t(68, '\0');
    t[0] = t[1] = be ? 'M' : 'I';
    put16(t, 2, 42, be);
    put32(t, 4, 8, be);
    put16(t, 8, 1, be);              // IFD0: one entry
    entry(t, 10, 0x0112, 3, 1, be);  // orientation
    layout.ifd1LinkAt = 22;
    put32(t, 22, 26, be);  // IFD1 at 26
    put16(t, 26, 3, be);
    entry(t, 28, 0x0103, 3, 6, be);  // JPEG compression
    layout.thumbOffsetAt = 40 + 8;
    entry(t, 40, 0x0201, 4, 68, be);
    layout.thumbLengthAt = 52 + 8;
    entry(t, 52, 0x0202, 4, static_cast<uint32_t>(thumb.size()), be);
    put32(t, 64, 0, be);  // no further IFD
    return t + thumb;
}

// `jpeg` with an APP1 Exif segment holding `thumb` inserted after its SOI.
// `layout` receives file offsets (the TIFF block starts 12 bytes in).
inline std::string withExifThumbnail(const std::string& jpeg, const std::string& thumb, ExifLayout& layout)
{
    const std::string tiff = tiffWithThumbnail(thumb, layout);
    std::string app1 = "\xFF\xE1";
    const size_t len = 2 + 6 + tiff.size();
    app1 += static_cast<char>(len >> 8);
    app1 += static_cast<char>(len & 0xFF);
    app1 += std::string("Exif\0\0", 6) + tiff;
    const size_t tiffStart = 2 + 10;
    layout.ifd1LinkAt += tiffStart;
    layout.thumbOffsetAt += tiffStart;
    layout.thumbLengthAt += tiffStart;
    layout.thumbAt = tiffStart + 68;
    return jpeg.substr(0, 2) + app1 + jpeg.substr(2);
}

inline std::string withExifThumbnail(const std::string& jpeg, const std::string& thumb, bool bigEndian = false)
{
    ExifLayout layout;
    layout.bigEndian = bigEndian;
    return withExifThumbnail(jpeg, thumb, layout);
}

}  // namespace exiftest
