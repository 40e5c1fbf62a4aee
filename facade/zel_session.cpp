/*
 * Keeps process-wide session state in one mutex-guarded singleton: the current box, user name,
 * web, offline and sync ports, feature flags, tunnel port plan and the LAN sighting list. The
 * discovery service, started on a broadcast address, feeds zel_onDeviceFound and zel_onDeviceLost,
 * which maintain that list and post a logout when the current LAN box disappears. Connecting first
 * looks for the current box's MAC among the sightings, up to eight times; otherwise it opens a
 * tunnel. Only then does it connect. zel_reestablishSession picks a relogin, a reconnect or the
 * full strategy from the failing code, and zel_cancelConnect stops the waits.
 */
#include "facade/zel_session.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "base/easy_log.h"
#include "base/settings.h"
#include "tq_client/discovery_task/discovery.h"
#include "tq_client/session/router_task.h"
#include "tq_client/session/session.h"
#include "tq_client/tq_errors.h"

namespace {

// Eight looks with seven 500 ms waits between them spend about 3.5 s on the LAN before falling
// back to the tunnel.
constexpr int kLooks = 8;
constexpr int kLookWaitMs = 500;
constexpr int kConnectWaitMs = 1000;
constexpr int kFuncListTries = 3;
constexpr size_t kInterfaceNameMax = 260;

// The local ends of the tunnel; settings let several clients share a machine.
TunnelPortPlan planFromSettings()
{
    TunnelPortPlan p;
    // Each key that is not set keeps the plan's own default port.
    p.serviceLocal = settings::GetInt("tunnel_command_port", p.serviceLocal);
    p.serviceRemote = settings::GetInt("box_port", p.serviceRemote);
    p.btLocal = settings::GetInt("tunnel_bt_port", p.btLocal);
    p.syncLocal = settings::GetInt("tunnel_sync_port", p.syncLocal);
    return p;
}

// As many boxes as discovery lists at once.
constexpr size_t kMaxSightings = 64;

// Built on first use by state(); the plan is read from settings at that moment, and later changes
// come only through zel_setTunnelPlan.
struct SessionState {
    std::mutex lock;  // guards everything below
    ZelDevice current;
    std::string user;
    int webPort = 80;
    int offlinePort = 16800;
    int syncPort = 0;
    ZelFeatureFlags flags;
    TunnelPortPlan plan = planFromSettings();
    std::vector<ZelDevice> sightings;  // the LAN sighting list
};

SessionState& state()
{
    static SessionState s;
    return s;
}

// Serialises only service start and shutdown. Shutdown takes this lock before state().lock, and
// the discovery callbacks take only the state lock.
std::mutex g_serviceLock;  // start and shutdown against each other
std::unique_ptr<router_task> g_task;
std::atomic<bool> g_cancel{false};

template <size_t N>
void copyText(char (&field)[N], const std::string& text)
{
    // Copies at most N-1 bytes and always terminates: with N = 16, a 20-character text keeps 15
    // bytes plus '\0'.
    const size_t n = std::min(text.size(), N - 1);
    text.copy(field, n);
    field[n] = '\0';
}

// Stops at the first NUL or at the field size, so an unterminated fixed field is never read past
// its end.
std::string fieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

int boxPort() { return settings::GetInt("box_port", kTqDefaultBoxPort); }

// Sleeps `ms` in short steps; false when the cancel flag was set meanwhile.
bool cancellableWait(int ms)
{
    // Polls the cancel flag every 20 ms, shortening the last step to the time left; with ms 0 it
    // returns the flag's negation at once.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (g_cancel.load()) {
            return false;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(20), until - std::chrono::steady_clock::now()));
    }
    return !g_cancel.load();
}

// Clears the password from a login record once the library call has returned.
void wipe(tq_device& rec) { std::memset(rec.password, 0, sizeof rec.password); }

ZelDevice fromDiscovery(const tq_device& d)
{
    ZelDevice z;
    z.deviceId = fieldText(d.device_id, sizeof d.device_id);
    z.deviceType = fieldText(d.model, sizeof d.model);
    z.name = fieldText(d.device_name, sizeof d.device_name);
    z.host = fieldText(d.ip, sizeof d.ip);
    z.mac = fieldText(d.mac, sizeof d.mac);
    z.connectionMode = kZelModeLan;
    return z;
}

// Matches on MAC or host, ignoring whichever input is empty, so two empty inputs never match.
bool sameBox(const ZelDevice& a, const std::string& mac, const std::string& host)
{
    return (!mac.empty() && a.mac == mac) || (!host.empty() && a.host == host);
}

}  // namespace

std::vector<std::string> zel_broadcastAddressesOf(const std::vector<ZelAdapterAddress>& adapters)
{
    std::vector<std::string> out;
    for (const ZelAdapterAddress& a : adapters) {
        // Adapters named with "VMware" and unassigned addresses are skipped, as are texts that do
        // not parse as IPv4.
        if (a.adapter.find("VMware") != std::string::npos || a.address == "0.0.0.0") {
            continue;
        }
        in_addr addr{}, mask{};
        if (inet_pton(AF_INET, a.address.c_str(), &addr) != 1 || inet_pton(AF_INET, a.mask.c_str(), &mask) != 1) {
            continue;
        }
        in_addr bcast{};
        bcast.s_addr = (addr.s_addr & mask.s_addr) | ~mask.s_addr;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &bcast, text, sizeof text);
        // Adapters on the same subnet yield one address; the order of first appearance is kept.
        if (std::find(out.begin(), out.end(), text) == out.end()) {
            out.emplace_back(text);
        }
    }
    return out;
}

std::vector<std::string> zel_getBroadcastAddresses()
{
    // A configured address replaces detection entirely.
    const std::string forced = settings::Get("broadcast_address", "");
    if (!forced.empty()) {
        return {forced};
    }
    std::vector<ZelAdapterAddress> adapters;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        TQ_LOG_E("getifaddrs failed");
        return {};
    }
    // Frees the interface list on every return path.
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> guard(list, freeifaddrs);
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // Only IPv4 entries that carry both an address and a mask are used.
        if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        char addr[INET_ADDRSTRLEN] = {}, mask[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, addr, sizeof addr);
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr, mask, sizeof mask);
        adapters.push_back({i->ifa_name ? i->ifa_name : "", addr, mask});
    }
    return zel_broadcastAddressesOf(adapters);
}

bool zel_startTQService(const std::string& /*host*/) { return zel_startTQServiceOn(zel_getBroadcastAddresses()); }

bool zel_startTQServiceOn(const std::vector<std::string>& broadcastAddresses)
{
    // The service is stopped before the empty check, so an empty list still stops a running
    // service and returns false.
    zel_stopTQService();
    if (broadcastAddresses.empty()) {
        TQ_LOG_E("no broadcast address");
        return false;
    }
    std::lock_guard<std::mutex> g(g_serviceLock);
    // Stops the earlier task's threads and frees it before building a new one.
    if (g_task) {
        tqStopServiceThreads();
        g_task.reset();
    }
    auto task = std::make_unique<router_task>();
    task->configDir = settings::AppDataFolder();
    task->listenerStatusMask = kTqListenerMaskAtStart;
    task->supportedTypes = {"V7", "R4"};
    task->deviceFound = zel_onDeviceFound;
    task->deviceLost = zel_onDeviceLost;
    // Only the first broadcast address is used for discovery.
    task->broadcastAddress = broadcastAddresses.front();
    task->discoveryEnabled = true;
    TQ_LOG_M("broadcast %s", task->broadcastAddress.substr(0, kInterfaceNameMax).c_str());
    // On failure the new task is freed and g_task stays empty, because any earlier task was
    // already reset.
    if (tqStartService(task.get()) != 0) {
        TQ_LOG_E("Create changed task failed!");
        return false;
    }
    // g_task owns the task until the next start or shutdown.
    g_task = std::move(task);
    return true;
}

bool zel_stopTQService() { return tqStopService4() == 0; }

void zel_shutdownTQService()
{
    std::lock_guard<std::mutex> g(g_serviceLock);
    if (g_task) {
        tqStopServiceThreads();
        g_task.reset();
    }
    std::lock_guard<std::mutex> s(state().lock);
    // Sightings are cleared after the service is down, under the state lock.
    state().sightings.clear();
}

void zel_setCurrentDevice(const ZelDevice& device)
{
    std::lock_guard<std::mutex> g(state().lock);
    state().current = device;
}

ZelDevice zel_currentDevice()
{
    std::lock_guard<std::mutex> g(state().lock);
    return state().current;
}

std::string zel_currentBoxId()
{
    // The router task's device id is read first, under its own lock; otherwise the current
    // device's id is used, or its host when the id is empty.
    if (router_task* rt = tqRouterTask()) {
        std::lock_guard<std::mutex> g(rt->lock);
        if (!rt->deviceId.empty()) {
            return rt->deviceId;
        }
    }
    const ZelDevice device = zel_currentDevice();
    return device.deviceId.empty() ? device.host : device.deviceId;
}

void zel_setCurrentUserName(const std::string& user)
{
    std::lock_guard<std::mutex> g(state().lock);
    state().user = user;
}

std::string zel_currentUserName()
{
    std::lock_guard<std::mutex> g(state().lock);
    return state().user;
}

int zel_webPort()
{
    std::lock_guard<std::mutex> g(state().lock);
    return state().webPort;
}

int zel_offlinePort()
{
    std::lock_guard<std::mutex> g(state().lock);
    return state().offlinePort;
}

int zel_syncPort()
{
    std::lock_guard<std::mutex> g(state().lock);
    return state().syncPort;
}

ZelDeviceList zel_lanDevices()
{
    std::lock_guard<std::mutex> g(state().lock);
    ZelDeviceList out;
    for (const ZelDevice& d : state().sightings) {
        // Each sighting is copied into a new shared record, so callers never touch the guarded
        // list.
        out.push_back(std::make_shared<ZelDevice>(d));
    }
    return out;
}

void zel_onDeviceFound(const tq_device* device)
{
    if (!device) {
        return;
    }
    ZelDevice z = fromDiscovery(*device);
    std::lock_guard<std::mutex> g(state().lock);
    auto& list = state().sightings;
    // A MAC decides identity when the new box has one; otherwise the host does.
    const bool known = std::any_of(list.begin(), list.end(), [&](const ZelDevice& d) {
        return !z.mac.empty() ? d.mac == z.mac : d.host == z.host;
    });
    if (known) {
        return;
    }
    // With 64 sightings the front entry is removed, since new ones are pushed at the back. The
    // current box's MAC is skipped, and any entry goes when the current MAC is empty.
    if (list.size() >= kMaxSightings) {
        // Full of boxes that answered from everywhere: the oldest one goes,
        // never the box the user works with.
        const std::string& currentMac = state().current.mac;
        auto old = std::find_if(list.begin(), list.end(),
                                [&](const ZelDevice& d) { return currentMac.empty() || d.mac != currentMac; });
        list.erase(old);
    }
    list.push_back(std::move(z));
}

void zel_onDeviceLost(const tq_device* device)
{
    if (!device) {
        return;
    }
    // Lost boxes are matched by MAC or host through sameBox.
    const std::string mac = fieldText(device->mac, sizeof device->mac);
    const std::string host = fieldText(device->ip, sizeof device->ip);
    bool wasCurrent = false;
    {
        std::lock_guard<std::mutex> g(state().lock);
        auto& list = state().sightings;
        auto it = std::find_if(list.begin(), list.end(), [&](const ZelDevice& d) { return sameBox(d, mac, host); });
        if (it == list.end()) {
            return;
        }
        // Only the box the user works with on the LAN ends the session; another
        // box leaving the network is no reason to log out.
        const ZelDevice& cur = state().current;
        // The decision is taken under the lock, and the message is posted after the lock is
        // released.
        wasCurrent = cur.connectionMode == kZelModeLan && sameBox(cur, it->mac, it->host);
        list.erase(it);
    }
    if (wasCurrent) {
        platform::PostMessage(zel_mainWindow(), UM_LOGOUT, kLogoutBoxLost, 0);
    }
}

void zel_setLanDevice(const ZelDevice& device)
{
    std::lock_guard<std::mutex> g(state().lock);
    state().current = device;
    // Forces LAN mode and takes the service and web ports from settings, whatever the passed
    // record held.
    state().current.connectionMode = kZelModeLan;
    state().current.servicePort = boxPort();
    state().webPort = settings::GetInt("box_web_port", 80);
}

bool zel_locateCurrentDevice()
{
    std::lock_guard<std::mutex> g(state().lock);
    ZelDevice& cur = state().current;
    // Without a MAC the box cannot be found; a match copies the sighting's host into the current
    // device.
    if (cur.mac.empty()) {
        return false;
    }
    for (const ZelDevice& d : state().sightings) {
        if (d.mac == cur.mac) {
            cur.host = d.host;
            return true;
        }
    }
    return false;
}

tq_device zel_makeLoginRecord(const ZelDevice& device, const std::string& user)
{
    tq_device rec{};
    // Client name and id fall back to the box's name and tunnel UID when the client's host name or
    // processor id is empty.
    const std::string& clientName = device.clientHostName.empty() ? device.name : device.clientHostName;
    const std::string& clientId = device.clientProcessorId.empty() ? device.tunnelUid : device.clientProcessorId;
    TQ_LOG_M("PCName:%s", clientName.c_str());
    TQ_LOG_M("CPUID:%s", clientId.c_str());
    copyText(rec.device_name, clientName);
    copyText(rec.device_id, clientId);
    copyText(rec.ip, device.host);
    copyText(rec.username, user);
    copyText(rec.password, device.password);
    rec.loginPort = device.servicePort;
    rec.viaTunnel = device.connectionMode == kZelModeTunnel ? 1 : 0;
    return rec;
}

int zel_ConnectDevice(const ZelDevice& device, const std::string& user)
{
    tq_device rec = zel_makeLoginRecord(device, user);
    const int rc = tqConnectDevice(&rec);
    // The password is wiped whatever the connect call returned.
    wipe(rec);
    return zel::checked("zel_ConnectDevice", rc);
}

int zel_DisConnectDevice()
{
    const int rc = tqDisconnectDevice();
    // The box ends the session on logout; a token kept here would still
    // report the client as connected, and one kept in the session file
    // would come back with the next start of the service.
    tqSetBoxToken("");
    if (router_task* task = tqRouterTask()) tqSaveSessionFile(task->configDir, "");
    return zel::checked("zel_DisConnectDevice", rc);
}

int zel_GetConnectStatus(const ZelDevice& /*device*/)
{
    const tq_box_state box = tqBoxState();
    // Connected means the box state holds a non-empty session text; the device argument is not
    // used.
    return box.session[0] != '\0' ? 0 : -1;
}

bool loginDevice(int& error, const std::string& user, const ZelDevice& device)
{
    tq_device rec = zel_makeLoginRecord(device, user);
    const int rc = tqLogin(&rec);
    wipe(rec);
    // On failure the code is logged and returned through `error`; on success `error` is set to 0.
    if (rc != 0) {
        TQ_LOG_E("login error");
        zel::checked("loginDevice", rc);
        error = rc;
        return false;
    }
    error = 0;
    return true;
}

bool logoutDevice() { return zel_DisConnectDevice() == 0; }

int tqRGetFuncList(uint32_t& mask)
{
    // The mask stays 0 on failure and is read with tqFuncMask only after the list call succeeds.
    mask = 0;
    const int rc = ::tqRGetFuncList();
    if (rc != 0) {
        TQ_LOG_E("get lumo list error");
        return zel::checked("tqRGetFuncList", rc);
    }
    mask = tqFuncMask();
    return 0;
}

bool zel_getOnlineDevices(const std::string& user, ZelDeviceList& out)
{
    for (const tq_device& d : tqGetOnlineDevices()) {
        auto z = std::make_shared<ZelDevice>(fromDiscovery(d));
        z->account = user;
        z->online = d.online != 0;
        z->tunnelUid = fieldText(d.p2pUuid, sizeof d.p2pUuid);
        out.push_back(std::move(z));
    }
    return true;
}

ZelFeatureFlags zel_featureFlagsOf(uint32_t mask)
{
    ZelFeatureFlags f;
    // Bits 18, 23, 26 and 22; mask 0x00840000 sets bits 18 and 23, giving vault and BT download
    // only.
    f.vault = (mask >> 18) & 1u;
    f.btDownload = (mask >> 23) & 1u;
    f.verySync = (mask >> 26) & 1u;
    f.boxRemovesDecrypted = (mask >> 22) & 1u;
    return f;
}

bool zel_readFeatureFlags()
{
    uint32_t mask = 0;
    // Up to three tries with no wait; on failure the stored flags stay as they were.
    for (int i = 0; i < kFuncListTries; ++i) {
        if (tqRGetFuncList(mask) == 0) {
            TQ_LOG_M("funcvalue:%d\n", static_cast<int>(mask));
            std::lock_guard<std::mutex> g(state().lock);
            state().flags = zel_featureFlagsOf(mask);
            return true;
        }
    }
    return false;
}

ZelFeatureFlags zel_featureFlags()
{
    std::lock_guard<std::mutex> g(state().lock);
    return state().flags;
}

void zel_setTunnelPlan(const TunnelPortPlan& plan)
{
    std::lock_guard<std::mutex> g(state().lock);
    state().plan = plan;
}

void zel_cancelConnect() { g_cancel = true; }

bool zel_connectStrategy(ZelConnectOutcome* outcome)
{
    ZelConnectOutcome local;
    ZelConnectOutcome& o = outcome ? *outcome : local;
    // The outcome is reset and the cancel flag cleared at the start, so a cancel requested before
    // the call has no effect.
    o = ZelConnectOutcome{};
    g_cancel = false;
    bool found = false;
    // Stops at the first look that finds the box; waits only between looks, and a cancel during a
    // wait ends the search.
    for (int look = 1; look <= kLooks && !found; ++look) {
        if (g_cancel.load()) {
            break;
        }
        o.looks = look;
        found = zel_locateCurrentDevice();
        if (!found && look < kLooks && !cancellableWait(kLookWaitMs)) {
            break;
        }
    }
    // Cancellation returns here only when the box was not found; a found box goes on, and a later
    // cancel is caught by the final wait.
    if (!found && g_cancel.load()) {
        o.cancelled = true;
        TQ_LOG_M("connect cancelled");
        return false;
    }

    ZelDevice device = zel_currentDevice();
    TunnelPortPlan plan;
    {
        std::lock_guard<std::mutex> g(state().lock);
        plan = state().plan;
    }
    int webPort = 0;
    if (found) {
        // LAN: the web port comes from box_web_port (default 80) and the service port from
        // box_port.
        webPort = settings::GetInt("box_web_port", 80);
        device.connectionMode = kZelModeLan;
        device.servicePort = boxPort();
    } else {
        o.remote = true;
        // Tunnel: the web port from tunnel_web_port (default 13228) is handed to zel_openTunnel,
        // and a failure returns with its result and reject reason.
        webPort = settings::GetInt("tunnel_web_port", 13228);
        int reason = 0, offline = 0, sync = 0;
        o.tunnelResult = zel_openTunnel(device.tunnelUid, webPort, reason, offline, sync, plan);
        o.rejectReason = reason;
        if (o.tunnelResult != kTunnelOpenOk) {
            TQ_LOG_E("open tunnel failed %d reason %d", o.tunnelResult, reason);
            return false;
        }
        device.host = "127.0.0.1";
        device.connectionMode = kZelModeTunnel;
        device.servicePort = zel_tunnelServicePort();
        std::lock_guard<std::mutex> g(state().lock);
        state().offlinePort = offline;
        state().syncPort = sync;
    }
    std::string user;
    {
        std::lock_guard<std::mutex> g(state().lock);
        // Only host, mode and service port of the current device change; the user name is read in
        // the same locked step.
        state().current.host = device.host;
        state().current.connectionMode = device.connectionMode;
        state().current.servicePort = device.servicePort;
        state().webPort = webPort;
        user = state().user;
    }
    // A one-second cancellable pause comes before connecting.
    if (!cancellableWait(kConnectWaitMs)) {
        o.cancelled = true;
        return false;
    }
    o.connectResult = zel_ConnectDevice(device, user);
    return o.connectResult == 0;
}

int zel_reestablishSession(int failedCode)
{
    // Code 0 needs nothing. An expired session needs only a login. A box that still reports a
    // session is reconnected and logged in.
    if (failedCode == 0) {
        return 0;
    }
    const std::string user = zel_currentUserName();
    int error = 0;
    if (failedCode == TQ_SESSION_EXPIRED) {
        return loginDevice(error, user, zel_currentDevice()) ? 0 : error;
    }
    if (zel_GetConnectStatus(zel_currentDevice()) == 0) {
        if (zel_ConnectDevice(zel_currentDevice(), user) == 0 && loginDevice(error, user, zel_currentDevice())) {
            return 0;
        }
    }
    // Otherwise the full strategy runs, then a login. A failed strategy returns the connect code
    // if one failed, TQ_CANCELLED if cancelled, and -1 otherwise, for example when the tunnel
    // fails.
    ZelConnectOutcome outcome;
    if (!zel_connectStrategy(&outcome)) {
        if (outcome.connectResult != 0) {
            return outcome.connectResult;
        }
        return outcome.cancelled ? TQ_CANCELLED : -1;
    }
    return loginDevice(error, user, zel_currentDevice()) ? 0 : error;
}
