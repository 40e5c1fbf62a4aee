// Fuzzes the Exif thumbnail finder with what a box could send as the first
// part of a picture: whatever it returns must lie inside the input.
#include <cstdint>
#include <cstdlib>

#include "media/exif_thumb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    media::ExifThumb thumb;
    size_t needed = 0;
    switch (media::FindExifThumbnail(data, size, thumb, needed)) {
        case media::ExifScan::Found:
            if (thumb.length == 0 || thumb.offset > size || size - thumb.offset < thumb.length) abort();
            if (data[thumb.offset] != 0xFF || data[thumb.offset + 1] != 0xD8) abort();
            break;
        case media::ExifScan::NeedMore:
            if (needed <= size) abort();
            break;
        case media::ExifScan::None:
            break;
    }
    return 0;
}
