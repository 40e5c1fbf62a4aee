// Test helpers for discovery: a raw UDP peer that speaks the length-prefixed
// frame itself, a recorder for the found and lost hooks, and the fixture
// that starts discovery towards 127.255.255.255 on a free port.
#pragma once

#include <arpa/inet.h>
#include <json-c/json.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tq_client/discovery_task/discovery.h"
#include "tq_client/tq_device.h"

namespace discoverytest {

// A UDP socket bound to address:port with SO_REUSEADDR, as a box binds.
class UdpPeer {
public:
    UdpPeer(const std::string& address, int port)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        m_bound = bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~UdpPeer() { close(m_fd); }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    bool bound() const { return m_bound; }

    // One datagram within `wait`: the payload after the 4-byte little-endian
    // prefix (checked against the datagram size) and the sender.
    bool receive(std::string& payload, sockaddr_in& from, std::chrono::milliseconds wait)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(wait.count())) <= 0)
            return false;
        unsigned char buf[9000];
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 4)
            return false;
        const uint32_t size = buf[0] | (buf[1] << 8) | (buf[2] << 16) | (static_cast<uint32_t>(buf[3]) << 24);
        if (size != static_cast<uint32_t>(n - 4))
            return false;
        payload.assign(reinterpret_cast<const char*>(buf + 4), size);
        return true;
    }

    // Waits (bounded) for a request whose header "cmd" is `cmd`, skipping
    // others; fills the sender and the whole text.
    bool receiveCmd(int cmd, sockaddr_in& from, std::chrono::milliseconds wait, std::string* text = nullptr)
    {
        const auto end = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < end) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            std::string payload;
            if (!receive(payload, from, left < std::chrono::milliseconds(1) ? std::chrono::milliseconds(1) : left))
                continue;
            if (headerCmd(payload) == cmd) {
                if (text)
                    *text = payload;
                return true;
            }
        }
        return false;
    }

    void send(const std::string& payload, const sockaddr_in& to)
    {
        std::string frame(4, '\0');
        const uint32_t n = static_cast<uint32_t>(payload.size());
        for (int i = 0; i < 4; ++i)
            frame[i] = static_cast<char>((n >> (8 * i)) & 0xff);
        frame += payload;
        sendto(m_fd, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    static int headerCmd(const std::string& payload)
    {
        json_object* root = json_tokener_parse(payload.c_str());
        int cmd = -1;
        json_object* header = nullptr;
        json_object* c = nullptr;
        if (root && json_object_object_get_ex(root, "header", &header) &&
            json_object_object_get_ex(header, "cmd", &c))
            cmd = json_object_get_int(c);
        json_object_put(root);
        return cmd;
    }

private:
    int m_fd = -1;
    bool m_bound = false;
};

// An answer as a box writes it.
inline std::string boxAnswer(int cmd, const std::string& fwDeviceType, int type, const std::string& name = {})
{
    std::string text = "{ ";
    if (cmd == 1025)
        text += "\"data\": [ { \"device_name\": \"" + name +
                "\", \"mac\": \"02:00:00:00:00:40\", \"device_id\": \"ID-" + name +
                "\", \"p2pUuid\": \"P2P-" + name +
                "\", \"port\": 13111, \"suppServ\": 7, \"miscellaneous\": \"m\", \"model\": \"ZV-100\" } ], ";
    text += "\"header\": { \"cmd\": " + std::to_string(cmd) + ", \"session\": \"\", \"seq\": 0, \"type\": " +
            std::to_string(type) + ", \"fw_device_type\": \"" + fwDeviceType + "\" } }";
    return text;
}

struct HookEvent {
    bool found = false;
    std::string ip;
    std::string name;
    std::string mac;
    std::string deviceId;
    std::string p2pUuid;
    std::string model;
};

// The hooks are plain function pointers, so the recorder is process-wide.
class HookRecorder {
public:
    static HookRecorder& instance()
    {
        static HookRecorder r;
        return r;
    }
    static void onFound(const tq_device* d) { instance().add(true, d); }
    static void onLost(const tq_device* d) { instance().add(false, d); }

    int count(bool found, const std::string& ip) const
    {
        std::lock_guard lock(m_lock);
        int n = 0;
        for (const auto& e : m_events)
            if (e.found == found && e.ip == ip)
                ++n;
        return n;
    }
    std::vector<HookEvent> events() const
    {
        std::lock_guard lock(m_lock);
        return m_events;
    }
    void clear()
    {
        std::lock_guard lock(m_lock);
        m_events.clear();
    }

private:
    void add(bool found, const tq_device* d)
    {
        std::lock_guard lock(m_lock);
        m_events.push_back({found, d->ip, d->device_name, d->mac, d->device_id, d->p2pUuid, d->model});
    }
    mutable std::mutex m_lock;
    std::vector<HookEvent> m_events;
};

// Each test gets a free discovery port, its own APPDATA and a clock ten
// times faster than real time; discovery is stopped before the clock goes.
class DiscoveryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        HookRecorder::instance().clear();
        m_port = testsupport::freeUdpPort();
        ASSERT_GT(m_port, 0);
    }
    void TearDown() override
    {
        discovery::stopDiscovery();
        HookRecorder::instance().clear();
    }

    void start(discovery::DiscoveryClock& clock)
    {
        discovery::DiscoveryOptions o;
        o.broadcastAddress = "127.255.255.255";
        o.port = m_port;
        o.modelCodes = {"V7", "R4"};
        o.onFound = &HookRecorder::onFound;
        o.onLost = &HookRecorder::onLost;
        o.clock = &clock;
        ASSERT_EQ(discovery::startDiscovery(o), 0);
    }

    static bool waitForHook(bool found, const std::string& ip, int count, std::chrono::milliseconds wait)
    {
        return testsupport::waitUntil([&] { return HookRecorder::instance().count(found, ip) >= count; }, wait);
    }

    testsupport::ScopedAppData m_appData;
    int m_port = 0;
    discovery::ScaledClock m_clock{10};
};

}  // namespace discoverytest
