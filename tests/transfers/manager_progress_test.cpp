// The speed window both managers keep per task: what the transfers tab shows
// after each progress report.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "transfers/managers/task_progress.h"

namespace {

struct Report {
    uint32_t tick;
    int64_t done;
};

struct SpeedCase {
    const char* name;
    std::vector<Report> reports;
    double speed;       // KB/s after the last report
    int32_t totalTime;  // ms
    uint32_t oldestTick;
};

// Case names in test listings instead of the record's bytes.
void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.name; }

class SpeedWindow : public ::testing::TestWithParam<SpeedCase> {};

// Guards against a wrong speed or transfer time on the transfers tab.
TEST_P(SpeedWindow, SpeedAndTimeAfterReports)
{
    const SpeedCase& c = GetParam();
    UPLOAD_TASK task;
    task.interrupted = 1;
    for (const Report& r : c.reports)
        transfers::ApplyProgress(task, 1 << 30, r.done, r.tick);
    EXPECT_DOUBLE_EQ(task.speed, c.speed);
    EXPECT_EQ(task.total_time, c.totalTime);
    EXPECT_EQ(task.sampleTicks[0], c.oldestTick);
    EXPECT_LE(task.sampleIndex, 5);
    EXPECT_EQ(task.process, c.reports.back().done);
    EXPECT_EQ(task.fsize, 1 << 30);
    EXPECT_EQ(task.start_time, c.reports.back().tick);
    EXPECT_EQ(task.interrupted, 0);
}

const SpeedCase kSpeedCases[] = {
    {"FirstReportIsZero", {{5000, 70000}}, 0.0, 0, 5000},
    {"UnderOneSecondKeepsZero", {{5000, 0}, {5999, 10240}}, 0.0, 0, 5000},
    {"OneSecondIsBytesOver1024", {{5000, 0}, {6000, 10240}}, 10.0, 1000, 5000},
    {"TwoSecondsAverage", {{5000, 0}, {6000, 4096}, {7000, 12288}}, 6.0, 2000, 5000},
    {"StallLowersTheAverage", {{5000, 0}, {6000, 2048}, {7000, 2048}}, 1.0, 2000, 5000},
    // A window without gain (a restarted count) keeps the last speed shown.
    {"NoGainKeepsLastSpeed", {{5000, 0}, {6000, 2048}, {7000, 0}}, 2.0, 2000, 5000},
    // Seven one-second samples: the oldest is dropped, the window stays six.
    {"WindowStaysAtSix",
     {{1000, 0}, {2000, 1024}, {3000, 2048}, {4000, 3072}, {5000, 4096}, {6000, 5120}, {7000, 16384}},
     (16384.0 - 1024.0) / 1024.0 / 5.0, 6000, 2000},
};
INSTANTIATE_TEST_SUITE_P(Progress, SpeedWindow, ::testing::ValuesIn(kSpeedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
