// File operations of the facade: listings, storage roots and figures,
// create, rename, exists, delete lists, search and copy on the current box.
// Results follow zel_result.h; lists are filled with new records the caller
// owns (through their shared pointers).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "facade/zel_records.h"
#include "platform/window_messages.h"
#include "tq_client/file_types.h"

// Messages to the copy window: progress (wParam bytes done, lParam total)
// and finished (wParam the task's sequence number).
inline constexpr uint32_t kZelMsgCopyProgress = platform::WM_USER + 92;  // 1116
inline constexpr uint32_t kZelMsgCopyDone = platform::WM_USER + 94;      // 1118

// The operation id the views stamp their work with (search and copy tasks
// use it as their sequence number).
void zel_setOperationId(uint32_t id);
uint32_t zel_operationId();

// One page (offset = page index from 0, of `count` entries each) or, with
// offset -1, the whole folder; a listing of more than maxEntries entries
// (or a folder claiming more than kMaxListingPages pages) fails with
// TQ_ERR_NO_MEMORY.
// sortCode 0/1 name, 2/3 time, 4/5 size; odd descending. Relogin.
int zel_getFiles(const std::string& path, int offset, int count, int sortCode, ZelFileList& out, int& total,
                 size_t maxEntries = kMaxListingEntries);
// One ZelFile of kind 12 per storage. Relogin.
int zel_getDeviceFolderN(ZelFileList& out);
bool zel_getDeviceFolder(ZelFileList& out);
// One record per storage: name, total, available and used space (KiB).
bool getDeviceSpace(ZelDeviceList& out);
// Box totals of getDeviceSpace's records (KiB).
struct ZelSpaceTotals {
    int64_t total = 0;
    int64_t available = 0;
    int64_t used = 0;
};
ZelSpaceTotals zel_sumSpace(const ZelDeviceList& storages);

bool zel_createDir(const std::string& path);
bool zel_renameFile(const std::string& oldPath, const std::string& newPath);
// The rename command with a target in another folder: 0 or the box's code.
int zel_moveFile(const std::string& oldPath, const std::string& newPath);
// flag = 1 when the path exists.
bool zel_isFileExist(const std::string& path, int& flag);

// The delete progress window as the facade sees it; all calls come from the
// deleting thread.
class ZelDeleteProgress {
public:
    virtual ~ZelDeleteProgress() = default;
    virtual void started() = 0;                                     // before the first path
    virtual void pathDone(int count, const std::string& path) = 0;  // one more path gone
    virtual void finished() = 0;                                    // close the window
};
// Deletes each path (3 tries; 10309 counts as done) until one fails or the
// stop flag is set. The result is the last command's result.
int zel_delFileN(const std::vector<std::string>& paths, ZelDeleteProgress* progress);
// Stops a running zel_delFileN before its next path.
void zel_stopDelete();

// Search under the current operation id; each batch arrives on the
// service's listener thread while the call runs.
using ZelSearchSink = std::function<void(ZelFileList batch)>;
int zel_searchFilesN(const std::string& keyword, const std::string& folder, const ZelSearchSink& sink);

// Copy window for kZelMsgCopyProgress / kZelMsgCopyDone.
void zel_setCopyWindow(platform::HWND hwnd);
int zel_copyFile(const std::string& srcPath, const std::string& desPath);
// Cancels the copy with the current operation id.
int zel_cancelTask();

// Recycle-bin commands: the box offers none to this client, so each reports
// failure (-1) and sends nothing.
using RecycleFileList = std::vector<std::shared_ptr<RecycleFile>>;
int zel_deleteRecycleFiles(const RecycleFileList& entries);
int zel_restoreRecycleFiles(const RecycleFileList& entries);
int zel_emptyRecycleFile();

// Turns a library listing into records (the parent path completes entries
// that carry none).
ZelFileList zel_filesOf(const std::string& parent, const file_list& list);
