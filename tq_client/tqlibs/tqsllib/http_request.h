// Signed HTTPS requests over libcurl: the request record, its headers and
// signature, and two ways to run it (blocking and polled).
// The caller owns the record and everything it points to (output file).
//
// Settings read here:
//   "http_ca_file"      PEM file of trusted CAs for https (empty: system store)
//   "tqsl_ssig_offset"  position of the ten-character signature excerpt (default 5)
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

struct http_data {
    std::string url;                        // full request URL, below 1,024 bytes
    std::optional<std::string> postFields;  // present: POST with this body
    std::string verb;                       // "POST" or "GET"
    std::string contentMd5;                 // upper-case hex MD5 of the body
    std::string contentType;
    std::string date;
    std::string checksumAlgorithm;
    std::string resourcePath;
    std::string query;
    std::string appId;
    std::string appKey;
    int64_t rangeStart = 0;
    std::FILE* outFile = nullptr;  // not owned; body appended when set
    std::string recvBuf;           // body when no output file is set
    int64_t recvBytes = 0;
    bool progress = false;
    std::atomic<int64_t> progressTimeUs{0};
    long totalTimeout = 30;
    long connectTimeout = 10;
    std::atomic<int> cancel{0};  // set from another thread to end a polled request
    long statusCode = 0;
    int runningHandles = 0;
    int result = 0;
};

// Blocking request: 0 when libcurl finished the transfer (any HTTP status,
// see statusCode), -1 on failure.
int http_process(http_data& data);
// Polled request: 0 when the transfer finished with status 200 or was
// cancelled, -1 otherwise.
int http_process_async(http_data& data);

// The "ssig" value: excerpt of the Base64 HMAC-SHA1 over the string to sign,
// percent-encoded. 0 or -1 (no key, offset outside the Base64 text).
int http_make_signature(const http_data& data, std::string& signature);
// The string that the signature covers.
std::string http_string_to_sign(const http_data& data);
// "Sun, 3 Dec 2026 10:11:12 GMT" style request date.
std::string http_date_text();
// 32 upper-case hexadecimal digits of the body's MD5.
std::string http_body_md5(std::string_view body);
// Letters, digits and "*-./_" stay; every other byte becomes "%XX".
std::string http_percent_encode(std::string_view text);
// Signature from its parts, shared with the cloud emulator's check.
int http_sign_text(std::string_view stringToSign, std::string_view key, int offset, std::string& signature);
int http_signature_offset();
