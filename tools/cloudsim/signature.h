// The cloud's own check of a request's "ssig": it rebuilds the text to sign
// from the request exactly as it arrived (method, path, query, headers,
// body) and compares in constant time. Nothing here trusts a header that
// merely repeats what the request already shows.
#pragma once

#include "tools/cloudsim/http_message.h"

#include <ctime>
#include <string>

namespace cloudsim {

// Standard Base64 (with "=" padding) of HMAC-SHA1(key, text).
std::string hmacSha1Base64(const std::string& key, const std::string& text);
// 32 upper-case hexadecimal digits of the MD5 of `bytes`.
std::string md5UpperHex(const std::string& bytes);
// Every byte outside `keep` (and outside letters and digits) as "%XX".
std::string percentEncode(const std::string& text, const std::string& keep);

// The raw "ssig" value (the last query parameter) and the query before it.
// False when the query does not end with an "ssig" parameter.
bool splitSignedQuery(const std::string& query, std::string& signedPart, std::string& ssig);

// Equal lengths and equal bytes, compared in constant time.
bool sameSecretText(const std::string& a, const std::string& b);

// The authorisation service's date "Wed, 3 Dec 2026 09:05:01 GMT": weekday
// matching the date, day without a leading zero. Fills `when` (read as UTC).
bool parseRequestDate(const std::string& text, std::time_t& when);

struct SignCheck {
    bool ok = false;
    std::string reason;  // why a request was refused, for the server's log
};

// Authorisation service requests: the text to sign is
// verb, body MD5, Content-Type, DATE, "x-amz-meta-checksumalgorithm:" + algorithm,
// path "?" query; "ssig" is ten characters of the Base64 HMAC from `offset`,
// percent-encoded. `maxSkew` > 0 also refuses a DATE further than that from now.
SignCheck checkAuthServiceSignature(const HttpRequest& req, const std::string& key, int offset, int maxSkew);

// Web API requests: the text to sign is verb, Content-MD5, Content-Type and
// Date (as sent, usually empty) on their own lines, then path "?" the
// parameters sorted as texts; "ssig" is the whole Base64 HMAC, percent-encoded.
SignCheck checkWebApiSignature(const HttpRequest& req, const std::string& key);

}  // namespace cloudsim
