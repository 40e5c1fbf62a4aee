// A private application data folder and cloud settings that point at a
// closed loopback port, so widget tests never reach a real service.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace ombrix_test {

class LoginEnv {
public:
    LoginEnv()
    {
        char pattern[] = "/tmp/ombrix-ui-XXXXXX";
        m_root = mkdtemp(pattern);
        std::filesystem::create_directories(m_root + "/Ombrix");
        setenv("APPDATA", m_root.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", m_root.c_str(), 1);
        const std::string closed = "http://127.0.0.1:" + std::to_string(testsupport::freeTcpPort("127.0.0.1"));
        setenv("OMBRIX_WEB_SERVICE_URL", closed.c_str(), 1);
        setenv("OMBRIX_TQSL_BASE_URL", closed.c_str(), 1);
        setenv("OMBRIX_WEB_SERVICE_FALLBACK_IP", "127.0.0.1", 1);
        setenv("OMBRIX_BROADCAST_ADDRESS", "127.255.255.255", 1);
        setenv("OMBRIX_INTERNET_PROBE_URL", "", 1);
    }
    ~LoginEnv() { std::filesystem::remove_all(m_root); }
    const std::string& root() const { return m_root; }
    std::string appData() const { return m_root + "/Ombrix"; }

private:
    std::string m_root;
};

}  // namespace ombrix_test
