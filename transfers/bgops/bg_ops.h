// Background file operations of the file views: folder and chooser
// listings, search, delete, recycle bin, folder download, vault listing,
// vault delete and vault decrypt, each on a short-lived thread of its own.
//
// A view fills a BgRequest and hands it to a BgRunner starter; the runner
// moves the request onto the worker, which calls the facade and reports
// through the request's completion callback, on the worker thread. A list
// handed to the callback is new and belongs to the receiver; the request
// stays the worker's. Records in the request are shared with the view.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "facade/zel_files.h"
#include "facade/zel_records.h"
#include "platform/window_messages.h"

namespace bgops {

// Completion message numbers.
inline constexpr uint32_t kMsgListDone = platform::WM_USER + 56;         // 1080: list, request, the folder's total
inline constexpr uint32_t kMsgListFailed = platform::WM_USER + 57;       // 1081: no list, request, the last code
inline constexpr uint32_t kMsgRootListDone = platform::WM_USER + 205;    // 1229: list (disks), request
inline constexpr uint32_t kMsgSearchDone = platform::WM_USER + 70;       // 1094: 0
inline constexpr uint32_t kMsgSearchFailed = platform::WM_USER + 71;     // 1095: the code
inline constexpr uint32_t kMsgDeleteFailed = platform::WM_USER + 10;     // 1034: the code
inline constexpr uint32_t kMsgDeleteDone = platform::WM_USER + 91;       // 1115: 0
inline constexpr uint32_t kMsgVaultLocked = platform::WM_USER + 118;     // 1142: no list, request
inline constexpr uint32_t kMsgRecycleList = platform::WM_USER + 145;     // 1169: no list
inline constexpr uint32_t kMsgRecycleDelete = platform::WM_USER + 147;   // 1171: -1
inline constexpr uint32_t kMsgRecycleRestore = platform::WM_USER + 150;  // 1174: -1
inline constexpr uint32_t kMsgRecycleEmpty = platform::WM_USER + 157;    // 1181: -1

// Starter results.
inline constexpr int kBgOk = 0;
inline constexpr int kBgBadRequest = -1;  // no keyword or no target folder
inline constexpr int kBgNoThread = -2;    // the thread could not be created

// Result given with the folder download's completion when a sub-folder could
// not be listed or made locally (its files are not queued).
inline constexpr int kBgFolderIncomplete = -3;

struct BgRequest;

// msg: one of the numbers above (or UM_DOWNLOAD_LOADED for a folder
// download); list: null or a new list the receiver owns; result: the code.
using BgCompletion =
    std::function<void(uint32_t msg, std::unique_ptr<ZelFileList> list, const BgRequest& request, int result)>;

// What the decrypt progress window hears; all calls come from the worker.
class DecryptProgress {
public:
    virtual ~DecryptProgress() = default;
    virtual void currentName(const std::string& name) = 0;
    // The records are done (result 0) or the operation ended (the code).
    virtual void finished(int result) = 0;
};

struct BgRequest {
    int page = 1;  // 1-based
    int pageSize = 50;
    int sortCode = 0;
    std::string path;
    uint64_t stamp = 0;  // the view's request stamp, handed back unchanged
    std::string text;    // search keyword, or the local/target folder
    ZelFileList files;   // records the operation acts on
    platform::HWND window = nullptr;
    ZelDeleteProgress* deleteProgress = nullptr;  // delete windows; may be null
    DecryptProgress* decryptProgress = nullptr;   // decrypt window; may be null
    BgCompletion done;
};

// Starts the workers of one view and joins them when it goes. The folder
// listing alone runs detached (see folderListing).
class BgRunner {
public:
    BgRunner() = default;
    ~BgRunner();
    BgRunner(const BgRunner&) = delete;
    BgRunner& operator=(const BgRunner&) = delete;

    // 1080, 1229 or 1081. Detached: logging out may abandon it while the box
    // keeps it waiting, and must not wait for it.
    int folderListing(BgRequest request);
    int chooserListing(BgRequest request);  // 1080, 1229 or 1081
    int search(BgRequest request);          // text: keyword; path: folder; 1094 or 1095
    int deleteFiles(BgRequest request);     // files; 1115 or 1034
    int recycleListing(BgRequest request);  // 1169
    int recycleDelete(BgRequest request);   // 1171
    int recycleRestore(BgRequest request);  // 1174
    int recycleEmpty(BgRequest request);    // 1181
    // files into the local folder `text`; posts UM_DOWNLOAD_LOADING and
    // UM_DOWNLOAD_LOADED to the main window, then completes (when a callback
    // is set) with UM_DOWNLOAD_LOADED and 0 or kBgFolderIncomplete. Each
    // record is asked for as its folder (`path`, the folder it was listed
    // in; empty: the folder of its own path) plus its name, and saved under
    // that name; a name that cannot be a local file name is left out
    // (kBgFolderIncomplete).
    int folderDownload(BgRequest request);
    int vaultListing(BgRequest request);  // 1080, 1142 or 1081
    int vaultDelete(BgRequest request);   // files; 1115 or 1034
    // files out of the vault into the box folder `text`; reports to
    // decryptProgress and, when set, completes with 0 and the result.
    int vaultDecrypt(BgRequest request);

    // Waits for every worker this runner owns.
    void join();

private:
    int launch(std::function<void()> work);

    struct Worker {
        std::shared_ptr<std::atomic<bool>> ended;
        std::jthread thread;
    };
    std::mutex m_lock;
    std::vector<Worker> m_workers;
};

// Logout: marks every running folder listing abandoned; none of them calls
// its callback after this returns. True when one was running.
bool AbandonFolderListings();
// Folder listings still running (abandoned ones included).
int RunningFolderListings();

// Stops a running vault decrypt before its next record (the window's cancel).
void CancelDecrypt();
// Takes the stop back when the box refused to cancel the running move.
void ResumeDecrypt();

// The folder view's search results: entries found by searches, appended as
// their batches arrive. Copies of the shared pointers.
ZelFileList SearchResults();
void ClearSearchResults();

// Storage totals (KiB) of the last root listing.
ZelSpaceTotals LastSpaceTotals();

}  // namespace bgops
