// The remote-access tunnel agent: connects to a box by its tunnel UID and
// forwards local TCP ports on 127.0.0.1 to ports of that box.
//
// The UID is resolved through a rendezvous file of "UID host:port" lines
// (TunnelAgent_SetRendezvous). The agent opens an authenticated control
// connection to the box's tunnel end (a challenge answered with an HMAC of
// the 128-byte authentication data, so the credentials never cross the
// wire), keeps it alive, and for every connection accepted on a mapped local
// port opens one authenticated stream to the box's mapped port. After the
// handshake every byte travels in AEAD records keyed from it. Mapped ports
// serve only connections of the user running the agent, at most 32 at a
// time per mapping; a stream idle for five minutes ends. A local
// connection whose stream could not be opened, or was cut, broken or ended
// before the box's end of it, is reset, never closed normally.
//
// Calls and result codes: ≥ 0 success (a session id or a mapping index),
// negative values the errors below. All calls are thread-safe. The status
// callback runs on the agent's own thread of the session it reports; it may
// call any agent function, including Disconnect and DeInitialize.
// The agent owns every socket and thread it starts; DeInitialize ends them.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

constexpr int kTunnelErrInvalidArg = -30000;
constexpr int kTunnelErrNotInitialized = -30001;
constexpr int kTunnelErrPortInUse = -30002;       // the local port is taken
constexpr int kTunnelErrUidUnknown = -30003;      // no rendezvous entry for the UID
constexpr int kTunnelErrUnreachable = -30004;     // the box's tunnel end does not answer
constexpr int kTunnelErrRejected = -30005;        // the box refused; see the reject reason
constexpr int kTunnelErrSessionLost = -30006;     // status: the session was lost
constexpr int kTunnelErrAlreadyInit = -30007;
constexpr int kTunnelErrNoSession = -30008;       // unknown or ended session id
constexpr int kTunnelErrProtocol = -30009;        // the peer broke the handshake or failed its proof
constexpr int kTunnelErrNoMapping = -30010;       // unknown mapping index or local port
constexpr int kTunnelErrSocket = -30011;          // a local socket call failed

// Reject reasons the box end reports (positive, as the box gives them).
constexpr int kTunnelRejectWrongUid = 1;           // not sent by our box end: a wrong UID is answered as bad credentials
constexpr int kTunnelRejectBadCredentials = 2;
constexpr int kTunnelRejectNoSession = 3;         // stream for a session the box does not hold
constexpr int kTunnelRejectTargetDown = 4;        // nothing answers on the box's port
constexpr int kTunnelRejectProtocol = 5;
constexpr int kTunnelRejectBusy = 6;              // the box holds too many sessions or streams
constexpr int kTunnelRejectThrottled = 7;         // too many failed logins from this address
constexpr int kTunnelRejectPortNotAllowed = 8;    // not one of the box's service ports

constexpr int kTunnelAuthDataLen = 128;           // 64-byte user name + 64-byte password

// status, the session it concerns, the context given at registration.
using TunnelStatusCallback = void (*)(int status, int session, void* context);

// Registers the callback for status changes (at present only
// kTunnelErrSessionLost). Returns 0.
int TunnelAgent_GetStatus(TunnelStatusCallback callback, void* context);

// Where UIDs are resolved: a file of "UID host:port" lines ('#' starts a
// comment). Read at every connect. Returns 0.
int TunnelAgent_SetRendezvous(const std::string& path);

// maxServers must be ≥ 1. 0, or kTunnelErrAlreadyInit when already done.
int TunnelAgentInitialize(unsigned maxServers);
// Ends every session and mapping. 0, or kTunnelErrNotInitialized.
int TunnelAgentDeInitialize();

// authLen is kTunnelAuthDataLen, or 0 without data. Returns the session id
// (≥ 0) or an error; on kTunnelErrRejected *rejectReason holds the box's
// reason, else it is left 0.
int TunnelAgent_Connect(const char* uid, const void* authData, int authLen, int* rejectReason);

// Listens on 127.0.0.1:localPort and forwards each connection to the box's
// remotePort. Returns the mapping index (≥ 0), kTunnelErrPortInUse, or
// another error.
int TunnelAgent_PortMapping(int session, uint16_t localPort, uint16_t remotePort);
// Marks a mapping as a web port: each connection carries one request,
// which must name 127.0.0.1 or localhost as its Host (else 403) and reaches
// the box with "Connection: close"; a second request on the connection
// resets it. 0 or kTunnelErrNoMapping.
int TunnelAgent_RequireLocalHost(int mapping);
// Releases a mapping given by its index, or else by its local port; its
// forwarded connections are closed. 0 or kTunnelErrNoMapping.
int TunnelAgent_StopPortMapping(unsigned indexOrLocalPort);

// Ends the session (telling the box) and its mappings. 0 or kTunnelErrNoSession.
int TunnelAgent_Disconnect(int session);
// Ends the session at once without telling the box. 0 or kTunnelErrNoSession.
int TunnelAgent_Abort(int session);

}  // namespace platform

namespace platform {

// The 128-byte authentication data: user name and password, each in a
// 64-byte NUL-terminated field (longer texts are cut to 63 bytes).
std::string TunnelAuthData(const std::string& user, const std::string& password);

// One sniffed handshake lets anyone try passwords offline against its MAC,
// so the tunnel password must be a generated secret, not a memorable one.
constexpr size_t kTunnelMinSecretLen = 32;

}  // namespace platform
