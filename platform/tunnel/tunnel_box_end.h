// The box's end of the remote-access tunnel: listens for tunnel agents,
// checks the UID and the authentication data (a challenge answered with an
// HMAC; the credentials never cross the wire), keeps each session alive, and
// splices every authenticated stream to a port on the box's own address.
// Used by the box emulator and by tests. The object owns its listener,
// connections and threads; Stop() or destruction ends them all, which the
// agents see as a lost session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

struct TunnelBoxEndConfig {
    std::string listenAddress = "127.0.0.1";
    uint16_t listenPort = 0;  // 0: any free port, see TunnelBoxEnd::port()
    std::string uid;
    std::string authData;     // as TunnelAuthData() builds it
    std::string targetAddress = "127.0.0.1";  // where streams are spliced to
    int keepAliveMs = 1000;
    int maxSessions = 16;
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

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace platform
