// Download queue throughput: N small files queued in the download manager
// and fetched from zelvik-boxsim, reported as files per second.
// Usage: manager_bench <box address> <port> <box folder> <count> <work folder>
// (bench/run-manager-bench.sh starts the box and the comparison run).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "facade/zel_facade.h"
#include "tq_client/session/session.h"
#include "transfers/db/transfer_db.h"
#include "transfers/managers/updown_manager.h"

int main(int argc, char** argv)
{
    // Exactly five arguments; argv[0] names the program in the usage line.
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s address port box-folder count work-folder\n", argv[0]);
        return 2;
    }
    const std::string address = argv[1];
    const int port = std::atoi(argv[2]);
    const std::string boxFolder = argv[3];
    const int count = std::atoi(argv[4]);
    const std::string work = argv[5];
    // Sets OMBRIX_SLEEP_INHIBIT_COMMAND to empty, overwriting any inherited value, before the
    // service and the manager start.
    setenv("OMBRIX_SLEEP_INHIBIT_COMMAND", "", 1);

    router_task rt;
    rt.discoveryEnabled = false;
    rt.configDir = work;
    if (tqStartService(&rt) != 0)
        return 1;
    ZelDevice dev;
    dev.host = address;
    dev.servicePort = port;
    dev.password = "admin";
    dev.deviceId = "bench-box";
    zel_setCurrentDevice(dev);
    zel_setCurrentUserName("admin");
    if (int rc = zel_ConnectDevice(dev, "admin"); rc != 0) {
        std::fprintf(stderr, "connect failed: %d\n", rc);
        return 1;
    }
    // Task records go to the queue database in the work folder, opened before the manager starts.
    if (TransferDb::Current().open(work, "bench", "bench-box") != kTransferDbOk)
        return 1;

    std::vector<transfers::TransferFile> files;
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/%05d.bin", i);
        // I = 7 with box folder "/bench" fetches "/bench/00007.bin" into work + "/dl"; %05d keeps
        // names sorting in index order.
        files.push_back({boxFolder + name, work + "/dl", 4096});
    }
    transfers::UpDownManager manager;
    manager.start("bench", "bench-box");
    // The clock starts before queuing, so adding, starting and fetching all count.
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::string> failed;
    manager.addTasks(files, 1, failed);
    std::vector<std::string> keys;
    for (auto& t : manager.snapshot(false))
        keys.push_back(TaskKey(*t));
    manager.startTasks(keys, false);
    auto deadline = t0 + std::chrono::minutes(10);
    size_t done = 0;
    // Every 5 ms counts the entries of snapshot(true) and stops once they reach count, or after
    // ten minutes.
    while (std::chrono::steady_clock::now() < deadline) {
        done = manager.snapshot(true).size();
        if (done == static_cast<size_t>(count))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    manager.shutdown();
    TransferDb::Current().close();
    tqStopServiceThreads();
    // The rate divides the files counted by the whole time; the exit code is 1 if fewer than count
    // were counted.
    std::printf("manager files=%zu seconds=%.3f files_per_s=%.1f\n", done, seconds, done / seconds);
    return done == static_cast<size_t>(count) ? 0 : 1;
}
