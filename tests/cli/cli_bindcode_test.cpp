// ombrix-cli reaching a box by its bind code: the cloud lookup names the
// box's tunnel identity, the box answers no discovery, so the connection
// goes through the tunnel.
#include "tests/cli/cli_box.h"
#include "tests/platform/tunnel_test_peers.h"
#include "tests/support/cloud_fixtures.h"

namespace clitest {
namespace {

constexpr const char* kUid = "ZELVIK-CLI-0001";
constexpr const char* kTunnelUser = "cli-tunnel";

class BindCodeBox : public CliBox {
protected:
    const char* address() const override { return "127.0.0.216"; }
    std::vector<std::string> boxArgs() const override
    {
        return {"--silent",         "--tunnel-port", std::to_string(m_tunnelPort), "--tunnel-uid",  kUid,
                "--tunnel-user",    kTunnelUser,     "--tunnel-password",          m_tunnelSecret, "--mac",
                "AA:BB:CC:21:60:01"};
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_pki.ok());
        ASSERT_TRUE(testsupport::writeFile(m_cloudDir.file("boxes.json"),
                                           std::string(R"([{"bc": "CLIBC216", "dev_id": ")") + kUid +
                                               R"(", "deviceId": "dev-216", "deviceName": "Study",
                   "deviceType": "V7", "mac": "AA:BB:CC:21:60:01", "online": "true"}])"));
        m_sim = std::make_unique<testsupport::CloudSim>(
            m_pki, std::vector<std::string>{"--devices", m_cloudDir.file("boxes.json")});
        ASSERT_TRUE(m_sim->ok()) << m_sim->output();
        CliBox::SetUp();
        m_tunnelPort = m_box->waitForPort(std::string("tunnel: listening on ") + address() + ":", 10s);
        ASSERT_NE(m_tunnelPort, 0) << boxLog();
        ASSERT_TRUE(
            testsupport::writeFile(m_cloudDir.file("rendezvous.txt"),
                                   std::string(kUid) + " " + address() + ":" + std::to_string(m_tunnelPort) + "\n"));
        const std::vector<std::pair<const char*, std::string>> env = {
            {"OMBRIX_HTTP_CA_FILE", m_pki.caCert()},
            {"OMBRIX_WEB_SERVICE_URL", m_sim->baseUrl()},
            {"OMBRIX_TUNNEL_RENDEZVOUS", m_cloudDir.file("rendezvous.txt")},
            {"OMBRIX_TUNNEL_USER", kTunnelUser},
            {"OMBRIX_TUNNEL_PASSWORD", m_tunnelSecret},
            {"OMBRIX_BOX_PORT", std::to_string(m_port)},
            {"OMBRIX_TUNNEL_COMMAND_PORT", std::to_string(testsupport::freeTcpPort())},
            {"OMBRIX_TUNNEL_WEB_PORT", std::to_string(testsupport::freeTcpPort())},
            {"OMBRIX_TUNNEL_BT_PORT", std::to_string(testsupport::freeTcpPort())},
            {"OMBRIX_TUNNEL_SYNC_PORT", std::to_string(testsupport::freeTcpPort())},
        };
        for (const auto& [name, value] : env) m_env.push_back(std::make_unique<ScopedVar>(name, value));
    }

    std::vector<std::string> bindGlobal(const std::string& code) const
    {
        return {"--bind-code", code, "--password", kPassword, "--data-dir", m_data.path()};
    }

    testsupport::TestPki m_pki;
    testsupport::TempDir m_cloudDir;
    std::unique_ptr<testsupport::CloudSim> m_sim;
    std::vector<std::unique_ptr<ScopedVar>> m_env;
    int m_tunnelPort = 0;  // the box picks it: a port probed here could go to its command socket
    // Each box has its own generated tunnel secret.
    std::string m_tunnelSecret = tunneltest::randomSecret();
};

// Guards against --bind-code being accepted but never reaching the box. The
// box answers no discovery, so only the tunnel can bring its entries back.
TEST_F(BindCodeBox, ListingGoesThroughTheTunnel)
{
    CliResult r = cliWith(bindGlobal("CLIBC216"), {"ls", "/disk1/docs"}, 90);
    EXPECT_EQ(r.status, 0) << r.err << "\n" << boxLog();
    EXPECT_NE(r.out.find("readme.txt"), std::string::npos) << r.out;
}

TEST_F(BindCodeBox, UnknownBindCodeFailsWithAMessage)
{
    CliResult r = cliWith(bindGlobal("NOSUCH99"), {"ls", "/"}, 60);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("no box is bound"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace clitest
