#include "facade/zel_device_state.h"

#include <vector>

#include "base/easy_log.h"
#include "facade/zel_result.h"
#include "tq_client/file_task/file_ops.h"

namespace {

// The storage reader's answer to a disk of size 0: a disk that is there but
// not set up.
constexpr int kDiskSizeInvalid = 10305;

}  // namespace

int zel_getDeviceState(ZelDeviceState& state)
{
    state = ZelDeviceState{};
    std::vector<disk_entry> disks;
    int dir = 0;
    const int rc = TQ_FileGetStorage(disks, dir);
    if (rc == kDiskSizeInvalid) {
        TQ_LOG_M("device state: a disk without size");
        return 0;
    }
    if (rc != 0) {
        return zel::checked("zel_getDeviceState", rc);
    }
    state.diskCount = static_cast<int>(disks.size());
    state.diskReady = !disks.empty();
    TQ_LOG_M("device state: %d disks", state.diskCount);
    return 0;
}
