// The device link's process-wide state: the current box (address, ports,
// token, version, function mask) and the router task, the record of the
// service threads, the task lists and the copies of the last status push.
//
// The caller owns the router_task it hands to tqStartService and keeps it
// alive until tqStopServiceThreads. Task records in the lists belong to the
// operation that added them; the lists only point at them.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tq_client/client_info.h"
#include "tq_client/file_types.h"
#include "tq_client/tq_device.h"

inline constexpr int kTqDefaultBoxPort = 13111;
inline constexpr int kTqDefaultListenerPort = 13101;
inline constexpr int kTqListenerMaskAtStart = 7;
inline constexpr int kTqListenerMaskConnected = 31;  // status kinds 1, 2, 4, 8, 16

// The current box. Written by connect, login and disconnect; read by every
// request through tqFillClientInfo.
struct tq_box_state {
    char ip[32] = {};
    int sessionPort = 0;
    int routerPort = 0;
    int filePort = 0;
    char session[64] = {};  // secret: never logged
    char version[32] = {};
    uint32_t funcMask = 0;
    uint8_t statusFlags = 0;
    uint8_t funcFlags = 0;
    uint16_t databaseSign = 0;
    bool viaTunnel = false;  // the ports are the local ends of the tunnel
};

enum class TqPort { Session, Router, File };

// Copy of the current box state, taken under its lock.
tq_box_state tqBoxState();
// Zero-fills `c` and sets address, port, session token and function mask from
// the current box state, ready for one exchange.
void tqFillClientInfo(client_info& c, TqPort port);

struct tq_task;
using tq_task_callback = void (*)(tq_task* task);

// A copy, vault or search task (sequence number, state, progress, callback).
// Pushes of command 112/114 and progress answers update it.
struct tq_task {
    uint32_t seq = 0;
    std::atomic<int> state{0};  // 0 running, 1 progress, 2 finished, 160 cancelled
    // copy
    int64_t totalSize = 0;
    int64_t curProgress = 0;
    int32_t curCount = 0;
    int32_t fileCount = 0;
    std::string curName;  // at most 511 characters
    // vault
    int32_t finished_size = 0;
    int32_t total_size = 0;
    int32_t total_num = 0;
    int32_t finished_num = 0;
    // search: the latest batch; the callback takes it over
    file_list results;
    bool hasResults = false;
    tq_task_callback callback = nullptr;
    void* user = nullptr;  // the operation's own context
};

struct tq_stream_task;
using tq_stream_callback = void (*)(tq_stream_task* task);

// An upload or download in progress (state 0 running, 160 cancelled).
struct tq_stream_task {
    const void* handle = nullptr;  // caller's task handle (downloads)
    uint32_t seq = 0;              // sequence number (uploads)
    std::atomic<int> state{0};
    std::atomic<int64_t> total{0};
    std::atomic<int64_t> done{0};
    tq_stream_callback callback = nullptr;
    void* user = nullptr;
};

// Called for status pushes of the kinds the service hands on (1, 2, 4, 16, 32)
// with the push as read; runs on the listener thread.
using tq_status_hook = void (*)(int kind, const client_info& push);

struct router_task {
    std::mutex lock;  // guards the three lists and the push copies below
    std::list<tq_task*> taskList;
    std::list<tq_stream_task*> uploadList;
    std::list<tq_stream_task*> downloadList;

    std::atomic<int> stop{0};
    int listenPort = 0;             // 0: setting "status_listener_port" (default 13101)
    std::string listenAddress;      // empty: all interfaces
    std::string broadcastAddress;   // discovery destination
    int discoveryPort = 0;          // 0: discovery default
    bool discoveryEnabled = true;
    tq_status_hook statusHook = nullptr;
    void (*deviceFound)(const tq_device*) = nullptr;
    void (*deviceLost)(const tq_device*) = nullptr;
    std::atomic<int> listenerStatusMask{kTqListenerMaskAtStart};

    // copies of the last status push
    int lastStatusKind = 0;
    int diskDir = 0;
    std::vector<disk_entry> disks;
    int power = 0;
    int powerStatus = 0;
    int diskInitStatus = 0;
    int diskRepairStatus = 0;
    int scanStatus = 0;
    int databaseSign = 0;

    std::string deviceId;           // login "deviceId"
    std::string configDir;          // session file, preferences, json.txt
    std::vector<std::string> supportedTypes;  // at most 64

    std::jthread listenerThread;    // joined by tqStopServiceThreads
    std::atomic<bool> listenerRunning{false};
};

// The router task of the running service, or null before tqStartService.
router_task* tqRouterTask();
