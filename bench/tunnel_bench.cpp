// Tunnel throughput against the LAN path in the same run: a box service on
// 127.0.0.150 sends N MiB per connection; the bench reads them directly (the
// LAN path) and through the tunnel (agent, AEAD records, box end), round
// after round, and prints MB/s and the ratio.
// Usage: tunnel_bench [MiB per transfer, default 256] [rounds, default 3]
// (bench/run-tunnel-bench.sh builds and runs it).
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/tunnel/tunnel_agent.h"
#include "platform/tunnel/tunnel_box_end.h"
#include "platform/tunnel/tunnel_wire.h"

namespace tw = platform::tunnelwire;

namespace {

// The same address serves as the source's listener, the box end's listener and its target, so the
// direct path and the tunnel reach the same service.
const std::string kBoxAddr = "127.0.0.150";
const std::string kUid = "ZLVK-BENCH-0001";

// Sends `bytes` of a fixed pattern to every connection, then closes it.
void serveSource(std::stop_token st, int listener, size_t bytes)
{
    // A 1 MiB block of a repeating byte pattern, filled once and reused for every send.
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    // The workers vector is declared after the block and destroyed before it. Each jthread's
    // destructor requests stop and joins, so no worker outlives the block it reads.
    std::vector<std::jthread> workers;
    while (!st.stop_requested()) {
        tw::Fd c;
        // Any result other than 1 loops back to the stop check, so the listener keeps checking for
        // a stop request.
        if (tw::acceptTcp(listener, 100, c) != 1) continue;
        workers.emplace_back([&block, bytes, fd = std::move(c)](std::stop_token wst) {
            for (size_t sent = 0; sent < bytes && !wst.stop_requested();) {
                // Full blocks, then a shorter tail: for 256 MiB, 256 blocks of 1 MiB. The socket
                // closes when the worker's lambda, which owns the moved descriptor, is destroyed.
                size_t n = std::min(block.size(), bytes - sent);
                if (!tw::sendAll(fd.get(), block.data(), n, 30000, wst)) return;
                sent += n;
            }
        });
    }
}

// Reads from host:port to the end; MB/s, or -1 when fewer bytes came.
double readAll(const std::string& host, uint16_t port, size_t bytes)
{
    tw::Fd fd;
    if (tw::connectTcp(host, port, 3000, fd) != 0) return -1;
    std::string buf(1 << 16, '\0');
    size_t got = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const auto limit = t0 + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < limit) {
        pollfd p{fd.get(), POLLIN, 0};
        // Each wait is capped at one second, so the two-minute limit is checked even when no data
        // comes.
        if (poll(&p, 1, 1000) <= 0) continue;
        ssize_t n = recv(fd.get(), buf.data(), buf.size(), MSG_DONTWAIT);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            break;
        }
        got += static_cast<size_t>(n);
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The rate is in decimal MB over the whole time since connecting. For example, 256 MiB
    // (268435456 bytes) in 2 s gives 134.2 MB/s. Any count other than `bytes` gives -1.
    return got == bytes ? static_cast<double>(bytes) / 1e6 / secs : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    // 256 MiB shifts to 268435456 bytes. Input that is not a number parses as 0 and is refused by
    // the range check below.
    const size_t bytes = mib << 20;
    if (mib == 0 || mib > 4096 || rounds <= 0 || rounds > 20) {
        std::fprintf(stderr, "usage: %s [MiB 1..4096] [rounds 1..20]\n", argv[0]);
        return 2;
    }
    tw::Fd source;
    // Port 0 lets the system choose a port, which is then read back.
    if (tw::listenTcp(kBoxAddr, 0, source) != 0) return 1;
    const uint16_t sourcePort = tw::localPort(source.get());
    std::jthread server([&](std::stop_token st) { serveSource(st, source.get(), bytes); });

    uint8_t raw[24];
    tw::randomBytes(raw, sizeof raw);
    std::string secret;
    // The 24 random bytes become 48 lowercase hex characters, high nibble first.
    for (uint8_t b : raw) secret += "0123456789abcdef"[b >> 4], secret += "0123456789abcdef"[b & 15];
    const std::string auth = platform::TunnelAuthData("bench", secret);

    platform::TunnelBoxEnd box;
    platform::TunnelBoxEndConfig cfg;
    cfg.listenAddress = kBoxAddr;
    cfg.uid = kUid;
    cfg.authData = auth;
    cfg.targetAddress = kBoxAddr;
    // The box end forwards only to the source's port.
    cfg.allowedPorts = {sourcePort};
    if (box.Start(cfg) != 0) return 1;
    // The process id in the name keeps concurrent runs apart. The line written holds the uid and
    // the box end's address and port.
    const std::string rendezvous = "/tmp/tunnel_bench_rendezvous." + std::to_string(getpid());
    if (FILE* f = std::fopen(rendezvous.c_str(), "w")) {
        std::fprintf(f, "%s %s:%d\n", kUid.c_str(), kBoxAddr.c_str(), box.port());
        std::fclose(f);
    }
    platform::TunnelAgent_SetRendezvous(rendezvous);
    platform::TunnelAgentInitialize(1);
    int reason = 0;
    const int sid = platform::TunnelAgent_Connect(kUid.c_str(), auth.data(), platform::kTunnelAuthDataLen, &reason);
    std::remove(rendezvous.c_str());
    if (sid < 0) {
        std::fprintf(stderr, "tunnel connect failed: %d (%d)\n", sid, reason);
        return 1;
    }
    tw::Fd probe;
    // A listener on port 0 finds a free local port; it is closed before the mapping so the agent
    // can take that port.
    tw::listenTcp("127.0.0.1", 0, probe);
    const uint16_t local = tw::localPort(probe.get());
    probe.reset();
    if (platform::TunnelAgent_PortMapping(sid, local, sourcePort) < 0) return 1;

    std::printf("%zu MiB per transfer, %d rounds\n", mib, rounds);
    std::printf("round  LAN path MB/s  tunnel MB/s  tunnel/LAN\n");
    // Within each round the direct read runs first and the tunnel read after it, so the two never
    // compete. The last column is the tunnel's rate as a percentage of the direct one.
    for (int r = 1; r <= rounds; ++r) {
        const double lan = readAll(kBoxAddr, sourcePort, bytes);
        const double tun = readAll("127.0.0.1", local, bytes);
        if (lan < 0 || tun < 0) {
            std::fprintf(stderr, "round %d: a transfer came back short\n", r);
            return 1;
        }
        std::printf("%5d  %13.1f  %11.1f  %9.0f %%\n", r, lan, tun, 100.0 * tun / lan);
        std::fflush(stdout);
    }
    platform::TunnelAgentDeInitialize();
    return 0;
}
