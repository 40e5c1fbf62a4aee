/*
 * Runs the client's update flow: zel_checkUpdate asks the service for the latest version and reads
 * the JSON answer into ZelUpdateInfo, and zel_runUpdateFlow uses it to tell the user, reuse a
 * verified leftover package or download a new one, and hand it to the installer before quitting.
 * The only shared state is g_flowRunning, which lets one flow at a time pass the version checks
 * into the download and install steps. UpdateThread runs the same flow on its own thread and keeps
 * the outcome.
 */
#include "facade/update/update_check.h"

#include <json-c/json.h>

#include <atomic>
#include <cctype>
#include <cstdio>

#include "base/app_files.h"
#include "base/easy_log.h"
#include "base/file_io.h"
#include "base/fixed_settings.h"
#include "base/settings.h"
#include "facade/webapi/web_api.h"
#include "facade/zel_result.h"
#include "platform/shell_open.h"
#include "platform/tick.h"
#include "platform/ui_language.h"
#include "platform/window_messages.h"

namespace {

constexpr int kDownloadTries = 3;
// Wait after the installer has been handed over and before the quit request.
constexpr uint32_t kQuitDelayMs = 500;

// Set by exchange in zel_runUpdateFlow, so a second flow returns AlreadyRunning; cleared by the
// Release guard on every later return.
std::atomic<bool> g_flowRunning{false};

// A missing key reads as 0, so an answer without error_code counts as success and one without
// status as "no newer version".
int intMember(json_object* o, const char* key)
{
    json_object* v = nullptr;
    return json_object_object_get_ex(o, key, &v) ? json_object_get_int(v) : 0;
}

// A missing key or a JSON null both give an empty string.
std::string textMember(json_object* o, const char* key)
{
    json_object* v = nullptr;
    if (!json_object_object_get_ex(o, key, &v) || json_object_is_type(v, json_type_null))
        return {};
    return json_object_get_string(v);
}

// A version text becomes part of a file name: letters, digits, ".", "-"
// and "_" only, and not a "." or ".." of its own.
bool safeVersion(const std::string& v)
{
    // "2.1.0-rc_1" passes; "../x" fails on '/', and "." or ".." alone would name a folder.
    if (v.empty() || v.size() > 64 || v == "." || v == "..")
        return false;
    for (unsigned char c : v)
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '_')
            return false;
    return true;
}

bool matchesAnnounced(const std::string& path, const ZelUpdateInfo& info)
{
    // Size first, the cheap test, before the hashes read the whole file.
    if (base::FileSize(path) != info.size)
        return false;
    // A leftover of the right size is installed only when it is the
    // announced package, byte for byte.
    if (webapi::fileMd5(path) != info.md5)
        return false;
    // SHA-256 is compared only when the service announced one.
    return info.sha256.empty() || webapi::fileSha256(path) == info.sha256;
}

UpdateOutcome startInstaller(UpdateDialogs& dialogs, const std::string& path, const UpdateQuit& quit)
{
    // On failure the user gets message 4; on success the quit goes to the caller's callback, else
    // UM_APP_EXIT to the main window.
    const std::string opener = settings::Get(platform::kKeyOpenCommand, platform::kDefaultOpenCommand);
    if (!platform::ShellOpen(opener, path)) {
        TQ_LOG_E("installer start fail:%s", path.c_str());
        dialogs.inform("TQ_UI_UPDATE_MESSAGE4");
        return UpdateOutcome::InstallerFailed;
    }
    platform::SleepMs(kQuitDelayMs);
    if (quit)
        quit();
    else
        platform::PostMessage(zel_mainWindow(), UM_APP_EXIT, 0, 0);
    return UpdateOutcome::Installing;
}

}  // namespace

std::string zel_updateRequestUrl()
{
    std::string base = webapi::usingFallback() ? "https://" + settings::UpdateServiceFallbackIp()
                                               : settings::UpdateServiceUrl();
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/ota/latestVersion?productId=" + settings::kProductId + "&version=" + settings::kClientVersion +
           "&language=" + platform::UiLanguageCode();
}

bool zel_checkUpdate(ZelUpdateInfo& info, std::string& errorText)
{
    // Reset first, so any failed check leaves the defaults (status 0).
    info = ZelUpdateInfo{};
    const std::string url = zel_updateRequestUrl();
    CEasyLog::LogInfoMsg(url);
    std::string body;
    const int rc = webapi::plainGet(url, body);
    if (rc != 0) {
        errorText = "request failed: " + std::to_string(rc);
        return false;
    }
    // root is released with json_object_put on every path after a successful parse.
    json_object* root = json_tokener_parse(body.c_str());
    if (!root || !json_object_is_type(root, json_type_object)) {
        if (root)
            json_object_put(root);
        errorText = "unreadable answer";
        return false;
    }
    const int code = intMember(root, "error_code");
    if (code != 0) {
        errorText = textMember(root, "error_msg");
        json_object_put(root);
        return false;
    }
    json_object* data = nullptr;
    // An answer with error_code 0 but no data object still returns true with status 0, which the
    // flow reports as up to date.
    if (json_object_object_get_ex(root, "data", &data) && json_object_is_type(data, json_type_object)) {
        info.status = intMember(data, "status");
        info.force = intMember(data, "force");
        json_object* vi = nullptr;
        if (info.status == 1 && json_object_object_get_ex(data, "versionInfo", &vi) &&
            json_object_is_type(vi, json_type_object)) {
            info.productId = textMember(vi, "productId");
            info.version = textMember(vi, "version");
            info.url = textMember(vi, "url");
            json_object* size = nullptr;
            info.size = json_object_object_get_ex(vi, "size", &size) ? json_object_get_int64(size) : 0;
            info.description = textMember(vi, "description");
            info.md5 = textMember(vi, "md5");
            info.sha256 = textMember(vi, "sha256");
        }
    }
    json_object_put(root);
    return true;
}

std::string zel_installerPath(const std::string& version)
{
    if (!safeVersion(version))
        return {};
    const std::string tmp = settings::AppDataSubFolder(settings::kFolderTmp);
    // Empty also when the tmp folder cannot be had, which the flow treats like an unusable path.
    return tmp.empty() ? std::string() : tmp + "/Ombrix." + version + ".deb";
}

UpdateOutcome zel_runUpdateFlow(UpdateDialogs& dialogs, UpdateQuit quit)
{
    ZelUpdateInfo info;
    std::string error;
    if (!zel_checkUpdate(info, error)) {
        TQ_LOG_E("update check fail:%s", error.c_str());
        dialogs.inform("TQ_UI_UPDATE_MESSAGE9");
        return UpdateOutcome::CheckFailed;
    }
    // These first returns come before the running flag, so concurrent flows may each check; only
    // the steps below are exclusive.
    if (info.status != 1) {
        dialogs.inform("TQ_UI_UPDATE_MESSAGE8");
        return UpdateOutcome::UpToDate;
    }
    if (g_flowRunning.exchange(true))
        return UpdateOutcome::AlreadyRunning;
    struct Release {
        ~Release() { g_flowRunning = false; }
    } release;

    if (!safeVersion(info.version)) {
        TQ_LOG_E("update version refused");
        dialogs.inform("TQ_UI_UPDATE_MESSAGE9");
        return UpdateOutcome::CheckFailed;
    }
    dialogs.release(info.version, info.description);
    const std::string path = zel_installerPath(info.version);
    const bool mandatory = info.force != 0;
    // A leftover package that matches the announcement skips the download question.
    if (!path.empty() && matchesAnnounced(path, info)) {
        if (mandatory)
            dialogs.inform("TQ_UI_UPDATE_MESSAGE1");
        else if (!dialogs.ask("TQ_UI_UPDATE_MESSAGE2"))
            return UpdateOutcome::Declined;
        return startInstaller(dialogs, path, quit);
    }

    if (!dialogs.ask("TQ_UI_UPDATE_MESSAGE3"))
        return UpdateOutcome::Declined;
    // Only verified HTTPS brings a package to install.
    if (path.empty() || info.url.rfind("https://", 0) != 0) {
        TQ_LOG_E("update download not started:%s", info.url.c_str());
        dialogs.inform("TQ_UI_UPDATE_MESSAGE7");
        return UpdateOutcome::DownloadNotStarted;
    }
    std::remove(path.c_str());  // a leftover that is not the package
    // The path always holds a '/' from zel_installerPath, so the split finds one.
    const size_t slash = path.find_last_of('/');
    const std::string folder = path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    bool done = false;
    // Success needs both the call's result and `done`.
    if (!webapi::downloadInstaller(info.url, folder, name, name, kDownloadTries, info.md5, done, info.sha256) ||
        !done) {
        // Nothing of a failed download stays, not even an empty partial file.
        std::remove(path.c_str());
        std::remove((path + ".tmp").c_str());
        dialogs.inform("TQ_UI_UPDATE_MESSAGE4");
        return UpdateOutcome::DownloadFailed;
    }
    if (mandatory)
        dialogs.inform("TQ_UI_UPDATE_MESSAGE5");
    else if (!dialogs.ask("TQ_UI_UPDATE_MESSAGE6"))
        return UpdateOutcome::Declined;
    return startInstaller(dialogs, path, quit);
}

UpdateThread::UpdateThread(UpdateDialogs& dialogs, UpdateQuit quit)
    : m_thread([this, &dialogs, quit = std::move(quit)] { m_outcome = zel_runUpdateFlow(dialogs, quit); })
{
}

void UpdateThread::join()
{
    // The joinable test makes repeated calls harmless; the jthread's destructor joins when join()
    // was never called.
    if (m_thread.joinable())
        m_thread.join();
}
