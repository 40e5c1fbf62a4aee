// A scripted box for transport tests: listens on a loopback port, accepts one
// connection, reads the client's request frame and then runs a script of
// steps (send bytes, pause, read keep-alives, close). Everything it received
// is kept for the test to inspect. All waits are bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tq_client/transport/transport.h"

namespace peer {

inline std::string prefixed(const std::string& payload)
{
    unsigned char p[4];
    tqmsg::EncodePrefix(static_cast<uint32_t>(payload.size()), p);
    return std::string(reinterpret_cast<char*>(p), 4) + payload;
}

inline std::string prefixOnly(uint32_t length)
{
    unsigned char p[4];
    tqmsg::EncodePrefix(length, p);
    return std::string(reinterpret_cast<char*>(p), 4);
}

// One step of the script. Steps run in order on the peer's thread.
struct Step {
    enum Kind { Send, Pause, DrainFor, Close } kind;
    std::string bytes;  // Send
    int ms = 0;         // Pause, DrainFor
};

inline Step send(std::string b) { return {Step::Send, std::move(b), 0}; }
inline Step pause(int ms) { return {Step::Pause, {}, ms}; }
// Reads whatever the client sends for `ms` milliseconds (keep-alives).
inline Step drainFor(int ms) { return {Step::DrainFor, {}, ms}; }
inline Step closeNow() { return {Step::Close, {}, 0}; }

class ScriptedPeer {
public:
    // readRequest: read one framed request before the script runs.
    explicit ScriptedPeer(std::vector<Step> script, bool readRequest = true)
        : m_script(std::move(script)), m_readRequest(readRequest)
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_listen, 4);
        socklen_t len = sizeof a;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~ScriptedPeer()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_listen >= 0) close(m_listen);
    }
    int port() const { return m_port; }
    std::string request() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_request;
    }
    // Bytes received after the request (keep-alives and the like).
    std::string afterRequest() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_after;
    }
    // Waits (bounded) until the script has run to its end.
    bool waitDone(int ms = 5000) const
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!m_done && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return m_done;
    }

private:
    void run()
    {
        pollfd p{m_listen, POLLIN, 0};
        int fd = -1;
        for (int i = 0; i < 1000 && !m_stop && fd < 0; ++i) {
            if (poll(&p, 1, 10) > 0) fd = accept(m_listen, nullptr, nullptr);
        }
        if (fd < 0) {
            m_done = true;
            return;
        }
        if (m_readRequest) {
            std::string req;
            int wait = 5000;
            tqmsg::TQ_MsgReceive(fd, req, &wait);
            std::lock_guard<std::mutex> g(m_lock);
            m_request = req;
        }
        bool closed = false;
        for (const Step& s : m_script) {
            if (m_stop) break;
            switch (s.kind) {
            case Step::Send:
                tqmsg::TQ_MsgSendRaw(fd, s.bytes.data(), s.bytes.size());
                break;
            case Step::Pause:
                sleepBounded(s.ms);
                break;
            case Step::DrainFor: {
                auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.ms);
                while (!m_stop && std::chrono::steady_clock::now() < end) {
                    pollfd q{fd, POLLIN, 0};
                    if (poll(&q, 1, 10) <= 0) continue;
                    char buf[4096];
                    ssize_t n = recv(fd, buf, sizeof buf, 0);
                    if (n <= 0) break;
                    std::lock_guard<std::mutex> g(m_lock);
                    m_after.append(buf, static_cast<size_t>(n));
                }
                break;
            }
            case Step::Close:
                close(fd);
                closed = true;
                break;
            }
            if (closed) break;
        }
        if (!closed) {
            // Let the client finish reading, then close.
            sleepBounded(200);
            close(fd);
        }
        m_done = true;
    }
    void sleepBounded(int ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!m_stop && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::vector<Step> m_script;
    bool m_readRequest;
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    mutable std::mutex m_lock;
    std::string m_request;
    std::string m_after;
};

}  // namespace peer
