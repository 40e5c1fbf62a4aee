/*
 * Wraps the box library's calls for the BT and VerySync switches, firmware version, administrator
 * password, disk binding and the vault. Each wrapper hands the library's code to zel::checked,
 * which logs failures under a function name, and fills the caller's values only when the call
 * succeeds. Vault texts are cut to 127 bytes on a character boundary. Unlocking runs the account
 * check first and the vault login second, with retries. Moving an entry out of the vault reports
 * progress through vaultHook to zel::reportVault.
 */
#include "facade/zel_box.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "base/easy_log.h"
#include "facade/zel_files.h"
#include "facade/zel_result.h"
#include "facade/zel_session.h"
#include "facade/zel_transfers.h"
#include "tq_client/file_task/file_ops.h"
#include "tq_client/router_task/router_ops.h"
#include "tq_client/session/session.h"

namespace {

// Byte limit for the token, hint and path texts, and the size of the token buffer minus its
// terminator (128 bytes in all).
constexpr size_t kVaultTextMax = 127;
constexpr int kVaultRetryMs = 100;

// Copies the task's counters into a ZelVaultProgress, logs them and hands the record to
// zel::reportVault; the atomic state is loaded once, so the logged and reported status agree.
void vaultHook(tq_task* task)
{
    ZelVaultProgress p;
    p.seq = task->seq;
    p.status = task->state.load();
    p.totalNum = task->total_num;
    p.totalSize = task->total_size;
    p.finishedNum = task->finished_num;
    p.finishedSize = task->finished_size;
    TQ_LOG_M("status:%d,seq:%d,total_num:%lu,total_size:%lu,finished_num:%lu,finished_size:%lu\n", p.status,
             static_cast<int>(p.seq), static_cast<unsigned long>(p.totalNum), static_cast<unsigned long>(p.totalSize),
             static_cast<unsigned long>(p.finishedNum), static_cast<unsigned long>(p.finishedSize));
    zel::reportVault(p);
}

}  // namespace

bool zel_tqRGetBTEnabled(int& flag) { return zel::checked("zel_tqRGetBTEnabled", tqRGetBTEnabled(flag)) == 0; }
bool zel_tqRSetBTEnabled() { return zel::checked("zel_tqRSetBTEnabled", tqRSetBTEnabled()) == 0; }
bool zel_tqRGetVeyncEnabled(int& flag) { return zel::checked("zel_tqRGetVeyncEnabled", tqRGetVeyncEnabled(flag)) == 0; }
bool zel_tqRSetVerysyncEnabled() { return zel::checked("tqRSetVerysyncEnabled", tqRSetVerysyncEnabled()) == 0; }

bool zel_GetVersion(std::string& version)
{
    // The zeroed buffer means a call that writes nothing appends nothing; the text is appended to
    // `version` rather than replacing it.
    char buf[64] = {};
    const int rc = tqRGetFwVersion(buf, sizeof buf);
    if (zel::checked("zel_GetVersion", rc) != 0) {
        return false;
    }
    version += buf;
    return true;
}

bool zel_getGetPasswordStatus(int& flag)
{
    const int rc = tqRGetPasswordStatus();
    // Code 1 gives flag 1 and code 0 gives flag 0; any other code gives flag 0, is logged, and
    // returns false because checked returns that nonzero code.
    flag = rc == 1 ? 1 : 0;
    // The call answers the box's status, so 1 is a success too.
    return rc == 0 || rc == 1 || zel::checked("zel_getGetPasswordStatus", rc) == 0;
}

int zel_setAdminPassword(const std::string& password)
{
    return zel::checked("zel_setAdminPassword", tqRSetAdminPassword(password));
}

int zel_getDiskBinding(ZelDiskBinding& out)
{
    int status = 0;
    std::vector<bind_disk> disks;
    const int rc = zel::checked("zel_getDiskBinding", tqFGetDiskBind(status, disks));
    if (rc != 0) {
        return rc;
    }
    // Status and list are written only on success; the list is cleared first so it holds only this
    // reply's disks.
    out.status = status;
    out.disks.clear();
    for (const bind_disk& d : disks) {
        out.disks.push_back({d.disk_name, d.diskSize, d.diskAvSize});
    }
    return 0;
}

int zel_bindDisk(const std::string& diskName) { return zel::checked("zel_bindDisk", tqFBindDisk(diskName)); }

bool zel_tqVaultIsOpen()
{
    // Starts at -1 so a failed call that leaves `state` alone reads as closed; only state 1 counts
    // as open.
    int state = -1;
    const int rc = zel::checked("zel_tqVaultIsOpen", tqVaultGetStatus(state));
    return rc == 0 && state == 1;
}

int zel_tqVaultLogin(const std::string& password, std::string& token)
{
    std::string t;
    const int rc = tqVaultLogin(password, t);
    // The token is left unchanged on failure; the code is logged under the library's name either
    // way.
    if (rc == 0) {
        token = zel::cutText(t, kVaultTextMax);
    }
    return zel::checked("tqVaultLogin", rc);
}

int zel_vaultAccountCheck(const ZelDevice& device, std::string& answer)
{
    // Starts from the login record with an empty user, then replaces the client name and id with
    // device.name and device.tunnelUid, zero-filled and cut to leave a terminator (an N-byte field
    // takes at most N-1 bytes).
    tq_device rec = zel_makeLoginRecord(device, "");
    std::memset(rec.device_name, 0, sizeof rec.device_name);
    std::memset(rec.device_id, 0, sizeof rec.device_id);
    device.name.copy(rec.device_name, std::min(device.name.size(), sizeof rec.device_name - 1));
    device.tunnelUid.copy(rec.device_id, std::min(device.tunnelUid.size(), sizeof rec.device_id - 1));
    char token[kVaultTextMax + 1] = {};
    const int rc = TQ_GetToken(&rec, token, sizeof token);
    // Clears the copied password from the stack record once the token call has returned.
    std::memset(rec.password, 0, sizeof rec.password);
    if (rc == 0) {
        answer = token;
    }
    return zel::checked("zel_vaultAccountCheck", rc);
}

int zel_vaultUnlock(const std::string& vaultPassword, const ZelDevice& device, int attempts, std::string& token)
{
    // With attempts at 0 or below the loop never runs and -1 comes back; the 100 ms sleep falls
    // only between tries, and the account check's answer is discarded.
    int rc = -1;
    for (int i = 0; i < attempts; ++i) {
        if (i > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kVaultRetryMs));
        }
        std::string answer;
        rc = zel_vaultAccountCheck(device, answer);
        if (rc == 0) {
            rc = zel_tqVaultLogin(vaultPassword, token);
        }
        if (rc == 0) {
            break;
        }
    }
    return rc;
}

bool zel_tqVaultGetTipsN(std::string& tips)
{
    std::string t;
    const int rc = zel::checked("zel_tqVaultGetTipsN", tqVaultGetTips(t));
    if (rc == 0) {
        tips = zel::cutText(t, kVaultTextMax);
    }
    return rc == 0;
}

bool zel_tqVaultGetPathN(std::string& path)
{
    std::string p;
    const int rc = zel::checked("zel_tqVaultGetPathN", tqVaultGetPath(p));
    if (rc == 0) {
        path = zel::cutText(p, kVaultTextMax);
    }
    return rc == 0;
}

bool zel_tqVaultGetPath(std::string& path) { return zel_tqVaultGetPathN(path); }

int zel_tqEGetFileListByPage(const std::string& path, int page, int count, int order, ZelFileList& out, int& total)
{
    file_list list;
    // Records are appended to `out` and `total` is set only on success; a failure is logged under
    // the library's name.
    const int rc = tqEGetFileListByPage(page, path, count, order, list);
    if (rc == 0) {
        ZelFileList got = zel_filesOf(path, list);
        out.insert(out.end(), got.begin(), got.end());
        total = list.totalCount;
    }
    return zel::checked("tqEGetFileListByPage", rc);
}

int zel_tqFDecryptN(uint32_t seq, const std::string& srcPath, const std::string& desPath)
{
    // Progress goes through vaultHook; an expired session posts the logout message and turns into
    // TQ_CANCELLED.
    return zel::checkedRelogin("zel_tqFDecryptN", tqFDecrypt(nullptr, seq, srcPath, desPath, vaultHook));
}

int zel_vaultDelete(const std::string& path) { return zel::checked("TQ_Encrypt_File_Delete", TQ_Encrypt_File_Delete(path)); }

bool zel_tqFEncryptTaskCancelN(uint32_t seq)
{
    // The cancel call's result is not read, so this always returns true.
    tqFEncryptTaskCancel(seq);
    return true;
}
