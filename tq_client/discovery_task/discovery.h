// Discovery of boxes on the local network: one resident thread broadcasts
// searches, describes every box that answers, probes the described ones with
// keep-alives and drops those whose credit runs out, and those that never
// describe themselves. The list holds at most kMaxListed records.
//
// The process-wide device list belongs to this module. Hooks run on the
// discovery thread without the list lock and receive a record they must copy
// to keep; tqGetOnlineDevices returns copies the caller owns.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tq_client/discovery_task/discovery_clock.h"
#include "tq_client/tq_device.h"

namespace discovery {

// Found: the record of a box just described. Lost: a record holding only the
// IP of a box that was dropped.
using DeviceHook = void (*)(const tq_device* device);

constexpr int kDefaultDiscoveryPort = 27212;

struct DiscoveryOptions {
    // Destination of searches; "0.0.0.0" means 255.255.255.255. Empty: the
    // setting "discovery_broadcast" (default "0.0.0.0").
    std::string broadcastAddress;
    // UDP port of the boxes. 0: the setting "discovery_port" (default 27212).
    int port = 0;
    // Model codes this client accepts, in order (at most 64 count).
    std::vector<std::string> modelCodes;
    DeviceHook onFound = nullptr;
    DeviceHook onLost = nullptr;
    // Time source; null: real time. The caller keeps it alive until stop.
    DiscoveryClock* clock = nullptr;
};

// Starts the discovery thread with an empty device list. 0; TQ_ERR_ARGUMENT
// when already running; -1 when the broadcast socket cannot be made
// (logged, discovery stays off); TQ_ERR_THREAD when the thread cannot start.
int startDiscovery(const DiscoveryOptions& options);
// Sets the stop flag, joins the thread, closes every socket and empties the
// list. Safe to call when not running.
void stopDiscovery();
bool discoveryRunning();
// Records in the device list, described or not.
size_t listedDevices();

}  // namespace discovery

// Copies of the records of the boxes online now (empty when none); logs each
// name with "device_name = %s".
std::vector<tq_device> tqGetOnlineDevices();
