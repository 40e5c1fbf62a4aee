/*
 * Opens box files for local editing and sends saved edits back. openFile keys each box file by the
 * MD5 of box id and path, makes its cache folder and entry, and hands runOpen to a pool job.
 * runOpen reuses the cached copy only while the box's stamp is one the entry remembers, otherwise
 * fetches it, then opens it. One watch job over the cache root turns saves of an opened document
 * into sendBack, which uploads a copy through the upload manager, over the box file or, after a
 * change there, under a conflict name. Each entry's base MD5 and stamps persist in a stamp file.
 */
#include "transfers/online_edit/online_edit.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include "base/app_files.h"
#include "base/easy_log.h"
#include "base/settings.h"
#include "facade/webapi/web_api.h"
#include "facade/zel_session.h"
#include "facade/zel_transfers.h"
#include "platform/shell_open.h"
#include "platform/tick.h"
#include "transfers/managers/transfer_manager.h"
#include "transfers/managers/upload_manager.h"

namespace fs = std::filesystem;

namespace transfers {

namespace {

// runOpen tries the fetch this many times, pausing kAttemptPauseMs between tries, unless an ending
// result or a cancel stops it earlier.
constexpr int kOpenAttempts = 3;
constexpr uint32_t kAttemptPauseMs = 500;
// Passed as the wait of each watch read; runWatch checks m_watchRunning between reads.
constexpr int kWatchPollMs = 250;
// Stamps of sends still kept as "ours": more saves than uploads in flight.
constexpr size_t kStampsKept = 8;
// Result of the stamp query for a box path that does not exist. runOpen and sendBack treat it as
// an absent file, not as an error.
constexpr int kPathNotExist = 10309;

std::string baseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parentOf(const std::string& remotePath)
{
    const size_t slash = remotePath.find_last_of('/');
    // A path with no slash, or only a leading one, lies in the root: "/a.txt" gives "/", and
    // "/d/a.txt" gives "/d".
    if (slash == std::string::npos || slash == 0)
        return "/";
    return remotePath.substr(0, slash);
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

BoxStamp localStamp(const std::string& path)
{
    struct stat st {};
    // Size and whole-second modification time of a local file; a failed stat gives a default
    // BoxStamp.
    if (::stat(path.c_str(), &st) != 0) return {};
    return BoxStamp{static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec)};
}

// How office programs save: a temporary file, or one without an extension,
// is renamed over the document.
bool savedByRename(const std::string& oldName)
{
    // For example, "~WRL0001.tmp" and "A1B2" count as saved by rename, while "report.docx" does
    // not. A name whose only dot is the first character counts as having no extension.
    const size_t dot = oldName.find_last_of('.');
    return dot == std::string::npos || dot == 0 || lower(oldName.substr(dot)) == ".tmp";
}

}  // namespace

std::string Md5Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Lowercase hex, two characters per digest byte (32 for MD5); the result is empty when the
    // digest call fails.
    if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr) != 1)
        return {};
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string EditKey(const std::string& boxId, const std::string& remotePath)
{
    std::string text = boxId;
    // The NUL byte keeps id and path apart, so "ab" with "/c" and "a" with "b/c" cannot hash the
    // same text.
    text += '\0';
    text += remotePath;
    return Md5Hex(text);
}

std::string ConflictName(const std::string& name, std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H%M%S", &local);
    // For example, "report.docx" becomes "report (conflict <date> <HHMMSS>).docx" in local time. A
    // name with no dot, or only a leading one, gets the suffix at its end.
    const size_t dot = name.find_last_of('.');
    const bool hasExt = dot != std::string::npos && dot != 0;
    const std::string stem = hasExt ? name.substr(0, dot) : name;
    const std::string ext = hasExt ? name.substr(dot) : std::string();
    return stem + " (conflict " + stamp + ")" + ext;
}

bool IsTextDocument(const std::string& name)
{
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos)
        return false;
    const std::string ext = lower(name.substr(dot));
    return ext == ".txt" || ext == ".ini";
}

OnlineEdit::OnlineEdit() : m_pool(CThreadManage::kPoolSize)
{
    // Progress reports find their entry by handle; the handle is the entry's address, which
    // runOpen passes to the download.
    zel_setJobProgressHook([this](const ZelProgress& p) { reportProgress(p.handle, p.total, p.done); });
}

OnlineEdit::~OnlineEdit()
{
    // The hook is cleared first, so reports arriving while the pool terminates no longer call into
    // this object.
    zel_setJobProgressHook({});
    shutdown();
}

OnlineEdit& OnlineEdit::Instance()
{
    static OnlineEdit edit;
    return edit;
}

std::string OnlineEdit::RootFolder()
{
    const std::string cache = settings::AppDataSubFolder(settings::kFolderCache);
    // Empty when the cache folder is unknown, and openFile then refuses every open.
    return cache.empty() ? std::string() : cache + "/onlinedit";
}

std::string OnlineEdit::OpenFolderOf(const std::string& remotePath)
{
    return OpenFolderOf(zel_currentBoxId(), remotePath);
}

std::string OnlineEdit::OpenFolderOf(const std::string& boxId, const std::string& remotePath)
{
    // Must match the folder openFile creates and the "<root>/open/<key>/<name>" layout that
    // entryOfOpenedCopy parses.
    return RootFolder() + "/open/" + EditKey(boxId, remotePath);
}

void OnlineEdit::setUploadManager(UploadManager* manager)
{
    std::lock_guard g(m_uploadLock);
    m_upload = manager;
}

void OnlineEdit::setOpener(Opener opener)
{
    std::lock_guard g(m_uploadLock);
    m_opener = std::move(opener);
}

std::vector<std::string> OnlineEdit::sentKeys()
{
    std::lock_guard g(m_uploadLock);
    return m_sentKeys;
}

bool OnlineEdit::flush(const std::string& remotePath)
{
    // Sends the opened copy back at once, through the same checks as a watched save. The result is
    // false when the path has no entry here or nothing is queued.
    EditEntryPtr e = entryByKey(EditKey(zel_currentBoxId(), remotePath));
    if (!e)
        return false;
    const std::string name = baseName(remotePath);
    return sendBack(e, OpenFolderOf(remotePath) + "/" + name, name);
}

void OnlineEdit::shutdown()
{
    stopWatch();
    m_pool.TerminateAll();
}

EditEntryPtr OnlineEdit::entryBySeq(int32_t seq)
{
    std::lock_guard g(m_mapLock);
    auto it = m_bySeq.find(seq);
    return it == m_bySeq.end() ? nullptr : it->second;
}

EditEntryPtr OnlineEdit::entryByKey(const std::string& key)
{
    std::lock_guard g(m_mapLock);
    auto it = m_byKey.find(key);
    return it == m_byKey.end() ? nullptr : it->second;
}

std::shared_ptr<UPLOAD_TASK> OnlineEdit::find(const std::string& remotePath)
{
    EditEntryPtr e = entryByKey(EditKey(zel_currentBoxId(), remotePath));
    if (!e)
        return nullptr;
    std::lock_guard g(m_mapLock);
    // The copy is taken under the map lock because runOpen and the progress hook write the task's
    // fields under it.
    return std::make_shared<UPLOAD_TASK>(*e->task);
}

int32_t OnlineEdit::openFile(const ZelFile& file)
{
    const std::string& remote = file.path;
    // Folders, storage entries, paths ending in '/', and an unknown cache root are all refused
    // with -1.
    if (remote.empty() || remote.back() == '/' || file.kind == kZelKindFolder || file.kind == kZelKindStorage ||
        RootFolder().empty())
        return -1;
    const std::string boxId = zel_currentBoxId();
    const std::string key = EditKey(boxId, remote);
    const std::string folder = RootFolder() + "/open/" + key;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        TQ_LOG_E("create folder fail:%s", folder.c_str());
        return -1;
    }

    EditEntryPtr entry;
    int32_t seq = 0;
    {
        std::lock_guard g(m_mapLock);
        auto it = m_byKey.find(key);
        // A reopen of the same box file keeps its entry and sequence number, so the folder, stamps
        // and base MD5 are reused.
        if (it != m_byKey.end()) {
            entry = it->second;
        } else {
            entry = std::make_shared<EditEntry>();
            entry->key = key;
            entry->boxId = boxId;
            entry->task = std::make_shared<UPLOAD_TASK>();
            entry->task->task_seq = m_nextSeq++;
            entry->task->src = remote;
            entry->task->dst = folder;
            m_byKey[key] = entry;
            m_bySeq[entry->task->task_seq] = entry;
        }
        // A reopen clears an earlier cancel and marks the entry waiting before the job starts.
        entry->cancelled = false;
        entry->task->status = kTaskWaiting;
        entry->task->fsize = file.size;
        seq = entry->task->task_seq;
    }
    TQ_LOG_M("open file:%s local:%s", remote.c_str(), folder.c_str());
    // Watching starts with the first open; later calls return at once while the watch runs.
    startWatching();
    // The job is named by the box path, which its Stop hands to cancelOpen. A job the pool does
    // not accept leaves the entry failed.
    if (!m_pool.Run(std::make_shared<CFileDownJob>(*this, seq, remote), nullptr)) {
        std::lock_guard g(m_mapLock);
        entry->task->status = kTaskFailed;
        return -1;
    }
    return seq;
}

bool OnlineEdit::cancelOpen(const std::string& remotePath)
{
    EditEntryPtr e = entryByKey(EditKey(zel_currentBoxId(), remotePath));
    if (!e)
        return false;
    e->cancelled = true;
    // The entry's address is the handle runOpen started the download with.
    zel_cancelDownloadFile(e.get());
    std::lock_guard g(m_mapLock);
    // Only an open in progress becomes paused; a finished or failed entry keeps its status.
    if (e->task->status == kTaskWaiting || e->task->status == kTaskRunning)
        e->task->status = kTaskPaused;
    return true;
}

void OnlineEdit::reportProgress(const void* handle, int64_t total, int64_t done)
{
    std::lock_guard g(m_mapLock);
    // Linear search by address. start_time is overwritten with the tick of the latest report.
    for (auto& [seq, e] : m_bySeq) {
        if (e.get() == handle) {
            e->task->fsize = total;
            e->task->process = done;
            e->task->start_time = static_cast<uint32_t>(platform::GetTickCount64());
            return;
        }
    }
}

void OnlineEdit::startWatching()
{
    // exchange lets only the first caller set up the watch. Every failure path resets the flag, so
    // a later open can try again.
    if (m_watchStarted.exchange(true))
        return;
    const std::string root = RootFolder();
    std::error_code ec;
    fs::create_directories(root, ec);
    if (root.empty() || !m_watch.open(root)) {
        TQ_LOG_E("CreateFile error %d", errno);
        m_watchStarted = false;  // the next open tries again
        return;
    }
    // m_watchRoot is set before the job starts because it is the job's argument and the prefix
    // that entryOfOpenedCopy matches.
    m_watchRoot = root;
    m_watchRunning = true;
    if (!m_pool.Run(std::make_shared<CFileWatchJob>(*this), &m_watchRoot)) {
        m_watchRunning = false;
        m_watchStarted = false;
    }
}

void OnlineEdit::runOpen(int32_t taskSeq)
{
    TQ_LOG_M("filedown ");
    EditEntryPtr e = entryBySeq(taskSeq);
    if (!e)
        return;
    std::string remote, folder;
    {
        std::lock_guard g(m_mapLock);
        remote = e->task->src;
        folder = e->task->dst;
    }
    const std::string local = folder + "/" + baseName(remote);
    auto setStatus = [&](int32_t status, int32_t overTime) {
        std::lock_guard g(m_mapLock);
        e->task->status = status;
        e->task->over_time = overTime;
    };
    // A cancel that comes before the job runs leaves the task paused without asking the box
    // anything.
    if (e->cancelled) {
        setStatus(kTaskPaused, 0);
        return;
    }

    // A cached copy is opened only while the box's file is still the one it
    // was fetched as (or sent back as); otherwise it is fetched again.
    std::error_code ec;
    bool current = false;
    if (fs::is_regular_file(local, ec)) {
        // Stamps are read from the stamp file only when the entry has none in memory, as for a new
        // entry whose folder already holds a copy.
        loadStamps(e);
        BoxStamp now;
        const int rc = zel_getFileStamp(remote, now.size, now.modifyTime);
        // Any stamp error other than a missing path fails the open; a missing box file just makes
        // the copy count as out of date.
        if (rc != 0 && rc != kPathNotExist) {
            setStatus(kTaskFailed, rc);
            return;
        }
        // For example, with a copy remembered as 1200 bytes at time T, a box answer of 1200 at T
        // reuses it, while 1300 at another time drops it and fetches again.
        current = rc == 0 && isOurs(e, now);
        if (!current) {
            TQ_LOG_M("cached copy of %s is out of date", remote.c_str());
            // dropStaleCopy first uploads unsent edits under a conflict name, then deletes the
            // copy; only a failed delete fails the open.
            if (!dropStaleCopy(e, local)) {
                setStatus(kTaskFailed, -10007);
                return;
            }
        }
    }
    if (!current) {
        const uint64_t began = platform::GetTickCount64();
        {
            std::lock_guard g(m_mapLock);
            e->task->status = kTaskRunning;
            e->task->start_time = static_cast<uint32_t>(began);
        }
        ++m_downloads;
        int rc = 0;
        for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
            rc = zel_syncDownloadFileOpen(remote, folder, e.get());
            if (rc == 0 || EndsAttempts(rc) || e->cancelled)
                break;
            platform::SleepMs(kAttemptPauseMs);
        }
        // A result of 160 is handled like a cancel and leaves the task paused rather than failed.
        if (rc == 160 || e->cancelled) {
            setStatus(kTaskPaused, 0);
            return;
        }
        if (rc != 0) {
            setStatus(kTaskFailed, rc);
            return;
        }
        {
            std::lock_guard g(m_mapLock);
            e->task->status = kTaskFinished;
            e->task->process = e->task->fsize;
            e->task->total_time = static_cast<int32_t>(platform::GetTickCount64() - began);
            e->task->over_time = static_cast<int32_t>(std::time(nullptr));
            // The fetch gave the copy the box's size and time.
            e->ours = {localStamp(local)};
        }
        // The fetched copy becomes the base for change detection and is stored with its stamp, so
        // its own write to disk is not sent back.
        remember(e, local);
        saveStamps(e);
    } else {
        setStatus(kTaskFinished, static_cast<int32_t>(std::time(nullptr)));
        std::lock_guard g(m_mapLock);
        // A reused copy keeps its base MD5; one is computed only when the stamp file held none.
        if (e->baseMd5.empty()) e->baseMd5 = webapi::fileMd5(local);
    }

    // The folder is added to the watch even when the open is then cancelled or the program fails
    // to start.
    m_watch.addFolder(folder);
    // A cancel that came while the file was being fetched still wins.
    if (e->cancelled) {
        setStatus(kTaskPaused, 0);
        return;
    }
    if (local.size() < 2)
        return;
    Opener hook;
    {
        std::lock_guard g(m_uploadLock);
        hook = m_opener;
    }
    const std::string opener = settings::Get(platform::kKeyOpenCommand, platform::kDefaultOpenCommand);
    // A hook set by setOpener replaces the shell command. Either one must report success for the
    // entry to count as opened.
    if (hook ? !hook(local) : !platform::ShellOpen(opener, local)) {
        TQ_LOG_E("open fail:%s", local.c_str());
        return;
    }
    e->opened = true;
    ++m_opens;
}

void OnlineEdit::runWatch(const std::string& root)
{
    TQ_LOG_M("Start Monitor...");
    std::vector<platform::DirChange> changes;
    // Runs until stopWatch clears m_watchRunning or a read fails. Both flags are cleared on exit,
    // so the next open starts watching again.
    while (m_watchRunning) {
        changes.clear();
        if (!m_watch.read(changes, kWatchPollMs)) {
            TQ_LOG_E("watch ended:%s", root.c_str());
            break;
        }
        for (const auto& c : changes)
            onChange(c);
    }
    m_watchRunning = false;
    m_watchStarted = false;
}

void OnlineEdit::onChange(const platform::DirChange& change)
{
    std::string name;
    switch (change.action) {
    case platform::DirChangeAction::Added:
        TQ_LOG_M("count = %d , file add =%s", ++m_added, change.path.c_str());
        break;
    case platform::DirChangeAction::Removed:
        TQ_LOG_M("file removed: %s", change.path.c_str());
        break;
    case platform::DirChangeAction::Modified:
        TQ_LOG_M("file modified: %s", change.path.c_str());
        // Plain text is saved in place, so a modify of the opened document is sent.
        if (IsTextDocument(baseName(change.path))) {
            TQ_LOG_M("TXT Need Upload ");
            if (EditEntryPtr e = entryOfOpenedCopy(change.path, name))
                sendBack(e, change.path, name);
        }
        break;
    case platform::DirChangeAction::Renamed:
        TQ_LOG_M("file renamed: %s -> %s", change.oldPath.c_str(), change.path.c_str());
        // Only renames whose old name looks like a temporary save trigger a send, and the new path
        // must be the opened document.
        if (savedByRename(baseName(change.oldPath))) {
            TQ_LOG_M("Office Need Upload ");
            if (EditEntryPtr e = entryOfOpenedCopy(change.path, name))
                sendBack(e, change.path, name);
        }
        break;
    }
}

EditEntryPtr OnlineEdit::entryOfOpenedCopy(const std::string& path, std::string& name)
{
    // For example, "<root>/open/<key>/a.txt" gives the key and "a.txt", while
    // "<root>/open/<key>/sub/a.txt" is refused.
    const std::string prefix = m_watchRoot + "/open/";
    if (m_watchRoot.empty() || path.compare(0, prefix.size(), prefix) != 0)
        return nullptr;
    const std::string rest = path.substr(prefix.size());
    const size_t slash = rest.find('/');
    if (slash == std::string::npos)
        return nullptr;
    name = rest.substr(slash + 1);
    EditEntryPtr e = entryByKey(rest.substr(0, slash));
    // Only the document itself: an editor's lock and swap files stay here.
    if (!e || name.find('/') != std::string::npos)
        return nullptr;
    std::lock_guard g(m_mapLock);
    return name == baseName(e->task->src) ? e : nullptr;
}

void OnlineEdit::remember(const EditEntryPtr& entry, const std::string& path)
{
    const std::string md5 = webapi::fileMd5(path);
    std::lock_guard g(m_mapLock);
    entry->baseMd5 = md5;
}

bool OnlineEdit::changedSinceBase(const EditEntryPtr& entry, const std::string& path)
{
    const std::string md5 = webapi::fileMd5(path);
    std::lock_guard g(m_mapLock);
    // An unreadable file gives an empty MD5 and never counts as changed.
    return !md5.empty() && md5 != entry->baseMd5;
}

bool OnlineEdit::isOurs(const EditEntryPtr& entry, const BoxStamp& now)
{
    std::lock_guard g(m_mapLock);
    return std::find(entry->ours.begin(), entry->ours.end(), now) != entry->ours.end();
}

// The stamp file: "md5 <hex>" and then "<size> <time>" per stamp.
void OnlineEdit::saveStamps(const EditEntryPtr& entry)
{
    std::ostringstream text;
    {
        std::lock_guard g(m_mapLock);
        text << "md5 " << entry->baseMd5 << "\n";
        for (const BoxStamp& st : entry->ours) text << st.size << " " << st.modifyTime << "\n";
    }
    // The text is written to a ".new" file and renamed over the old one, so a reader never sees a
    // half-written stamp file.
    const std::string folder = RootFolder() + "/stamp";
    const std::string path = folder + "/" + entry->key;
    std::error_code ec;
    fs::create_directories(folder, ec);
    {
        std::ofstream out(path + ".new", std::ios::binary | std::ios::trunc);
        out << text.str();
        if (!out.flush()) ec = std::make_error_code(std::errc::io_error);
    }
    if (!ec) fs::rename(path + ".new", path, ec);
    if (ec) TQ_LOG_E("stamp not saved:%s", path.c_str());
}

void OnlineEdit::loadStamps(const EditEntryPtr& entry)
{
    {
        std::lock_guard g(m_mapLock);
        // Stamps already in memory win over the file.
        if (!entry->ours.empty()) return;
    }
    std::ifstream in(RootFolder() + "/stamp/" + entry->key, std::ios::binary);
    std::string word, md5;
    // A file that does not start with the word "md5" is ignored, and the entry keeps no stamps.
    if (!(in >> word >> md5) || word != "md5") return;
    // At most kStampsKept stamp lines are read; any lines after those are ignored.
    std::vector<BoxStamp> ours;
    BoxStamp st;
    while (ours.size() < kStampsKept && in >> st.size >> st.modifyTime) ours.push_back(st);
    std::lock_guard g(m_mapLock);
    entry->ours = std::move(ours);
    entry->baseMd5 = md5;
}

bool OnlineEdit::dropStaleCopy(const EditEntryPtr& entry, const std::string& local)
{
    const std::string name = baseName(local);
    bool unsent = false;
    {
        std::lock_guard g(m_mapLock);
        // An empty base MD5 means no copy of this entry was ever remembered, so there is nothing
        // to keep.
        unsent = !entry->baseMd5.empty();
    }
    // Edits that never reached the box are kept there, beside its newer file.
    if (unsent && changedSinceBase(entry, local)) {
        // m_sendLock is taken as sendBack takes it, so this conflict upload cannot interleave with
        // a watched save's copy.
        std::lock_guard sending(m_sendLock);
        queueCopy(entry, local, name, ConflictName(name, std::time(nullptr)), true);
    }
    {
        std::lock_guard g(m_mapLock);
        // Clearing both forgets the old file's identity; the fresh fetch sets them again.
        entry->ours.clear();
        entry->baseMd5.clear();
    }
    std::error_code ec;
    fs::remove(local, ec);
    return !ec;
}

bool OnlineEdit::sendBack(const EditEntryPtr& entry, const std::string& path, const std::string& name)
{
    std::lock_guard sending(m_sendLock);
    // The fetch's own writes, and saves that changed nothing, are not sent.
    if (!changedSinceBase(entry, path))
        return false;
    std::string remote;
    {
        std::lock_guard g(m_mapLock);
        // Only an entry whose open finished can send; a paused or failed open sends nothing
        // either.
        if (entry->task->status != kTaskFinished)
            return false;  // still being fetched
        remote = entry->task->src;
    }
    // The save replaces the box's file only while that file is the one the
    // copy came from (or one we sent since); a file deleted there is made
    // again. Otherwise, or when the box cannot tell, it goes beside it.
    BoxStamp now;
    const int rc = zel_getFileStamp(remote, now.size, now.modifyTime);
    if (rc == kPathNotExist || (rc == 0 && isOurs(entry, now))) return queueCopy(entry, path, name, name, false);
    TQ_LOG_M("%s changed on the box (code %d); the save goes beside it", remote.c_str(), rc);
    // For example, with remembered stamps A and B, a box answer of B replaces the file, while an
    // answer of C, or a query error, uploads a conflict copy instead.
    return queueCopy(entry, path, name, ConflictName(name, std::time(nullptr)), true);
}

bool OnlineEdit::queueCopy(const EditEntryPtr& entry, const std::string& path, const std::string& name,
                           const std::string& uploadName, bool conflict)
{
    std::string remote;
    int copyNo = 0;
    {
        std::lock_guard g(m_mapLock);
        remote = entry->task->src;
        // Saves alternate between folders ending in _0 and _1, so each copy goes to the folder the
        // previous save did not use.
        copyNo = entry->nextCopy;
        entry->nextCopy ^= 1;
    }
    const std::string copyFolder = RootFolder() + "/save/" + entry->key + "/" + name + "_" + std::to_string(copyNo);
    const std::string copy = copyFolder + "/" + uploadName;
    std::error_code ec;
    fs::create_directories(copyFolder, ec);
    if (!ec)
        fs::copy_file(path, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        TQ_LOG_E("copy fail:%s -> %s", path.c_str(), copy.c_str());
        return false;
    }
    TQ_LOG_M("copy success:%s -> %s", path.c_str(), copy.c_str());
    // The copy becomes the new base, so saving the same content again sends nothing.
    remember(entry, copy);
    if (!conflict) {
        // The box takes the copy's size and time with it.
        std::lock_guard g(m_mapLock);
        // Only a copy that replaces the box file is remembered as ours, since a conflict copy
        // lands under another name. The oldest stamp drops out once there are more than
        // kStampsKept.
        entry->ours.push_back(localStamp(copy));
        if (entry->ours.size() > kStampsKept) entry->ours.erase(entry->ours.begin());
    }
    saveStamps(entry);

    UploadManager* manager = nullptr;
    {
        std::lock_guard g(m_uploadLock);
        // Without setUploadManager, the process-wide upload manager is used.
        manager = m_upload ? m_upload : &UploadManager::Instance();
    }
    // Keys of active tasks before and after addTasks are compared to find the new task; only a new
    // task whose source is this copy is started and recorded in m_sentKeys.
    std::set<std::string> before;
    for (const auto& t : manager->snapshot(false))
        before.insert(TaskKey(*t));
    std::vector<std::string> failed;
    // A size that cannot be read is queued as 0.
    const int64_t size = static_cast<int64_t>(fs::file_size(copy, ec));
    manager->addTasks({{copy, parentOf(remote), ec ? 0 : size}}, 0, failed);
    std::vector<std::string> keys;
    for (const auto& t : manager->snapshot(false)) {
        std::string key = TaskKey(*t);
        if (t->src == copy && !before.contains(key))
            keys.push_back(std::move(key));
    }
    manager->startTasks(keys, false);
    {
        std::lock_guard g(m_uploadLock);
        m_sentKeys.insert(m_sentKeys.end(), keys.begin(), keys.end());
    }
    ++m_sentBack;
    if (conflict) {
        ++m_conflicts;
        TQ_LOG_M("conflict copy:%s/%s", parentOf(remote).c_str(), uploadName.c_str());
    }
    return true;
}

CFileDownJob::CFileDownJob(OnlineEdit& edit, int32_t taskSeq, const std::string& remotePath) : m_edit(edit)
{
    // The job number is the entry's sequence and the name its box path; Run and Stop pass these
    // back to OnlineEdit.
    SetJobNo(taskSeq);
    SetJobName(remotePath);
}

void CFileDownJob::Run(void*)
{
    m_edit.runOpen(GetJobNo());
    m_edit.openJobEnded();
}

void CFileDownJob::Stop() { m_edit.cancelOpen(GetJobName()); }

// The watch job always has number 1.
CFileWatchJob::CFileWatchJob(OnlineEdit& edit) : m_edit(edit) { SetJobNo(1); }

void CFileWatchJob::Run(void* data)
{
    // The argument is m_watchRoot, passed by startWatching; a null argument makes the job return
    // without watching.
    if (data)
        m_edit.runWatch(*static_cast<const std::string*>(data));
}

void CFileWatchJob::Stop() { m_edit.stopWatch(); }

}  // namespace transfers
