/*
 * Checks the two request signatures the emulated services accept. Each is an HMAC-SHA1 over a
 * newline-joined description of the request, keyed with the application secret. The signature
 * travels as the last query parameter, ssig, which splitSignedQuery cuts off so the rest of the
 * query can be signed. The authorisation-service check compares a ten-character slice of the
 * Base64 digest and also requires a parseable request date. The web API check sorts the query
 * parameters and compares the whole digest. Both compare with CRYPTO_memcmp and give a reason when
 * they refuse.
 */
#include "tools/cloudsim/signature.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace cloudsim {

namespace {

// Index order matches std::tm: tm_wday 0 is Sunday and tm_mon 0 is January.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string headerOrEmpty(const HttpRequest& req, const char* name)
{
    const std::string* v = req.header(name);
    return v ? *v : std::string();
}

bool allDigits(const std::string& s, size_t minLen, size_t maxLen)
{
    return s.size() >= minLen && s.size() <= maxLen &&
           std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

int indexOf(const char* const* names, int count, const std::string& name)
{
    for (int i = 0; i < count; ++i) {
        if (name == names[i]) {
            return i;
        }
    }
    return -1;
}

SignCheck refused(std::string reason)
{
    return {false, std::move(reason)};
}

}  // namespace

// SHA-1 gives 20 bytes, which Base64 turns into 28 characters ending in one '='; the result is
// empty if HMAC fails.
std::string hmacSha1Base64(const std::string& key, const std::string& text)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
             text.size(), mac, &macLen) == nullptr) {
        return {};
    }
    // Room for the Base64 of the largest digest plus the terminating NUL that EVP_EncodeBlock
    // writes.
    unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(b64, mac, static_cast<int>(macLen));
    return std::string(reinterpret_cast<const char*>(b64), static_cast<size_t>(n));
}

// The sixteen digest bytes become 32 uppercase hex digits; the result is empty if digesting fails.
std::string md5UpperHex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr) != 1) {
        return {};
    }
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(two, sizeof two, "%02X", digest[i]);
        hex += two;
    }
    return hex;
}

// Letters, digits and the keep characters pass unchanged; any other byte becomes %XX in uppercase
// hex, so '+' gives %2B and '=' gives %3D.
std::string percentEncode(const std::string& text, const std::string& keep)
{
    std::string out;
    char esc[4];
    for (unsigned char c : text) {
        if (std::isalnum(c) != 0 || keep.find(static_cast<char>(c)) != std::string::npos) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(esc, sizeof esc, "%%%02X", c);
            out += esc;
        }
    }
    return out;
}

// ssig must be the final parameter. "AppId=a&x=1&ssig=abc" yields the signed part "AppId=a&x=1"
// and ssig "abc". A query of only "ssig=abc" yields an empty signed part, and any '&' after ssig=
// fails.
bool splitSignedQuery(const std::string& query, std::string& signedPart, std::string& ssig)
{
    const size_t at = query.rfind("ssig=");
    if (at == std::string::npos || (at != 0 && query[at - 1] != '&') ||
        query.find('&', at) != std::string::npos) {
        return false;
    }
    signedPart = at == 0 ? std::string() : query.substr(0, at - 1);
    ssig = query.substr(at + 5);
    return true;
}

// CRYPTO_memcmp takes the same time wherever the bytes first differ; strings of different lengths
// fail before any comparison.
bool sameSecretText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool parseRequestDate(const std::string& text, std::time_t& when)
{
    // "Www, D Mmm YYYY HH:MM:SS GMT"
    std::istringstream in(text);
    // Each field's shape is checked before conversion: a day of one or two digits without a
    // leading zero, a four-digit year, two-digit clock parts, and nothing after GMT.
    std::string weekday, day, month, year, clock, zone, extra;
    if (!(in >> weekday >> day >> month >> year >> clock >> zone) || (in >> extra) || zone != "GMT" ||
        weekday.size() != 4 || weekday.back() != ',' || !allDigits(day, 1, 2) || day[0] == '0' ||
        !allDigits(year, 4, 4) || clock.size() != 8 || clock[2] != ':' || clock[5] != ':' ||
        !allDigits(clock.substr(0, 2), 2, 2) || !allDigits(clock.substr(3, 2), 2, 2) ||
        !allDigits(clock.substr(6, 2), 2, 2)) {
        return false;
    }
    const int wday = indexOf(kWeekdays, 7, weekday.substr(0, 3));
    const int mon = indexOf(kMonths, 12, month);
    if (wday < 0 || mon < 0) {
        return false;
    }
    std::tm tm {};
    tm.tm_year = std::atoi(year.c_str()) - 1900;
    tm.tm_mon = mon;
    tm.tm_mday = std::atoi(day.c_str());
    tm.tm_hour = std::atoi(clock.substr(0, 2).c_str());
    tm.tm_min = std::atoi(clock.substr(3, 2).c_str());
    tm.tm_sec = std::atoi(clock.substr(6, 2).c_str());
    // Allowing seconds up to 60 admits a leap second.
    if (tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60) {
        return false;
    }
    // Kept to compare after timegm rewrites tm; the weekday given must also be the real weekday of
    // that date.
    const std::tm asked = tm;
    when = timegm(&tm);
    // timegm normalises: a 31 February comes back as another day.
    return when != static_cast<std::time_t>(-1) && tm.tm_mday == asked.tm_mday && tm.tm_mon == asked.tm_mon &&
           tm.tm_wday == wday;
}

SignCheck checkAuthServiceSignature(const HttpRequest& req, const std::string& key, int offset, int maxSkew)
{
    std::string query, ssig;
    if (!splitSignedQuery(req.query, query, ssig)) {
        return refused("no ssig");
    }
    const std::string date = headerOrEmpty(req, "DATE");
    std::time_t when = 0;
    if (!parseRequestDate(date, when)) {
        return refused("bad date \"" + date + "\"");
    }
    // A maxSkew of 0 turns this off. With 300, a date more than five minutes before or after the
    // local clock is refused.
    if (maxSkew > 0 && std::llabs(static_cast<long long>(std::time(nullptr) - when)) > maxSkew) {
        return refused("stale date \"" + date + "\"");
    }
    // Only POST bodies are hashed; other methods sign an empty line in that place.
    const std::string contentMd5 = req.method == "POST" ? md5UpperHex(req.body) : std::string();
    // Six lines: the method, the body MD5, Content-Type, the DATE text exactly as sent, the
    // checksum-algorithm header under its lowercased name, and path?query without ssig.
    const std::string toSign = req.method + "\n" + contentMd5 + "\n" + headerOrEmpty(req, "Content-Type") + "\n" +
                               date + "\n" + "x-amz-meta-checksumalgorithm:" +
                               headerOrEmpty(req, "X-Amz-Meta-CheckSumAlgorithm") + "\n" + req.path + "?" + query;
    const std::string full = hmacSha1Base64(key, toSign);
    // With the default offset 5 the expected value is characters 5 through 14 of the 28-character
    // digest, then percent-encoded. A negative offset is treated as the end of the digest.
    const size_t from = offset < 0 ? full.size() : std::min(full.size(), static_cast<size_t>(offset));
    const std::string expected = percentEncode(full.substr(from, 10), "*-./_");
    if (!sameSecretText(expected, ssig)) {
        return refused("signature mismatch");
    }
    return {true, {}};
}

SignCheck checkWebApiSignature(const HttpRequest& req, const std::string& key)
{
    std::string query, ssig;
    if (!splitSignedQuery(req.query, query, ssig)) {
        return refused("no ssig");
    }
    std::vector<std::string> params;
    std::istringstream in(query);
    for (std::string p; std::getline(in, p, '&');) {
        params.push_back(p);
    }
    // Whole "name=value" texts are sorted bytewise, so "b=2&a=1" is signed as "/path?a=1&b=2".
    std::sort(params.begin(), params.end());
    std::string resource = req.path;
    for (size_t i = 0; i < params.size(); ++i) {
        resource += (i == 0 ? "?" : "&") + params[i];
    }
    // Content-MD5 and Date are taken as sent rather than recomputed; a missing header gives an
    // empty line.
    const std::string toSign = req.method + "\n" + headerOrEmpty(req, "Content-MD5") + "\n" +
                               headerOrEmpty(req, "Content-Type") + "\n" + headerOrEmpty(req, "Date") + "\n" + resource;
    // Unlike the authorisation-service check, the whole digest is compared, and a different set of
    // characters is left unencoded.
    const std::string expected = percentEncode(hmacSha1Base64(key, toSign), "-_.~/\\");
    if (!sameSecretText(expected, ssig)) {
        return refused("signature mismatch");
    }
    return {true, {}};
}

}  // namespace cloudsim
