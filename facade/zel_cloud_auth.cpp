/*
 * Runs cloud authorisation. tqslInit starts the service, and g_running makes repeat calls return
 * true until release clears it. The listener callback stores the phone's answer under a mutex and
 * posts kZelMsgAuthAnswer to the window set by zel_setAuthWindow. That window then reads the text
 * with zel_lastAuthAnswer.
 */
#include "facade/zel_cloud_auth.h"

#include <atomic>
#include <mutex>

#include "base/app_files.h"
#include "base/easy_log.h"
#include "base/settings.h"
#include "facade/zel_result.h"
#include "tq_client/tqlibs/tqsllib/tqsl.h"

namespace {

constexpr size_t kAppIdMax = 63;
constexpr size_t kAppSecretMax = 127;
constexpr size_t kCertDirMax = 259;

std::atomic<platform::HWND> g_authWindow{nullptr};
std::atomic<bool> g_running{false};
std::mutex g_answerLock;
std::string g_answer;

// A null code is stored as an empty string; the text is stored before the message is posted, so
// the receiving window reads the new answer.
void onAuthAnswer(const char* authCode, const char* /*text*/)
{
    {
        std::lock_guard<std::mutex> g(g_answerLock);
        g_answer = authCode ? authCode : "";
    }
    platform::PostMessage(g_authWindow.load(), kZelMsgAuthAnswer, 0, 0);
}

}  // namespace

void zel_setAuthWindow(platform::HWND hwnd) { g_authWindow = hwnd; }

std::string zel_lastAuthAnswer()
{
    std::lock_guard<std::mutex> g(g_answerLock);
    return g_answer;
}

bool zel_tqslInit(const std::string& appId, const std::string& appSecret)
{
    // While running, returns true without calling tqslInit again with the new id and secret.
    if (g_running.load()) {
        return true;
    }
    const std::string id = appId.substr(0, kAppIdMax);
    const std::string secret = appSecret.substr(0, kAppSecretMax);
    const int rc = zel::checked("zel_tqslInit", tqslInit(id.c_str(), secret.c_str()));
    g_running = rc == 0;
    return rc == 0;
}

bool zel_tqslTQSLRACreate()
{
    std::string dir = settings::AppDataSubFolder(settings::kFolderTqls);
    // An empty folder path, or one longer than 259 bytes, is logged and fails with -1 without
    // calling the library.
    if (dir.empty() || dir.size() > kCertDirMax) {
        return zel::checked("zel_tqslTQSLRACreate", -1) == 0;
    }
    return zel::checked("zel_tqslTQSLRACreate", tqslTQSLRACreate(dir.c_str())) == 0;
}

bool zel_tqslRequestAuthStart(std::string& authUrl, std::string& authId, int& validSeconds)
{
    std::string url, id;
    const int rc = zel::checked("zel_tqslRequestAuthStart", tqslRequestAuthStart(url, id, validSeconds));
    if (rc != 0) {
        return false;
    }
    // Appends rather than replaces: the URL is cut to 1023 bytes and the id to 63.
    authUrl += url.substr(0, 1023);
    authId += id.substr(0, 63);
    return true;
}

bool zel_tqslTQSLRASetAuthListener(const std::string& authId)
{
    // authId appears only in the log line; the listener itself is registered with onAuthAnswer
    // alone.
    TQ_LOG_M("auth listener %s", authId.substr(0, 63).c_str());
    return zel::checked("zel_tqslTQSLRASetAuthListener", tqslTQSLRASetAuthListener(onAuthAnswer)) == 0;
}

void zel_tqslTQSLRARelease()
{
    tqslTQSLRADestroy();
    g_running = false;
}
