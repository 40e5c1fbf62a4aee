// The local login shared by the device list and the scan view, and the
// boxes the person logged in to before ("bound" boxes).
//
// Bound boxes are the rows of the account's device list (userdevice: the
// account name and the box's device id), written after every login. A box
// found on the LAN is bound when its discovery device id is one of them. The
// account of a bound box is the name it was logged in with: a remembered
// bind code (the code login's user name) or the LAN account, the setting
// "lan_user" ("admin", the box's administrator) for boxes never reached by
// a code. The box password is remembered in the account's code row, as the
// code login does; the LAN account has no code row, so it is asked each time.
//
// Work runs as window jobs (shell/window_jobs.h): results reach the window
// as posted calls or messages, never by touching widgets.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "facade/zel_records.h"
#include "platform/ui/ui_kit.h"

class DBManager;

// Messages of the device views (posted to the login window).
enum : uint32_t {
    UM_DEVICE_BACK_TO_LIST = 1033,  // a local login ended without a session
    UM_DEVICE_SWALLOWED = 1078,
    UM_DEVICE_LIST_READY = 1079,  // lParam: ZelDeviceList* taken by the receiver
    UM_DEVICE_REFRESH = 1154,
    UM_SHOW_DEVICE_LIST = 1602,  // private: switch to the plain device list
};

namespace lanlogin {

// The account of boxes without a remembered code.
std::string LanAccount();

struct BoundBox {
    std::string account;
    std::string deviceId;
    std::string name;  // the code row's box name; empty when unknown
};
std::vector<BoundBox> BoundBoxes(DBManager& db);

// The boxes found, split by the bound ones. Online: bound and in sight (the
// sighting, with its account); offline: bound, not in sight (reachable only
// through the tunnel: connection mode 1, host empty); fresh: in sight, not
// bound. A sighting without a host or with "0.0.0.0" counts as not found.
struct Sorted {
    ZelDeviceList online;
    ZelDeviceList offline;
    ZelDeviceList fresh;
};
Sorted SortBoxes(const ZelDeviceList& found, const std::vector<BoundBox>& bound);

// How long a scan waits for discovery after starting it, and at most for a
// first answer when none has come by then (ms).
inline constexpr int kScanWaitMs = 1000;
inline constexpr int kScanFirstAnswerMs = 3000;

// Starts the library and waits `waitMs` for discovery (up to `firstAnswerMs`
// more while no box is in sight), then copies the sighting list and stops
// the services (a worker's call).
ZelDeviceList ScanLan(int waitMs, int firstAnswerMs);

// One local login at a time per view; the flag outlives the view.
class LocalLogin {
public:
    // Starts the login of `device` as a job reporting to `window`. False
    // (nothing started) while one runs.
    bool Start(ui::HWND window, const ZelDevice& device);
    bool Running() const { return m_running->load(); }

private:
    std::shared_ptr<std::atomic<bool>> m_running = std::make_shared<std::atomic<bool>>(false);
};

// The login itself, on the caller's thread: 0 when UM_LOGIN_DONE_LOCAL was
// sent, 160 when the person cancelled the password box, 1 when the disk
// views took over, else the failing code (already shown to the person).
int RunLocalLogin(ui::HWND window, ZelDevice device);

}  // namespace lanlogin
