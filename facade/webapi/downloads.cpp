/*
 * Probes the size of remote files and downloads files into a resumable partial file, with digest
 * checks for installers. fileSize retries a header-only or body-discarding request up to seven
 * times, and all probes share one process-wide DNS cache. downloadFile appends to
 * folder/tmpName.tmp from its current length. transferOnce runs one libcurl transfer whose write
 * and progress callbacks share a Transfer record, and downloadFile renames the partial file to its
 * final name once the server has nothing more to send. downloadInstaller repeats downloadFile and
 * compares the MD5 and optional SHA-256 that fileDigest computes, deleting the file when they
 * differ.
 */
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "base/easy_log.h"
#include "base/text_util.h"
#include "facade/webapi/curl_handle.h"
#include "facade/webapi/web_api.h"

namespace webapi {

namespace {

// fileSize makes at most 7 tries and pauses 300 ms before every try but the first, so the pauses
// add at most 1.8 s on top of the request timeouts.
constexpr int kProbeTries = 7;
constexpr auto kProbePause = std::chrono::milliseconds(300);
// DNS answers held in the shared cache are reused for up to 300 s.
constexpr long kDnsCacheSeconds = 300;
// Window, in bytes counted from the start of the whole file (a resumed offset included), in which
// onProgress offers the partial file as a first part: 25600 to 204800 bytes.
constexpr curl_off_t kFirstPartMin = 25600;
constexpr curl_off_t kFirstPartMax = 204800;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// One DNS cache for every size probe of the process, with the locks libcurl
// needs when several threads use it.
class DnsShare {
public:
    // When curl_share_init fails, m_share stays null: no options are set, the destructor skips
    // cleanup and get() hands null to fileSize.
    DnsShare() : m_share(curl_share_init())
    {
        if (m_share) {
            curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &DnsShare::lock);
            curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &DnsShare::unlock);
            // libcurl passes this pointer back to lock and unlock, so the object must stay where
            // it is; copying is deleted and dnsShare keeps one static instance.
            curl_share_setopt(m_share, CURLSHOPT_USERDATA, static_cast<void*>(this));
            curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        }
    }
    ~DnsShare()
    {
        if (m_share) {
            curl_share_cleanup(m_share);
        }
    }
    DnsShare(const DnsShare&) = delete;
    DnsShare& operator=(const DnsShare&) = delete;
    CURLSH* get() const { return m_share; }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user)
    {
        // kLocks equals CURL_LOCK_DATA_LAST, so each curl_lock_data value gets its own mutex; the
        // modulo only keeps the index in range.
        static_cast<DnsShare*>(user)->m_locks[static_cast<size_t>(data) % kLocks].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user)
    {
        static_cast<DnsShare*>(user)->m_locks[static_cast<size_t>(data) % kLocks].unlock();
    }

    static constexpr size_t kLocks = CURL_LOCK_DATA_LAST;
    CURLSH* m_share;
    std::array<std::mutex, kLocks> m_locks;
};

DnsShare& dnsShare()
{
    static DnsShare share;  // lives until the process ends, after every request
    return share;
}

// Accepts and drops every byte, so a probe that does receive a body stores nothing and is not cut
// short by a short count.
size_t discardBody(char*, size_t size, size_t nmemb, void*) { return size * nmemb; }

// Adds a '/' only when the folder is non-empty and does not already end in '/' or '\': ("dl",
// "a.bin") and ("dl/", "a.bin") both give "dl/a.bin", and ("", "a.bin") gives "a.bin".
std::string joinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.back() == '/' || folder.back() == '\\') {
        return folder + name;
    }
    return folder + "/" + name;
}

// State shared by writeToFile and onProgress for one transfer: offset is the partial file's size
// before the transfer began, written is what this transfer added, and pictureReady records that
// firstPartReady accepted the file.
struct Transfer {
    std::FILE* file = nullptr;
    std::string partialPath;
    curl_off_t offset = 0;
    curl_off_t written = 0;
    DownloadProgress* progress = nullptr;
    bool pictureReady = false;
};

size_t writeToFile(char* ptr, size_t size, size_t nmemb, void* userdata)
{
    auto* t = static_cast<Transfer*>(userdata);
    // When fwrite writes fewer bytes than it was offered, returning that smaller count makes
    // libcurl end the transfer with a write error.
    const size_t n = std::fwrite(ptr, 1, size * nmemb, t->file);
    t->written += static_cast<curl_off_t>(n);
    TQ_LOG_M("written:%lld,lld:%lld\n", static_cast<long long>(n), static_cast<long long>(t->offset + t->written));
    return n;
}

int onProgress(void* userdata, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t)
{
    auto* t = static_cast<Transfer*>(userdata);
    DownloadProgress* p = t->progress;
    // A non-zero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK; downloadFile uses
    // pictureReady to tell a cancel from a shown picture.
    if (p->cancel.load()) {
        return 1;
    }
    // dltotal stays 0 until libcurl knows how much remains, so the window is not judged before
    // then.
    if (p->firstPartReady == nullptr || dltotal <= 0) {
        return 0;
    }
    // libcurl counts only this transfer's bytes, so the resumed offset is added. Example: offset
    // 10000 and dlnow 16000 give have 26000, which is inside the window; a 20000-byte file
    // qualifies only once have reaches 20000.
    const curl_off_t total = t->offset + dltotal;
    const curl_off_t have = t->offset + dlnow;
    const bool firstPart = (have >= kFirstPartMin && have <= kFirstPartMax) || (total < kFirstPartMin && have == total);
    if (firstPart) {
        // Flushed so that the callback reads every byte received so far from the partial file.
        std::fflush(t->file);
        // While the callback returns false, it is asked again on each later progress call that
        // falls inside the window.
        if (p->firstPartReady(t->partialPath, p->user)) {
            t->pictureReady = true;
            return 1;
        }
    }
    return 0;
}

// One transfer into the partial file, resuming from its size.
CURLcode transferOnce(const std::string& url, Transfer& t, long& httpStatus)
{
    // Each transfer gets a fresh handle from newEasy and, unlike fileSize, no shared DNS cache.
    detail::EasyHandle h = detail::newEasy(url);
    if (!h) {
        return CURLE_FAILED_INIT;
    }
    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 5L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 50L);
    // Aborts when less than 1 byte per second arrives over 5 s, on top of the 50 s cap for the
    // whole transfer; both end as CURLE_OPERATION_TIMEDOUT, which downloadFile retries.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 5L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    // An error page must never be appended to the partial file.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    // Asks the server for bytes from offset on, so they follow what the partial file already
    // holds.
    curl_easy_setopt(c, CURLOPT_RESUME_FROM_LARGE, t.offset);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &writeToFile);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, static_cast<void*>(&t));
    // libcurl's progress callbacks are off by default and are switched on only when the caller
    // supplies a DownloadProgress.
    if (t.progress != nullptr) {
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, static_cast<void*>(&t));
    }
    const CURLcode rc = curl_easy_perform(c);
    httpStatus = 0;
    // httpStatus stays 0 when no response arrived; downloadFile needs it to recognise a 416
    // answer.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &httpStatus);
    return rc;
}

}  // namespace

// size stays -1 until a try reports a positive length; a length of 0 or an unknown length (-1)
// counts as a failed try.
int fileSize(const std::string& url, int64_t& size)
{
    size = -1;
    int rc = CURLE_FAILED_INIT;
    for (int attempt = 1; attempt <= kProbeTries; ++attempt) {
        if (attempt > 1) {
            std::this_thread::sleep_for(kProbePause);
        }
        // A failed handle set-up skips the try without logging, and rc keeps the previous try's
        // value.
        detail::EasyHandle h = detail::newEasy(url);
        if (!h) {
            continue;
        }
        CURL* c = h.get();
        curl_easy_setopt(c, CURLOPT_SHARE, dnsShare().get());
        curl_easy_setopt(c, CURLOPT_DNS_CACHE_TIMEOUT, kDnsCacheSeconds);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 5L);
        curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        // The length of an error page is not the file's size.
        curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &discardBody);
        // Without a query string only the headers are requested. With one, a full GET runs and
        // discardBody drops the body, while the length still comes from the headers.
        if (url.find('?') == std::string::npos) {
            curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
        }
        rc = static_cast<int>(curl_easy_perform(c));
        curl_off_t length = -1;
        if (rc == CURLE_OK) {
            curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        }
        const long long reported = static_cast<long long>(length);
        const std::string shown = base::UrlForLog(url);
        TQ_LOG_M("DFSize Res:%d,Size:%lld,Try:%d,url:%s\n", rc, reported, attempt, shown.c_str());
        TQ_LOG_M("DFileSize Res:%d,Size:%lld,Try:%d,url:%s\n", rc, reported, attempt, shown.c_str());
        if (length > 0) {
            size = static_cast<int64_t>(length);
            break;
        }
        TQ_LOG_E("size<0:%s", shown.c_str());
    }
    // rc is the last try's code, so it can be CURLE_OK while size stays -1 when no try reported a
    // length.
    return rc;
}

bool downloadFile(const std::string& url, const std::string& folder, const std::string& fileName,
                  const std::string& tmpName, int tries, DownloadProgress* progress)
{
    // The partial name comes from tmpName and the final name from fileName, so only a complete
    // file ever carries the final name.
    const std::string partial = joinPath(folder, tmpName) + ".tmp";
    const std::string target = joinPath(folder, fileName);
    const bool picture = progress != nullptr && progress->picture;
    for (int attempt = 0; attempt < tries; ++attempt) {
        // The file is opened for appending so each try keeps what earlier tries or runs wrote;
        // seeking to the end makes ftell report that length as the resume offset.
        File file(std::fopen(partial.c_str(), "abe"));
        if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) {
            TQ_LOG_E("open fail:%s", partial.c_str());
            return false;
        }
        Transfer t;
        t.file = file.get();
        t.partialPath = partial;
        t.offset = static_cast<curl_off_t>(std::ftell(file.get()));
        t.progress = progress;
        long status = 0;
        const CURLcode rc = transferOnce(url, t, status);
        // Closed before the rename so that every buffered byte is in the file that gets the final
        // name.
        file.reset();
        TQ_LOG_M(picture ? "22 curl errcode:%d,%s\n" : "11 curl errcode:%d,%s\n", static_cast<int>(rc),
                 curl_easy_strerror(rc));
        if (rc == CURLE_ABORTED_BY_CALLBACK) {
            // A shown first part is done; a cancel is not, and the partial
            // file stays for a later resume in both cases.
            return t.pictureReady;
        }
        // Nothing left past the partial file's end: it was already whole.
        const bool alreadyWhole = rc == CURLE_HTTP_RETURNED_ERROR && status == 416 && t.offset > 0;
        // A 416 answer at a non-zero offset means the range starting at the file's end was empty;
        // at offset 0 it stays an ordinary failure.
        if (rc == CURLE_OK || alreadyWhole) {
            if (std::rename(partial.c_str(), target.c_str()) != 0) {
                TQ_LOG_E("rename fail:%s", target.c_str());
                return false;
            }
            return true;
        }
        // Only timeouts, the low-speed abort included, get another try, and each new try resumes
        // from the grown partial file.
        if (rc != CURLE_OPERATION_TIMEDOUT) {
            return false;
        }
    }
    return false;
}

namespace {

// Returns an empty text when the file cannot be opened, a read fails or the digest cannot be
// finished.
std::string fileDigest(const std::string& path, const EVP_MD* md)
{
    File file(std::fopen(path.c_str(), "rbe"));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!file || !ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
        return {};
    }
    std::array<unsigned char, 64 * 1024> buf;
    size_t n = 0;
    // Reads in 64 KiB blocks until fread returns 0; ferror then tells a read error apart from the
    // end of the file.
    while ((n = std::fread(buf.data(), 1, buf.size(), file.get())) > 0) {
        EVP_DigestUpdate(ctx.get(), buf.data(), n);
    }
    if (std::ferror(file.get())) {
        return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) {
        return {};
    }
    return detail::hexLower(digest, len);
}

}  // namespace

std::string fileMd5(const std::string& path) { return fileDigest(path, EVP_md5()); }

std::string fileSha256(const std::string& path) { return fileDigest(path, EVP_sha256()); }

// Each outer attempt calls downloadFile, which may itself make up to `tries` tries on timeouts;
// done is set only on success and is otherwise left untouched.
bool downloadInstaller(const std::string& url, const std::string& folder, const std::string& fileName,
                       const std::string& tmpName, int tries, const std::string& expectedMd5, bool& done,
                       const std::string& expectedSha256)
{
    const std::string target = joinPath(folder, fileName);
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (!downloadFile(url, folder, fileName, tmpName, tries, nullptr)) {
            continue;
        }
        const std::string md5 = fileMd5(target);
        // An empty expectedSha256 skips the SHA-256 check, so the file is read a second time only
        // when a value is given.
        const bool sha256Ok = expectedSha256.empty() || fileSha256(target) == expectedSha256;
        // A non-empty MD5 is required, so an unreadable file fails even against an empty
        // expectedMd5.
        if (!md5.empty() && md5 == expectedMd5 && sha256Ok) {
            done = true;
            return true;
        }
        if (sha256Ok) {
            TQ_LOG_E("md5 mismatch:%s", md5.c_str());
        } else {
            TQ_LOG_E("sha256 mismatch:%s", target.c_str());
        }
        // The rename has already removed the partial file, so deleting the target makes the next
        // attempt start again from offset 0.
        std::remove(target.c_str());
    }
    return false;
}

}  // namespace webapi
