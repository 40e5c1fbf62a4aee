// Loopback peers for the tunnel tests: a box service on its own 127.0.0.x
// address and a client that talks to a local port, both with bounded waits.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/tunnel/tunnel_agent.h"
#include "platform/tunnel/tunnel_wire.h"
#include "platform/window_messages.h"
#include "tests/support/test_support.h"

namespace tunneltest {

namespace tw = platform::tunnelwire;
using namespace std::chrono_literals;

enum class Ending { kEof, kReset, kNone };

// Reads from fd until the peer ends the connection, `enough` holds, or
// `limit` passes. kNone: still open when the reading stopped.
inline Ending readUntil(int fd, std::string& got, std::chrono::milliseconds limit,
                        const std::function<bool(const std::string&)>& enough = {})
{
    char buf[65536];
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (enough && enough(got)) {
            return Ending::kNone;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) {
            return Ending::kEof;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                continue;
            }
            return Ending::kReset;
        }
        got.append(buf, static_cast<size_t>(n));
    }
    return Ending::kNone;
}

// A box service. Echo mode: sends `greeting`, then echoes what it reads.
// Answer-after-end mode (empty greeting): reads the request to its end, then
// answers with the same bytes, like the box's command port.
class BoxService {
public:
    BoxService(const std::string& addr, const std::string& greeting, int port = 0) : m_greeting(greeting)
    {
        this->port = static_cast<uint16_t>(port != 0 ? port : testsupport::freeTcpPort(addr));
        ok = tw::listenTcp(addr, this->port, m_listener) == 0;
        m_thread = std::jthread([this](std::stop_token st) { serve(st); });
    }
    uint16_t port = 0;
    bool ok = false;

private:
    void serve(std::stop_token st)
    {
        std::vector<std::jthread> workers;
        while (!st.stop_requested() && m_listener.valid()) {
            tw::Fd c;
            if (tw::acceptTcp(m_listener.get(), 100, c) != 1) {
                continue;
            }
            workers.emplace_back([this, fd = std::move(c)](std::stop_token wst) {
                if (m_greeting.empty()) {
                    std::string request;
                    readUntil(fd.get(), request, 20s, [&](const std::string&) { return wst.stop_requested(); });
                    tw::sendAll(fd.get(), request.data(), request.size(), 20000, wst);
                    return;
                }
                tw::sendAll(fd.get(), m_greeting.data(), m_greeting.size(), 3000, wst);
                std::string chunk;
                while (!wst.stop_requested() &&
                       readUntil(fd.get(), chunk, 100ms, [](const std::string& g) { return !g.empty(); }) ==
                           Ending::kNone) {
                    if (!chunk.empty() && !tw::sendAll(fd.get(), chunk.data(), chunk.size(), 3000, wst)) {
                        return;
                    }
                    chunk.clear();
                }
            });
        }
    }

    std::string m_greeting;
    tw::Fd m_listener;
    std::jthread m_thread;
};

// Sends `request` to 127.0.0.1:port, half-closes, reads the answer until
// the connection ends; kNone when it never does (or cannot be opened).
inline Ending exchange(int port, const std::string& request, std::string& answer)
{
    tw::Fd fd;
    answer.clear();
    if (tw::connectTcp("127.0.0.1", static_cast<uint16_t>(port), 3000, fd) != 0) {
        return Ending::kNone;
    }
    if (!tw::sendAll(fd.get(), request.data(), request.size(), 20000)) {
        return Ending::kReset;
    }
    shutdown(fd.get(), SHUT_WR);
    return readUntil(fd.get(), answer, 20s);
}

// Sends `text` to 127.0.0.1:port and returns the first `expect` bytes that
// come back (fewer when the wait runs out).
inline std::string ask(int port, const std::string& text, size_t expect)
{
    tw::Fd fd;
    std::string got;
    if (tw::connectTcp("127.0.0.1", static_cast<uint16_t>(port), 3000, fd) != 0) {
        return got;
    }
    tw::sendAll(fd.get(), text.data(), text.size(), 3000);
    readUntil(fd.get(), got, 5s, [expect](const std::string& g) { return g.size() >= expect; });
    return got;
}

inline bool bindable(int port)
{
    tw::Fd fd;
    return tw::listenTcp("127.0.0.1", static_cast<uint16_t>(port), fd) == 0;
}

// First port of `count` consecutive free ports on 127.0.0.1, or 0.
inline int freeRange(int count)
{
    for (int tries = 0; tries < 50; ++tries) {
        int base = testsupport::freeTcpPort();
        bool all = base > 0 && base + count < 65536;
        for (int i = 1; all && i < count; ++i) {
            all = bindable(base + i);
        }
        if (all) {
            return base;
        }
    }
    return 0;
}

// Sets an environment variable for the object's lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) { setenv(name, value.c_str(), 1); }
    ~ScopedEnv() { unsetenv(m_name); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
};

// A generated tunnel secret (48 hex characters), as a box's setting holds.
inline std::string randomSecret()
{
    uint8_t raw[24];
    tw::randomBytes(raw, sizeof raw);
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (uint8_t b : raw) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

// An HTTP request head for the web ports, which check the Host.
inline std::string httpGet(int port, const std::string& host = "127.0.0.1")
{
    return "GET / HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) + "\r\n\r\n";
}

// The request as a web port hands it to the box: one request per
// connection, so it asks the box to close after its answer.
inline std::string asForwarded(const std::string& head)
{
    return head.substr(0, head.size() - 2) + "Connection: close\r\n\r\n";
}

// How many times `msg` was posted to `hwnd` (recording sink).
inline int countPosted(platform::HWND hwnd, uint32_t msg)
{
    int n = 0;
    for (auto& m : platform::RecordedMessages()) {
        n += (m.msg == msg && m.hwnd == hwnd) ? 1 : 0;
    }
    return n;
}

// Returns once every thread of the tunnel agent has ended, the one that
// reported a lost session (and posted what followed) among them: counts of
// posted messages read afterwards are final, with no sleep. Leaves the agent
// uninitialised.
inline void settleAgent()
{
    platform::TunnelAgentInitialize(1);
    platform::TunnelAgentDeInitialize();
}

}  // namespace tunneltest
