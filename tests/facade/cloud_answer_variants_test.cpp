// The client against the cloud answering in the other forms the services
// allow: only the members they define (no "sha256" beside the MD5), laid
// out over several lines, or both; and with the request date held to a
// bound. Bind-code lookup, authorisation start and the update flow must
// work the same.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>

#include "base/easy_log.h"
#include "facade/update/update_check.h"
#include "facade/webapi/web_api.h"
#include "tests/support/cloud_fixtures.h"
#include "tests/support/test_support.h"
#include "tq_client/tqlibs/tqsllib/tqsl.h"

using namespace testsupport;

namespace {

constexpr const char* kAppId = "variantapp000001";
constexpr const char* kSecret = "variantsecret0000000000000001";

struct Variant {
    const char* name;
    std::vector<std::string> args;
    bool lean;
    friend void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }
};

class CloudAnswerVariants : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pki.ok());
        CEasyLog::Init(m_dir.file("lib_log.txt"), m_dir.file("app_log.txt"));
        // The client writes its request date from the local clock and calls
        // it GMT; on a UTC clock that is the time the cloud bounds.
        setenv("TZ", "UTC", 1);
        tzset();
        setenv("OMBRIX_APP_ID", kAppId, 1);
        setenv("OMBRIX_APP_SECRET", kSecret, 1);
        setenv("OMBRIX_HTTP_CA_FILE", m_pki.caCert().c_str(), 1);
        setenv("OMBRIX_HTTP_VERBOSE", "0", 1);

        std::mt19937 gen(23);
        m_package.resize(40000);
        for (char& c : m_package) {
            c = static_cast<char>(gen());
        }
        ASSERT_TRUE(writeFile(m_served.file("Ombrix.1.3.0.deb"), m_package));
        writeFile(m_dir.file("boxes.json"), R"([{"bc": "BCV001", "dev_id": "UID-V-001", "deviceId": "dev-v1",
            "deviceName": "Garage", "deviceType": "V7", "mac": "AA:BB:CC:0A:00:01", "online": "true"}])");
        std::vector<std::string> args = {"--devices", m_dir.file("boxes.json"), "--files", m_served.path(), "--ota",
                                         m_dir.file("release.json"), "--auth-id", "variant01", "--expiry", "75",
                                         "--max-date-skew", "600"};
        args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
        m_sim = std::make_unique<CloudSim>(m_pki, args);
        ASSERT_TRUE(m_sim->ok()) << m_sim->output();
        writeFile(m_dir.file("release.json"),
                  "{\"productId\":\"RMX-WK(C.04)\",\"version\":\"1.3.0\",\"url\":\"" + m_sim->baseUrl() +
                      "/files/Ombrix.1.3.0.deb\",\"size\":" + std::to_string(m_package.size()) +
                      ",\"description\":\"notes\",\"md5\":\"" + digest("md5") + "\",\"sha256\":\"" +
                      digest("sha256") + "\",\"force\":0}");
        setenv("OMBRIX_WEB_SERVICE_URL", m_sim->baseUrl().c_str(), 1);
        setenv("OMBRIX_UPDATE_SERVICE_URL", m_sim->baseUrl().c_str(), 1);
        setenv("OMBRIX_TQSL_BASE_URL", m_sim->baseUrl().c_str(), 1);
    }
    void TearDown() override
    {
        tqslTQSLRADestroy();
        for (const char* name : {"OMBRIX_WEB_SERVICE_URL", "OMBRIX_UPDATE_SERVICE_URL", "OMBRIX_TQSL_BASE_URL",
                                 "OMBRIX_HTTP_CA_FILE", "OMBRIX_OPEN_COMMAND"}) {
            unsetenv(name);
        }
    }

    // Digest of the package by the openssl command line, in lower-case hex.
    std::string digest(const std::string& kind)
    {
        std::string out;
        runCommand("openssl dgst -" + kind + " -r '" + m_served.file("Ombrix.1.3.0.deb") + "'", &out);
        return out.substr(0, out.find(' '));
    }

    ScopedAppData m_appData;
    TempDir m_dir, m_served;
    TestPki m_pki;
    std::string m_package;
    std::unique_ptr<CloudSim> m_sim;
};

TEST_P(CloudAnswerVariants, BindCodeLookupFillsTheDevice)
{
    ZelDevice d;
    EXPECT_TRUE(webapi::lookupByBindCode("BCV001", d));
    EXPECT_EQ(d.tunnelUid, "UID-V-001") << m_sim->output();
    EXPECT_EQ(d.deviceId, "dev-v1");
    EXPECT_EQ(d.name, "Garage");
    EXPECT_EQ(d.deviceType, "V7");
    EXPECT_EQ(d.mac, "aa:bb:cc:0a:00:01");
    EXPECT_TRUE(d.online);
    EXPECT_FALSE(webapi::usingFallback());
}

// The authorisation start reads the answer (its subscription then fails, as
// no messaging runs here); the client's real dated request passes the bound.
TEST_P(CloudAnswerVariants, AuthorisationAnswerIsRead)
{
    ASSERT_EQ(tqslInit(kAppId, kSecret), 0);
    std::string url, id;
    int expiry = 0;
    EXPECT_EQ(tqslRequestAuthStart(url, id, expiry), -1) << m_sim->output();
    EXPECT_EQ(url, "https://127.0.0.1/sl/auth?code=variant01");
    EXPECT_EQ(id, "variant01");
    EXPECT_EQ(expiry, 75);
    EXPECT_EQ(m_sim->output().find("refused"), std::string::npos) << m_sim->output();
}

struct AgreeingDialogs : UpdateDialogs {
    std::vector<std::string> shown;
    void inform(const char* key) override { shown.push_back(std::string("i:") + key); }
    bool ask(const char* key) override
    {
        shown.push_back(std::string("a:") + key);
        return true;
    }
};

// The update check and the whole flow: package fetched, checked and handed
// to the installer, with or without the SHA-256 the services do not define.
TEST_P(CloudAnswerVariants, UpdateFlowInstallsThePackage)
{
    ZelUpdateInfo info;
    std::string error;
    ASSERT_TRUE(zel_checkUpdate(info, error)) << error << m_sim->output();
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.version, "1.3.0");
    EXPECT_EQ(info.size, static_cast<int64_t>(m_package.size()));
    EXPECT_EQ(info.md5, digest("md5"));
    EXPECT_EQ(info.sha256, GetParam().lean ? std::string() : digest("sha256"));

    const std::string opener = m_dir.file("opener.sh");
    writeFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + m_dir.file("opened.log") + "'\n");
    chmod(opener.c_str(), 0755);
    setenv("OMBRIX_OPEN_COMMAND", opener.c_str(), 1);
    AgreeingDialogs dialogs;
    int quits = 0;
    EXPECT_EQ(zel_runUpdateFlow(dialogs, [&] { ++quits; }), UpdateOutcome::Installing) << m_sim->output();
    const std::string installer = zel_installerPath("1.3.0");
    EXPECT_EQ(readFile(installer), m_package);
    EXPECT_NE(readFile(m_dir.file("opened.log")).find(installer), std::string::npos);
    EXPECT_EQ(quits, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CloudAnswerVariants,
    ::testing::Values(Variant{"Plain", {}, false}, Variant{"Lean", {"--lean-answers"}, true},
                      Variant{"Pretty", {"--pretty-answers"}, false},
                      Variant{"LeanAndPretty", {"--lean-answers", "--pretty-answers"}, true}),
    [](const ::testing::TestParamInfo<Variant>& i) { return std::string(i.param.name); });

}  // namespace
