/*
 * Turns a cloud authorisation into a QR picture and reads the device details out of the
 * authorisation answer. startBinding brings up the zel_tqsl session, asks for an authorisation URL
 * and id, renders the URL through writeQrPng into the tmp folder and then registers the listener
 * for the id, releasing the session on each failure after init. writeQrPng paints the libqrencode
 * modules into an 8-bit greyscale buffer and hands it to libpng's simplified writer.
 * parseAuthAnswer fills a ZelDevice from a JSON answer and leaves empty any field the answer
 * lacks.
 */
#include <png.h>
#include <qrencode.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/app_files.h"
#include "base/easy_log.h"
#include "base/fixed_settings.h"
#include "base/settings.h"
#include "facade/webapi/curl_handle.h"
#include "facade/webapi/web_api.h"
#include "facade/zel_cloud_auth.h"
#include "tq_client/codec/json_util.h"

namespace webapi {

namespace {

// Minimum symbol version, quiet-zone width in modules, and pixels per module.
constexpr int kQrVersion = 5;
constexpr int kQrMargin = 1;
constexpr int kQrScale = 5;

struct QrDeleter {
    void operator()(QRcode* q) const { QRcode_free(q); }
};

}  // namespace

bool writeQrPng(const std::string& text, const std::string& pngPath)
{
    // Version 5 is the smallest symbol; the encoder picks a larger one when
    // the text does not fit, so a long URL still yields a readable code.
    std::unique_ptr<QRcode, QrDeleter> qr(QRcode_encodeData(
        static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), kQrVersion, QR_ECLEVEL_Q));
    if (!qr) {
        TQ_LOG_E("qr encode fail, len:%d", static_cast<int>(text.size()));
        return false;
    }
    // Example: a version 5 symbol is 37 modules wide, so modules is 39 with the margin on both
    // sides and side is 195 pixels.
    const int modules = qr->width + 2 * kQrMargin;
    const int side = modules * kQrScale;
    // Every pixel starts white (0xff); only dark modules are painted black below, so the margin
    // stays white.
    std::vector<unsigned char> pixels(static_cast<size_t>(side) * static_cast<size_t>(side), 0xff);
    for (int y = 0; y < qr->width; ++y) {
        for (int x = 0; x < qr->width; ++x) {
            // libqrencode marks a dark module in the low bit of each byte; the other bits carry
            // its own flags.
            if ((qr->data[y * qr->width + x] & 1) == 0) {
                continue;
            }
            for (int dy = 0; dy < kQrScale; ++dy) {
                // Module (x, y) becomes a kQrScale by kQrScale square whose top-left pixel sits at
                // ((x + margin) * scale, (y + margin) * scale).
                const size_t row = static_cast<size_t>((y + kQrMargin) * kQrScale + dy) * static_cast<size_t>(side);
                auto first =
                    pixels.begin() + static_cast<std::ptrdiff_t>(row + static_cast<size_t>((x + kQrMargin) * kQrScale));
                std::fill(first, first + kQrScale, 0);
            }
        }
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(side);
    image.height = static_cast<png_uint_32>(side);
    image.format = PNG_FORMAT_GRAY;
    // Rows are side bytes apart, one byte per grey pixel; a zero return means failure, and
    // image.message then holds libpng's reason.
    if (png_image_write_to_file(&image, pngPath.c_str(), 0, pixels.data(), side, nullptr) == 0) {
        TQ_LOG_E("qr png write fail:%s", image.message);
        png_image_free(&image);
        return false;
    }
    return true;
}

bool startBinding(std::string& qrPath, int& validSeconds)
{
    if (!zel_tqslInit(settings::AppId(), settings::AppSecret())) {
        return false;
    }
    std::string authUrl, authId;
    int valid = 0;
    // Release is called on every failure from here on, including when creating the session itself
    // fails.
    if (!zel_tqslTQSLRACreate() || !zel_tqslRequestAuthStart(authUrl, authId, valid)) {
        zel_tqslTQSLRARelease();
        return false;
    }
    const std::string path = settings::AppDataSubFolder(settings::kFolderTmp) + "/qr.png";
    if (!writeQrPng(authUrl, path)) {
        zel_tqslTQSLRARelease();
        return false;
    }
    if (!zel_tqslTQSLRASetAuthListener(authId)) {
        zel_tqslTQSLRARelease();
        return false;
    }
    // The outputs are assigned only after every step has succeeded; on failure they keep what the
    // caller passed in.
    qrPath = path;
    validSeconds = valid;
    return true;
}

ZelDevicePtr parseAuthAnswer(const std::string& answer)
{
    std::string text = answer;
    // Newlines are stripped before the text is parsed.
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    // The result is never null: a missing data or device_info member only leaves the record's
    // fields empty.
    auto device = std::make_shared<ZelDevice>();
    tqjson::Ptr root = tqjson::parse(text);
    json_object* data = tqjson::member(root.get(), "data");
    if (data == nullptr) {
        TQ_LOG_E("auth answer without data");
        return device;
    }
    TQ_LOG_M("data != NULL Start");
    if (json_object* info = tqjson::member(data, "device_info")) {
        TQ_LOG_M("deviceInfo!=NULL start");
        device->name = detail::jsonText(info, "name");
        device->deviceType = detail::jsonText(info, "model");
        device->mac = detail::jsonText(info, "mac");
        // The bc member, the bind code, is stored in account.
        device->account = detail::jsonText(info, "bc");
        device->password = detail::jsonText(info, "password");
        TQ_LOG_M("deviceInfo!=NULL End");
    }
    TQ_LOG_M("data != NULL End");
    return device;
}

}  // namespace webapi
