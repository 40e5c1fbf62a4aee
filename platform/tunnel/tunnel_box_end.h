// The box's end of the remote-access tunnel: listens for tunnel agents,
// checks the UID and the authentication data (a challenge answered with an
// HMAC; the credentials never cross the wire), keeps each session alive, and
// splices every authenticated stream, in AEAD records, to one of the box's
// own service ports. Pending handshakes (also per address), sessions and
// streams are capped,
// idle streams time out, and failed logins are throttled per address.
// Used by the box emulator and by tests. The object owns its listener,
// connections and threads; Stop() or destruction ends them all, which the
// agents see as a lost session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct TunnelBoxEndConfig {
    std::string listenAddress = "127.0.0.1";
    uint16_t listenPort = 0;  // 0: any free port, see TunnelBoxEnd::port()
    std::string uid;
    std::string authData;     // as TunnelAuthData() builds it
    std::string targetAddress = "127.0.0.1";  // where streams are spliced to
    // The box's own service ports; a stream to any other port is refused.
    std::vector<uint16_t> allowedPorts;
    int keepAliveMs = 1000;
    int maxSessions = 16;
    int maxPending = 64;  // connections still in their handshake
    // One address cannot take every handshake place; an agent opening many
    // streams at once tries again on a close before the challenge.
    int maxPendingPerAddress = 8;
    int firstFrameMs = 2000;        // from the challenge to the agent's first frame
    int maxStreams = 64;            // all sessions together
    int maxStreamsPerSession = 32;
    int idleStreamMs = 300000;      // a stream with no byte either way ends
    int maxFailedLogins = 5;        // per address within failureWindowMs
    int failureWindowMs = 60000;
};

class TunnelBoxEnd {
public:
    TunnelBoxEnd();
    ~TunnelBoxEnd();
    TunnelBoxEnd(const TunnelBoxEnd&) = delete;
    TunnelBoxEnd& operator=(const TunnelBoxEnd&) = delete;

    // 0, or the errno of the listen (EADDRINUSE...); EALREADY when running.
    int Start(const TunnelBoxEndConfig& config);
    void Stop();
    bool running() const;
    uint16_t port() const;
    // Sessions whose control channel is open.
    int sessionCount() const;
    // Streams spliced so far.
    int streamCount() const;
    // Connection threads running now (handshakes, sessions, streams).
    int threadCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace platform
