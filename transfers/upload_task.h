// The task record of both transfer managers and its status codes. One record
// per file; the managers hold it by shared pointer in every list and map, and
// the transfer database stores its first ten fields as one row of
// `uploadtask` or `downloadtask`.
#pragma once

#include <cstdint>
#include <string>

// Status codes, shared by the managers, the task rows and the transfers tab.
inline constexpr int32_t kTaskRunning = 1;  // started from waiting (3)
inline constexpr int32_t kTaskPaused = 2;   // paused from 1 or 3
inline constexpr int32_t kTaskWaiting = 3;  // new, or started again from 2 or 5
inline constexpr int32_t kTaskFinished = 4;
inline constexpr int32_t kTaskFailed = 5;          // over_time holds the error code
inline constexpr int32_t kTaskRestartWaiting = 6;  // started again from 7 or 10
inline constexpr int32_t kTaskSkipped = 7;         // download target already exists
inline constexpr int32_t kTaskRestartRunning = 9;  // started from 6
inline constexpr int32_t kTaskRestartPaused = 10;  // paused from 6 or 9

inline constexpr int kSpeedSamples = 6;

struct UPLOAD_TASK {
    // Stored in the task row, in column order except for the texts.
    int32_t task_seq = 0;
    int32_t status = kTaskWaiting;
    int32_t bucked_id = 0;
    int32_t total_time = 0;   // ms of active transfer
    uint32_t start_time = 0;  // tick count of the last start or progress report
    std::string src;
    std::string dst;
    int64_t fsize = 0;
    int64_t process = 0;
    int32_t over_time = 0;  // finish time (s since 1970), error code, or 0

    // In memory only; zero when read from the database.
    double speed = 0.0;  // KB/s
    int64_t lastSampleBytes = 0;
    uint32_t lastSampleTick = 0;  // 0 = no sample yet
    int64_t sampleBytes[kSpeedSamples] = {};
    uint32_t sampleTicks[kSpeedSamples] = {};
    int32_t sampleIndex = 0;
    uint8_t interrupted = 0;
    int64_t listedTime = 0;  // the box's time of src in the listing it was queued from
};

// The key by which the views name a task: src "|" dst "|" task_seq.
inline std::string TaskKey(const UPLOAD_TASK& task)
{
    return task.src + "|" + task.dst + "|" + std::to_string(task.task_seq);
}
