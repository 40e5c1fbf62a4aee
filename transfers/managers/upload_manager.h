// UploadManager: the upload queue of the logged-in account on the current
// box. Single-task operations take the task_seq. Before a task's first run
// the box is asked whether the target name exists (skipped as 7 when it
// does), except for files saved back from the online-editing cache, which
// always replace the box's copy. Between failed attempts the facade repairs
// the session. Messages: UM_UPLOAD_CHANGED, UM_UPLOAD_DONE (wParam a new
// UPLOAD_TASK the receiver frees), UM_UPLOAD_LOADING/LOADED.
#pragma once

#include <string>

#include "transfers/managers/transfer_manager.h"

namespace transfers {

class UploadManager : public TransferManager {
public:
    UploadManager();
    ~UploadManager() override;

    // The process-wide upload manager.
    static UploadManager& Instance();

    // Running (1, 9) and finished (4) tasks are left as they are and the
    // result is 0; kManagerNoTask for an unknown task_seq.
    int startTask(int32_t taskSeq);
    int pauseTask(int32_t taskSeq);
    int deleteTask(int32_t taskSeq);
    void stopAllUploadTask() { pauseAll(); }

    // Box path the local file goes to: folder "/" file name.
    static std::string RemotePathOf(const UPLOAD_TASK& task);
    // True when `localPath` lies inside the online-editing cache folder.
    static bool InEditCache(const std::string& localPath);

protected:
    int transfer(const UPLOAD_TASK& task) override;
    bool targetExists(const UPLOAD_TASK& task) override;
    void afterFailedAttempt(int rc) override;
    void attemptsEnded(int rc, bool byEndCode) override;
    void cancelOne(int32_t taskSeq) override;
    void cancelAll() override;
    void installHook(bool on) override;
};

}  // namespace transfers
