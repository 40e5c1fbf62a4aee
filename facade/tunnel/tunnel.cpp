#include "facade/tunnel/tunnel.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "base/easy_log.h"
#include "base/settings.h"
#include "platform/tunnel/tunnel_agent.h"

namespace {

constexpr const char* kStatusContext = "ombrix";
constexpr int kRetryWaitMs = 100;

struct TunnelState {
    std::atomic<int> session{-1};
    int serviceMapping = -1;
    int webMapping = -1;
    int servicePort = 0;
    int offlinePort = 16800;
    int syncPort = 0;
    int webPort = 80;
    int rejectReason = 0;
    platform::HWND logoutWindow = nullptr;
};

TunnelState g_tunnel;
// Guards the state against the lost-session handler, which runs on the
// agent's thread while the worker may open or close.
std::mutex g_tunnelMutex;

void retryWait()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryWaitMs));
}

void closeLocked()
{
    if (g_tunnel.session < 0 || g_tunnel.serviceMapping < 0 || g_tunnel.webMapping < 0) {
        return;
    }
    const int session = g_tunnel.session.exchange(-1);
    const int service = g_tunnel.serviceMapping;
    const int web = g_tunnel.webMapping;
    g_tunnel.serviceMapping = -1;
    g_tunnel.webMapping = -1;
    g_tunnel.servicePort = 0;
    platform::TunnelAgent_StopPortMapping(static_cast<unsigned>(service));
    platform::TunnelAgent_StopPortMapping(static_cast<unsigned>(web));
    platform::TunnelAgent_Disconnect(session);
    platform::TunnelAgentDeInitialize();
}

void onTunnelStatus(int status, int session, void* context)
{
    if (status != platform::kTunnelErrSessionLost) {
        return;
    }
    char line[1024];
    std::snprintf(line, sizeof line, "%d:%d:%d:%s 22\n", status, session, g_tunnel.session.load(),
                  context != nullptr ? static_cast<const char*>(context) : "");
    TQ_LOG_E("%s", line);
    // An open or close in progress may hold the lock and be ending this very
    // session (it resets the session first); then there is nothing to do.
    std::unique_lock lock(g_tunnelMutex, std::defer_lock);
    while (!lock.try_lock()) {
        if (g_tunnel.session.load() != session) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (g_tunnel.session.load() != session) {
        return;  // a report about a tunnel already replaced
    }
    closeLocked();
    platform::HWND target = g_tunnel.logoutWindow;
    lock.unlock();
    platform::PostMessage(target, UM_LOGOUT, kLogoutBoxLost, 0);
}

// A box's own value ("tunnel_password.UID") before the shared one.
std::string tunnelSetting(const std::string& key, const std::string& uid)
{
    std::string v = settings::Get(key + "." + uid);
    return v.empty() ? settings::Get(key) : v;
}

// One mapping step: maps local `port` to `remote`, up to `attempts` times.
// Returns the mapping index or -1; `port` ends as the local port mapped.
// A port in use goes to `onBusy`, which moves to the next port; after any
// other error the step waits and, when `walkOnError`, moves on too.
template <typename OnBusy>
int mapStep(int session, int& port, int remote, int attempts, const char* label, bool walkOnError, int& firstError,
            OnBusy onBusy)
{
    for (int i = 0; i < attempts; ++i) {
        int r = platform::TunnelAgent_PortMapping(session, static_cast<uint16_t>(port), static_cast<uint16_t>(remote));
        if (r >= 0) {
            TQ_LOG_M("P2PTunnelAgent_PortMapping %s [%d]!\n", label, r);
            return r;
        }
        if (firstError == 0) {
            firstError = r;
        }
        if (r == platform::kTunnelErrPortInUse) {
            onBusy(port);
            continue;
        }
        if (r == platform::kTunnelErrNoSession) {
            TQ_LOG_E("P2PTunnelAgent_PortMapping %s error[%d]!\n", label, r);
            return -1;  // aborted or lost: no port will do
        }
        if (std::string(label) == "Remote") {
            TQ_LOG_E("P2PTunnelAgent_PortMapping WEB error[%d]!\n", r);
        }
        TQ_LOG_E("P2PTunnelAgent_PortMapping %s error[%d]!\n", label, r);
        retryWait();
        if (walkOnError) {
            ++port;
        }
    }
    return -1;
}

}  // namespace

int zel_openTunnel(const std::string& uid, int& webPort, int& rejectReason, int& offlinePort, int& syncPort,
                   const TunnelPortPlan& plan)
{
    zel_closeTunnel();
    std::lock_guard lock(g_tunnelMutex);
    platform::TunnelAgent_GetStatus(onTunnelStatus, const_cast<char*>(kStatusContext));
    platform::TunnelAgent_SetRendezvous(
        settings::Get("tunnel_rendezvous", settings::AppDataFolder() + "/tunnel_rendezvous.txt"));
    if (uid.empty()) {
        return kTunnelOpenEmptyUid;
    }
    // No built-in credentials: each box has its own generated secret.
    const std::string password = tunnelSetting("tunnel_password", uid);
    if (password.size() < platform::kTunnelMinSecretLen) {
        TQ_LOG_E("tunnel secret for %s missing or shorter than %d characters\n", uid.c_str(),
                 static_cast<int>(platform::kTunnelMinSecretLen));
        g_tunnel.rejectReason = rejectReason = platform::kTunnelErrInvalidArg;
        return kTunnelOpenConnectFailed;
    }
    const std::string auth = platform::TunnelAuthData(tunnelSetting("tunnel_user", uid), password);
    int r = platform::TunnelAgentInitialize(1);
    if (r < 0 && r != platform::kTunnelErrAlreadyInit) {
        TQ_LOG_E("P2PTunnelAgentInitialize error[%d]!\n", r);
        g_tunnel.rejectReason = rejectReason = r;
        return kTunnelOpenInitFailed;
    }
    int reject = 0;
    const int session = platform::TunnelAgent_Connect(uid.c_str(), auth.data(), platform::kTunnelAuthDataLen, &reject);
    if (session < 0) {
        TQ_LOG_E("P2PTunnelAgent_Connect failed[%d], device respond reject reason[%d]\n", session, reject);
        g_tunnel.rejectReason = rejectReason = (reject != 0 ? reject : session);
        return kTunnelOpenConnectFailed;
    }
    TQ_LOG_M("P2PTunnelAgent_Connect OK\n");
    g_tunnel.session = session;

    int firstError = 0;
    // Every step's failure releases what this open made, so no session is
    // left behind to report a loss later.
    auto fail = [&](int code) {
        g_tunnel.session = -1;
        platform::TunnelAgent_Disconnect(session);
        g_tunnel.rejectReason = rejectReason = firstError;
        return code;
    };

    // Releases a stale mapping of ours on a busy port, never one this open made.
    int servicePort = plan.serviceLocal;
    int webMapped = -1;
    auto releaseStale = [&](int port) {
        if (port != servicePort && port != webMapped) {
            platform::TunnelAgent_StopPortMapping(static_cast<unsigned>(port));
        }
    };
    const int service = mapStep(session, servicePort, plan.serviceRemote, plan.attempts, "Remote", true, firstError,
                                [](int& port) { ++port; });
    if (service < 0) {
        return fail(kTunnelOpenServiceMapFailed);
    }
    const int web = mapStep(session, webPort, plan.webRemote, plan.attempts, "SSH", false, firstError, [&](int& port) {
        ++port;
        releaseStale(port);
    });
    if (web < 0) {
        return fail(kTunnelOpenWebMapFailed);
    }
    // Web pages on the mapped ports answer only requests for 127.0.0.1 or
    // localhost, so a page on another name resolving to 127.0.0.1 cannot
    // reach the box.
    platform::TunnelAgent_RequireLocalHost(web);
    webMapped = webPort;
    auto releaseAndNext = [&](int& port) {
        releaseStale(port);
        ++port;
    };
    int btPort = plan.btLocal;
    const int bt =
        mapStep(session, btPort, plan.btRemote, plan.attempts, "tutkOfflineDown", true, firstError, releaseAndNext);
    if (bt < 0) {
        return fail(kTunnelOpenBtMapFailed);
    }
    platform::TunnelAgent_RequireLocalHost(bt);
    int wlsPort = plan.syncLocal;
    const int wls = mapStep(session, wlsPort, plan.syncRemote, plan.attempts, "tutkWLS", true, firstError, releaseAndNext);
    if (wls < 0) {
        return fail(kTunnelOpenSyncMapFailed);
    }
    platform::TunnelAgent_RequireLocalHost(wls);
    g_tunnel.serviceMapping = service;
    g_tunnel.webMapping = web;
    g_tunnel.servicePort = servicePort;
    g_tunnel.webPort = webPort;
    g_tunnel.offlinePort = offlinePort = btPort;
    g_tunnel.syncPort = syncPort = wlsPort;
    g_tunnel.rejectReason = rejectReason = 0;
    return kTunnelOpenOk;
}

void zel_closeTunnel()
{
    std::lock_guard lock(g_tunnelMutex);
    closeLocked();
}

void zel_abortTunnel()
{
    // No lock: the open it cancels holds it. Later steps of that open fail
    // and release the rest.
    const int session = g_tunnel.session.load();
    if (session >= 0) {
        platform::TunnelAgent_Abort(session);
    }
}

int zel_tunnelServicePort()
{
    std::lock_guard lock(g_tunnelMutex);
    return g_tunnel.servicePort;
}

void zel_setTunnelLogoutWindow(platform::HWND hwnd)
{
    std::lock_guard lock(g_tunnelMutex);
    g_tunnel.logoutWindow = hwnd;
}
