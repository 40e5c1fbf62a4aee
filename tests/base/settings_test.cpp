// Guards where the program keeps its data and how fixed settings are found:
// a wrong folder loses the user's accounts and queues, a wrong look-up order
// sends requests to the wrong service.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/fixed_settings.h"
#include "base/settings.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::TempDir;

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
public:
    // Passing nullptr as value unsets the variable for the scope. m_had records whether the
    // variable existed at all, so the destructor can unset one that was absent instead of setting
    // it to an empty string.
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        // The old value is copied into m_old at once, because the string getenv returns may be
        // overwritten by the setenv or unsetenv that follows.
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        m_old = m_had ? old : "";
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // Several ScopedEnv objects in one test are destroyed in reverse order, so each variable gets
    // back the value it had before the test.
    ~ScopedEnv()
    {
        if (m_had) {
            setenv(m_name.c_str(), m_old.c_str(), 1);
        } else {
            unsetenv(m_name.c_str());
        }
    }

private:
    std::string m_name;
    std::string m_old;
    bool m_had = false;
};

// The result is false both for a missing path and for a path that exists but is not a directory.
bool isFolder(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(AppDataFolderTest, ExistingOmbrixFolderBelowAppDataIsUsed)
{
    testsupport::ScopedAppData appData;
    // The expected path is the scoped data root with the program's folder name appended.
    EXPECT_EQ(settings::AppDataFolder(), appData.path() + "/Ombrix");
}

TEST(AppDataFolderTest, WithoutOmbrixBelowAppDataTheDataGoesBelowProgramData)
{
    // Both temp dirs start empty, so APPDATA has no program folder, and the lookup falls through
    // to PROGRAMDATA.
    TempDir appData;
    TempDir programData;
    ScopedEnv a("APPDATA", appData.path().c_str());
    ScopedEnv p("PROGRAMDATA", programData.path().c_str());
    EXPECT_EQ(settings::AppDataFolder(), programData.path() + "/Ombrix");
    EXPECT_TRUE(isFolder(programData.path() + "/Ombrix")) << "the fallback folder is created";
    EXPECT_FALSE(isFolder(appData.path() + "/Ombrix")) << "nothing is made below APPDATA";
}

// Guards against data and logs in a system-wide folder (/var/lib when the
// program runs as root) when APPDATA has no Ombrix folder.
TEST(AppDataFolderTest, WithoutOmbrixBelowAppDataAndNoProgramDataTheXdgDataHomeIsUsed)
{
    TempDir appData;
    TempDir xdg;
    ScopedEnv a("APPDATA", appData.path().c_str());
    // With PROGRAMDATA unset as well, the third place tried is XDG_DATA_HOME, where the folder is
    // also created.
    ScopedEnv p("PROGRAMDATA", nullptr);
    ScopedEnv x("XDG_DATA_HOME", xdg.path().c_str());
    EXPECT_EQ(settings::AppDataFolder(), xdg.path() + "/Ombrix");
    EXPECT_TRUE(isFolder(xdg.path() + "/Ombrix"));
}

TEST(AppDataFolderTest, WithoutAppDataTheXdgDataHomeIsTheRoot)
{
    TempDir xdg;
    // The folder is made beforehand, so the lookup only has to pick it. Creating it is not part of
    // what this test checks.
    ASSERT_EQ(mkdir((xdg.path() + "/Ombrix").c_str(), 0700), 0);
    ScopedEnv a("APPDATA", nullptr);
    ScopedEnv x("XDG_DATA_HOME", xdg.path().c_str());
    EXPECT_EQ(settings::AppDataFolder(), xdg.path() + "/Ombrix");
}

TEST(AppDataFolderTest, WithoutAppDataOrXdgTheHomeDataFolderIsTheRoot)
{
    TempDir home;
    // Three separate mkdir calls are needed because mkdir does not create missing parents.
    ASSERT_EQ(mkdir((home.path() + "/.local").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((home.path() + "/.local/share").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((home.path() + "/.local/share/Ombrix").c_str(), 0700), 0);
    ScopedEnv a("APPDATA", nullptr);
    ScopedEnv x("XDG_DATA_HOME", nullptr);
    ScopedEnv h("HOME", home.path().c_str());
    EXPECT_EQ(settings::AppDataFolder(), home.path() + "/.local/share/Ombrix");
}

// name is the argument given to AppDataSubFolder, and relative is the suffix expected after the
// data folder.
struct SubFolderCase {
    const char* name;
    const char* relative;
};

// The quotes show a leading slash, as in "/tmp", in failure messages.
void PrintTo(const SubFolderCase& c, std::ostream* os)
{
    *os << '"' << c.name << '"';
}

class SubFolderTest : public ::testing::TestWithParam<SubFolderCase> {};

// The "/tmp" case shows that a leading slash still lands below the data folder rather than at the
// filesystem root. "cache/onlinedit/open" shows that every nested level is created.
TEST_P(SubFolderTest, SubFolderIsJoinedAndCreated)
{
    testsupport::ScopedAppData appData;
    const std::string expected = appData.path() + "/Ombrix" + GetParam().relative;
    EXPECT_EQ(settings::AppDataSubFolder(GetParam().name), expected);
    EXPECT_TRUE(isFolder(appData.path() + "/Ombrix" + GetParam().relative));
}

// There is no name generator, so the runs are numbered 0 to 4.
INSTANTIATE_TEST_SUITE_P(Names, SubFolderTest,
                         ::testing::Values(SubFolderCase{"db", "/db"}, SubFolderCase{"cache", "/cache"},
                                           SubFolderCase{"/tmp", "/tmp"}, SubFolderCase{"tqls", "/tqls"},
                                           SubFolderCase{"cache/onlinedit/open", "/cache/onlinedit/open"}));

// gtest builds a new fixture for every test, so each test gets its own data folder and settings
// file.
class SettingsLookupTest : public ::testing::Test {
protected:
    void writeSettings(const std::string& json)
    {
        ASSERT_TRUE(testsupport::writeFile(m_appData.path() + "/Ombrix/settings.json", json));
    }
    testsupport::ScopedAppData m_appData;
};

// app_id is set in both the file and OMBRIX_APP_ID, and the environment wins. web_service_url
// comes only from the file, and update_service_url is found nowhere, so the default "dflt" is
// returned. WebServiceUrl() and AppId() must give the same results as Get.
TEST_F(SettingsLookupTest, EnvironmentBeatsFileBeatsDefault)
{
    writeSettings(R"({"web_service_url": "https://127.0.0.5:9000", "app_id": "fromfile00000001"})");
    ScopedEnv env("OMBRIX_APP_ID", "fromenv000000001");
    EXPECT_EQ(settings::Get("app_id", "dflt"), "fromenv000000001");
    EXPECT_EQ(settings::Get("web_service_url", "dflt"), "https://127.0.0.5:9000");
    EXPECT_EQ(settings::Get("update_service_url", "dflt"), "dflt");
    EXPECT_EQ(settings::WebServiceUrl(), "https://127.0.0.5:9000");
    EXPECT_EQ(settings::AppId(), "fromenv000000001");
}

// Guards against the installation's file overriding what the user set, or
// being ignored so the program falls back to compiled-in values.
TEST_F(SettingsLookupTest, InstallationFileComesAfterTheUsersFileAndBeforeDefaults)
{
    // The installation file is named by OMBRIX_SYSTEM_SETTINGS. app_id is in both files, and the
    // user's value wins. mqtt_host and mqtt_port appear only in the installation file.
    // web_service_url is in neither, so the default is returned.
    const std::string system = m_appData.path() + "/system-settings.json";
    ASSERT_TRUE(testsupport::writeFile(system, R"({"mqtt_host": "127.0.0.7", "mqtt_port": 61614, "app_id": "system0000000001"})"));
    ScopedEnv env("OMBRIX_SYSTEM_SETTINGS", system.c_str());
    writeSettings(R"({"app_id": "user000000000001"})");
    EXPECT_EQ(settings::SystemSettingsFile(), system);
    EXPECT_EQ(settings::Get("app_id", "dflt"), "user000000000001");
    EXPECT_EQ(settings::Get("mqtt_host", "dflt"), "127.0.0.7");
    EXPECT_EQ(settings::GetInt("mqtt_port", 1), 61614);
    EXPECT_EQ(settings::Get("web_service_url", "dflt"), "dflt");
}

TEST_F(SettingsLookupTest, KeyWithDotsAndDashesMapsToUnderscoresInTheEnvironment)
{
    // The key is upper-cased, and its dots and dashes become underscores: "broker.user-name"
    // becomes OMBRIX_BROKER_USER_NAME.
    ScopedEnv env("OMBRIX_BROKER_USER_NAME", "u1");
    EXPECT_EQ(settings::Get("broker.user-name"), "u1");
}

TEST_F(SettingsLookupTest, BrokenOrMissingFileGivesDefaults)
{
    // Each step uses its own default, d1 to d4, so a value left over from an earlier step would
    // show. The steps are: no file, text that is not JSON, an array at the top level, and an
    // object where a scalar is expected.
    EXPECT_EQ(settings::Get("web_service_url", "d1"), "d1");
    writeSettings("{ not json");
    EXPECT_EQ(settings::Get("web_service_url", "d2"), "d2");
    writeSettings(R"(["web_service_url"])");
    EXPECT_EQ(settings::Get("web_service_url", "d3"), "d3");
    writeSettings(R"({"web_service_url": {"nested": 1}})");
    EXPECT_EQ(settings::Get("web_service_url", "d4"), "d4");
}

TEST_F(SettingsLookupTest, NumbersInTheFileAreReadAsText)
{
    // The JSON number 61614 comes back as the text "61614". GetInt falls back to its default for
    // "12x" because of the trailing characters, for "99999999999" because it is above the int
    // maximum of 2147483647, and for a key that is not there.
    writeSettings(R"({"broker_port": 61614, "retries": "3", "bad": "12x", "huge": "99999999999"})");
    EXPECT_EQ(settings::Get("broker_port"), "61614");
    EXPECT_EQ(settings::GetInt("broker_port", 1), 61614);
    EXPECT_EQ(settings::GetInt("retries", 1), 3);
    EXPECT_EQ(settings::GetInt("bad", 7), 7);
    EXPECT_EQ(settings::GetInt("huge", 8), 8);
    EXPECT_EQ(settings::GetInt("missing", 9), 9);
}

TEST_F(SettingsLookupTest, CompiledInDefaultsStayOnLoopback)
{
    // rfind(prefix, 0) == 0 tests whether the string starts with the loopback prefix. No settings
    // file or variable is set here, so the compiled-in values are the ones checked.
    for (const std::string& url : {settings::WebServiceUrl(), settings::UpdateServiceUrl()}) {
        EXPECT_EQ(url.rfind("https://127.", 0), 0u) << url;
    }
    for (const std::string& ip : {settings::WebServiceFallbackIp(), settings::UpdateServiceFallbackIp()}) {
        EXPECT_EQ(ip.rfind("127.", 0), 0u) << ip;
    }
}

TEST(FixedSettingsTest, ApplicationIdAndSecretDefaultsHaveTheServiceFormat)
{
    // find_first_not_of returning npos means no character outside lowercase letters and digits. An
    // empty string would also pass, so the size checks are what make the test fail on an empty
    // value.
    auto lowerAlnum = [](const std::string& s) {
        return s.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") == std::string::npos;
    };
    const std::string id = settings::kDefaultAppId;
    const std::string secret = settings::kDefaultAppSecret;
    EXPECT_EQ(id.size(), 16u);
    EXPECT_TRUE(lowerAlnum(id));
    EXPECT_EQ(secret.size(), 30u);
    EXPECT_TRUE(lowerAlnum(secret));
}

}  // namespace
