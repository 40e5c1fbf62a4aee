// Size probes and range downloads of pictures.
#include "media/picture_fetch.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "base/easy_log.h"
#include "base/text_util.h"
#include "facade/webapi/curl_handle.h"

namespace media {
namespace {

constexpr int kProbeTries = 7;
constexpr auto kProbePause = std::chrono::milliseconds(300);

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Per-transfer state that FetchRange hands to writeBody through CURLOPT_WRITEDATA.
struct Sink {
    std::FILE* file = nullptr;
    CURL* curl = nullptr;
    int64_t from = 0;
    const std::atomic<int>* cancel = nullptr;
    bool refused = false;
};

size_t writeBody(char* ptr, size_t size, size_t nmemb, void* user)
{
    auto* s = static_cast<Sink*>(user);
    long status = 0;
    curl_easy_getinfo(s->curl, CURLINFO_RESPONSE_CODE, &status);
    // A whole file answered to a range would be appended at the wrong place.
    if (s->from > 0 && status != 206) {
        s->refused = true;
        return 0;
    }
    if (s->cancel && s->cancel->load() != 0) return 0;
    // A short write also returns 0, which stops the transfer.
    return std::fwrite(ptr, size, nmemb, s->file) == nmemb ? size * nmemb : 0;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* cancel = static_cast<const std::atomic<int>*>(user);
    // A non-zero return makes curl abort the transfer, so cancelling also ends idle waits, not
    // only body writes.
    return cancel && cancel->load() != 0 ? 1 : 0;
}

size_t discard(char*, size_t size, size_t nmemb, void*) { return size * nmemb; }

void commonOptions(CURL* c, const std::atomic<int>* cancel)
{
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 5L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    // An HTTP status of 400 or above ends the transfer as an error, so no error page is ever
    // written into the file.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<int>*>(cancel));
}

}  // namespace

int64_t LocalSize(const std::string& file)
{
    struct stat st {};
    // A missing file or one that is not a regular file reads as 0, the same as an empty file.
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
}

int64_t RemoteSize(const std::string& url, const std::atomic<int>* cancel)
{
    const std::string shown = base::UrlForLog(url);
    // Up to 7 tries with 300 ms between them; cancel is checked before each one.
    for (int attempt = 1; attempt <= kProbeTries; ++attempt) {
        if (cancel && cancel->load() != 0) return -1;
        if (attempt > 1) std::this_thread::sleep_for(kProbePause);
        webapi::detail::EasyHandle h = webapi::detail::newEasy(url);
        // A handle that cannot be made still uses up one try.
        if (!h) continue;
        CURL* c = h.get();
        commonOptions(c, cancel);
        curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
        // HEAD even with a query: a GET would make the box send the file.
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &discard);
        const CURLcode rc = curl_easy_perform(c);
        curl_off_t length = -1;
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (rc == CURLE_OK) curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        TQ_LOG_M("DFSize Res:%d,Size:%lld,Try:%d,url:%s\n", static_cast<int>(rc), static_cast<long long>(length),
                 attempt, shown.c_str());
        // Curl reports -1 when the length is unknown; that and a zero length both count as
        // failures.
        if (length > 0) return static_cast<int64_t>(length);
        TQ_LOG_E("size<0:%s", shown.c_str());
        // A 4xx answer will not change on a retry, so it stops at once; server errors and
        // transport failures go on to the next try.
        if (status >= 400 && status < 500) return -1;
    }
    return -1;
}

int FetchRange(const std::string& url, const std::string& file, int64_t from, int64_t to,
               const std::atomic<int>* cancel)
{
    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(file.c_str(), "ab"));
    if (!out) return CURLE_WRITE_ERROR;
    // The range has to continue exactly where the file ends. Example: a 1000-byte file needs from
    // = 1000.
    if (LocalSize(file) != from) return CURLE_WRITE_ERROR;
    webapi::detail::EasyHandle h = webapi::detail::newEasy(url);
    if (!h) return CURLE_FAILED_INIT;
    CURL* c = h.get();
    commonOptions(c, cancel);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 50L);
    // Aborts when fewer than 1 byte per second arrives for 5 seconds, within the 50-second overall
    // limit.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 5L);
    // Example: 1000 and 1999 give "1000-1999"; a negative `to` gives "1000-", meaning up to the
    // end.
    const std::string range = std::to_string(from) + "-" + (to >= 0 ? std::to_string(to) : std::string());
    curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
    Sink sink{out.get(), c, from, cancel, false};
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &writeBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, static_cast<void*>(&sink));
    const CURLcode rc = curl_easy_perform(c);
    TQ_LOG_M("22 curl errcode:%d,%s\n", static_cast<int>(rc), curl_easy_strerror(rc));
    // A failed flush is reported as a write error even when the transfer itself succeeded.
    if (std::fflush(out.get()) != 0) return CURLE_WRITE_ERROR;
    return sink.refused ? CURLE_RANGE_ERROR : static_cast<int>(rc);
}

}  // namespace media
