// Online editing: a box file is fetched into a private cache folder, opened
// with the desktop's program for it, and every save is sent back to its
// folder on the box through the upload manager.
//
//   cache/onlinedit/open/<key>/<name>          the opened copy
//   cache/onlinedit/save/<key>/<name>_0/<name>  send-back copies,
//   cache/onlinedit/save/<key>/<name>_1/<name>  used alternately
//   cache/onlinedit/stamp/<key>                 what the box's file is while
//                                               the copy is current
//
// The key is the MD5 of the box's id and the remote path, so the same path
// on two boxes has two copies. The copy sent back keeps the document's own
// name, so the upload replaces the box's file; the alternation keeps a copy
// still being uploaded from being overwritten by the next save.
//
// A copy is current while the box's file has the size and time it was
// fetched with (or those of a copy sent back since). A stale copy is fetched
// again when opened; a save made from one never replaces the box's file: it
// goes beside it as "<stem> (conflict <date> <time>)<ext>".
//
// Jobs run on the process-wide job pool: CFileDownJob (fetch, then open) and
// one CFileWatchJob over cache/onlinedit/. The opener is the setting
// "open_command" (default "xdg-open").
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "facade/zel_records.h"
#include "platform/dir_watch.h"
#include "transfers/pool/thread_pool.h"
#include "transfers/upload_task.h"

namespace transfers {

class UploadManager;

// Lower-case hex MD5 of a text (32 digits).
std::string Md5Hex(const std::string& text);
// The cache key of a remote file of a box: MD5 of the box id, a NUL and the path.
std::string EditKey(const std::string& boxId, const std::string& remotePath);
// The name a save from a stale copy is sent back under, for a local time.
std::string ConflictName(const std::string& name, std::time_t when);

// What the box said of a file: its size and time (seconds since 1970).
struct BoxStamp {
    int64_t size = -1;
    int64_t modifyTime = 0;
    bool operator==(const BoxStamp&) const = default;
};
// Text documents whose every write is sent back (".txt", ".ini").
bool IsTextDocument(const std::string& name);

// One opened file.
struct EditEntry {
    std::shared_ptr<UPLOAD_TASK> task;  // src remote path, dst open folder
    std::string key;                    // EditKey of the box and the path
    std::string boxId;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> opened{false};
    // Which save copy comes next (0 or 1), and what the opened copy looked
    // like when it was fetched or last sent back: a notification that finds
    // it unchanged sends nothing.
    int nextCopy = 0;
    std::string baseMd5;
    // What the box's file may be while the copy is current: as fetched, or
    // as sent back since (newest last). Empty: unknown.
    std::vector<BoxStamp> ours;
};
using EditEntryPtr = std::shared_ptr<EditEntry>;

class OnlineEdit {
public:
    OnlineEdit();
    ~OnlineEdit();
    OnlineEdit(const OnlineEdit&) = delete;
    OnlineEdit& operator=(const OnlineEdit&) = delete;

    // The process-wide instance (its pool has 10 threads).
    static OnlineEdit& Instance();

    // cache/onlinedit/, open/<key>/ and save/<key>/ below the current
    // application data folder; the box is the connected one unless named.
    static std::string RootFolder();
    static std::string OpenFolderOf(const std::string& remotePath);
    static std::string OpenFolderOf(const std::string& boxId, const std::string& remotePath);

    // Registers the file (status 3) and runs its open job; starts the watch
    // when it is not running. The task_seq, or -1 for a path that is no file.
    int32_t openFile(const ZelFile& file);
    // The open job of that file ends without opening anything.
    bool cancelOpen(const std::string& remotePath);
    // Once: runs the watch job over cache/onlinedit/.
    void startWatching();
    bool watching() const { return m_watchRunning.load(); }
    // Progress of a fetch, from the facade's job hook.
    void reportProgress(const void* handle, int64_t total, int64_t done);

    // Copy of the registered task, null when unknown.
    std::shared_ptr<UPLOAD_TASK> find(const std::string& remotePath);
    // Fetches that actually ran a download, and files handed to the opener.
    int downloads() const { return m_downloads.load(); }
    int opens() const { return m_opens.load(); }
    int sentBack() const { return m_sentBack.load(); }
    // Saves that went beside the box's file because it had changed there.
    int conflicts() const { return m_conflicts.load(); }
    int openJobsEnded() const { return m_openJobsEnded.load(); }

    // Where saved copies are queued (default: UploadManager::Instance()).
    void setUploadManager(UploadManager* manager);
    // Replaces the desktop opener (a command line that starts and watches
    // the program itself). Runs on the open job's thread; true when opened.
    using Opener = std::function<bool(const std::string& localPath)>;
    void setOpener(Opener opener);
    // Sends the opened copy of `remotePath` back now when it changed since it
    // was fetched or last sent (a save the watch has not reported yet).
    // True when a copy was queued.
    bool flush(const std::string& remotePath);
    // Keys of the upload tasks the send-backs started, oldest first.
    std::vector<std::string> sentKeys();
    // Ends the watch and the pool's threads (program end, tests).
    void shutdown();

    // Job entry points.
    void runOpen(int32_t taskSeq);
    void runWatch(const std::string& root);
    void stopWatch() { m_watchRunning.store(false); }
    void openJobEnded() { ++m_openJobsEnded; }
    // A change the watch saw; sends the document back when it was saved.
    void onChange(const platform::DirChange& change);

private:
    EditEntryPtr entryBySeq(int32_t seq);
    EditEntryPtr entryByKey(const std::string& key);
    // The entry whose opened copy `path` is, or null.
    EditEntryPtr entryOfOpenedCopy(const std::string& path, std::string& name);
    bool sendBack(const EditEntryPtr& entry, const std::string& path, const std::string& name);
    // Copies `path` to the next save folder as `uploadName` and queues it.
    bool queueCopy(const EditEntryPtr& entry, const std::string& path, const std::string& name,
                   const std::string& uploadName, bool conflict);
    void remember(const EditEntryPtr& entry, const std::string& path);
    bool changedSinceBase(const EditEntryPtr& entry, const std::string& path);
    // A cached copy that is not current: its unsent edits go beside the box's
    // file, then it is removed. False when it could not be removed.
    bool dropStaleCopy(const EditEntryPtr& entry, const std::string& local);
    bool isOurs(const EditEntryPtr& entry, const BoxStamp& now);
    void saveStamps(const EditEntryPtr& entry);
    void loadStamps(const EditEntryPtr& entry);

    std::mutex m_mapLock;
    std::unordered_map<int32_t, EditEntryPtr> m_bySeq;
    std::unordered_map<std::string, EditEntryPtr> m_byKey;
    std::atomic<int32_t> m_nextSeq{1};

    std::mutex m_uploadLock;  // guards the three below
    UploadManager* m_upload = nullptr;
    Opener m_opener;
    std::vector<std::string> m_sentKeys;
    // One send-back at a time, so a change seen twice is sent once.
    std::mutex m_sendLock;

    platform::DirWatch m_watch;
    std::string m_watchRoot;  // the watch job's data
    int m_added = 0;          // watch thread only
    std::atomic<bool> m_watchStarted{false};
    std::atomic<bool> m_watchRunning{false};
    std::atomic<int> m_downloads{0};
    std::atomic<int> m_opens{0};
    std::atomic<int> m_sentBack{0};
    std::atomic<int> m_conflicts{0};
    std::atomic<int> m_openJobsEnded{0};

    CThreadManage m_pool;
};

class CFileDownJob : public CJob {
public:
    CFileDownJob(OnlineEdit& edit, int32_t taskSeq, const std::string& remotePath);
    void Run(void* data) override;
    void Stop() override;

private:
    OnlineEdit& m_edit;
};

class CFileWatchJob : public CJob {
public:
    explicit CFileWatchJob(OnlineEdit& edit);
    // `data` is the root folder (a std::string the caller keeps alive).
    void Run(void* data) override;
    void Stop() override;

private:
    OnlineEdit& m_edit;
};

}  // namespace transfers
