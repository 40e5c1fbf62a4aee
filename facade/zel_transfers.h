// Single-file transfers for the transfer managers and the online-editing
// jobs: download, download for opening, upload, their cancels, and the
// progress hooks through which the library's progress reaches the manager.
//
// Hooks are process-wide slots: a manager installs its hook once; each
// transfer call routes the library's progress to the slot of its kind.
// Hooks run on the transfer's part threads, several at once, and must not
// block. The ZelProgress they receive is theirs only for the call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// One progress report of a transfer.
struct ZelProgress {
    uint32_t seq = 0;              // upload sequence (0 for downloads)
    const void* handle = nullptr;  // download task handle (null for uploads)
    int status = 0;                // 0 running, 160 cancelled
    int64_t total = 0;             // bytes
    int64_t done = 0;              // bytes
    int64_t speed = 0;             // bytes per second over the last second or so
    int64_t averageSpeed = 0;      // bytes per second since the call began
};

using ZelProgressHook = std::function<void(const ZelProgress&)>;

// Vault move progress: (sequence, status, total count, total size, finished
// count, finished size).
struct ZelVaultProgress {
    uint32_t seq = 0;
    int status = 0;
    int64_t totalNum = 0;
    int64_t totalSize = 0;
    int64_t finishedNum = 0;
    int64_t finishedSize = 0;
};
using ZelVaultHook = std::function<void(const ZelVaultProgress&)>;

// Installs (or, with an empty function, removes) a slot's hook.
void zel_setDownloadProgressHook(ZelProgressHook hook);
void zel_setJobProgressHook(ZelProgressHook hook);
void zel_setUploadProgressHook(ZelProgressHook hook);
void zel_setVaultProgressHook(ZelVaultHook hook);

namespace zel {
// Hands a vault move's progress to the vault hook (facade use).
void reportVault(const ZelVaultProgress& progress);
}  // namespace zel

// Downloads `remotePath` into `localFolder` (paths above 1,299 bytes are
// refused). 0, 160 when cancelled or after a lost session (UM_LOGOUT posted),
// else the code. Relogin. The size and time (seconds since 1970) a listing
// gave for the file, when both are known, spare the size query.
int zel_syncDownloadFileN(const std::string& remotePath, const std::string& localFolder, const void* taskHandle,
                          int64_t listedSize = -1, int64_t listedTime = 0);
// Same, reporting to the job hook (fetching a file to open it).
int zel_syncDownloadFileOpen(const std::string& remotePath, const std::string& localFolder, const void* taskHandle);
// The box's size and time (seconds since 1970) of `remotePath` now. Relogin.
int zel_getFileStamp(const std::string& remotePath, int64_t& size, int64_t& modifyTime);
// The handle of the download started last.
const void* zel_currentDownloadHandle();
bool zel_cancelDownloadFile(const void* taskHandle);
bool zel_cancelAllDownload();

// Uploads `localPath` to the box path `remotePath`. Relogin.
int zel_syncUploadFileN(uint32_t seq, const std::string& localPath, const std::string& remotePath);
bool zel_cancelUploadFile(uint32_t seq);
bool zel_cancelAllUploadFile();
