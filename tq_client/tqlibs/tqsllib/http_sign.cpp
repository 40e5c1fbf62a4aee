/*
 * Builds the signature pieces of a request: the GMT date text, the body's MD5 in upper-case hex,
 * and the string to sign from the record's fields. An HMAC-SHA1 is computed over that string, and
 * ten of its Base64 characters, starting at the configured offset, are percent-encoded into the
 * "ssig" value. http_make_signature chains these steps with the record's appKey.
 */
#include "tq_client/tqlibs/tqsllib/http_request.h"

#include "base/settings.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdio>
#include <ctime>

namespace {

constexpr int kExcerptLength = 10;
constexpr size_t kMaxEncodedLength = 32;
constexpr int kDefaultSignatureOffset = 5;

}  // namespace

int http_signature_offset()
{
    return settings::GetInt("tqsl_ssig_offset", kDefaultSignatureOffset);
}

std::string http_date_text()
{
    static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The text says GMT, so it is taken from the UTC clock.
    std::time_t now = std::time(nullptr);
    std::tm tmv {};
    gmtime_r(&now, &tmv);
    char buf[64];
    // The modulo operations keep each index inside its table and the year to four digits, e.g. a
    // tm_year of 126 prints 2026.
    std::snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d GMT", kDays[tmv.tm_wday % 7], tmv.tm_mday,
                  kMonths[tmv.tm_mon % 12], (tmv.tm_year + 1900) % 10000, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    return buf;
}

std::string http_body_md5(std::string_view body)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Returns empty when the digest fails; otherwise MD5's 16 bytes give 32 characters.
    if (EVP_Digest(body.data(), body.size(), digest, &len, EVP_md5(), nullptr) != 1) {
        return {};
    }
    std::string out;
    char hex[3];
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", digest[i]);
        out += hex;
    }
    return out;
}

std::string http_percent_encode(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                    c == '-' || c == '.' || c == '/' || c == '_';
        std::string piece;
        if (keep) {
            piece.assign(1, static_cast<char>(c));
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            piece = hex;
        }
        // Output stops before any piece that would pass 32 characters, so a "%XX" is never split.
        // A ten-character Base64 excerpt needs at most 30, since "+" and "=" become "%2B" and
        // "%3D" while "/" stays.
        if (out.size() + piece.size() > kMaxEncodedLength) {
            break;
        }
        out += piece;
    }
    return out;
}

std::string http_string_to_sign(const http_data& d)
{
    // E.g. verb "POST", checksum "crc32", path "/sl/getAuthUrl" and query "AppId=7" give six lines
    // ending "x-amz-meta-checksumalgorithm:crc32\n/sl/getAuthUrl?AppId=7"; an empty field still
    // leaves its line.
    return d.verb + "\n" + d.contentMd5 + "\n" + d.contentType + "\n" + d.date + "\n" +
           "x-amz-meta-checksumalgorithm:" + d.checksumAlgorithm + "\n" + d.resourcePath + "?" + d.query;
}

int http_sign_text(std::string_view stringToSign, std::string_view key, int offset, std::string& signature)
{
    if (key.empty()) {
        return -1;
    }
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    // HMAC() itself replaces a key longer than the block size by its digest.
    if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(stringToSign.data()), stringToSign.size(), mac, &macLen) == nullptr) {
        return -1;
    }
    // SHA-1's 20 bytes encode to 28 Base64 characters plus a NUL, so 64 bytes suffice. Offsets 0
    // to 18 fit, and the default 5 takes characters 5 to 14.
    unsigned char b64[64];
    int b64Len = EVP_EncodeBlock(b64, mac, static_cast<int>(macLen));
    if (offset < 0 || offset + kExcerptLength > b64Len) {
        return -1;
    }
    signature = http_percent_encode(
        std::string_view(reinterpret_cast<const char*>(b64) + offset, static_cast<size_t>(kExcerptLength)));
    return 0;
}

int http_make_signature(const http_data& data, std::string& signature)
{
    return http_sign_text(http_string_to_sign(data), data.appKey, http_signature_offset(), signature);
}
