/*
 * Shared helpers for the file commands: which sessions have opened the vault, folder reading into
 * Entry records, sorting, the JSON envelope, paged listing answers, upload part names and the
 * fault counters streams draw on, plus the options that fill Options. A listing runs through
 * answerFolder, which gets a sorted folder from sortedFolder (from its cache, or readFolder then
 * sortEntries), picks the page through firstEntry, reads the folder again if pageCurrent finds the
 * page stale, and hands the page to answerListing, which writes envelopeText raw and shuts the
 * write side. The vault tokens, the walks and the listing cache are each kept under their own
 * mutex and shared by every connection.
 */
#include "tools/boxsim/file_common.h"
#include "tools/boxsim/server.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace boxsim::files {

namespace {

// Tokens of the sessions that opened the vault; closeVault empties the set, closing it for all of
// them at once.
std::mutex g_vaultLock;
std::set<std::string> g_vaultTokens;

// Whole-folder walks under way: the first request (negative "pageNum") is
// answered with page 0 and its page count; the follow-ups name pages 1 to
// count-1 by index. Keyed by session, command, folder and page length.
std::mutex g_walkLock;
// Value: the walk's page count, used to recognise follow-ups and to end the walk after its last
// page.
std::map<std::string, int64_t> g_walks;

// Session "s1", command 101, length 50 and path "/d" give "s1|101|50|/d", so walks of one folder
// with different page lengths stay apart.
std::string walkKey(const Request& req, int64_t length)
{
    return req.session + "|" + std::to_string(req.cmd) + "|" + std::to_string(length) + "|" +
           getString(req.data0, "path");
}

// First entry of the answer: a follow-up of a walk names a page index, every
// other request the entry offset in "offset".
int64_t firstEntry(const Request& req, int64_t pageNum, int64_t offset, int64_t length, int64_t totalPage)
{
    std::lock_guard lock(g_walkLock);
    const std::string key = walkKey(req, length);
    // A walk's first request gets page 0; the walk is kept only when there is more than one page,
    // and a single-page result also clears a stale walk under the same key.
    if (pageNum < 0) {
        if (totalPage > 1)
            g_walks[key] = totalPage;
        else
            g_walks.erase(key);
        return 0;
    }
    auto it = g_walks.find(key);
    // A follow-up counts only when its walk exists, pageNum lies in 1..count-1 and offset equals
    // pageNum. With 3 pages and length 50, page 1 starts at 50, and page 2 starts at 100 and ends
    // the walk.
    if (it != g_walks.end() && pageNum >= 1 && pageNum < it->second && offset == pageNum) {
        if (pageNum + 1 >= it->second)
            g_walks.erase(it);
        return pageNum * length;
    }
    // Every other request starts at its offset, a negative one at 0.
    return offset < 0 ? 0 : offset;
}

// Sorted listings kept while their folder is unchanged (same inode and
// modification time), so a page of a large folder costs only the page.
struct CachedListing {
    std::string real;
    // -1 for an unsorted listing; each sort order of a folder is cached separately.
    int sortType = -1;
    ino_t inode = 0;
    struct timespec mtime {};
    // Shared, so an answer still using a listing is unaffected when the cache drops it.
    std::shared_ptr<const std::vector<Entry>> entries;
};
// At most 16 listings; when full, the least recently used, at the front, is dropped.
constexpr size_t kCachedListings = 16;
std::mutex g_listingLock;
std::vector<CachedListing> g_listings;  // most recent last

bool sameTime(const struct timespec& a, const struct timespec& b)
{
    // Seconds and nanoseconds must both agree, so a change within the same second still counts.
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Drops the folder's listings in every sort order.
void dropListing(const std::string& real)
{
    std::lock_guard lock(g_listingLock);
    std::erase_if(g_listings, [&](const CachedListing& c) { return c.real == real; });
}

int sortedFolder(const std::string& real, const std::string& boxPath, int sortType,
                 std::shared_ptr<const std::vector<Entry>>& out)
{
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return kErrPathNotExist;
    {
        std::lock_guard lock(g_listingLock);
        for (auto it = g_listings.begin(); it != g_listings.end(); ++it) {
            // At most one cached listing per folder and sort order exists, since a stale one is
            // erased before any new one is stored.
            if (it->real != real || it->sortType != sortType)
                continue;
            // A hit needs the same inode and modification time; it moves to the back as most
            // recently used.
            if (it->inode == st.st_ino && sameTime(it->mtime, st.st_mtim)) {
                out = it->entries;
                std::rotate(it, it + 1, g_listings.end());
                return 0;
            }
            // A listing whose folder changed is erased and the folder read again.
            g_listings.erase(it);
            break;
        }
    }
    auto entries = std::make_shared<std::vector<Entry>>();
    // A read error is returned with nothing cached.
    if (int rc = readFolder(real, boxPath, *entries))
        return rc;
    if (sortType >= 0)
        sortEntries(*entries, sortType);
    out = entries;
    // The folder changed during the read: answer it, keep nothing.
    struct stat after {};
    // A folder whose time moved during the read, or that can no longer be stat'ed, is answered
    // from this read but not cached.
    if (::stat(real.c_str(), &after) != 0 || !sameTime(after.st_mtim, st.st_mtim))
        return 0;
    std::lock_guard lock(g_listingLock);
    if (g_listings.size() >= kCachedListings)
        g_listings.erase(g_listings.begin());
    g_listings.push_back({real, sortType, st.st_ino, st.st_mtim, out});
    return 0;
}

// True when every entry of [first, last) still matches the disk.
bool pageCurrent(const std::string& real, const std::vector<Entry>& entries, int64_t first, int64_t last)
{
    // Each entry of the page is stat'ed again and compared on kind, size, seconds of modification
    // time and inode; one difference makes the page stale.
    for (int64_t i = first; i < last; ++i) {
        const Entry& e = entries[static_cast<size_t>(i)];
        Entry now = statEntry(real + "/" + e.name, e.boxPath);
        if (now.folder != e.folder || now.size != e.size || now.mtime != e.mtime || now.inode != e.inode)
            return false;
    }
    return true;
}

// stoll throws for text without a leading number or out of range, and both give false; used must
// cover all the text, so "12k" fails, and lo sets the floor, so "-1" fails when lo is 0.
bool parseCount(const std::string& v, long long lo, long long& out)
{
    try {
        size_t used = 0;
        out = std::stoll(v, &used);
        return used == v.size() && out >= lo;
    } catch (...) {
        return false;
    }
}

// Accepts 0..INT32_MAX and stores it into an atomic counter.
bool parseCounter(const std::string& v, std::atomic<int>& out)
{
    long long n = 0;
    if (!parseCount(v, 0, n) || n > INT32_MAX)
        return false;
    out = static_cast<int>(n);
    return true;
}

// Accepts 1..INT32_MAX.
bool parsePositive(const std::string& v, int& out)
{
    long long n = 0;
    if (!parseCount(v, 1, n) || n > INT32_MAX) return false;
    out = static_cast<int>(n);
    return true;
}

Registrar reg([](Registry& r) {
    r.addOption({"--need-sort", "answer listings unsorted and ask the client to sort", false,
                 [](const std::string&) { return options().needSort = true; }});
    r.addOption({"--storage-flat", "storage answer without \"diskDir\"", false,
                 [](const std::string&) { return options().storageFlat = true; }});
    r.addOption({"--zero-disk-size", "report the last disk with size 0", false,
                 [](const std::string&) { return options().zeroDiskSize = true; }});
    r.addOption({"--disk-kib", "TOTAL:FREE: every disk has TOTAL KiB with FREE available (default: the root's "
                 "file system, which changes as other programs write)", true, [](const std::string& v) {
                     // "1000:400" sets 1000 KiB total and 400 free; a missing colon, a bad number
                     // or FREE above TOTAL is refused and nothing is stored.
                     const size_t colon = v.find(':');
                     long long total = 0, free = 0;
                     if (colon == std::string::npos || !parseCount(v.substr(0, colon), 0, total) ||
                         !parseCount(v.substr(colon + 1), 0, free) || free > total)
                         return false;
                     options().diskTotalKib = total;
                     options().diskFreeKib = free;
                     return true;
                 }});
    r.addOption({"--cut-stream-after", "N: close download/upload streams after N bytes", true,
                 [](const std::string& v) { return parseCount(v, 0, options().cutStreamAfter); }});
    r.addOption({"--cut-streams", "K: apply the stream cut to the first K streams (default 1)", true,
                 [](const std::string& v) { return parseCounter(v, options().cutStreams); }});
    r.addOption({"--discard-cut-uploads",
                 "a cut upload stream is read to its end and dropped, then closed normally, as by a box "
                 "whose disk write failed",
                 false, [](const std::string&) { return options().discardCutUploads = true; }});
    r.addOption({"--uploads-unknown", "108 answers status 0 for every upload: no record, complete or not", false,
                 [](const std::string&) { return options().uploadsUnknown = true; }});
    r.addOption({"--upload-kib-per-s", "N: read upload streams at most N KiB a second (a slow disk)", true,
                 [](const std::string& v) { return parseCount(v, 1, options().uploadKibPerS); }});
    r.addOption({"--short-ranges", "K: answer the first K download ranges with half the length asked", true,
                 [](const std::string& v) { return parseCounter(v, options().shortRanges); }});
    r.addOption({"--copy-delay-ms", "MS: pause per copied chunk", true, [](const std::string& v) {
                     long long n = 0;
                     if (!parseCount(v, 0, n))
                         return false;
                     options().copyDelayMs = static_cast<int>(n);
                     return true;
                 }});
    r.addOption({"--search-batch", "N: entries per search answer", true, [](const std::string& v) {
                     long long n = 0;
                     if (!parseCount(v, 1, n))
                         return false;
                     options().searchBatch = static_cast<int>(n);
                     return true;
                 }});
    r.addOption({"--search-delay-ms", "MS: pause between search answers", true, [](const std::string& v) {
                     long long n = 0;
                     if (!parseCount(v, 0, n))
                         return false;
                     options().searchDelayMs = static_cast<int>(n);
                     return true;
                 }});
    r.addOption({"--search-repeat", "N: hostile box: a search sends its matches N times", true,
                 [](const std::string& v) { return parsePositive(v, options().searchRepeat); }});
    r.addOption({"--claim-pages",
                 "N: hostile box: listings claim N pages (and entries to match), and a page past "
                 "the folder's end repeats the first",
                 true, [](const std::string& v) { return parsePositive(v, options().claimPages); }});
    r.addOption({"--claim-pages-path", "BOXPATH: --claim-pages applies to listings of this folder only", true,
                 [](const std::string& v) {
                     options().claimPagesPath = v;
                     return !v.empty();
                 }});
    r.addOption({"--vault-password", "vault password", true, [](const std::string& v) {
                     options().vaultPassword = v;
                     return !v.empty();
                 }});
    r.addOption({"--vault-close-after", "N: fault: the vault closes after N vault listings have been answered", true,
                 [](const std::string& v) {
                     long long n = 0;
                     if (!parseCount(v, 1, n)) return false;
                     options().vaultCloseAfter = static_cast<int>(n);
                     return true;
                 }});
    r.addOption({"--vault-tips", "vault password hint", true, [](const std::string& v) {
                     options().vaultTips = v;
                     return true;
                 }});
    r.addOption({"--listing-path",
                 "NAME=PATH: fault: listings and search results give entries named NAME the path PATH", true,
                 [](const std::string& v) {
                     // Splits at the first '=': "a.txt=/x/y" answers every entry named a.txt, in
                     // any folder, with path /x/y; an empty NAME is refused, an empty PATH is
                     // taken.
                     const size_t eq = v.find('=');
                     if (eq == std::string::npos || eq == 0) return false;
                     options().listingPaths[v.substr(0, eq)] = v.substr(eq + 1);
                     return true;
                 }});
});

}  // namespace

Options& options()
{
    // Built on first use and shared by all option callbacks and handlers.
    static Options o;
    return o;
}

const std::string& vaultPath()
{
    static const std::string p = "/.vault";
    return p;
}

bool inVault(const std::string& boxPath)
{
    std::string p = boxPath;
    // Trailing slashes are dropped, keeping a lone "/", so "/.vault/" and "/.vault/a" are in the
    // vault and "/.vaultx" is not.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p == vaultPath() || p.rfind(vaultPath() + "/", 0) == 0;
}

bool vaultOpenFor(const std::string& token)
{
    std::lock_guard g(g_vaultLock);
    return g_vaultTokens.count(token) != 0;
}

void openVault(const std::string& token)
{
    std::lock_guard g(g_vaultLock);
    g_vaultTokens.insert(token);
}

void closeVault()
{
    std::lock_guard g(g_vaultLock);
    g_vaultTokens.clear();
}

std::string childPath(const std::string& boxPath, const std::string& name)
{
    // "/" and "a" give "/a"; "/d" and "a" give "/d/a"; an empty folder path gives just "a".
    if (boxPath.empty() || boxPath.back() == '/')
        return boxPath + name;
    return boxPath + "/" + name;
}

Entry statEntry(const std::string& real, const std::string& boxPath)
{
    Entry e;
    struct stat st {};
    // The name is the box path's last component.
    size_t cut = boxPath.find_last_of('/');
    e.name = cut == std::string::npos ? boxPath : boxPath.substr(cut + 1);
    e.boxPath = boxPath;
    // stat follows links; if it fails the entry keeps its default kind, size, time and inode, and
    // only the name, path and hidden flag are set.
    if (::stat(real.c_str(), &st) == 0) {
        e.folder = S_ISDIR(st.st_mode);
        e.size = e.folder ? 0 : st.st_size;
        e.mtime = st.st_mtim.tv_sec;
        e.inode = st.st_ino;
    }
    // A name starting with '.' counts as hidden.
    e.hidden = !e.name.empty() && e.name[0] == '.';
    return e;
}

int readFolder(const std::string& real, const std::string& boxPath, std::vector<Entry>& out)
{
    DIR* d = ::opendir(real.c_str());
    if (!d)
        return kErrPathNotExist;
    // Entries are appended in readdir order without clearing out; upload part files are skipped,
    // so unfinished uploads never show in listings, search or storage.
    while (dirent* de = ::readdir(d)) {
        std::string name = de->d_name;
        if (name == "." || name == ".." || isUploadPart(name))
            continue;
        out.push_back(statEntry(real + "/" + name, childPath(boxPath, name)));
    }
    ::closedir(d);
    return 0;
}

bool leanAnswers() { return serverBox().config().leanAnswers; }

const std::string& answeredPath(const Entry& e)
{
    // An override from --listing-path matches by name alone, so it applies in every folder.
    const auto claimed = options().listingPaths.find(e.name);
    return claimed == options().listingPaths.end() ? e.boxPath : claimed->second;
}

json_object* listingEntry(const Entry& e)
{
    json_object* o = json_object_new_object();
    json_object_object_add(o, "size", json_object_new_int64(e.size));
    json_object_object_add(o, "data", json_object_new_int(static_cast<int32_t>(e.mtime)));
    // Folders are flagged 16, files 0; data is the modification time cut to 32 bits.
    json_object_object_add(o, "isFolder", json_object_new_int(e.folder ? 16 : 0));
    json_object_object_add(o, "name", json_object_new_string(e.name.c_str()));
    json_object_object_add(o, "path", json_object_new_string(answeredPath(e).c_str()));
    if (leanAnswers())
        return o;
    // file_uuid is the inode in decimal, which stays the same across a rename within one file
    // system.
    json_object_object_add(o, "file_uuid", json_object_new_string(std::to_string(e.inode).c_str()));
    json_object_object_add(o, "attr", json_object_new_boolean(e.hidden));
    return o;
}

void sortEntries(std::vector<Entry>& entries, int sortType)
{
    // Even types ascend and odd ones descend; sortType/2 picks the key, 1 time, 2 size, anything
    // else name, with name breaking ties. Type 3 sorts by time, newest first. Folders precede
    // files in either direction.
    bool desc = sortType % 2 != 0;
    int by = sortType / 2;
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        if (a.folder != b.folder)
            return a.folder;
        int c = 0;
        if (by == 1)
            c = (a.mtime > b.mtime) - (a.mtime < b.mtime);
        else if (by == 2)
            c = (a.size > b.size) - (a.size < b.size);
        if (c == 0)
            c = a.name.compare(b.name);
        return desc ? c > 0 : c < 0;
    });
}

std::string envelopeText(const Request& req, int error, json_object* data)
{
    json_object* root = json_object_new_object();
    // json_object_object_add hands data's reference to root, so the json_object_put below frees it
    // too; callers must not put data themselves.
    if (data)
        json_object_object_add(root, "data", data);
    json_object* header = json_object_new_object();
    json_object_object_add(header, "cmd", json_object_new_int(req.cmd));
    json_object_object_add(header, "session", json_object_new_string(req.session.c_str()));
    json_object_object_add(header, "seq", json_object_new_int(req.seq));
    json_object_object_add(header, "error", json_object_new_int(error));
    json_object_object_add(root, "header", header);
    // Plain formatting, without the spaces the discovery answers use.
    std::string text = json_object_to_json_string_ext(root, JSON_C_TO_STRING_PLAIN);
    json_object_put(root);
    return text;
}

void answerListing(const Request& req, Connection& conn, const std::vector<Entry>& entries, int64_t first, int64_t last,
                   int64_t totalPage, int64_t totalCount)
{
    json_object* data = json_object_new_object();
    // count is the page's length, while totalCount defaults to the whole folder's entry count.
    json_object* list = json_object_new_array_ext(static_cast<int>(last - first));
    for (int64_t i = first; i < last; ++i)
        json_object_array_add(list, listingEntry(entries[static_cast<size_t>(i)]));
    if (totalCount < 0) totalCount = static_cast<int64_t>(entries.size());
    json_object_object_add(data, "count", json_object_new_int(static_cast<int32_t>(last - first)));
    json_object_object_add(data, "totalCount", json_object_new_int(static_cast<int32_t>(totalCount)));
    json_object_object_add(data, "totalPage", json_object_new_int(static_cast<int32_t>(totalPage)));
    // needSort is sent whenever --need-sort is on, and also in non-lean answers, as 0 there.
    if (options().needSort || !leanAnswers())
        json_object_object_add(data, "needSort", json_object_new_int(options().needSort ? 1 : 0));
    json_object_object_add(data, "filelist", list);
    std::string text = envelopeText(req, 0, data);
    conn.writeRaw(text.data(), text.size());
    // The write side is shut after the text, so the end of the stream marks the end of the
    // listing; error answers end the same way.
    conn.shutdownWrite();
}

void answerFolder(const Request& req, Connection& conn, int rc, const std::string& real, const std::string& boxPath)
{
    // Both default to 0, and a length of 0 or less answers the whole folder as one page.
    int64_t pageNum = getInt(req.data0, "pageNum", 0);
    int64_t length = getInt(req.data0, "length", 0);
    bool hasSort = hasKey(req.data0, "sortType");
    // No sortType, or --need-sort, leaves the listing in readdir order for the client to sort.
    int sortType = hasSort && !options().needSort ? static_cast<int>(getInt(req.data0, "sortType", 0)) : -1;
    serverBox().log("listing %d %s pageNum=%lld offset=%lld length=%lld sortType=%s", req.cmd,
                    getString(req.data0, "path").c_str(), static_cast<long long>(pageNum),
                    static_cast<long long>(getInt(req.data0, "offset", 0)), static_cast<long long>(length),
                    hasSort ? std::to_string(getInt(req.data0, "sortType", 0)).c_str() : "none");
    std::shared_ptr<const std::vector<Entry>> entries;
    if (rc == 0)
        rc = sortedFolder(real, boxPath, sortType, entries);
    if (rc != 0) {
        answerListingError(req, conn, rc);
        return;
    }
    int64_t first = 0;
    int64_t last = 0;
    int64_t totalPage = 1;
    int64_t start = -1;  // asked once: a walk's follow-up moves the walk on
    auto pageOf = [&] {
        int64_t total = static_cast<int64_t>(entries->size());
        first = 0;
        last = total;
        totalPage = 1;
        if (length > 0) {
            // Pages round up: 25 entries in pages of 10 give 3. A first request (pageNum -1)
            // answers entries 0..9; follow-ups with pageNum and offset 1, then 2, answer 10..19
            // and 20..24; a start past the end gives an empty page.
            totalPage = (total + length - 1) / length;
            if (start < 0)
                start = firstEntry(req, pageNum, getInt(req.data0, "offset", 0), length, totalPage);
            first = std::min(total, start);
            last = std::min(total, first + length);
        }
    };
    pageOf();
    // A file changed in place leaves the folder's time alone: a page whose
    // entries no longer match the disk is answered from a fresh read.
    if (!pageCurrent(real, *entries, first, last)) {
        // Every cached order of the folder is dropped, and the page is recomputed from the fresh
        // read with the start already chosen.
        dropListing(real);
        if ((rc = sortedFolder(real, boxPath, sortType, entries)) != 0) {
            answerListingError(req, conn, rc);
            return;
        }
        pageOf();
    }
    // The hostile box claims its page count (and entries to match) and
    // answers a page past the folder's end with the first page again, so a
    // walk that trusts the claim never ends.
    const Options& o = options();
    // With --claim-pages 5 and a full page of 10 entries, totalPage is 5 and totalCount 50; a
    // start past the end wraps to the first page, and the claimed count is capped at INT32_MAX.
    if (o.claimPages > 0 && (o.claimPagesPath.empty() || o.claimPagesPath == boxPath)) {
        const int64_t total = static_cast<int64_t>(entries->size());
        if (length > 0 && first >= total) {
            first = 0;
            last = std::min(total, length);
        }
        const int64_t claimed = std::min<int64_t>(INT32_MAX, o.claimPages * std::max<int64_t>(1, last - first));
        answerListing(req, conn, *entries, first, last, o.claimPages, claimed);
        return;
    }
    answerListing(req, conn, *entries, first, last, totalPage);
}

void answerListingError(const Request& req, Connection& conn, int error)
{
    // Error answers carry no data, only the error in the header.
    std::string text = envelopeText(req, error, nullptr);
    conn.writeRaw(text.data(), text.size());
    conn.shutdownWrite();
}

namespace {
constexpr char kUploadPartPrefix[] = ".boxsim-upload.";
}

std::string uploadPartPath(const std::string& real)
{
    // "/a/b.txt" gives "/a/.boxsim-upload.b.txt", beside the final file; a path without '/' gets
    // just the prefix.
    size_t slash = real.find_last_of('/');
    size_t at = slash == std::string::npos ? 0 : slash + 1;
    return real.substr(0, at) + kUploadPartPrefix + real.substr(at);
}

bool isUploadPart(const std::string& name)
{
    return name.rfind(kUploadPartPrefix, 0) == 0;
}

long long takeStreamCut()
{
    // Without --cut-stream-after it returns -1 and consumes nothing. Otherwise each of the first
    // cutStreams calls returns the cut length and lowers the counter by one; compare_exchange_weak
    // reloads left on failure, so concurrent streams never take more cuts than were set.
    Options& o = options();
    if (o.cutStreamAfter < 0)
        return -1;
    int left = o.cutStreams.load();
    while (left > 0) {
        if (o.cutStreams.compare_exchange_weak(left, left - 1))
            return o.cutStreamAfter;
    }
    return -1;
}

bool takeShortRange()
{
    // Same counting scheme as takeStreamCut: true for the first shortRanges calls, then false.
    std::atomic<int>& left = options().shortRanges;
    int n = left.load();
    while (n > 0) {
        if (left.compare_exchange_weak(n, n - 1))
            return true;
    }
    return false;
}

}  // namespace boxsim::files
