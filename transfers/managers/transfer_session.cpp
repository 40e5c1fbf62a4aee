/*
 * Binds both transfer managers to one account. Opening first shuts down whatever runs, then opens
 * the account's database and starts the upload manager before the download manager. Shutdown stops
 * them in that order, and a reconnect restarts only the managers still running.
 */
#include "transfers/managers/transfer_session.h"

#include "transfers/db/transfer_db.h"
#include "transfers/managers/updown_manager.h"
#include "transfers/managers/upload_manager.h"

namespace transfers {

int OpenTransfersFor(const std::string& account, const std::string& deviceId)
{
    ShutdownTransfers();
    int rc = TransferDb::Current().open(account, deviceId);
    UploadManager::Instance().start(account, deviceId);
    UpDownManager::Instance().start(account, deviceId);
    return rc;
}

void ShutdownTransfers()
{
    UploadManager::Instance().shutdown();
    UpDownManager::Instance().shutdown();
}

void RestartAfterReconnect()
{
    if (UploadManager::Instance().running()) UploadManager::Instance().restartLostTheBox();
    if (UpDownManager::Instance().running()) UpDownManager::Instance().restartLostTheBox();
}

}  // namespace transfers
