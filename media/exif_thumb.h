// Finds the thumbnail a camera embeds in a JPEG's Exif data (APP1 "Exif",
// TIFF layout, the JPEG named by IFD1), reading only the first part of the
// file. Plain C++ without Qt: it parses bytes fetched from the box and is
// fuzzed. Offsets returned point into the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace media {

enum class ExifScan {
    Found,     // `thumb` names the embedded JPEG inside the buffer
    None,      // not a JPEG, or no usable thumbnail before the image data
    NeedMore,  // the answer needs the first `needed` bytes (more than given)
};

struct ExifThumb {
    size_t offset = 0;
    size_t length = 0;
};

// Scans `data` (the first `size` bytes of a file). Bounded: at most
// kMaxSegments segments and one IFD chain of two directories, no recursion.
ExifScan FindExifThumbnail(const uint8_t* data, size_t size, ExifThumb& thumb, size_t& needed);

constexpr int kMaxSegments = 64;

}  // namespace media
