// Test fixture of the file-service suites: a zelvik-boxsim on a loopback
// address of its own, serving a temporary root, with the client's device
// link service started and logged in to it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tq_client/session/session.h"
#include "tq_client/transport/transport.h"

namespace filetest {

using namespace std::chrono_literals;

// mkdir failures, such as an existing directory, are ignored; an mtime of 0 keeps the times the
// system set, any other value sets access and modification time alike.
inline void makeDir(const std::string& p, time_t mtime = 0)
{
    ::mkdir(p.c_str(), 0755);
    if (mtime) {
        utimbuf t{mtime, mtime};
        ::utime(p.c_str(), &t);
    }
}

inline void makeFile(const std::string& p, const std::string& content, time_t mtime = 0)
{
    testsupport::writeFile(p, content);
    // As in makeDir, 0 leaves the file's times alone.
    if (mtime) {
        utimbuf t{mtime, mtime};
        ::utime(p.c_str(), &t);
    }
}

// Deterministic bytes, so the SHA-256 comparisons mean something.
inline std::string patternBytes(size_t n, unsigned seed = 7)
{
    std::string s(n, '\0');
    // The seed is mixed by a multiply first, so neighbouring seeds give unrelated sequences.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        // Each step of this linear congruential recurrence yields one byte from the state's top 8
        // bits; the same n and seed always give the same bytes.
        x = x * 1664525u + 1013904223u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

inline bool exists(const std::string& p)
{
    struct stat st {};
    // True for files and directories alike, whenever stat succeeds.
    return ::stat(p.c_str(), &st) == 0;
}

// Owns the emulator child, the started client service and the temporary directories; start must
// succeed before rt, controlPush or the log helpers are used.
class BoxSession {
public:
    // Starts the emulator on `address` with `args` added, then the service and
    // the login. False (with a gtest failure) when any step fails.
    bool start(const std::string& address, const std::vector<std::string>& args)
    {
        m_address = address;
        // Port 0 leaves the choice to the emulator; the chosen port is read back from its log
        // line.
        std::vector<std::string> all = {"--root", root.path(), "--address", address, "--port", "0", "--control"};
        all.insert(all.end(), args.begin(), args.end());
        if (!m_box.start(testsupport::binPath("zelvik-boxsim"), all, logDir.file("box.log"))) {
            ADD_FAILURE() << "emulator did not start";
            return false;
        }
        // Waits up to 10 s for the emulator's listening line for this address; 0 or less means it
        // never appeared.
        m_port = m_box.waitForPort("zelvik-boxsim listening on " + address + ":", 10s);
        if (m_port <= 0) {
            ADD_FAILURE() << "emulator not listening: " << m_box.output();
            return false;
        }
        m_rt = std::make_unique<router_task>();
        // Discovery stays off, so the box is reached only through the explicit connect below; the
        // service gets its own free UDP port.
        m_rt->discoveryEnabled = false;
        m_rt->listenPort = testsupport::freeUdpPort();
        m_rt->configDir = config.path();
        if (tqStartService(m_rt.get()) != 0) {
            ADD_FAILURE() << "service did not start";
            return false;
        }
        // Set before the login, so a failed connect still has the destructor stop the service
        // threads.
        m_started = true;
        tq_device dev{};
        // dev is zero-filled and strncpy copies at most size minus one, so the last byte stays a
        // terminator even for long texts.
        std::strncpy(dev.ip, address.c_str(), sizeof dev.ip - 1);
        dev.loginPort = m_port;
        std::strncpy(dev.username, "admin", sizeof dev.username - 1);
        std::strncpy(dev.password, "admin", sizeof dev.password - 1);
        int rc = tqConnectDevice(&dev);
        if (rc != 0) {
            ADD_FAILURE() << "connect failed: " << rc << "\n" << m_box.output();
            return false;
        }
        return true;
    }

    ~BoxSession()
    {
        if (m_started)
            tqStopServiceThreads();
    }

    router_task* rt() { return m_rt.get(); }
    std::string output() const { return m_box.output(); }
    bool waitLog(const std::string& text, std::chrono::milliseconds t = 5s) const { return m_box.waitForOutput(text, t); }
    size_t countLog(const std::string& text) const
    {
        std::string out = m_box.output();
        size_t n = 0;
        // The search resumes one character after each match, so overlapping matches count: "aa" in
        // "aaa" counts 2.
        for (size_t pos = out.find(text); pos != std::string::npos; pos = out.find(text, pos + 1))
            ++n;
        return n;
    }
    std::string real(const std::string& rel) const { return root.path() + rel; }

    // Asks the emulator to push `payload` (a JSON object text) as `cmd`.
    int controlPush(int cmd, int seq, const std::string& payload)
    {
        tq_box_state s = tqBoxState();
        // The command to push travels as the data element of a 9900 request carrying the current
        // login session.
        std::string text = "{\"data\":[{\"cmd\":" + std::to_string(cmd) + ",\"seq\":" + std::to_string(seq) +
                           ",\"data\":" + payload + "}],\"header\":{\"cmd\":9900,\"session\":\"" + s.session +
                           "\",\"seq\":0,\"error\":0}}";
        // A fresh connection for each push; 0 means some answer arrived within 5000 ms, and its
        // content is not checked.
        tqmsg::Socket sock;
        if (tqmsg::TQ_MsgConnect(m_address.c_str(), m_port, sock) != 0)
            return -1;
        if (tqmsg::TQ_MsgSend(sock.get(), text.data(), text.size()) != 0)
            return -1;
        std::string answer;
        int wait = 5000;
        return tqmsg::TQ_MsgReceive(sock.get(), answer, &wait) > 0 ? 0 : -1;
    }

    // Public so tests can reach the served root, the config directory and the log directory
    // directly.
    testsupport::ScopedAppData app;
    testsupport::TempDir root;
    testsupport::TempDir config;
    testsupport::TempDir logDir;

private:
    testsupport::ChildProcess m_box;
    std::unique_ptr<router_task> m_rt;
    std::string m_address;
    int m_port = 0;
    bool m_started = false;
};

}  // namespace filetest
