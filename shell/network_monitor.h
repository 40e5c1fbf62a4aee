// Connectivity changes for the front window: the desktop's network state
// (Qt's network information) becomes the flag word of the connectivity
// events, and a change posts 0x411 to the front window. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

constexpr uint32_t UM_NETWORK_CHANGED = 0x411;

// Connectivity flags.
enum : uint32_t {
    kNetIpv4NoTraffic = 0x1,
    kNetIpv6NoTraffic = 0x2,
    kNetIpv4Subnet = 0x10,
    kNetIpv4LocalNetwork = 0x20,
    kNetIpv4Internet = 0x40,
    kNetIpv6Subnet = 0x100,
    kNetIpv6LocalNetwork = 0x200,
    kNetIpv6Internet = 0x400,
};

class NetworkMonitor {
public:
    // What the handler reads and does; tests replace them.
    struct Hooks {
        std::function<bool()> boxSelected;    // the current device has an id
        std::function<bool()> remoteSession;  // the session runs through the tunnel
        std::function<bool()> probeInternet;  // one GET of the probe address
        std::function<void()> postChanged;    // 0x411 to the front window
    };
    NetworkMonitor();
    explicit NetworkMonitor(Hooks hooks);

    // Subscribes to the desktop's connectivity; false when no backend is
    // available (the program runs on without events).
    bool Start();
    void ConnectivityChanged(uint32_t flags);
    uint32_t LastFlags() const { return m_lastFlags; }

private:
    Hooks m_hooks;
    uint32_t m_lastFlags = 0;
};

// GET of the setting "internet_probe_url" (empty: no probe, reported as
// failed) with 3 s time-outs, cookies in "cookie.txt" of the data folder.
bool ProbeInternet();
