#include "login/device_login.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/app_files.h"
#include "base/easy_log.h"
#include "base/machine_info.h"
#include "base/settings.h"
#include "facade/zel_box.h"
#include "facade/zel_device_state.h"
#include "facade/zel_session.h"
#include "login/login_messages.h"
#include "login/tutk_view.h"
#include "login/view_util.h"
#include "shell/err_box.h"
#include "shell/lang_strings.h"
#include "shell/window_jobs.h"
#include "transfers/db/db_manager.h"

namespace lanlogin {

namespace {

constexpr int kCancelled = 160;
constexpr int kVersionTries = 3;

bool inSight(const ZelDevice& d) { return !d.host.empty() && d.host != "0.0.0.0"; }

// Shows the error-code box for `code`, then sends the view back to its list.
void failTo(ui::HWND window, int code)
{
    PostToWindow(window, [window, code] {
        ShowErrorCodeBox(code);
        platform::PostMessage(window, UM_DEVICE_BACK_TO_LIST, 0, 0);
    });
}

// The password for `account`: the remembered one, else the password box's.
// Empty optional-like result: false when the person cancelled.
bool passwordFor(ui::HWND window, DBManager& db, const std::string& account, const ZelDevice& device,
                 std::string& password, bool& remembered)
{
    const DbUser row = db.getUser(account);
    remembered = !row.name.empty() && !row.pass.empty() && settings::MarkerPresent(settings::Marker::Pass);
    if (remembered) {
        password = row.pass;
        return true;
    }
    PasswordRequest request;
    request.boxName = device.name;
    request.remember = settings::MarkerPresent(settings::Marker::Pass);
    if (platform::SendMessage(window, UM_ASK_PASSWORD, 0, reinterpret_cast<ui::LPARAM>(&request)) != 1) {
        return false;
    }
    password = request.password;
    // Only a code row keeps a password: the LAN account has no row in the
    // code list.
    if (!row.name.empty()) {
        db.updateUser(account, request.remember ? password : "", row.area, row.uname);
    }
    return true;
}

// The login answer's code; a refused connect hides it behind the next
// command's, so the login is asked once more for its own answer.
int logIn(const ZelDevice& device, const std::string& account)
{
    int rc = zel_ConnectDevice(device, account);
    if (rc > 0) {
        int error = 0;
        if (loginDevice(error, account, device)) {
            rc = zel_ConnectDevice(device, account);
        } else if (error != 0) {
            rc = error;
        }
    }
    return rc;
}

// The disk set-up views take over a box whose disk is not ready. The record
// posted stays here until the program ends (a few per run at most), so it is
// valid whether the receiver reads it or only the current device.
void showDiskSetup(ui::HWND window, const ZelDevice& box)
{
    static std::mutex lock;
    static std::vector<std::unique_ptr<ZelDevice>> handedOver;
    std::lock_guard<std::mutex> guard(lock);
    handedOver.push_back(std::make_unique<ZelDevice>(box));
    handedOver.back()->password.clear();
    platform::PostMessage(window, UM_SHOW_DISK_INIT, reinterpret_cast<ui::WPARAM>(handedOver.back().get()), 0);
}

// The id the box gave at login, else the one it was found with; a box that
// names itself by no id is not remembered (its address is no name).
std::string boxIdOf(const ZelDevice& current)
{
    const std::string id = zel_currentBoxId();
    return id == current.host ? current.deviceId : id;
}

void rememberBox(DBManager& db, const std::string& account, const std::string& deviceId)
{
    if (account.empty() || deviceId.empty()) {
        return;
    }
    DbUserDevice row;
    if (!db.getUserDevice(account, deviceId, row)) {
        db.addUserDevice(account, deviceId, "");
    }
}

// The sighting list without the boxes seen before discovery started again:
// only those discovery describes now are in sight.
ZelDeviceList inSightNow()
{
    ZelDeviceList found = zel_lanDevices();
    ZelDeviceList online;
    zel_getOnlineDevices("", online);
    std::erase_if(found, [&](const ZelDevicePtr& d) {
        return std::none_of(online.begin(), online.end(),
                            [&](const ZelDevicePtr& o) { return o->host == d->host && o->mac == d->mac; });
    });
    return found;
}

}  // namespace

std::string LanAccount() { return settings::Get("lan_user", "admin"); }

std::vector<BoundBox> BoundBoxes(DBManager& db)
{
    std::vector<DbUserDevice> rows;
    db.getUserDevices(rows);
    std::vector<BoundBox> out;
    for (const DbUserDevice& r : rows) {
        const bool seen =
            std::any_of(out.begin(), out.end(), [&](const BoundBox& b) { return b.deviceId == r.deviceId; });
        if (r.deviceId.empty() || seen) {
            continue;
        }
        out.push_back({r.name, r.deviceId, db.getUser(r.name).uname});
    }
    return out;
}

Sorted SortBoxes(const ZelDeviceList& found, const std::vector<BoundBox>& bound)
{
    Sorted s;
    std::vector<bool> taken(found.size(), false);
    for (const BoundBox& b : bound) {
        ZelDevicePtr match;
        for (size_t i = 0; i < found.size(); ++i) {
            if (!taken[i] && inSight(*found[i]) && found[i]->deviceId == b.deviceId) {
                taken[i] = true;
                match = found[i];
                break;
            }
        }
        if (match) {
            auto d = std::make_shared<ZelDevice>(*match);
            d->account = b.account;
            CEasyLog::LogInfoMsg("online:" + d->name);
            s.online.push_back(std::move(d));
        } else {
            auto d = std::make_shared<ZelDevice>();
            d->deviceId = b.deviceId;
            d->name = b.name.empty() ? b.deviceId : b.name;
            d->account = b.account;
            d->connectionMode = kZelModeTunnel;
            CEasyLog::LogInfoMsg("unline:" + d->name);
            s.offline.push_back(std::move(d));
        }
    }
    for (size_t i = 0; i < found.size(); ++i) {
        if (!taken[i] && inSight(*found[i])) {
            s.fresh.push_back(std::make_shared<ZelDevice>(*found[i]));
        }
    }
    return s;
}

ZelDeviceList ScanLan(int waitMs, int firstAnswerMs)
{
    const bool started = zel_startTQService("");
    CEasyLog::LogInfoMsg(std::string("device zel_startTQService  res:") + (started ? "1" : "0"));
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    ZelDeviceList found = inSightNow();
    // The first description comes with discovery's second pass, later than
    // the wait when the service had only just started.
    for (int waited = 0; started && found.empty() && waited < firstAnswerMs; waited += 250) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        found = inSightNow();
    }
    CEasyLog::LogInfoMsg("zel_getDeviceList res:", 1);
    CEasyLog::LogInfoMsg("zel_getDeviceList count:", int(found.size()));
    zel_stopTQService();
    return found;
}

bool LocalLogin::Start(ui::HWND window, const ZelDevice& device)
{
    bool expected = false;
    if (!m_running->compare_exchange_strong(expected, true)) {
        return false;
    }
    CEasyLog::LogInfoMsg("doLogin");
    RunWindowJob("local-login", [window, device, running = m_running] {
        RunLocalLogin(window, device);
        running->store(false);
    });
    return true;
}

int RunLocalLogin(ui::HWND window, ZelDevice device)
{
    CEasyLog::LogInfoMsg("asynLoginDevice " + device.name);
    if (device.connectionMode == kZelModeTunnel || !inSight(device)) {
        CEasyLog::LogInfoMsg("asyn tutk no");
        PostToWindow(window, [window] {
            ShowErrBox(ui::FrontWindowObject(), GetLangString("TQ_UI_DEVICEVIEW_MSG_REMOTEONLY"));
            platform::PostMessage(window, UM_DEVICE_BACK_TO_LIST, 0, 0);
        });
        return -1;
    }
    const bool started = zel_startTQService(device.host);
    CEasyLog::LogInfoMsg("asynLoginDevice tq res: ", started ? 1 : 0);
    if (!started) {
        failTo(window, -1);
        return -1;
    }
    const std::string account = device.account.empty() ? LanAccount() : device.account;
    device.account = account;
    device.clientHostName = base::ComputerName();
    device.clientProcessorId = base::ProcessorId();
    DBManager db;
    std::string password;
    bool remembered = false;
    if (!passwordFor(window, db, account, device, password, remembered)) {
        platform::PostMessage(window, UM_DEVICE_BACK_TO_LIST, 0, 0);
        return kCancelled;
    }
    device.password = password;
    password.assign(password.size(), '\0');
    zel_setCurrentUserName(account);
    zel_setLanDevice(device);

    CEasyLog::LogInfoMsg("start loginLocalDevice");
    const int rc = logIn(zel_currentDevice(), account);
    CEasyLog::LogInfoMsg("login2Device res:", rc);
    if (rc != 0) {
        // A remembered password the box refused is not offered again.
        if (rc > 0 && remembered) {
            const DbUser row = db.getUser(account);
            db.updateUser(account, "", row.area, row.uname);
        }
        failTo(window, rc);
        return rc;
    }

    // The box tells its disks only inside a session: the state is read
    // right after the login.
    ZelDeviceState state;
    const int stateRc = zel_getDeviceState(state);
    CEasyLog::LogInfoMsg("zel_getDeviceState res:", stateRc);
    if (stateRc != 0) {
        failTo(window, stateRc);
        return stateRc;
    }
    if (!state.diskReady) {
        showDiskSetup(window, zel_currentDevice());
        return 1;
    }

    std::string version;
    bool versionRead = false;
    for (int i = 0; i < kVersionTries && !versionRead; ++i) {
        versionRead = zel_GetVersion(version);
    }
    CEasyLog::LogInfoMsg("zel_getFWVersion res:", versionRead ? 0 : -1);
    CEasyLog::LogInfoMsg(versionRead ? "update fw ok" : "update fw err");
    ZelDevice current = zel_currentDevice();
    current.firmwareVersion = version;
    zel_setCurrentDevice(current);
    rememberBox(db, account, boxIdOf(current));
    platform::SendMessage(window, UM_LOGIN_DONE_LOCAL, reinterpret_cast<ui::WPARAM>(&current), 0);
    return 0;
}

}  // namespace lanlogin
