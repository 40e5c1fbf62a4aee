/*
 * Reading a picture loads the whole regular file into memory, decodes it with stb_image forced to
 * four channels, and converts each RGBA pixel to pre-multiplied BGRA. A failure at any step
 * returns -1 and leaves the caller's Picture untouched.
 */
#include "base/picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <new>

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "base/easy_log.h"

namespace base {

namespace {

struct StbFree {
    void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

void closeLogged(int fd)
{
    CEasyLog::LogInfoMsg("LocalReadImageCloseFileNsync");
    // Closed once: the descriptor is released even when close reports an
    // error, and a second close could hit one another thread just opened.
    close(fd);
    CEasyLog::LogInfoMsg("LocalReadImageCloseFileNsync end");
}

bool readAll(const std::string& path, std::vector<uint8_t>& bytes)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st{};
    // Empty files and files over INT_MAX bytes are refused, because the decoder takes the length
    // as an int.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= INT_MAX;
    if (ok) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
            // A read interrupted by a signal is retried. End of file or an error stops the loop,
            // and a file that shrank since fstat leaves got short, so the read fails.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
        ok = got == bytes.size();
    }
    closeLogged(fd);
    return ok;
}

}  // namespace

int DecodePicture(const uint8_t* data, size_t size, Picture& out)
{
    if (data == nullptr || size == 0 || size > INT_MAX) {
        return -1;
    }
    int width = 0;
    int height = 0;
    int channels = 0;
    CEasyLog::LogInfoMsg("stbi_load_from_memory Start ");
    std::unique_ptr<stbi_uc, StbFree> rgba(
        stbi_load_from_memory(data, static_cast<int>(size), &width, &height, &channels, 4));
    CEasyLog::LogInfoMsg("stbi_load_from_memory End ");
    if (!rgba || width <= 0 || height <= 0) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "图片解析失败:%d", static_cast<int>(size));
        CEasyLog::LogErrMsg(msg);
        return -1;
    }

    // The size_t product keeps width * height * 4 from overflowing int, and an allocation failure
    // is caught below.
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    Picture pic;
    pic.width = width;
    pic.height = height;
    try {
        pic.bgra.resize(pixels * 4);
    } catch (const std::bad_alloc&) {
        CEasyLog::LogErrMsg("FileToolPro:CreateDIBSection失败");
        return -1;
    }
    const stbi_uc* src = rgba.get();
    uint8_t* dst = pic.bgra.data();
    for (size_t i = 0; i < pixels; ++i, src += 4, dst += 4) {
        const unsigned a = src[3];
        if (a == 255) {
            // Opaque pixels skip the multiply and only swap red and blue.
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        } else {
            // For example, red 200 at alpha 128 becomes 200 * 128 / 255 = 100 under integer
            // division.
            dst[0] = static_cast<uint8_t>(src[2] * a / 255);
            dst[1] = static_cast<uint8_t>(src[1] * a / 255);
            dst[2] = static_cast<uint8_t>(src[0] * a / 255);
            pic.hasAlpha = true;
        }
        dst[3] = static_cast<uint8_t>(a);
        if ((dst[0] | dst[1] | dst[2] | dst[3]) == 0) {
            pic.hasAlpha = true;
        }
    }
    out = std::move(pic);
    return 0;
}

int ReadPictureFile(const std::string& path, Picture& out)
{
    std::vector<uint8_t> bytes;
    if (!readAll(path, bytes)) {
        return -1;
    }
    // The bytes buffer is freed on return, since the Picture holds its own converted pixels.
    return DecodePicture(bytes.data(), bytes.size(), out);
}

}  // namespace base
