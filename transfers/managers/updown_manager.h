// UpDownManager: the download queue of the logged-in account on the current
// box. Tasks are named by their key (src "|" dst "|" task_seq); the worker
// runs one download at a time through zel_syncDownloadFileN and skips a new
// task whose target file already exists in its local folder.
// Messages to the main window: UM_DOWNLOAD_CHANGED, UM_DOWNLOAD_DONE (wParam
// a new UPLOAD_TASK the receiver frees), UM_DOWNLOAD_LOADING/LOADED.
#pragma once

#include <string>

#include "transfers/managers/transfer_manager.h"

namespace transfers {

class UpDownManager : public TransferManager {
public:
    UpDownManager();
    ~UpDownManager() override;

    // The process-wide download manager.
    static UpDownManager& Instance();

    // Queues one task; nothing happens when it is unknown or finished, or
    // running and not forced.
    int startTask(const std::string& key, bool force);
    int pauseTask(const std::string& key);
    int deleteTask(const std::string& key);
    void stopAllDownloadTask() { pauseAll(); }

    // Task handle given to the facade for a sequence number, and back.
    static const void* HandleOf(int32_t taskSeq);
    static int32_t SeqOf(const void* handle);

protected:
    int transfer(const UPLOAD_TASK& task) override;
    bool targetExists(const UPLOAD_TASK& task) override;
    void cancelOne(int32_t taskSeq) override;
    void cancelAll() override;
    void installHook(bool on) override;
};

}  // namespace transfers
