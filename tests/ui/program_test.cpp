// The program as a process: one instance per user, a clean end on SIGTERM,
// the crash report on a fatal signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QTest>
#include <fstream>
#include <filesystem>
#include <sstream>
#include <unistd.h>

#include "shell/startup.h"
#include "tests/ui/login_env.h"
#include "tests/ui/ui_test_app.h"

namespace {

// A file that cannot be opened gives an empty string, so log() can be polled before the program
// has written anything.
std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override { ombrix_test::EnsureApp(); }

    // Runs the built binary with the caller's environment plus the offscreen platform, allowing 30
    // s for it to start.
    void start(QProcess& p)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.setProgram(QString::fromLatin1(OMBRIX_TEST_BIN_DIR "/ombrix"));
        p.start();
        ASSERT_TRUE(p.waitForStarted(30000));
    }
    std::string log() const { return readAll(m_env.appData() + "/lib_log.txt"); }
    // Polls the log 600 times, 100 ms apart, for about a minute in all, letting events run between
    // reads.
    bool waitForLog(const std::string& text)
    {
        for (int i = 0; i < 600; ++i) {
            if (log().find(text) != std::string::npos) return true;
            QTest::qWait(100);
        }
        return false;
    }

    ombrix_test::LoginEnv m_env;
};

TEST_F(ProgramTest, SecondStartExitsZeroAndFirstEndsCleanlyOnSigterm)
{
    QProcess first;
    start(first);
    // The first copy has logged its start before the second is launched, so the second meets a
    // running instance.
    ASSERT_TRUE(waitForLog("InternetMonitor0")) << log();
    QProcess second;
    start(second);
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    // The second copy wrote nothing: one start in the log.
    const std::string text = log();
    // find and rfind agree only when the marker occurs once, and the wait above proved that it
    // occurs.
    EXPECT_EQ(text.find("InternetMonitor0"), text.rfind("InternetMonitor0"));

    // SIGTERM must end the first copy with exit code 0 and its closing line in the log.
    kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_NE(log().find("close end0"), std::string::npos);
}

TEST_F(ProgramTest, FatalSignalWritesTheCrashReportAndExitsOne)
{
    QProcess p;
    start(p);
    ASSERT_TRUE(waitForLog("InternetMonitor0")) << log();
    // A normal exit with code 1, rather than a death by signal, shows the program handled the
    // signal and exited itself; its report goes into the same log.
    kill(pid_t(p.processId()), SIGSEGV);
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    const std::string text = log();
    EXPECT_NE(text.find("[exceptions]"), std::string::npos);
    EXPECT_NE(text.find("[stacktrace]"), std::string::npos);
}

TEST(LogTrim, OnlyFilesAboveTheLimitAndTheOldNamesGo)
{
    ombrix_test::LoginEnv env;
    const std::string lib = env.appData() + "/lib_log.txt";
    const std::string app = env.appData() + "/app_log.txt";
    // Each file is created with one byte; the two zelvik_ names must go whatever their size.
    for (const std::string& f : {lib, app, env.appData() + "/zelvik_app_log.txt", env.appData() + "/zelvik_lib_log.txt"}) {
        std::ofstream(f) << "x";
    }
    // The limit is exact: a file of 104857600 bytes stays and one of 104857601 goes. The second
    // trim shows the same file goes once it is one byte over.
    ASSERT_EQ(truncate(lib.c_str(), 104857600), 0);
    ASSERT_EQ(truncate(app.c_str(), 104857601), 0);
    TrimLogFiles(env.appData());
    EXPECT_TRUE(std::filesystem::exists(lib));
    EXPECT_FALSE(std::filesystem::exists(app));
    EXPECT_FALSE(std::filesystem::exists(env.appData() + "/zelvik_app_log.txt"));
    EXPECT_FALSE(std::filesystem::exists(env.appData() + "/zelvik_lib_log.txt"));
    ASSERT_EQ(truncate(lib.c_str(), 104857601), 0);
    TrimLogFiles(env.appData());
    EXPECT_FALSE(std::filesystem::exists(lib));
}

}  // namespace
