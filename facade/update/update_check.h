// The client's update check: asks the update service (setting
// "update_service_url"; its fallback "update_service_fallback_ip" once the
// web service switched to its fallback) whether a newer version exists and,
// when the user agrees, downloads the package into the `tmp` folder over
// verified HTTPS, checks its MD5 (and SHA-256 when the service gives one),
// hands it to the desktop's package installer (setting "open_command",
// default "xdg-open") and quits the client 500 ms later.
//
// The flow runs on a worker thread; its dialogs are the message boxes of
// the window layer, reached through UpdateDialogs with the language keys
// "TQ_UI_UPDATE_MESSAGE1" to "TQ_UI_UPDATE_MESSAGE9".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

struct ZelUpdateInfo {
    int status = 0;  // 1: a newer version exists
    int force = 0;   // non-zero: the update is mandatory
    // versionInfo, read only when status is 1.
    std::string productId;
    std::string version;
    std::string url;
    int64_t size = 0;
    std::string description;
    std::string md5;
    std::string sha256;  // empty when the service gave none
};

// The request URL of the check (base address, path and query).
std::string zel_updateRequestUrl();
// True when the service answered with error_code 0; else `errorText` holds
// its error_msg (or a transport error text).
bool zel_checkUpdate(ZelUpdateInfo& info, std::string& errorText);

// Where the package of `version` goes: tmp + "/Ombrix." + version + ".deb".
// Empty when the version text could steer the path elsewhere.
std::string zel_installerPath(const std::string& version);

// The message boxes of the flow.
class UpdateDialogs {
public:
    virtual ~UpdateDialogs() = default;
    // A message box with the text of `key` and OK.
    virtual void inform(const char* key) = 0;
    // A question with the text of `key`; true when the user agrees.
    virtual bool ask(const char* key) = 0;
    // The announced version and its notes, told before the messages that
    // speak of that version.
    virtual void release(const std::string& version, const std::string& notes) {}
};

enum class UpdateOutcome {
    CheckFailed,       // message 9
    UpToDate,          // message 8
    AlreadyRunning,    // another flow runs
    Declined,          // the user said no to the download or the install
    DownloadFailed,    // message 4
    DownloadNotStarted,  // message 7
    InstallerFailed,   // the installer could not be handed over
    Installing,        // installer started, quit requested
};

// Quit request of the flow; the default posts UM_APP_EXIT (1025) to the
// main window.
using UpdateQuit = std::function<void()>;

// The whole flow on the calling thread.
UpdateOutcome zel_runUpdateFlow(UpdateDialogs& dialogs, UpdateQuit quit = {});

// The flow on a thread of its own, joined by join() or the destructor.
class UpdateThread {
public:
    UpdateThread(UpdateDialogs& dialogs, UpdateQuit quit = {});
    void join();
    UpdateOutcome outcome() const { return m_outcome; }

private:
    UpdateOutcome m_outcome = UpdateOutcome::CheckFailed;
    std::jthread m_thread;
};
