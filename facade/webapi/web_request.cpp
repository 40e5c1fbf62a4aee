/*
 * Builds and sends the web API's HTTP GET requests and judges their answers. newEasy gives each
 * request a freshly configured libcurl handle and initialises libcurl once per process. runGet
 * adds the common headers, the cookie file and 3 s limits, and collects the body through
 * appendToString. A signed request sorts its parameters, builds the text to sign from its fields,
 * signs that text with HMAC-SHA1 of the app secret and appends the percent-encoded Base64
 * signature as the ssig parameter. verifyRequest then judges the libcurl code, and checkAnswer the
 * JSON error_code.
 */
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <new>

#include "base/easy_log.h"
#include "base/fixed_settings.h"
#include "base/settings.h"
#include "base/text_util.h"
#include "facade/webapi/curl_handle.h"
#include "facade/webapi/web_api.h"
#include "tq_client/codec/json_util.h"

namespace webapi {

namespace detail {

EasyHandle newEasy(const std::string& url)
{
    static std::once_flag once;
    // curl_global_init is not thread-safe, so call_once runs it exactly once even when several
    // threads make their first request together.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    EasyHandle h(curl_easy_init());
    if (!h) {
        TQ_LOG_E("curl init error");
        return {};
    }
    CURL* c = h.get();
    // If any option fails to apply, the handle is freed and null is returned.
    bool ok = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4)) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    // A request begun over HTTPS never continues in plain text, not even
    // through a redirect; the box's own plain-HTTP web links may only move up
    // to HTTPS.
    const bool https = url.rfind("https://", 0) == 0;
    ok = ok && curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, https ? "https" : "http,https") == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https") == CURLE_OK;
    // An empty http_ca_file leaves libcurl's default trust store in place.
    const std::string ca = settings::Get("http_ca_file");
    if (ok && !ca.empty()) {
        ok = curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str()) == CURLE_OK;
    }
    if (!ok) {
        TQ_LOG_E("curl set-up failed, url:%s", base::UrlForLog(url).c_str());
        return {};
    }
    return h;
}

void appendHeader(HeaderList& list, const std::string& line)
{
    // For a non-empty list curl_slist_append returns the same head, so release comes first to stop
    // reset from freeing the list it has just been handed; on a null result the old list stays
    // owned.
    if (curl_slist* next = curl_slist_append(list.get(), line.c_str())) {
        list.release();
        list.reset(next);
    }
}

size_t appendToString(char* ptr, size_t size, size_t nmemb, void* userdata)
{
    try {
        static_cast<std::string*>(userdata)->append(ptr, size * nmemb);
    } catch (const std::bad_alloc&) {
        return 0;  // a short count ends the transfer
    }
    return size * nmemb;
}

std::string hexLower(const unsigned char* bytes, size_t n)
{
    std::string out;
    char hex[3];
    for (size_t i = 0; i < n; ++i) {
        // The 3-byte buffer holds two hex digits and the NUL; byte 0x0a becomes "0a".
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        out += hex;
    }
    return out;
}

std::string jsonText(json_object* obj, const char* key)
{
    json_object* v = tqjson::member(obj, key);
    // json-c returns non-string members in their text form, so a boolean true reads as "true".
    const char* s = v ? json_object_get_string(v) : nullptr;
    return s ? s : "";
}

}  // namespace detail

namespace {

// The common request: fixed headers, the cookie file both ways, 3 s limits.
int runGet(const std::string& url, const std::string& extraHeader, std::string& out)
{
    detail::EasyHandle h = detail::newEasy(url);
    if (!h) {
        return CURLE_FAILED_INIT;
    }
    // The header list must stay alive until curl_easy_perform returns, because the handle only
    // points at it.
    detail::HeaderList headers;
    detail::appendHeader(headers, "Accept: */*");
    detail::appendHeader(headers, "charset:utf-8");
    if (!extraHeader.empty()) {
        detail::appendHeader(headers, extraHeader);
    }
    const std::string cookies = settings::AppDataFolder() + "/cookie.txt";
    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // The same file is read for cookies before the request and written back when the handle is
    // cleaned up, so cookies carry over between requests.
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, cookies.c_str());
    curl_easy_setopt(c, CURLOPT_COOKIEJAR, cookies.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 3L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 3L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &detail::appendToString);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, static_cast<void*>(&out));
    return static_cast<int>(curl_easy_perform(c));
}

}  // namespace

int plainGet(const std::string& url, std::string& out) { return runGet(url, {}, out); }

// Parameters are sorted by byte value on a copy: path "/p" with {"BC=x", "AppId=y"} gives
// "/p?AppId=y&BC=x".
std::string signedResource(const SignedRequest& req)
{
    std::vector<std::string> params = req.params;
    std::sort(params.begin(), params.end());
    std::string resource = req.path;
    for (size_t i = 0; i < params.size(); ++i) {
        resource += (i == 0 ? "?" : "&") + params[i];
    }
    return resource;
}

// Each empty field still adds its newline: a default GET with only a path begins "GET\n\n\n\n",
// followed by canonicalHeaders and the resource.
std::string stringToSign(const SignedRequest& req)
{
    return req.verb + "\n" + req.contentMd5 + "\n" + req.contentType + "\n" + req.date + "\n" + req.canonicalHeaders +
           signedResource(req);
}

std::string signatureBase64(std::string_view text, std::string_view secret)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    if (HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &macLen) == nullptr) {
        // HMAC failure yields an empty signature.
        return {};
    }
    TQ_LOG_M("SHA-MAC1:%s", detail::hexLower(mac, macLen).c_str());
    unsigned char b64[64];
    // A 20-byte SHA-1 MAC encodes to 28 Base64 characters plus a NUL, which fits the 64-byte
    // buffer; n does not count the NUL.
    const int n = EVP_EncodeBlock(b64, mac, static_cast<int>(macLen));
    std::string out(reinterpret_cast<const char*>(b64), static_cast<size_t>(n));
    TQ_LOG_M("base64:%s", out.c_str());
    return out;
}

// For Base64 text this keeps '/', while '+' becomes "%2B" and '=' becomes "%3D".
std::string percentEncode(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.' || c == '~' || c == '/' || c == '\\';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string signedUrl(const SignedRequest& req, const std::string& secret)
{
    const std::string text = stringToSign(req);
    // Texts here are UTF-8 already, so both log lines show the same text;
    // the query (with the bind code) stays out of the log.
    const std::string shown = base::UrlForLog(text);
    TQ_LOG_M("StringToSign:\n%s", shown.c_str());
    TQ_LOG_M("StringToSign Utf8:\n%s", shown.c_str());
    std::vector<std::string> params = req.params;
    std::sort(params.begin(), params.end());
    // Every parameter is followed by '&', so ssig always comes last; with no parameters the URL
    // ends in "?ssig=".
    std::string url = req.base + req.path + "?";
    for (const std::string& p : params) {
        url += p + "&";
    }
    url += "ssig=" + percentEncode(signatureBase64(text, secret));
    TQ_LOG_M("url:%s", base::UrlForLog(url).c_str());
    return url;
}

int signedGet(const SignedRequest& req, std::string& out)
{
    // The signature uses the AppSecret setting, and the extra header line carries the signed
    // resource right after the word CanonicalizedResource.
    const std::string url = signedUrl(req, settings::AppSecret());
    return runGet(url, "CanonicalizedResource" + signedResource(req), out);
}

bool verifyRequest(int curlCode, const std::string& body)
{
    // The body is logged with the error code because a failed transfer may still have delivered
    // part of it.
    if (curlCode != 0) {
        TQ_LOG_E("Req:%d:%s", curlCode, body.c_str());
        TQ_LOG_E("VerifyReq fail");
        return false;
    }
    TQ_LOG_M("VerifyReq success");
    return true;
}

bool checkAnswer(json_object* answer)
{
    // code stays -1 when error_code is missing, and that case fails the check too; error_msg is
    // only logged.
    int32_t code = -1;
    const bool hasCode = tqjson::getInt(answer, "error_code", code);
    json_object* msg = tqjson::memberOf(answer, "error_msg", json_type_string);
    TQ_LOG_M("JSON:%d:%s", code, msg ? json_object_get_string(msg) : "");
    if (!hasCode || code != 0) {
        TQ_LOG_E("VerifyCode fail");
        return false;
    }
    return true;
}

}  // namespace webapi
