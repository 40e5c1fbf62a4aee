// Client of the vendor cloud's web service: plain and signed GET requests,
// bind-code lookups, the QR binding start, the authorisation answer, file
// size probes and resumable downloads. Every call runs on the caller's
// thread with its own libcurl handle; texts and records returned belong to
// the caller.
//
// Settings read here (see base/fixed_settings.h): web_service_url,
// web_service_fallback_ip, app_id, app_secret; "http_ca_file" names the CA
// file trusted for https (empty: the system store).
#pragma once

#include <json-c/json.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "facade/zel_records.h"

namespace webapi {

// One signed request; the empty texts still take their lines in the text to sign.
struct SignedRequest {
    std::string base;  // scheme and host, no trailing slash
    std::string path;
    std::string verb = "GET";
    std::string contentMd5;
    std::string contentType;
    std::string date;
    std::string canonicalHeaders;
    std::vector<std::string> params;  // "key=value", sorted before use
};

// libcurl result code; the body is appended to `out`.
int plainGet(const std::string& url, std::string& out);
int signedGet(const SignedRequest& req, std::string& out);

// Pieces of the signing, exposed for the checks that peers make.
std::string signedResource(const SignedRequest& req);
std::string stringToSign(const SignedRequest& req);
std::string signatureBase64(std::string_view text, std::string_view secret);
// Letters, digits and "-_.~/\" stay; every other byte becomes "%XX".
std::string percentEncode(std::string_view text);
std::string signedUrl(const SignedRequest& req, const std::string& secret);

// Logs the libcurl outcome; false unless `curlCode` is 0.
bool verifyRequest(int curlCode, const std::string& body);
// True when `error_code` of the answer is 0.
bool checkAnswer(json_object* answer);

// Base address of the web service: the primary one, or "http://" + the
// fallback address once a lookup round failed (for the rest of the process).
std::string serviceBase();
bool usingFallback();

// Fills the tunnel UID, id, name, type, MAC, online flag and the client's
// host name and processor id as far as the answers allow. Always true.
bool lookupByBindCode(const std::string& bindCode, ZelDevice& device);

// Starts a cloud authorisation, writes its URL as a QR picture to
// AppData/tmp/qr.png and listens for the answer.
bool startBinding(std::string& qrPath, int& validSeconds);
// QR code of `text` (version 5 or larger when needed, 8-bit, level Q) as a
// PNG with a one-module margin, 5 pixels per module.
bool writeQrPng(const std::string& text, const std::string& pngPath);

// The device of an authorisation answer: name, type, MAC, bind code (in
// `account`) and password.
ZelDevicePtr parseAuthAnswer(const std::string& answer);

// Size of the file at `url`: libcurl result of the last try; -1 while no
// try reported a size.
int fileSize(const std::string& url, int64_t& size);

// What a download reports to and takes from its caller.
struct DownloadProgress {
    std::atomic<bool> cancel{false};  // stops the transfer
    // Picture variant: asked with the partial file once its first part has
    // arrived; true ends the transfer as done (the picture can be shown).
    bool (*firstPartReady)(const std::string& partialPath, void* user) = nullptr;
    void* user = nullptr;
    bool picture = false;  // log lines of the picture variant
};

// Downloads `url` into folder/tmpName + ".tmp", resuming from that file's
// size, and renames it to folder/fileName when complete. `progress` may be null.
bool downloadFile(const std::string& url, const std::string& folder, const std::string& fileName,
                  const std::string& tmpName, int tries, DownloadProgress* progress);
// downloadFile, then the MD5 of the file (lower-case hex) must equal
// `expectedMd5`, and its SHA-256 `expectedSha256` when one is given; a
// mismatch deletes the file and tries again.
bool downloadInstaller(const std::string& url, const std::string& folder, const std::string& fileName,
                       const std::string& tmpName, int tries, const std::string& expectedMd5, bool& done,
                       const std::string& expectedSha256 = {});

// The lower-case hex MD5 / SHA-256 of a file, empty when it cannot be read.
std::string fileMd5(const std::string& path);
std::string fileSha256(const std::string& path);

}  // namespace webapi
