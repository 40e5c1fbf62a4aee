// Test fixtures of the cloud services: a test CA with a server certificate
// made at run time, a real mosquitto broker with TLS on a free loopback port
// (restartable), the cloud emulator, and a plain HTTP server that records
// the bytes it receives. Each object owns its files and processes and
// removes or stops them on destruction.
#pragma once

#include "tests/support/test_support.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// The cloud's request signature computed outside our code (Python's hmac):
// Base64 HMAC-SHA1, ten characters from `offset`, percent-encoded.
std::string referenceSignature(const std::string& stringToSign, const std::string& key, int offset);
// The whole Base64 HMAC-SHA1 of `text` under `key`, computed by Python's hmac.
std::string referenceHmacBase64(const std::string& text, const std::string& key);

// A CA and a server certificate for 127.0.0.1 and localhost (EC P-256), or
// for the names given as an OpenSSL subjectAltName value.
class TestPki {
public:
    explicit TestPki(const std::string& caName = "Ombrix Test CA",
                     const std::string& serverNames = "DNS:localhost,IP:127.0.0.1");
    bool ok() const { return m_ok; }
    std::string caCert() const { return m_dir.file("ca.pem"); }
    std::string serverCert() const { return m_dir.file("server.pem"); }
    std::string serverKey() const { return m_dir.file("server.key"); }

private:
    TempDir m_dir;
    bool m_ok = false;
};

// mosquitto on 127.0.0.1 with TLS and a password file.
class MosquittoBroker {
public:
    MosquittoBroker(const TestPki& pki, std::string user, std::string password);
    ~MosquittoBroker();
    bool start();  // picks a free port the first time, keeps it afterwards
    void stop();
    bool restart(std::chrono::milliseconds downTime = std::chrono::milliseconds(500));
    int port() const { return m_port; }
    std::string address() const { return "ssl://127.0.0.1:" + std::to_string(m_port); }
    std::string log() const;
    // Points this process's (and its children's) messaging settings at the
    // broker: host, port, account and the CA file as certificate bundle.
    void exportClientSettings() const;

private:
    const TestPki& m_pki;
    std::string m_user;
    std::string m_password;
    TempDir m_dir;
    int m_port = 0;
    std::unique_ptr<ChildProcess> m_process;
};

// zelvik-cloudsim serve with the PKI's server certificate on a free port.
class CloudSim {
public:
    explicit CloudSim(const TestPki& pki, std::vector<std::string> extraArgs = {});
    bool ok() const { return m_port > 0; }
    int port() const { return m_port; }
    std::string baseUrl() const { return "https://127.0.0.1:" + std::to_string(m_port); }
    std::string output() const { return m_process.output(); }

private:
    TempDir m_dir;
    ChildProcess m_process;
    int m_port = 0;
};

// A plain HTTP/1.1 server on 127.0.0.1 that records each request's bytes and
// answers with a fixed status and body, sent as chunked pieces with a pause
// between them when `chunks` is above 1.
class RecordingHttpServer {
public:
    RecordingHttpServer(int status, std::string body, int chunks = 1,
                        std::chrono::milliseconds pause = std::chrono::milliseconds(0));
    ~RecordingHttpServer();
    int port() const { return m_port; }
    std::string url(const std::string& target) const;
    std::vector<std::string> requests() const;
    // An extra response header line ("Name: value"); set before the first request.
    void addHeader(const std::string& line) { m_extraHeaders += line + "\r\n"; }

private:
    void serve(std::stop_token stop);
    void answer(int fd);

    int m_status;
    std::string m_body;
    int m_chunks;
    std::chrono::milliseconds m_pause;
    std::string m_extraHeaders;
    int m_listener = -1;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::jthread m_thread;
};

}  // namespace testsupport
