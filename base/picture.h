// Decoding a picture on the local disk (or already in memory) into a
// top-down 32-bit bitmap in blue, green, red, alpha order, with colours
// pre-multiplied by alpha. The caller owns the returned Picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace base {

struct Picture {
    std::vector<uint8_t> bgra;  // width * height * 4 bytes, rows top-down
    int width = 0;
    int height = 0;
    // Set when any pixel is not fully opaque or ends up all zero bytes.
    bool hasAlpha = false;
};

// 0, or -1 when the file is missing, empty, short or not a picture.
int ReadPictureFile(const std::string& path, Picture& out);
// The same for bytes in memory (a picture still arriving, for instance).
int DecodePicture(const uint8_t* data, size_t size, Picture& out);

}  // namespace base
