// What an attacker on the path, a stranger on the network, or another user
// on this machine can do to the tunnel: read it, change it, name a port,
// hold connections open, or use the owner's mapped ports. Real agent, real
// box end, a recording relay in between, all on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tunnel/tunnel_agent.h"
#include "platform/tunnel/tunnel_box_end.h"
#include "platform/tunnel/tunnel_wire.h"
#include "tests/platform/tunnel_test_peers.h"
#include "tests/support/test_support.h"

using namespace platform;
using namespace std::chrono_literals;
namespace tw = platform::tunnelwire;

namespace {

const std::string kBoxAddr = "127.0.0.102";
const std::string kUid = "ZLVK-PROT-0001";

using tunneltest::BoxService;
using tunneltest::Ending;
using tunneltest::exchange;

// A relay between agent and box end on its own port: keeps every byte that
// passes both ways, and may change bytes on their way (per connection).
class Relay {
public:
    // (connection number, towards the box?, offset in that direction, byte)
    using Mutator = std::function<void(int, bool, size_t, char&)>;

    Relay(uint16_t target, Mutator mutate = {}) : m_target(target), m_mutate(std::move(mutate))
    {
        port = static_cast<uint16_t>(testsupport::freeTcpPort(kBoxAddr));
        ok = tw::listenTcp(kBoxAddr, port, m_listener) == 0;
        m_thread = std::jthread([this](std::stop_token st) { run(st); });
    }
    std::string seen()
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    uint16_t port = 0;
    bool ok = false;

private:
    void run(std::stop_token st)
    {
        std::vector<std::jthread> pipes;
        int n = 0;
        while (!st.stop_requested()) {
            tw::Fd in;
            if (tw::acceptTcp(m_listener.get(), 100, in) != 1) {
                continue;
            }
            pipes.emplace_back([this, conn = n++, a = std::move(in)](std::stop_token pst) mutable { pipe(pst, conn, std::move(a)); });
        }
    }
    void pipe(std::stop_token st, int conn, tw::Fd in)
    {
        tw::Fd out;
        if (tw::connectTcp(kBoxAddr, m_target, 3000, out) != 0) {
            return;
        }
        size_t offset[2] = {0, 0};
        const int fds[2] = {in.get(), out.get()};
        char buf[65536];
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!st.stop_requested() && std::chrono::steady_clock::now() < until) {
            pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
            if (poll(p, 2, 100) <= 0) {
                continue;
            }
            for (int d = 0; d < 2; ++d) {
                if (p[d].revents == 0) {
                    continue;
                }
                ssize_t r = recv(fds[d], buf, sizeof buf, 0);
                if (r <= 0) {
                    return;  // both sockets close with this pipe
                }
                for (ssize_t i = 0; m_mutate && i < r; ++i) {
                    m_mutate(conn, d == 0, offset[d] + static_cast<size_t>(i), buf[i]);
                }
                offset[d] += static_cast<size_t>(r);
                {
                    std::lock_guard lock(m_mutex);
                    m_seen.append(buf, static_cast<size_t>(r));
                }
                if (!tw::sendAll(fds[1 - d], buf, static_cast<size_t>(r), 3000)) {
                    return;
                }
            }
        }
    }

    uint16_t m_target;
    Mutator m_mutate;
    tw::Fd m_listener;
    std::mutex m_mutex;
    std::string m_seen;
    std::jthread m_thread;
};

class TunnelProtectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TunnelBoxEndConfig cfg;
        cfg.listenAddress = kBoxAddr;
        cfg.uid = kUid;
        cfg.authData = TunnelAuthData("prot-user", m_secret);
        cfg.targetAddress = kBoxAddr;
        cfg.allowedPorts = {m_servicePort};
        cfg.keepAliveMs = 300;
        cfg.maxFailedLogins = 3;
        cfg.idleStreamMs = 1500;
        ASSERT_EQ(m_box.Start(cfg), 0);
        ASSERT_TRUE(m_service.ok);
        rendezvous(m_box.port());
        ASSERT_EQ(TunnelAgentInitialize(1), 0);
    }
    void TearDown() override { TunnelAgentDeInitialize(); }

    void rendezvous(uint16_t port)
    {
        ASSERT_TRUE(testsupport::writeFile(m_dir.file("rendezvous.txt"),
                                           kUid + " " + kBoxAddr + ":" + std::to_string(port) + "\n"));
        TunnelAgent_SetRendezvous(m_dir.file("rendezvous.txt"));
    }

    int connect(const std::string& user, const std::string& password, int* reason = nullptr)
    {
        std::string auth = TunnelAuthData(user, password);
        int r = 0;
        return TunnelAgent_Connect(kUid.c_str(), auth.data(), kTunnelAuthDataLen, reason ? reason : &r);
    }
    int connectGood() { return connect("prot-user", m_secret); }

    // A mapped local port to the echo service (answers after the request's end).
    uint16_t mapService(int sid, uint16_t remote = 0)
    {
        uint16_t local = static_cast<uint16_t>(testsupport::freeTcpPort());
        if (TunnelAgent_PortMapping(sid, local, remote != 0 ? remote : m_servicePort) < 0) {
            return 0;
        }
        return local;
    }

    // A session whose box end is reached through `relay`, and a mapped local
    // port to the echo service; 0 when any step fails.
    uint16_t throughRelay(const Relay& relay, int& sid)
    {
        if (!relay.ok) {
            return 0;
        }
        rendezvous(relay.port);
        sid = connectGood();
        return sid >= 0 ? mapService(sid) : 0;
    }

    testsupport::TempDir m_dir;
    std::string m_secret = tunneltest::randomSecret();
    uint16_t m_servicePort = static_cast<uint16_t>(testsupport::freeTcpPort(kBoxAddr));
    BoxService m_service{kBoxAddr, "", m_servicePort};
    TunnelBoxEnd m_box;
};

std::string randomText(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) {
        c = static_cast<char>(rng());
    }
    return s;
}

// Fault: the box login, the session token and file contents crossing the
// network readable by anyone on the path.
TEST_F(TunnelProtectionTest, RecordingRelaySeesNoPasswordTokenOrFileBytes)
{
    Relay relay(m_box.port());
    int sid = -1;
    const uint16_t local = throughRelay(relay, sid);
    ASSERT_NE(local, 0);

    const std::string password = "box-login-Password-4711";
    const std::string token = "session-token-0f3c9a7e55d1";
    const std::string file = randomText(300000, 11);
    const std::string request =
        R"({"cmd":1,"data":[{"user":"admin","password":")" + password + R"("}],"session":")" + token + "\"}" + file;
    std::string answer;
    ASSERT_EQ(exchange(local, request, answer), Ending::kEof);
    EXPECT_TRUE(answer == request) << "the tunnel must still carry the bytes, size " << answer.size();
    TunnelAgent_Disconnect(sid);

    const std::string seen = relay.seen();
    EXPECT_GT(seen.size(), 2 * file.size()) << "both directions went through the relay";
    EXPECT_EQ(seen.find(password), std::string::npos);
    EXPECT_EQ(seen.find(token), std::string::npos);
    EXPECT_EQ(seen.find(m_secret), std::string::npos);
    for (size_t at = 0; at + 32 <= file.size(); at += 4096) {
        ASSERT_EQ(seen.find(file.substr(at, 32)), std::string::npos) << "file bytes at " << at << " in clear";
    }
}

// Fault: changed bytes in a record accepted and handed on; the stream must
// end instead, on the box's side and on the client's side.
TEST_F(TunnelProtectionTest, FlippedByteInARecordEndsTheStream)
{
    // Connection 0 is the control channel; streams follow. Flip one byte
    // well inside the first record of each stream, towards the box.
    Relay relay(m_box.port(), [](int conn, bool toBox, size_t offset, char& b) {
        if (conn > 0 && toBox && offset == 500) {
            b = static_cast<char>(b ^ 0x01);
        }
    });
    int sid = -1;
    const uint16_t local = throughRelay(relay, sid);
    ASSERT_NE(local, 0);
    const std::string request = randomText(20000, 12);
    std::string answer;
    EXPECT_NE(exchange(local, request, answer), Ending::kNone) << "the client sees the stream end";
    EXPECT_TRUE(answer.empty()) << "nothing may come back from a forged request, got " << answer.size();
}

// Fault: a Welcome whose keep-alive period an attacker changed accepted
// (three missed periods decide when the client gives up).
TEST_F(TunnelProtectionTest, ChangedKeepAliveInTheWelcomeIsRefused)
{
    // Box to agent: Challenge (5 + 17 bytes), then the Welcome's header (5)
    // and session id (16); the keep-alive field follows.
    Relay relay(m_box.port(), [](int conn, bool toBox, size_t offset, char& b) {
        if (conn == 0 && !toBox && offset == 22 + 5 + 16 + 2) {
            b = static_cast<char>(b ^ 0x40);
        }
    });
    ASSERT_TRUE(relay.ok);
    rendezvous(relay.port);
    EXPECT_EQ(connectGood(), kTunnelErrProtocol);
}

// Fault: the box forwarding to whatever port an agent names (an SSH or
// admin service on the box), even for an agent holding the secret.
TEST_F(TunnelProtectionTest, PortOutsideTheBoxListIsRefused)
{
    const uint16_t otherPort = static_cast<uint16_t>(testsupport::freeTcpPort(kBoxAddr));
    BoxService other(kBoxAddr, "SECRET-SERVICE:", otherPort);
    ASSERT_TRUE(other.ok);
    int sid = connectGood();
    ASSERT_GE(sid, 0);
    uint16_t local = mapService(sid, otherPort);
    ASSERT_NE(local, 0);
    std::string answer;
    EXPECT_NE(exchange(local, "hello", answer), Ending::kNone);
    EXPECT_EQ(answer.find("SECRET-SERVICE"), std::string::npos);
    EXPECT_EQ(m_box.streamCount(), 0);
    // The listed port still works.
    uint16_t good = mapService(sid);
    ASSERT_EQ(exchange(good, "hello", answer), Ending::kEof);
    EXPECT_EQ(answer, "hello");
}

// Fault: password guessing at full speed; after a few failures from one
// address even the right secret is turned away for a while.
TEST_F(TunnelProtectionTest, FailedLoginsAreThrottledPerAddress)
{
    int reason = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(connect("prot-user", tunneltest::randomSecret(), &reason), kTunnelErrRejected);
        EXPECT_EQ(reason, kTunnelRejectBadCredentials);
    }
    EXPECT_EQ(connect("prot-user", m_secret, &reason), kTunnelErrRejected);
    EXPECT_EQ(reason, kTunnelRejectThrottled);
    EXPECT_EQ(m_box.sessionCount(), 0);
}

int processThreads()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            n += e->d_name[0] != '.' ? 1 : 0;
        }
        closedir(d);
    }
    return n;
}

// Fault: a thread per connection before authentication, so a stranger
// holding many idle connections exhausts the box.
TEST_F(TunnelProtectionTest, ThousandIdleConnectionsKeepThreadsBounded)
{
    const int before = processThreads();
    std::vector<tw::Fd> idle;
    for (int i = 0; i < 1000; ++i) {
        tw::Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(fd.valid());
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(m_box.port());
        inet_pton(AF_INET, kBoxAddr.c_str(), &sa.sin_addr);
        ::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        idle.push_back(std::move(fd));
    }
    int most = 0;
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(100ms);
        most = std::max(most, m_box.threadCount());
        EXPECT_LE(processThreads(), before + 20);
    }
    EXPECT_LE(most, 16) << "pending handshakes are capped";
    idle.clear();
    // Once the idle ones are gone the owner gets in again.
    int sid = -1;
    EXPECT_TRUE(testsupport::waitUntil([&] { return (sid = connectGood()) >= 0; }, 15s));
}

// Fault: a forwarded stream nobody uses held open for ever.
TEST_F(TunnelProtectionTest, IdleStreamEnds)
{
    const uint16_t greeterPort = m_servicePort;
    int sid = connectGood();
    ASSERT_GE(sid, 0);
    uint16_t local = mapService(sid, greeterPort);
    tw::Fd fd;
    ASSERT_EQ(tw::connectTcp("127.0.0.1", local, 3000, fd), 0);
    std::string got;
    // The echo service waits for the request's end; nothing moves.
    EXPECT_NE(tunneltest::readUntil(fd.get(), got, 15s), Ending::kNone);
}

// Fault: pages on other names that resolve to 127.0.0.1 (DNS rebinding)
// reaching the box's web pages through the owner's tunnel.
TEST_F(TunnelProtectionTest, WebPortChecksTheHost)
{
    int sid = connectGood();
    ASSERT_GE(sid, 0);
    uint16_t local = static_cast<uint16_t>(testsupport::freeTcpPort());
    int index = TunnelAgent_PortMapping(sid, local, m_servicePort);
    ASSERT_GE(index, 0);
    ASSERT_EQ(TunnelAgent_RequireLocalHost(index), 0);
    struct Case {
        std::string host;
        bool passes;
    };
    for (const Case& c : {Case{"127.0.0.1", true}, Case{"localhost", true}, Case{"evil.example", false},
                          Case{"127.0.0.1.evil.example", false}}) {
        const std::string get = tunneltest::httpGet(local, c.host);
        std::string answer;
        EXPECT_EQ(exchange(local, get, answer), Ending::kEof) << c.host;
        if (c.passes) {
            // The echo service returns what reached the box: one request that
            // asks the box to close after its answer.
            EXPECT_EQ(answer, tunneltest::asForwarded(get)) << c.host;
        } else {
            EXPECT_EQ(answer.rfind("HTTP/1.1 403", 0), 0u) << c.host << ": " << answer;
        }
    }
}

// A web server that keeps every connection open and answers each request
// head with its Host, even when asked to close: the worst box the web ports
// can meet. Keeps every head it got.
class KeepAliveWeb {
public:
    KeepAliveWeb()
    {
        port = static_cast<uint16_t>(testsupport::freeTcpPort(kBoxAddr));
        ok = tw::listenTcp(kBoxAddr, port, m_listener) == 0;
        m_thread = std::jthread([this](std::stop_token st) { serve(st); });
    }
    std::vector<std::string> heads()
    {
        std::lock_guard lock(m_mutex);
        return m_heads;
    }
    uint16_t port = 0;
    bool ok = false;

private:
    void serve(std::stop_token st)
    {
        std::vector<std::jthread> workers;
        while (!st.stop_requested()) {
            tw::Fd c;
            if (tw::acceptTcp(m_listener.get(), 100, c) != 1) {
                continue;
            }
            workers.emplace_back([this, fd = std::move(c)](std::stop_token wst) {
                std::string in;
                while (!wst.stop_requested()) {
                    size_t end = in.find("\r\n\r\n");
                    if (end == std::string::npos) {
                        if (tunneltest::readUntil(fd.get(), in, 100ms, [&](const std::string& g) {
                                return g.find("\r\n\r\n") != std::string::npos;
                            }) != Ending::kNone) {
                            return;
                        }
                        continue;
                    }
                    const std::string head = in.substr(0, end + 4);
                    in.erase(0, end + 4);
                    {
                        std::lock_guard lock(m_mutex);
                        m_heads.push_back(head);
                    }
                    const auto h = head.find("Host: ");
                    const std::string body = "served " + head.substr(h + 6, head.find("\r\n", h) - h - 6);
                    const std::string answer =
                        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
                    tw::sendAll(fd.get(), answer.data(), answer.size(), 3000, wst);
                }
            });
        }
    }

    tw::Fd m_listener;
    std::mutex m_mutex;
    std::vector<std::string> m_heads;
    std::jthread m_thread;
};

// Fault: only the first request of a kept-alive connection had its Host
// checked; a second one for another name reached the box.
TEST_F(TunnelProtectionTest, WebPortServesOneRequestPerConnection)
{
    KeepAliveWeb web;
    ASSERT_TRUE(web.ok);
    TunnelBoxEndConfig cfg;
    cfg.listenAddress = kBoxAddr;
    cfg.uid = kUid;
    cfg.authData = TunnelAuthData("prot-user", m_secret);
    cfg.targetAddress = kBoxAddr;
    cfg.allowedPorts = {web.port};
    m_box.Stop();
    ASSERT_EQ(m_box.Start(cfg), 0);
    rendezvous(m_box.port());
    int sid = connectGood();
    ASSERT_GE(sid, 0);
    const uint16_t local = static_cast<uint16_t>(testsupport::freeTcpPort());
    const int index = TunnelAgent_PortMapping(sid, local, web.port);
    ASSERT_GE(index, 0);
    ASSERT_EQ(TunnelAgent_RequireLocalHost(index), 0);

    const std::string good = "GET /a HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(local) + "\r\n\r\n";
    const std::string bad = "GET /b HTTP/1.1\r\nHost: evil.example:" + std::to_string(local) + "\r\n\r\n";
    struct Case {
        const char* name;
        bool pipelined;
        size_t served;  // requests that reach the box
    };
    for (const Case& c : {Case{"one after the other", false, 1}, Case{"both in one write", true, 0}}) {
        const size_t before = web.heads().size();
        tw::Fd fd;
        ASSERT_EQ(tw::connectTcp("127.0.0.1", local, 3000, fd), 0) << c.name;
        std::string got;
        if (c.pipelined) {
            const std::string both = good + bad;
            ASSERT_TRUE(tw::sendAll(fd.get(), both.data(), both.size(), 3000)) << c.name;
        } else {
            ASSERT_TRUE(tw::sendAll(fd.get(), good.data(), good.size(), 3000)) << c.name;
            const std::string first = "served 127.0.0.1:" + std::to_string(local);
            tunneltest::readUntil(fd.get(), got, 10s,
                                  [&](const std::string& g) { return g.find(first) != std::string::npos; });
            ASSERT_NE(got.find(first), std::string::npos) << c.name << ": " << got;
            tw::sendAll(fd.get(), bad.data(), bad.size(), 3000);
        }
        EXPECT_NE(tunneltest::readUntil(fd.get(), got, 10s), Ending::kNone) << c.name << ": the connection ends";
        EXPECT_EQ(got.find("served evil"), std::string::npos) << c.name << ": " << got;
        const auto heads = web.heads();
        ASSERT_EQ(heads.size() - before, c.served) << c.name;
        for (size_t i = before; i < heads.size(); ++i) {
            EXPECT_EQ(heads[i].find("evil"), std::string::npos) << c.name;
            EXPECT_NE(heads[i].find("\r\nConnection: close\r\n"), std::string::npos) << c.name << ": " << heads[i];
        }
    }
}

// Fault: a stream cut or changed between box and agent reached the local
// client as a normal end, so a reader took a cut answer for a whole one.
TEST_F(TunnelProtectionTest, CutOrChangedStreamResetsTheLocalConnection)
{
    const std::string body = randomText(100000, 13);
    BoxService greeter(kBoxAddr, body);
    ASSERT_TRUE(greeter.ok);
    struct Case {
        const char* name;
        bool flip;  // else the box end stops in the middle of the stream
    };
    for (const Case& c : {Case{"box end gone mid-body", false}, Case{"byte changed towards the client", true}}) {
        TunnelBoxEndConfig cfg;
        cfg.listenAddress = kBoxAddr;
        cfg.uid = kUid;
        cfg.authData = TunnelAuthData("prot-user", m_secret);
        cfg.targetAddress = kBoxAddr;
        cfg.allowedPorts = {greeter.port};
        m_box.Stop();
        ASSERT_EQ(m_box.Start(cfg), 0) << c.name;
        // Stream connections come after the control channel (connection 0).
        Relay relay(m_box.port(), [flip = c.flip](int conn, bool toBox, size_t offset, char& b) {
            if (flip && conn > 0 && !toBox && offset == 40000) {
                b = static_cast<char>(b ^ 0x01);
            }
        });
        ASSERT_TRUE(relay.ok) << c.name;
        rendezvous(relay.port);
        const int sid = connectGood();
        ASSERT_GE(sid, 0) << c.name;
        const uint16_t local = mapService(sid, greeter.port);
        ASSERT_NE(local, 0) << c.name;
        tw::Fd fd;
        ASSERT_EQ(tw::connectTcp("127.0.0.1", local, 3000, fd), 0) << c.name;
        std::string got;
        Ending ending = Ending::kNone;
        if (!c.flip) {
            // The greeting is half the answer the client waits for.
            ending = tunneltest::readUntil(fd.get(), got, 10s,
                                           [&](const std::string& g) { return g.size() >= body.size(); });
            ASSERT_EQ(ending, Ending::kNone) << c.name << ": " << got.size();
            m_box.Stop();
        }
        ending = tunneltest::readUntil(fd.get(), got, 15s);
        EXPECT_EQ(ending, Ending::kReset) << c.name << " (0 end of stream, 2 still open), bytes " << got.size();
        EXPECT_LE(got.size(), body.size()) << c.name;
        TunnelAgent_Disconnect(sid);
    }
}

// Fault: one address holding idle connections at the tunnel port took every
// handshake place, so the owner's agent could not get in.
TEST_F(TunnelProtectionTest, IdleConnectionsFromOneAddressLeaveRoomForOthers)
{
    const std::string idler = "127.0.0.77";
    std::vector<tw::Fd> idle;
    int held = 0;
    for (int i = 0; i < 20; ++i) {
        tw::Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(fd.valid());
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, idler.c_str(), &from.sin_addr);
        ASSERT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_box.port());
        inet_pton(AF_INET, kBoxAddr.c_str(), &to.sin_addr);
        ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        // Taken (the box's challenge arrives) or turned away (closed).
        std::string got;
        const Ending e = tunneltest::readUntil(fd.get(), got, 5s, [](const std::string& g) { return !g.empty(); });
        held += (e == Ending::kNone && !got.empty()) ? 1 : 0;
        idle.push_back(std::move(fd));
    }
    EXPECT_GE(held, 1) << "the idle connections were accepted at all";
    // The owner's agent comes from another address (127.0.0.1).
    int through = 0;
    for (int i = 0; i < 10; ++i) {
        const int sid = connectGood();
        if (sid >= 0) {
            ++through;
            TunnelAgent_Disconnect(sid);
        }
    }
    EXPECT_EQ(through, 10);
}

// Fault: another user on this machine using the owner's authenticated
// tunnel through its 127.0.0.1 port. Needs root to become another user.
TEST_F(TunnelProtectionTest, OtherLocalUserIsRefusedOnTheMappedPort)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a client as a second user (uid 65534)";
    }
    int sid = connectGood();
    ASSERT_GE(sid, 0);
    uint16_t local = mapService(sid);
    ASSERT_NE(local, 0);
    std::string answer;
    ASSERT_EQ(exchange(local, "owner", answer), Ending::kEof);
    ASSERT_EQ(answer, "owner") << "the owner itself is served";

    // The child only makes plain system calls: the parent has threads.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(3);
        }
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(local);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            _exit(0);  // refused outright
        }
        static const char kMsg[] = "intruder";
        if (send(fd, kMsg, sizeof kMsg - 1, MSG_NOSIGNAL) < 0) {
            _exit(0);
        }
        shutdown(fd, SHUT_WR);
        char buf[64];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        // Closed (with a reset when our bytes were left unread): refused.
        _exit(n > 0 ? 1 : (n == 0 || errno == ECONNRESET ? 0 : 2));
    }
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 200 && (done = waitpid(child, &status, WNOHANG)) == 0; ++i) {
        std::this_thread::sleep_for(100ms);
    }
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the second user's client hung";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the second user got an answer through the tunnel; 2: no answer at all";
    EXPECT_EQ(m_box.streamCount(), 1) << "only the owner's stream reached the box";
}

}  // namespace
