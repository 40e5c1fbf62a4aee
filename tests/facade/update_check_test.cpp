// The update check and its flow against zelvik-cloudsim's update service
// over verified HTTPS: the dialogs shown, the package in the tmp folder, the
// installer handed to the opener (a stand-in script) and the quit request.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <random>

#include "base/app_files.h"
#include "base/easy_log.h"
#include "base/settings.h"
#include "facade/update/update_check.h"
#include "facade/webapi/web_api.h"
#include "tests/support/cloud_fixtures.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

// Version every release in this file announces unless a case overrides it; the installer name
// Ombrix.1.2.0.deb that the tests expect is built from it, as the last test shows.
constexpr const char* kNewVersion = "1.2.0";

// Records each inform and ask in order, so a test compares the whole dialog sequence. It answers
// every ask with the same `agree` value and keeps what release() was told, so the tests can check
// the version and notes a message could name.
struct ScriptedDialogs : UpdateDialogs {
    bool agree = true;
    std::vector<std::string> shown;  // "i:KEY" for inform, "a:KEY" for ask
    std::string version, notes;  // as told by release()
    void inform(const char* key) override { shown.push_back(std::string("i:") + key); }
    void release(const std::string& v, const std::string& n) override
    {
        version = v;
        notes = n;
    }
    // Records the key before answering, so a declined question still shows up in `shown`.
    bool ask(const char* key) override
    {
        shown.push_back(std::string("a:") + key);
        return agree;
    }
};

// key(3) gives "TQ_UI_UPDATE_MESSAGE3", the same spelling as the literal keys in the first test.
std::string key(int n) { return "TQ_UI_UPDATE_MESSAGE" + std::to_string(n); }

class UpdateFlow : public ::testing::Test {
protected:
    // Order matters: the CA file is in the environment before the emulator starts, and the release
    // file exists before the emulator is handed its path.
    void SetUp() override
    {
        ASSERT_TRUE(m_pki.ok());
        CEasyLog::Init(m_logs.file("lib_log.txt"), m_logs.file("app_log.txt"));
        setenv("OMBRIX_HTTP_CA_FILE", m_pki.caCert().c_str(), 1);
        // The fixed seed gives the same 60000 bytes on every run, so the served package and the
        // md5 announced for it stay reproducible.
        std::mt19937 gen(11);
        m_package.resize(60000);
        for (char& c : m_package)
            c = static_cast<char>(gen());
        ASSERT_TRUE(writeFile(m_served.file("Ombrix.1.2.0.deb"), m_package));
        // Same size as the real package but other bytes, so a release pointing here differs from
        // the announcement only in its checksum.
        ASSERT_TRUE(writeFile(m_served.file("other.deb"), std::string(60000, 'x')));
        // m_sim is still null here, so the url is empty; the file only has to exist for the --ota
        // argument.
        writeRelease(kNewVersion, 0);
        m_sim = std::make_unique<CloudSim>(m_pki, std::vector<std::string>{"--files", m_served.path(), "--ota",
                                                                           m_release.file("release.json")});
        ASSERT_TRUE(m_sim->ok()) << m_sim->output();
        writeRelease(kNewVersion, 0);  // now with the server's address in the URL
        setenv("OMBRIX_UPDATE_SERVICE_URL", m_sim->baseUrl().c_str(), 1);
        // The script appends its first argument to opened.log, so opened() lists every path handed
        // to the opener, one per line; chmod makes it executable.
        const std::string opener = m_scripts.file("opener.sh");
        writeFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + m_scripts.file("opened.log") + "'\n");
        chmod(opener.c_str(), 0755);
        setenv("OMBRIX_OPEN_COMMAND", opener.c_str(), 1);
    }
    // Unsets the variables so later tests in the same process do not inherit this fixture's
    // emulator or opener.
    void TearDown() override
    {
        unsetenv("OMBRIX_HTTP_CA_FILE");
        unsetenv("OMBRIX_UPDATE_SERVICE_URL");
        unsetenv("OMBRIX_OPEN_COMMAND");
    }

    // What the service announces. `extra` adds members ("sha256", ...).
    void writeRelease(const std::string& version, int force, const std::string& file = "Ombrix.1.2.0.deb",
                      const std::string& extra = {})
    {
        // The url follows the emulator's address; `file` picks which served file it names, while
        // size and md5 always describe m_package.
        const std::string url = m_sim ? m_sim->baseUrl() + "/files/" + file : "";
        // `extra` is inserted raw before the closing brace, so it must start with a comma; an
        // extra "url" member produces a second url key in the JSON.
        writeFile(m_release.file("release.json"),
                  "{\"productId\":\"RMX-WK(C.04)\",\"version\":\"" + version + "\",\"url\":\"" + url +
                      "\",\"size\":" + std::to_string(m_package.size()) + ",\"description\":\"fixes\",\"md5\":\"" +
                      md5(m_package) + "\",\"force\":" + std::to_string(force) + extra + "}");
    }
    // Writes the bytes to a scratch file because webapi::fileMd5 takes a path.
    std::string md5(const std::string& bytes)
    {
        writeFile(m_scripts.file("hash.bin"), bytes);
        return webapi::fileMd5(m_scripts.file("hash.bin"));
    }
    std::string tmpFolder() const { return m_appData.path() + "/Ombrix/tmp"; }
    std::string installer() const { return tmpFolder() + "/Ombrix.1.2.0.deb"; }
    // Counts package downloads in the emulator log; searching again from p + 1 counts each match
    // once. The log is not reset between runs, so the count covers the whole test.
    int fileGets() const
    {
        const std::string out = m_sim->output();
        int n = 0;
        for (size_t p = out.find("GET /files/"); p != std::string::npos; p = out.find("GET /files/", p + 1))
            ++n;
        return n;
    }
    std::string opened() const { return readFile(m_scripts.file("opened.log")); }

    // Resets the quit count, runs one update thread and joins it before reading the outcome, so
    // the quit callback, which captures by reference, has finished by then. m_quitAfter is the
    // time from start to the quit request.
    UpdateOutcome run(ScriptedDialogs& dialogs)
    {
        m_quits = 0;
        const auto started = std::chrono::steady_clock::now();
        UpdateThread t(dialogs, [&] {
            ++m_quits;
            m_quitAfter = std::chrono::steady_clock::now() - started;
        });
        t.join();
        return t.outcome();
    }

    ScopedAppData m_appData;
    TempDir m_logs, m_served, m_release, m_scripts;
    TestPki m_pki;
    std::string m_package;
    // Declared after m_pki and the temp folders, so it is destroyed before them.
    std::unique_ptr<CloudSim> m_sim;
    int m_quits = 0;
    std::chrono::steady_clock::duration m_quitAfter{};
};

// Guards against an up-to-date (or refused) answer that still writes or
// downloads something.
TEST_F(UpdateFlow, NoNewerVersionTouchesNoFile)
{
    struct Case {
        const char* release;  // version announced, or "error"
        const char* shownKey;
        UpdateOutcome outcome;
    };
    // The request check below shows the client sends version 1.1.8, so the first case announces
    // the same version and the second an older one; both expect key 8.
    for (Case c : {Case{"1.1.8", "TQ_UI_UPDATE_MESSAGE8", UpdateOutcome::UpToDate},
                   Case{"1.0.9", "TQ_UI_UPDATE_MESSAGE8", UpdateOutcome::UpToDate},
                   Case{"error", "TQ_UI_UPDATE_MESSAGE9", UpdateOutcome::CheckFailed}}) {
        // The error case still announces a newer version, so CheckFailed and key 9 can only come
        // from the error_code member.
        if (std::string(c.release) == "error")
            writeRelease(kNewVersion, 0, "Ombrix.1.2.0.deb", ",\"error_code\":20001");
        else
            writeRelease(c.release, 0);
        ScriptedDialogs dialogs;
        EXPECT_EQ(run(dialogs), c.outcome) << c.release;
        EXPECT_EQ(dialogs.shown, std::vector<std::string>{std::string("i:") + c.shownKey}) << c.release;
        // Not even the tmp folder may be created.
        EXPECT_FALSE(std::filesystem::exists(tmpFolder())) << c.release;
        EXPECT_EQ(fileGets(), 0);
        EXPECT_EQ(m_quits, 0);
    }
    // The request the service saw: product, version and language.
    EXPECT_NE(m_sim->output().find("GET /ota/latestVersion?productId=RMX-WK(C.04)&version=1.1.8&language=en"),
              std::string::npos)
        << m_sim->output();
}

// Guards against fetching a package that is already there.
TEST_F(UpdateFlow, PresentInstallerIsNotDownloadedAgain)
{
    std::filesystem::create_directories(tmpFolder());
    // The whole package sits under its final name before the run, so the flow goes straight to the
    // key 2 question with no download.
    ASSERT_TRUE(writeFile(installer(), m_package));
    ScriptedDialogs dialogs;
    EXPECT_EQ(run(dialogs), UpdateOutcome::Installing);
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{"a:" + key(2)});
    EXPECT_EQ(fileGets(), 0);
    EXPECT_EQ(opened(), installer() + "\n");
    EXPECT_EQ(m_quits, 1);
    // The quit request comes at least 500 ms after the thread starts.
    EXPECT_GE(m_quitAfter, std::chrono::milliseconds(500));
}

// Guards against installing a corrupt package: a damaged partial file left by
// an earlier run makes the resumed download wrong; it is deleted and the
// package fetched again whole.
TEST_F(UpdateFlow, CorruptDownloadIsDeletedAndFetchedAgain)
{
    std::filesystem::create_directories(tmpFolder());
    // 20000 zero bytes stand where the package's first bytes should be; resuming from them gives a
    // file whose checksum fails. The second GET is the fresh whole fetch.
    ASSERT_TRUE(writeFile(installer() + ".tmp", std::string(20000, '\0')));
    ScriptedDialogs dialogs;
    EXPECT_EQ(run(dialogs), UpdateOutcome::Installing) << m_sim->output();
    EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"a:" + key(3), "a:" + key(6)}));
    // Byte-for-byte equality with the served package, checked through sha256 of both files.
    EXPECT_EQ(sha256File(installer()), sha256File(m_served.file("Ombrix.1.2.0.deb")));
    EXPECT_EQ(fileGets(), 2);
    EXPECT_EQ(opened(), installer() + "\n");
    EXPECT_EQ(m_quits, 1);
}

struct DownloadCase {
    const char* name;
    int force;
    const char* file;   // what the URL serves
    const char* extra;  // more members of the release
    bool agree;
    UpdateOutcome outcome;
    std::vector<std::string> shown;
    bool installed;
};
// Failure messages name the case instead of dumping the struct.
void PrintTo(const DownloadCase& c, std::ostream* os) { *os << c.name; }

class UpdateDownload : public UpdateFlow, public ::testing::WithParamInterface<DownloadCase> {};

// Guards against a mandatory update that asks, a declined one that installs,
// and a package whose checksums do not match being installed or kept.
TEST_P(UpdateDownload, Outcome)
{
    const DownloadCase& c = GetParam();
    std::string extra = c.extra;
    // "sha256-good" is a marker replaced by the package's real sha256; every other extra is
    // spliced into the release as written.
    if (extra == "sha256-good") {
        writeFile(m_scripts.file("p.bin"), m_package);
        extra = ",\"sha256\":\"" + webapi::fileSha256(m_scripts.file("p.bin")) + "\"";
    }
    writeRelease(kNewVersion, c.force, c.file, extra);
    ScriptedDialogs dialogs;
    dialogs.agree = c.agree;
    EXPECT_EQ(run(dialogs), c.outcome) << m_sim->output();
    EXPECT_EQ(dialogs.shown, c.shown);
    // Whatever the outcome, the flow must leave no partial file behind.
    EXPECT_EQ(std::filesystem::exists(installer()), c.installed);
    // A failed download leaves nothing behind, not even an empty partial file.
    EXPECT_FALSE(std::filesystem::exists(installer() + ".tmp"));
    // The messages can name the version on offer and its notes.
    EXPECT_EQ(dialogs.version, kNewVersion);
    EXPECT_EQ(dialogs.notes, "fixes");
    EXPECT_EQ(opened(), c.installed ? installer() + "\n" : "");
    // The opener and the quit happen only when the package was kept.
    EXPECT_EQ(m_quits, c.installed ? 1 : 0);
}

// force 1 turns the second question into an inform (key 5); a declined first ask (key 3) ends the
// flow. A bad checksum, a missing file or a plain-http url ends with key 4 or key 7 and no
// installer.
const DownloadCase kDownloadCases[] = {
    {"Mandatory", 1, "Ombrix.1.2.0.deb", "", true, UpdateOutcome::Installing, {"a:" + key(3), "i:" + key(5)}, true},
    {"WithSha256", 0, "Ombrix.1.2.0.deb", "sha256-good", true, UpdateOutcome::Installing,
     {"a:" + key(3), "a:" + key(6)}, true},
    {"Sha256Mismatch", 0, "Ombrix.1.2.0.deb", ",\"sha256\":\"00\"", true, UpdateOutcome::DownloadFailed,
     {"a:" + key(3), "i:" + key(4)}, false},
    {"Md5Mismatch", 0, "other.deb", "", true, UpdateOutcome::DownloadFailed, {"a:" + key(3), "i:" + key(4)}, false},
    {"PackageMissing", 0, "nosuch.deb", "", true, UpdateOutcome::DownloadFailed, {"a:" + key(3), "i:" + key(4)}, false},
    {"DownloadDeclined", 0, "Ombrix.1.2.0.deb", "", false, UpdateOutcome::Declined, {"a:" + key(3)}, false},
    {"PlainHttpRefused", 0, "Ombrix.1.2.0.deb", ",\"url\":\"http://127.0.0.1:9/x.deb\"", true,
     UpdateOutcome::DownloadNotStarted, {"a:" + key(3), "i:" + key(7)}, false},
};
INSTANTIATE_TEST_SUITE_P(Update, UpdateDownload, ::testing::ValuesIn(kDownloadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Version text that could climb out of the tmp folder, split a path or carry shell characters
// gives an empty path instead of a file name.
TEST(UpdatePaths, VersionTextCannotLeaveTheTmpFolder)
{
    ScopedAppData appData;
    EXPECT_EQ(zel_installerPath("1.2.0"), appData.path() + "/Ombrix/tmp/Ombrix.1.2.0.deb");
    for (const char* bad : {"../../x", "1.2/3", "", "..", "1 2", "1.2;rm"})
        EXPECT_EQ(zel_installerPath(bad), "") << bad;
}

}  // namespace
