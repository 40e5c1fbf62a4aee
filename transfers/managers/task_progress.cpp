/*
 * Turns a progress report into a task's speed, elapsed time and size fields, using a sliding
 * window of tick-stamped byte counts kept inside the task record itself.
 */
#include "transfers/managers/task_progress.h"

#include "base/easy_log.h"

namespace transfers {

void ApplyProgress(UPLOAD_TASK& task, int64_t total, int64_t done, uint32_t now)
{
    // Tick 0 would make the next call take the task as never sampled and reseed the window.
    if (now == 0)
        now = 1;  // tick 0 means "no sample yet"
    // First report: the window is seeded with a single sample, and the interval below is 0, so no
    // speed is computed yet.
    if (task.lastSampleTick == 0) {
        task.sampleIndex = 0;
        task.sampleTicks[0] = now;
        task.sampleBytes[0] = done;
        task.lastSampleTick = now;
        task.lastSampleBytes = done;
        task.total_time = 0;
        TQ_LOG_M("nIndex:%d,startsize:%lld,endsize:%lld,startTime:%d,endTime:%d,detaT:%d\n", task.sampleIndex,
                 static_cast<long long>(done), static_cast<long long>(done), static_cast<int>(now),
                 static_cast<int>(now), 0);
    }
    if (task.interrupted) {
        TQ_LOG_M("upload disconnect\n");
        task.interrupted = 0;
    }
    // Unsigned subtraction keeps the interval correct across a wrap of the 32-bit tick.
    uint32_t interval = now - task.lastSampleTick;
    if (interval >= 1000) {
        int index = task.sampleIndex + 1;
        // Once the window is full, every sample shifts left one place and the newest goes last, so
        // index 0 always holds the oldest sample kept.
        if (index > kSpeedSamples - 1) {
            for (int i = 1; i < kSpeedSamples; ++i) {
                task.sampleTicks[i - 1] = task.sampleTicks[i];
                task.sampleBytes[i - 1] = task.sampleBytes[i];
            }
            index = kSpeedSamples - 1;
        }
        task.sampleIndex = index;
        task.sampleTicks[index] = now;
        task.sampleBytes[index] = done;
        const uint32_t startTick = task.lastSampleTick;
        task.lastSampleTick = now;
        task.lastSampleBytes = done;
        // Example: the oldest sample is 0 bytes at tick 1000 and the newest is 5,120,000 bytes at
        // tick 6000; that gives 5000 KB over 5 s, a speed of 1000 KB/s.
        const double kb = static_cast<double>(task.sampleBytes[index] - task.sampleBytes[0]) / 1024.0;
        const double seconds = static_cast<double>(task.sampleTicks[index] - task.sampleTicks[0]) / 1000.0;
        // A window with no byte gain, or with the count going back, keeps the previous speed.
        if (seconds > 0 && kb / seconds > 0)
            task.speed = kb / seconds;
        // total_time grows only by whole sampled intervals; reports less than a second after the
        // last sample add nothing yet.
        task.total_time += static_cast<int32_t>(interval);
        TQ_LOG_M("nIndex:%d,startsize:%lld,endsize:%lld,startTime:%ld,startTime[0]:%ld,endTime[nIndex]:%ld,detaT:%d,"
                 "detaTInterval:%d,speed:%5.2lf,totalTime:%d\n",
                 index, static_cast<long long>(task.sampleBytes[0]), static_cast<long long>(done),
                 static_cast<long>(startTick), static_cast<long>(task.sampleTicks[0]),
                 static_cast<long>(task.sampleTicks[index]),
                 static_cast<int>(task.sampleTicks[index] - task.sampleTicks[0]), static_cast<int>(interval),
                 task.speed, task.total_time);
    }
    task.fsize = total;
    task.process = done;
    // start_time becomes the tick of this report, which runTask uses for the time it adds on
    // success.
    task.start_time = now;
}

}  // namespace transfers
