// Vault decrypt: moves the records out of the vault one by one, then leaves
// the vault copies to the box or deletes them, as the box's features say.
#include <atomic>

#include "base/easy_log.h"
#include "facade/zel_box.h"
#include "facade/zel_session.h"
#include "platform/tick.h"
#include "tq_client/tq_errors.h"
#include "transfers/bgops/bg_workers.h"

namespace bgops {

namespace {

constexpr int kMaskTries = 3;
constexpr uint32_t kBoxRemovesDecrypted = 1u << 22;

std::atomic<bool> g_cancelDecrypt{false};

// True when the box removes the vault copy itself; a mask that cannot be read
// counts as "no", so the copy is deleted here.
bool boxRemovesCopy()
{
    for (int i = 0; i < kMaskTries; ++i) {
        uint32_t mask = 0;
        if (tqRGetFuncList(mask) == 0) return (mask & kBoxRemovesDecrypted) != 0;
    }
    return false;
}

int decryptOne(const ZelFile& file, const std::string& target, DecryptProgress* progress)
{
    if (progress) progress->currentName(file.name);
    const uint32_t seq = static_cast<uint32_t>(platform::GetTickCount64());
    int rc = zel_tqFDecryptN(seq, file.path, target + "/" + file.name);
    if (rc != 0) return rc;
    // A move cancelled on its way also ends with 0: its vault copy may be
    // the only one, so it stays.
    if (g_cancelDecrypt.load()) return TQ_CANCELLED;
    TQ_LOG_M("delete File chedk");
    if (boxRemovesCopy()) return 0;
    if (g_cancelDecrypt.load()) return TQ_CANCELLED;
    TQ_LOG_M("delete File ");
    rc = zel_vaultDelete(file.path);
    return rc == TQ_PATH_NOT_EXIST ? 0 : rc;
}

}  // namespace

void runVaultDecrypt(const BgRequest& request)
{
    g_cancelDecrypt = false;
    int rc = 0;
    for (const ZelFilePtr& f : request.files) {
        if (g_cancelDecrypt.load()) break;
        if (!f) continue;
        rc = decryptOne(*f, request.text, request.decryptProgress);
        if (rc != 0) break;
    }
    const bool cancelled = g_cancelDecrypt.load();
    if (request.decryptProgress && !cancelled) request.decryptProgress->finished(rc);
    complete(request, 0, nullptr, cancelled ? TQ_CANCELLED : rc);
}

void CancelDecrypt() { g_cancelDecrypt = true; }

void ResumeDecrypt() { g_cancelDecrypt = false; }

int BgRunner::vaultDecrypt(BgRequest request)
{
    if (request.text.empty()) return kBgBadRequest;
    return launch([request = std::move(request)] { runVaultDecrypt(request); });
}

}  // namespace bgops
