/*
 * Runs one HTTP request described by an http_data record through libcurl, either blocking with
 * curl_easy_perform or polled through a one-handle multi stack that another thread can cancel.
 * setupEasy turns the record's URL, body, range, progress and timeout fields into easy-handle
 * options, and buildHeaders adds the signature headers. The write and progress callbacks write
 * back into the same record through its address, so the record must stay alive and in place until
 * the call returns. Each run sets result to -1 first and to 0 only on success.
 */
#include "tq_client/tqlibs/tqsllib/http_request.h"

#include "base/easy_log.h"
#include "base/settings.h"
#include "base/text_util.h"

#include <curl/curl.h>
#include <sys/time.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace {

// Lets EasyHandle call curl_easy_cleanup on every return path, including the early failures in
// setupEasy.
struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// curl_global_init must run before any easy handle is made, and only once per process; call_once
// makes concurrent first callers wait for that single init.
void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Body sink for libcurl. With an output file set, bytes go to it and recvBytes counts only what
// fwrite accepted; a short write returns fewer bytes than offered, which libcurl treats as an
// error that ends the transfer. Otherwise the bytes are appended to recvBuf, so chunks of 100 and
// 60 bytes leave 160 bytes there and recvBytes at 160.
size_t writeCallback(char* ptr, size_t size, size_t nmemb, void* userdata)
{
    auto* d = static_cast<http_data*>(userdata);
    size_t n = size * nmemb;
    if (d->outFile != nullptr) {
        size_t written = std::fwrite(ptr, 1, n, d->outFile);
        d->recvBytes += static_cast<int64_t>(written);
        return written;
    }
    try {
        d->recvBuf.append(ptr, n);  // std::string keeps the text NUL-terminated
    } catch (const std::bad_alloc&) {
        TQ_LOG_E("respond_data->recv_buf:%p", static_cast<const void*>(d->recvBuf.data()));
        return 0;  // a short count ends the transfer
    }
    d->recvBytes += static_cast<int64_t>(n);
    return n;
}

// Stamps the wall-clock time of the latest progress call into progressTimeUs, in microseconds
// since the epoch; returning 0 never asks libcurl to abort.
int progressCallback(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* d = static_cast<http_data*>(userdata);
    timeval tv {};
    gettimeofday(&tv, nullptr);
    d->progressTimeUs = static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
    return 0;
}

// Applies one option and logs its failure in the layer's form.
template <typename T>
bool setOpt(CURL* h, CURLoption opt, T value, const char* name)
{
    CURLcode rc = curl_easy_setopt(h, opt, value);
    if (rc != CURLE_OK) {
        TQ_LOG_E("curl_easy_setopt %s failed:%s\n", name, curl_easy_strerror(rc));
        return false;
    }
    return true;
}

// libcurl's verbose output, only when the "http_verbose" setting asks for
// it, and then into the log (never the terminal): its own notes and the
// header lines, each request line without its query.
int debugToLog(CURL*, curl_infotype type, char* data, size_t size, void*)
{
    // Body data and SSL payloads are dropped, so response and request bodies never reach the log.
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) {
        return 0;
    }
    std::string text(data, size);
    // Each query is cut from '?' to the next space or line end, so "GET
    // /sl/getAuthUrl?AppId=x&ssig=y HTTP/1.1" logs as "GET /sl/getAuthUrl?... HTTP/1.1"; the next
    // search starts after the replacement's own '?'.
    for (size_t q = text.find('?'); q != std::string::npos; q = text.find('?', q + 1)) {
        const size_t end = text.find_first_of(" \r\n", q);
        text.replace(q, (end == std::string::npos ? text.size() : end) - q, "?...");
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    // Cookies and credentials in headers stay out of the log too. Header
    // names are matched in any case: HTTP/2 sends them in lower case, and a
    // server may write them as it likes. `lower` is searched and kept in
    // step with `text`.
    std::string lower = text;
    for (char& ch : lower) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    for (const char* name : {"cookie:", "authorization:"}) {
        // A value is replaced up to its line end, so "Cookie: a=1\r\n" becomes "Cookie: ...\r\n";
        // both strings get the same replacement, so positions found in lower stay valid in text.
        for (size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
            const size_t end = lower.find_first_of("\r\n", at);
            const size_t from = at + std::strlen(name);
            const size_t count = (end == std::string::npos ? lower.size() : end) - from;
            text.replace(from, count, " ...");
            lower.replace(from, count, " ...");
        }
    }
    TQ_LOG_M("curl: %s", text.c_str());
    return 0;
}

bool setDebugOutput(CURL* c)
{
    // With the setting at 0, its default, verbose output is switched off; otherwise the debug
    // callback is installed so verbose output goes to the log instead of stderr.
    if (settings::GetInt("http_verbose", 0) == 0) {
        return setOpt(c, CURLOPT_VERBOSE, 0L, "CURLOPT_VERBOSE");
    }
    return setOpt(c, CURLOPT_DEBUGFUNCTION, &debugToLog, "CURLOPT_DEBUGFUNCTION") &&
           setOpt(c, CURLOPT_VERBOSE, 1L, "CURLOPT_VERBOSE");
}

// Returns a configured handle, or an empty one after logging the first option that failed. The
// write and progress callbacks receive &d, so d must outlive the transfer.
EasyHandle setupEasy(http_data& d)
{
    EasyHandle h(curl_easy_init());
    if (!h) {
        TQ_LOG_E("curl init error");
        return {};
    }
    CURL* c = h.get();
    // URLs of 1024 bytes or more are refused before libcurl sees them.
    if (d.url.empty() || d.url.size() >= 1024) {
        TQ_LOG_E("url is null");
        return {};
    }
    if (!setOpt(c, CURLOPT_URL, d.url.c_str(), "CURLOPT_URL")) {
        return {};
    }
    // A request begun over HTTPS never continues in plain text, not even
    // through a redirect; a plain one may only move up to HTTPS.
    const bool https = d.url.rfind("https://", 0) == 0;
    if (!setOpt(c, CURLOPT_PROTOCOLS_STR, https ? "https" : "http,https", "CURLOPT_PROTOCOLS_STR") ||
        !setOpt(c, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https", "CURLOPT_REDIR_PROTOCOLS_STR")) {
        return {};
    }
    // Peer and host checks are set explicitly; "http_ca_file" replaces the default CA store only
    // when the setting is not empty.
    if (d.url.rfind("https", 0) == 0) {
        std::string ca = settings::Get("http_ca_file");
        if (!setOpt(c, CURLOPT_SSL_VERIFYPEER, 1L, "CURLOPT_SSL_VERIFYPEER") ||
            !setOpt(c, CURLOPT_SSL_VERIFYHOST, 2L, "CURLOPT_SSL_VERIFYHOST") ||
            (!ca.empty() && !setOpt(c, CURLOPT_CAINFO, ca.c_str(), "CURLOPT_CAINFO"))) {
            return {};
        }
    }
    // Name resolution is limited to IPv4 addresses.
    if (!setOpt(c, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4), "CURLOPT_IPRESOLVE")) {
        return {};
    }
    if (d.postFields) {
        // The size is set before COPYPOSTFIELDS so libcurl copies exactly that many bytes instead
        // of reading up to a NUL, and the copy leaves postFields free to change after setup. An
        // empty body still makes a POST of length 0.
        if (!setOpt(c, CURLOPT_POST, 1L, "CURLOPT_POST") ||
            !setOpt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(d.postFields->size()),
                    "CURLOPT_POSTFIELDSIZE") ||
            !setOpt(c, CURLOPT_COPYPOSTFIELDS, d.postFields->c_str(), "CURLOPT_COPYPOSTFIELDS")) {
            return {};
        }
    }
    if (!setOpt(c, CURLOPT_WRITEFUNCTION, &writeCallback, "CURLOPT_WRITEFUNCTION") ||
        !setOpt(c, CURLOPT_WRITEDATA, static_cast<void*>(&d), "CURLOPT_WRITEDATA")) {
        return {};
    }
    // Only a positive rangeStart asks the server to resume at that byte offset; 0 downloads from
    // the start.
    if (d.rangeStart > 0 &&
        !setOpt(c, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(d.rangeStart), "CURLOPT_RANGE")) {
        return {};
    }
    if (d.progress) {
        // Progress mode also aborts a transfer that stays below 1 byte per second for 90 seconds,
        // independently of totalTimeout.
        if (!setOpt(c, CURLOPT_NOPROGRESS, 0L, "CURLOPT_NOPROGRESS") ||
            !setOpt(c, CURLOPT_XFERINFOFUNCTION, &progressCallback, "CURLOPT_PROGRESSFUNCTION") ||
            !setOpt(c, CURLOPT_XFERINFODATA, static_cast<void*>(&d), "CURLOPT_PROGRESSDATA") ||
            !setOpt(c, CURLOPT_LOW_SPEED_LIMIT, 1L, "CURLOPT_LOW_SPEED_LIMIT") ||
            !setOpt(c, CURLOPT_LOW_SPEED_TIME, 90L, "CURLOPT_LOW_SPEED_TIME")) {
            return {};
        }
    }
    // Both timeouts are in seconds, 30 and 10 by default. FORBID_REUSE closes the connection after
    // the transfer, and NOSIGNAL keeps libcurl from using signals for timeouts, which a
    // multithreaded process needs.
    if (!setOpt(c, CURLOPT_TIMEOUT, d.totalTimeout, "CURLOPT_TIMEOUT") ||
        !setOpt(c, CURLOPT_CONNECTTIMEOUT, d.connectTimeout, "CURLOPT_CONNECTTIMEOUT") ||
        !setDebugOutput(c) ||
        !setOpt(c, CURLOPT_FORBID_REUSE, 1L, "CURLOPT_FORBID_REUSE") ||
        !setOpt(c, CURLOPT_NOSIGNAL, 1L, "CURLOPT_NOSIGNAL")) {
        return {};
    }
    return h;
}

// Headers in their fixed order, each only when its field is set.
HeaderList buildHeaders(const http_data& d)
{
    // When an append fails, the list built so far is kept and that line is left out. A null result
    // means no header was added, and the callers then set no custom headers.
    curl_slist* list = nullptr;
    auto add = [&list](const std::string& line) {
        if (curl_slist* next = curl_slist_append(list, line.c_str())) {
            list = next;
        }
    };
    if (!d.verb.empty()) add("HTTP-Verb: " + d.verb);
    if (!d.contentType.empty()) add("Content-Type: " + d.contentType);
    if (!d.date.empty()) add("DATE: " + d.date);
    if (!d.contentMd5.empty()) add("Content-MD5: " + d.contentMd5);
    if (!d.checksumAlgorithm.empty()) add("X-Amz-Meta-CheckSumAlgorithm: " + d.checksumAlgorithm);
    // This header needs both parts, e.g. "/sl/getAuthUrl" and "AppId=7" give
    // "CanonicalizedResource: /sl/getAuthUrl?AppId=7".
    if (!d.resourcePath.empty() && !d.query.empty()) add("CanonicalizedResource: " + d.resourcePath + "?" + d.query);
    return HeaderList(list);
}

// Owns the multi handle of one polled request. It is declared after the EasyHandle in
// http_process_async and so is destroyed first: the easy handle is removed and the stack cleaned
// up before curl_easy_cleanup runs.
struct MultiGuard {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    bool added = false;
    ~MultiGuard()
    {
        if (multi == nullptr) {
            return;
        }
        if (added) {
            curl_multi_remove_handle(multi, easy);
        }
        CURLMcode rc = curl_multi_cleanup(multi);
        if (rc != CURLM_OK) {
            TQ_LOG_E("curl_multi_cleanup failed:%s\n", curl_multi_strerror(rc));
        }
    }
};

}  // namespace

// Blocking run that returns 0 whenever libcurl completes the transfer and stores the HTTP status
// whatever it is, so a 404 answer still returns 0. The header list lives in headers until perform
// has finished.
int http_process(http_data& data)
{
    globalInit();
    data.result = -1;
    EasyHandle h = setupEasy(data);
    if (!h) {
        TQ_LOG_E("curl request error, data->url=%s", base::UrlForLog(data.url).c_str());
        return -1;
    }
    HeaderList headers = buildHeaders(data);
    if (headers && !setOpt(h.get(), CURLOPT_HTTPHEADER, headers.get(), "CURLOPT_HTTPHEADER")) {
        return -1;
    }
    CURLcode rc = curl_easy_perform(h.get());
    if (rc != CURLE_OK) {
        TQ_LOG_E("curl_easy_perform() failed: res=%d, %s\n", static_cast<int>(rc), curl_easy_strerror(rc));
        TQ_LOG_E("curl request error, data->url=%s", base::UrlForLog(data.url).c_str());
        return -1;
    }
    curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &data.statusCode);
    data.result = 0;
    return 0;
}

// Polled run with the same handle setup; curl_multi_perform is driven until no transfer is running
// or cancel becomes non-zero.
int http_process_async(http_data& data)
{
    globalInit();
    data.result = -1;
    EasyHandle h = setupEasy(data);
    if (!h) {
        TQ_LOG_E("curl_async_init fail");
        return -1;
    }
    HeaderList headers = buildHeaders(data);
    if (headers && !setOpt(h.get(), CURLOPT_HTTPHEADER, headers.get(), "CURLOPT_HTTPHEADER")) {
        TQ_LOG_E("curl_async_init fail");
        return -1;
    }
    MultiGuard guard;
    guard.easy = h.get();
    guard.multi = curl_multi_init();
    if (guard.multi == nullptr) {
        TQ_LOG_E("curl_multi_init failed\n");
        TQ_LOG_E("curl_async_init fail");
        return -1;
    }
    CURLMcode mrc = curl_multi_add_handle(guard.multi, guard.easy);
    if (mrc != CURLM_OK) {
        TQ_LOG_E("curl_multi_add_handle failed:%s\n", curl_multi_strerror(mrc));
        TQ_LOG_E("curl_async_init fail");
        return -1;
    }
    guard.added = true;

    do {
        mrc = curl_multi_perform(guard.multi, &data.runningHandles);
        if (mrc != CURLM_OK) {
            TQ_LOG_E("curl_multi_perform failed:%s\n", curl_multi_strerror(mrc));
            TQ_LOG_E("curl_async_get_running_handels fail");
            return -1;
        }
        // The 1 ms sleep keeps the loop from spinning, and cancel is checked only between polls.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (data.runningHandles > 0 && data.cancel.load() == 0);

    // A cancelled request counts as success with result 0, leaving statusCode and any partial body
    // as they were.
    if (data.cancel.load() != 0) {
        data.result = 0;
        return 0;
    }
    int left = 0;
    // The multi stack holds a single easy handle, so the one completion message read here belongs
    // to it.
    CURLMsg* msg = curl_multi_info_read(guard.multi, &left);
    if (msg == nullptr || msg->msg != CURLMSG_DONE) {
        TQ_LOG_E("error: after curl_multi_info_read(), CURLMsg=%d\n", msg ? static_cast<int>(msg->msg) : -1);
        TQ_LOG_E("curl_async_get_status_code fail");
        return -1;
    }
    if (msg->data.result != CURLE_OK) {
        TQ_LOG_E("CURL error code: %d\n", static_cast<int>(msg->data.result));
        TQ_LOG_E("curl_async_get_status_code fail");
        return -1;
    }
    CURLcode rc = curl_easy_getinfo(guard.easy, CURLINFO_RESPONSE_CODE, &data.statusCode);
    if (rc != CURLE_OK) {
        TQ_LOG_E("curl_easy_setopt CURLINFO_RESPONSE_CODE failed:%s\n", curl_easy_strerror(rc));
        TQ_LOG_E("curl_async_get_status_code fail");
        return -1;
    }
    // Unlike http_process, any status other than 200 is a failure here, while statusCode is still
    // set for the caller.
    if (data.statusCode != 200) {
        TQ_LOG_E("statusCode %ld != 200", data.statusCode);
        return -1;
    }
    data.result = 0;
    return 0;
}
