// The emulated box's tunnel end: with --tunnel-port it accepts tunnel agents
// on its own address, checks their UID and authentication data, and splices
// their streams to its own ports (command port, web port...), so a client
// can reach the box only through the tunnel. Off unless the port is given;
// port 0 takes a free port, named in the "tunnel: listening" line.
// The tunnel password has no default: it is the box's own generated secret
// (at least 32 characters), given by --tunnel-password-file or
// --tunnel-password; without one the tunnel stays off.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/tunnel/tunnel_box_end.h"
#include "tools/boxsim/boxsim.h"

namespace {

struct TunnelSettings {
    int port = -1;  // -1: no tunnel end, 0: any free port
    std::string address;  // empty: the box's own address
    std::string uid = "ZELVIK-P2P-0001";
    std::string user;
    std::string password;  // never logged
    int keepAliveMs = 1000;
};

TunnelSettings& settingsOf()
{
    static TunnelSettings s;
    return s;
}

bool parsePort(const std::string& v, int& out, int lo, int hi)
{
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || n < lo || n > hi) {
        return false;
    }
    out = static_cast<int>(n);
    return true;
}

// The box's own secret is generated long; a short one is refused.
constexpr size_t kMinSecretLen = 32;

// The 128 bytes a tunnel client must present: a 64-byte user-name field and
// a 64-byte password field, each a NUL-terminated text.
std::string expectedAuthData(const std::string& user, const std::string& password)
{
    std::string data(128, '\0');
    data.replace(0, std::min<size_t>(user.size(), 63), user, 0, 63);
    data.replace(64, std::min<size_t>(password.size(), 63), password, 0, 63);
    return data;
}

void tunnelService(std::stop_token stop, boxsim::Box& box)
{
    const TunnelSettings& s = settingsOf();
    if (s.port < 0) {
        return;
    }
    if (s.password.size() < kMinSecretLen) {
        box.log("tunnel: no tunnel secret of at least %d characters, tunnel off", static_cast<int>(kMinSecretLen));
        return;
    }
    platform::TunnelBoxEndConfig cfg;
    cfg.listenAddress = s.address.empty() ? box.config().address : s.address;
    cfg.listenPort = static_cast<uint16_t>(s.port);
    cfg.uid = s.uid;
    cfg.authData = expectedAuthData(s.user, s.password);
    cfg.targetAddress = box.config().address;
    cfg.keepAliveMs = s.keepAliveMs;
    // Only the box's own services: command, web, BT download, sync.
    cfg.allowedPorts = {static_cast<uint16_t>(box.config().port), 80, 16800, 8886};
    // An emulator that cannot take port 80 serves its web port elsewhere;
    // a fixed one is reachable through the tunnel too.
    if (box.config().webPort > 0) cfg.allowedPorts.push_back(static_cast<uint16_t>(box.config().webPort));
    platform::TunnelBoxEnd end;
    if (int err = end.Start(cfg); err != 0) {
        box.log("tunnel: cannot listen on %s:%d (errno %d), tunnel off", cfg.listenAddress.c_str(), s.port, err);
        return;
    }
    box.log("tunnel: listening on %s:%d for uid %s", cfg.listenAddress.c_str(), static_cast<int>(end.port()),
            cfg.uid.c_str());
    while (!stop.stop_requested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    end.Stop();
    box.log("tunnel: stopped");
}

boxsim::Registrar reg([](boxsim::Registry& r) {
    TunnelSettings& s = settingsOf();
    r.addOption({"--tunnel-port", "TCP port of the tunnel end on the box's address (off when not given, 0: any free port)",
                 true, [&s](const std::string& v) { return parsePort(v, s.port, 0, 65535); }});
    r.addOption({"--tunnel-address", "address the tunnel end listens on (default: the box's address)", true,
                 [&s](const std::string& v) {
                     s.address = v;
                     return !v.empty();
                 }});
    r.addOption({"--tunnel-uid", "tunnel UID the box answers to (ZELVIK-P2P-0001)", true, [&s](const std::string& v) {
                     s.uid = v;
                     return !v.empty() && v.size() <= 64;
                 }});
    r.addOption({"--tunnel-user", "user name of the tunnel authentication data", true, [&s](const std::string& v) {
                     s.user = v;
                     return true;
                 }});
    r.addOption({"--tunnel-password", "password of the tunnel authentication data", true,
                 [&s](const std::string& v) {
                     s.password = v;
                     return true;
                 }});
    r.addOption({"--tunnel-password-file", "file holding the tunnel password (first line)", true,
                 [&s](const std::string& v) {
                     std::ifstream in(v);
                     return static_cast<bool>(std::getline(in, s.password)) && !s.password.empty();
                 }});
    r.addOption({"--tunnel-keepalive-ms", "keep-alive period of tunnel sessions (1000)", true,
                 [&s](const std::string& v) { return parsePort(v, s.keepAliveMs, 100, 10000); }});
    r.addService("tunnel", tunnelService);
});

}  // namespace
