// Transfer database figures that decide how large a queue stays pleasant:
// adding a batch of download tasks (one transaction), restoring every row at
// start, and the single-row status write the managers make per task start
// and finish. Sizes grow to show whether the cost per task stays flat.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "transfers/db/transfer_db.h"

namespace {

// A fresh folder below the system temporary folder, removed afterwards.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ombrix-dbbench-XXXXXX").string();
        if (mkdtemp(tmpl.data()) != nullptr) {
            m_path = tmpl;
        }
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

TaskList MakeTasks(int first, int count)
{
    TaskList tasks;
    tasks.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto task = std::make_shared<UPLOAD_TASK>();
        task->task_seq = first + i;
        task->src = "/mnt/disk1/Photos/2024/holiday's trip/IMG_" + std::to_string(first + i) + ".jpg";
        task->dst = "/home/user/Downloads/holiday's trip";
        task->status = kTaskWaiting;
        task->bucked_id = 1;
        task->fsize = 4'500'000 + i;
        tasks.push_back(std::move(task));
    }
    return tasks;
}

// Opens the queue in `folder` and stores `tasks` in it; false on any failure.
bool OpenFilled(TransferDb& db, const std::string& folder, const TaskList& tasks)
{
    TaskList failed;
    return db.open(folder, "bench", "box") == kTransferDbOk && db.addTasks(TaskTable::Download, tasks, failed);
}

void SetPerTask(benchmark::State& state, int64_t tasks)
{
    // Wall-clock seconds per task.
    state.counters["per_task"] = benchmark::Counter(
        static_cast<double>(tasks), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Adding N tasks to a queue that already holds range(1) rows.
void BM_AddDownloadTasks(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const int existing = static_cast<int>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        ScratchFolder folder;
        TransferDb db;
        if (db.open(folder.path(), "bench", "box") != kTransferDbOk) {
            state.SkipWithError("open failed");
            break;
        }
        TaskList failed;
        if (existing > 0) {
            db.addTasks(TaskTable::Download, MakeTasks(1, existing), failed);
        }
        const TaskList tasks = MakeTasks(existing + 1, count);
        state.ResumeTiming();

        const bool ok = db.addTasks(TaskTable::Download, tasks, failed);

        state.PauseTiming();
        if (!ok || !failed.empty()) {
            state.SkipWithError("tasks not stored");
        }
        db.close();
        state.ResumeTiming();
    }
    SetPerTask(state, count);
}

// Opening the queue after a restart and reading all N rows into records.
void BM_RestoreTasks(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    ScratchFolder folder;
    {
        TransferDb db;
        if (!OpenFilled(db, folder.path(), MakeTasks(1, count))) {
            state.SkipWithError("setup failed");
            return;
        }
    }
    for (auto _ : state) {
        TransferDb db;
        TaskList tasks;
        const bool ok = db.open(folder.path(), "bench", "box") == kTransferDbOk &&
                        db.maxTaskSeq(TaskTable::Download) == count && db.readAllTasks(TaskTable::Download, tasks) &&
                        tasks.size() == static_cast<size_t>(count);
        benchmark::DoNotOptimize(tasks.data());
        if (!ok) {
            state.SkipWithError("restore failed");
            break;
        }
    }
    SetPerTask(state, count);
}

// One status row write, as at the start and the end of every transfer, in a
// queue of range(0) rows.
void BM_UpdateTaskRow(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    ScratchFolder folder;
    TransferDb db;
    TaskList tasks = MakeTasks(1, count);
    if (!OpenFilled(db, folder.path(), tasks)) {
        state.SkipWithError("setup failed");
        return;
    }
    size_t next = 0;
    for (auto _ : state) {
        UPLOAD_TASK& task = *tasks[next];
        next = (next + 7919) % tasks.size();
        task.status = task.status == kTaskRunning ? kTaskFinished : kTaskRunning;
        task.process += 1;
        if (!db.updateTask(TaskTable::Download, task)) {
            state.SkipWithError("update failed");
            break;
        }
    }
    SetPerTask(state, 1);
}

BENCHMARK(BM_AddDownloadTasks)
    ->ArgNames({"tasks", "queued"})
    ->Args({1'000, 0})
    ->Args({10'000, 0})
    ->Args({100'000, 0})
    ->Args({10'000, 90'000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RestoreTasks)
    ->ArgName("tasks")
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_UpdateTaskRow)->ArgName("queued")->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
