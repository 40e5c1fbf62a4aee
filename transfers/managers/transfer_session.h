// Binding the transfer queues to an account on a box: after a login the
// account's transfer database is opened and both managers start (and resume
// the unfinished tasks); at logout the upload manager stops first, then the
// download manager. The database stays open until the next login.
#pragma once

#include <string>

namespace transfers {

// kTransferDbOk, or the database's open error (the managers start anyway
// and every row write then fails).
int OpenTransfersFor(const std::string& account, const std::string& deviceId);
void ShutdownTransfers();
// The box answers again after it was lost: the tasks that failed for that
// reason start again in both queues (blocking; not for the window's thread).
void RestartAfterReconnect();

}  // namespace transfers
