// The facade's session side: library start-up with the discovery broadcast
// addresses, the process-wide session state (current device and user, LAN
// sighting list, ports, feature flags), connect and login, the connection
// strategy (LAN first, then the tunnel) and session re-establishment.
//
// Every call runs on the caller's thread and may block on the network; call
// them from worker threads. Lists returned are copies the caller owns.
// Settings: "broadcast_address" (when set, the only discovery destination),
// "box_port" (the box's command port on the LAN, 13111), "box_web_port" (80),
// "tunnel_web_port" (first local web port through the tunnel, 13228); the
// library reads "discovery_port" and "status_listener_port".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "facade/tunnel/tunnel.h"
#include "facade/zel_records.h"
#include "facade/zel_result.h"
#include "tq_client/tq_device.h"

// One IPv4 address of a network adapter.
struct ZelAdapterAddress {
    std::string adapter;  // name or description
    std::string address;  // dotted text
    std::string mask;
};

// (address AND mask) OR NOT mask of each address, in adapter order, without
// repeats; adapters whose name holds "VMware" and the address 0.0.0.0 are
// skipped.
std::vector<std::string> zel_broadcastAddressesOf(const std::vector<ZelAdapterAddress>& adapters);
// The setting "broadcast_address" when set, else the addresses of this
// computer's adapters (loopback included, so a lone loopback still counts).
std::vector<std::string> zel_getBroadcastAddresses();

// Starts the library's services with discovery towards the first broadcast
// address. False when there is none (nothing is started) or the start fails.
// A running service is stopped first. `host` is not used.
bool zel_startTQService(const std::string& host);
bool zel_startTQServiceOn(const std::vector<std::string>& broadcastAddresses);
// Logs only; the service keeps running.
bool zel_stopTQService();
// Ends the service threads and discovery (program end, tests).
void zel_shutdownTQService();

// Session state.
void zel_setCurrentDevice(const ZelDevice& device);
ZelDevice zel_currentDevice();
// What names the connected box apart from every other: the device id it gave
// at login, else the current device's id, else its address.
std::string zel_currentBoxId();
void zel_setCurrentUserName(const std::string& user);
std::string zel_currentUserName();
int zel_webPort();
int zel_offlinePort();
int zel_syncPort();

// LAN sighting list: copies of its entries. It holds at most 64; a box
// found when it is full takes the place of the oldest other than the
// current device.
ZelDeviceList zel_lanDevices();
// The discovery reports (installed by zel_startTQService). Lost: removes the
// first entry with the record's MAC or host; when that was the current device
// reached on the LAN, posts UM_LOGOUT (wParam kLogoutBoxLost) to the main
// window.
void zel_onDeviceFound(const tq_device* device);
void zel_onDeviceLost(const tq_device* device);
// Makes `device` the current device reached on the LAN at its host: LAN
// mode, the command and web ports of the settings ("box_port",
// "box_web_port"). For a box the person chose from the sighting list.
void zel_setLanDevice(const ZelDevice& device);
// Copies the host of the sighting with the current device's MAC into the
// current device. False when the device is not in sight.
bool zel_locateCurrentDevice();

// The library's login record made from a device and a user name; the password
// is copied in, so the caller clears the record when done.
tq_device zel_makeLoginRecord(const ZelDevice& device, const std::string& user);

// Host, port, login, function mask, update identity, status listener.
int zel_ConnectDevice(const ZelDevice& device, const std::string& user);
// Logs out and forgets the session token (the session file stays).
int zel_DisConnectDevice();
// 0 when a session token is held, else -1. No traffic.
int zel_GetConnectStatus(const ZelDevice& device);
bool loginDevice(int& error, const std::string& user, const ZelDevice& device);
bool logoutDevice();
// The function mask (0 on failure, logged "get lumo list error").
int tqRGetFuncList(uint32_t& mask);
// Boxes online now, as ZelDevice records with `user` as account, appended.
bool zel_getOnlineDevices(const std::string& user, ZelDeviceList& out);

struct ZelFeatureFlags {
    bool vault = false;                // bit 18
    bool btDownload = false;           // bit 23
    bool verySync = false;             // bit 26
    bool boxRemovesDecrypted = false;  // bit 22
};
// Reads the mask (up to 3 tries) and sets the flags. False when unread.
bool zel_readFeatureFlags();
ZelFeatureFlags zel_featureFlags();
ZelFeatureFlags zel_featureFlagsOf(uint32_t mask);

// What the connection strategy did.
struct ZelConnectOutcome {
    int looks = 0;            // looks in the LAN sighting list
    bool cancelled = false;
    bool remote = false;      // turned to the tunnel
    int tunnelResult = 0;     // TunnelOpenResult when remote
    int rejectReason = 0;     // the tunnel's first error (the box's reason)
    int connectResult = 0;    // zel_ConnectDevice's result
};

// Tunnel ports used by the strategy (tests pick free ones).
void zel_setTunnelPlan(const TunnelPortPlan& plan);
// Looks for the current device on the LAN (8 looks, 500 ms apart), else
// opens the tunnel with its tunnel UID; then connects after 1,000 ms.
// Writes host, connection mode and service port of the current device.
bool zel_connectStrategy(ZelConnectOutcome* outcome = nullptr);
// Makes a running strategy stop at its next check.
void zel_cancelConnect();

// Repairs the session after `failedCode`: 0 nothing; 10223 a fresh login;
// else connect and login again, then the whole strategy. 0 on success; else
// the failing code (160 when cancelled, -1 when the tunnel could not open).
int zel_reestablishSession(int failedCode);
