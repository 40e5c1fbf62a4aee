// Internal to transfers/bgops: the bodies the runner's threads execute and
// the helpers they share. Nothing here owns anything beyond the call.
#pragma once

#include <functional>
#include <memory>

#include "transfers/bgops/bg_ops.h"

namespace bgops {

// Runs `work`, logging instead of letting an exception leave the thread.
void guarded(const std::function<void()>& work);
// Calls the request's callback when it has one.
void complete(const BgRequest& request, uint32_t msg, std::unique_ptr<ZelFileList> list, int result);
// 0 passes; anything else runs the session repair and fails the attempt.
bool sessionCheckPasses(int rc);
// (page - 1) * page size, page counted from 1.
int pageOffset(const BgRequest& request);

void appendSearchResults(const ZelFileList& batch);
void storeSpaceTotals(const ZelSpaceTotals& totals);

// Where a listing's outcome goes: straight to the callback, or through the
// abandonment check of a folder listing. False once nothing may be reported
// any more (the worker then stops early).
struct ListingSink {
    std::function<void(uint32_t msg, std::unique_ptr<ZelFileList> list, int result)> deliver;
    std::function<bool()> wanted;
};

void runFileListing(const BgRequest& request, const ListingSink& sink, bool logged);
void runVaultListing(const BgRequest& request);
void runSearch(const BgRequest& request);
void runDelete(const BgRequest& request);
void runVaultDelete(const BgRequest& request);
void runRecycleListing(const BgRequest& request);
void runFolderDownload(const BgRequest& request);
void runVaultDecrypt(const BgRequest& request);

}  // namespace bgops
