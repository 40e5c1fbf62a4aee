// The emulator's HTTPS server: OpenSSL on one loopback listening socket,
// requests served one after the other through the route table.
#pragma once

#include "tools/cloudsim/routes.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace cloudsim {

class HttpsServer {
public:
    HttpsServer();
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // Loads the certificate and key and binds; port 0 takes a free port.
    bool open(const std::string& address, int port, const std::string& certFile, const std::string& keyFile);
    int port() const { return m_port; }
    // Serves until `stop` is set (checked at least every 200 ms).
    void run(const std::vector<Route>& routes, const std::atomic<bool>& stop);

private:
    struct Impl;
    void serveOne(int fd, const std::vector<Route>& routes);

    std::unique_ptr<Impl> m_impl;
    int m_port = 0;
};

}  // namespace cloudsim
