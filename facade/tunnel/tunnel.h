// The client's remote-access tunnel: opens the tunnel to a box by its tunnel
// UID through the platform tunnel agent, maps the box's command, web, BT
// download and sync ports to 127.0.0.1 by the port plan, closes it, and
// handles a lost session (close and UM_LOGOUT to the logout window).
//
// One tunnel per process. Open and close run on the connection strategy's
// worker thread; the lost-session handling runs on the agent's thread.
// Settings: "tunnel_rendezvous" (file of "UID host:port" lines, default
// "tunnel_rendezvous.txt" in the application data folder), "tunnel_user" and
// "tunnel_password" (the box's authentication data; "tunnel_password.UID"
// and "tunnel_user.UID" for one box first). There is no default: without a
// password of at least 32 characters (a generated secret) the open fails
// with 2 and reason -30000.
#pragma once

#include <string>

#include "platform/window_messages.h"

// Local ports tried (first .. first + attempts - 1) and the box's ports.
struct TunnelPortPlan {
    int serviceLocal = 13128;
    int serviceRemote = 13111;
    int webRemote = 80;        // the web port's first local value is an argument
    int btLocal = 16800;
    int btRemote = 16800;
    int syncLocal = 13328;
    int syncRemote = 8886;
    int attempts = 10;
};

// Result codes of zel_openTunnel.
enum TunnelOpenResult {
    kTunnelOpenOk = 0,
    kTunnelOpenInitFailed = 1,
    kTunnelOpenConnectFailed = 2,
    kTunnelOpenServiceMapFailed = 3,
    kTunnelOpenWebMapFailed = 5,
    kTunnelOpenEmptyUid = 6,
    kTunnelOpenBtMapFailed = 9,
    kTunnelOpenSyncMapFailed = 10,
};

// Opens the tunnel (closing any previous one). webPort: in, the first local
// web port to try (13228); out, the port mapped. rejectReason: the first
// error seen (the box's reason when it refused). Returns a TunnelOpenResult.
// A failure after the connect releases what was made.
int zel_openTunnel(const std::string& uid, int& webPort, int& rejectReason, int& offlinePort, int& syncPort,
                   const TunnelPortPlan& plan = TunnelPortPlan());

// Releases the mappings and the session; nothing when no tunnel is open.
void zel_closeTunnel();

// The remote login's cancel: aborts the session when one is held.
void zel_abortTunnel();

// Local port of the box's command service through the tunnel (13128, or the
// next one when that was taken); 0 when no tunnel is open.
int zel_tunnelServicePort();

// Window that receives UM_LOGOUT when the session is lost.
void zel_setTunnelLogoutWindow(platform::HWND hwnd);
