// The progress and speed computation both transfer managers apply to a task
// on each progress report: a window of up to six one-second samples, so the
// speed is the average over up to five seconds, refreshed once a second.
#pragma once

#include <cstdint>

#include "transfers/upload_task.h"

namespace transfers {

// Applies one report (total bytes, bytes done) taken at tick `now` to the
// task: samples, speed (KB/s), total_time, fsize, process, start_time, and
// clears the interrupted mark. The caller serialises reports of one task.
void ApplyProgress(UPLOAD_TASK& task, int64_t total, int64_t done, uint32_t now);

}  // namespace transfers
