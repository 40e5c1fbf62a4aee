/*
 * Shows one combined list of boxes and logs in to the one picked. Fetch runs fetchBoxes as a
 * window job guarded by the shared m_fetching flag. The result comes back as a heap list in the
 * lParam of UM_DEVICE_LIST_READY; OnMessage takes ownership of it and hands its contents to
 * onList. showState keeps one of four state widgets visible (result, no device, loading, logging
 * in), and startLogin needs a row chosen through Notify.
 */
#include "login/device_view.h"

#include <QPushButton>

#include "base/easy_log.h"
#include "login/login_messages.h"
#include "login/tutk_view.h"
#include "shell/err_box.h"
#include "shell/lang_strings.h"
#include "shell/network_monitor.h"
#include "shell/window_jobs.h"
#include "transfers/db/db_manager.h"

namespace {

// Row height handed to the list's SetAdapter.
constexpr int kRowHeight = 44;

// The boxes in sight, then the bound boxes that are not (remote).
ZelDeviceList fetchBoxes()
{
    const ZelDeviceList found = lanlogin::ScanLan(lanlogin::kScanWaitMs, lanlogin::kScanFirstAnswerMs);
    DBManager db;
    const lanlogin::Sorted sorted = lanlogin::SortBoxes(found, lanlogin::BoundBoxes(db));
    // List order is online, then fresh, then offline: two online boxes, one new and one offline
    // box give four rows in that order.
    ZelDeviceList out = sorted.online;
    out.insert(out.end(), sorted.fresh.begin(), sorted.fresh.end());
    out.insert(out.end(), sorted.offline.begin(), sorted.offline.end());
    return out;
}

}  // namespace

Device::Device() = default;
Device::~Device() = default;

void Device::Init()
{
    for (const char* name : {"device_title", "device_small_msg", "device_loading_msg", "device_logining_msg",
                             "device_check", "device_check1", "device_check2", "device_check3"}) {
        LocalizeText(Find(name));
    }
    for (const char* name : {"device_refresh", "device_login", "device_ok", "device_scan"}) {
        LocalizeTextPlain(Find(name));
    }
    m_adapter = std::make_unique<DeviceListAdapter>(m_window, [] { return std::make_unique<CFingerItemView>(); });
    m_list = dynamic_cast<ui::AdapterListView*>(Find("device_list"));
    if (m_list) m_list->SetAdapter(m_adapter.get(), kRowHeight);
}

void Device::showState(const char* shown)
{
    for (const char* name : {"device_result", "device_no_device", "device_loading", "device_logining"}) {
        if (QWidget* w = Find(name)) w->setVisible(std::string(name) == shown);
    }
    if (QWidget* fail = Find("device_fail")) fail->setVisible(std::string(shown) == "device_no_device");
}

void Device::Activate(ui::WPARAM)
{
    // Clears the old rows and the selection before fetching, so the list is empty while the
    // loading state shows.
    m_boxes.clear();
    m_selected.reset();
    m_adapter->SetRows({});
    if (m_list) m_list->NotifyDataChanged();
    Fetch();
}

void Device::Fetch()
{
    CEasyLog::LogInfoMsg("get device");
    bool expected = false;
    // compare_exchange_strong lets only one fetch job run; a second request while one runs is
    // logged and dropped.
    if (!m_fetching->compare_exchange_strong(expected, true)) {
        CEasyLog::LogInfoMsg("getting device return");
        return;
    }
    showState("device_loading");
    const ui::HWND hwnd = m_window->Handle();
    RunWindowJob("device-list", [hwnd, running = m_fetching] {
        // The list is built on the worker thread and passed by pointer; after a successful post,
        // only the window's handler frees it.
        auto* list = new ZelDeviceList(fetchBoxes());
        // The flag clears before the post, so a new fetch may start while this list waits in the
        // queue.
        running->store(false);
        // The list belongs to the receiver; a refused post leaves it here.
        if (!platform::PostMessage(hwnd, UM_DEVICE_LIST_READY, 0, reinterpret_cast<ui::LPARAM>(list))) {
            delete list;
        }
    });
}

void Device::onList(ZelDeviceList boxes)
{
    CEasyLog::LogInfoMsg("get device over");
    m_boxes = std::move(boxes);
    // Each new list drops the selection, so a login cannot use a box from the previous list.
    m_selected.reset();
    m_adapter->SetRows(m_boxes);
    if (m_list) m_list->NotifyDataChanged();
    // The refresh button reads try-again when nothing was found, refresh otherwise.
    SetControlText(Find("device_refresh"),
                   GetLangString(m_boxes.empty() ? "TQ_UI_P2PVIEW_BTN_TRYAGAIN" : "TQ_UI_FDTABVIEW_BTN_BRUSH"));
    showState(m_boxes.empty() ? "device_no_device" : "device_result");
    // Enter logs in to the chosen box, or searches again when none is found.
    if (auto* button = Find<QPushButton>(m_boxes.empty() ? "device_refresh" : "device_login")) {
        // Enter logs in to the chosen box, or searches again when none is found.
        button->setDefault(true);
        button->setFocus();
    }
}

void Device::startLogin()
{
    if (!m_selected) {
        ShowErrBox(m_window, GetLangString("TQ_UI_DEVICEVIEW_MSG_SELECTDEVICE"));
        return;
    }
    // The logging-in state shows only when m_login accepts the start; otherwise the current state
    // stays.
    if (m_login.Start(m_window->Handle(), *m_selected)) {
        showState("device_logining");
    }
}

bool Device::OnMessage(uint32_t msg, ui::WPARAM, ui::LPARAM lParam)
{
    switch (msg) {
        case UM_DEVICE_LIST_READY: {
            // unique_ptr frees the posted list after its contents are moved out; a null lParam
            // yields an empty list.
            std::unique_ptr<ZelDeviceList> list(reinterpret_cast<ZelDeviceList*>(lParam));
            onList(list ? std::move(*list) : ZelDeviceList{});
            return true;
        }
        case UM_ASK_PASSWORD: {
            auto* request = reinterpret_cast<PasswordRequest*>(lParam);
            return request && ShowPasswordBox(m_window, *request) == ui::IDOK;
        }
        case UM_NETWORK_CHANGED:
            // Network changes become UM_DEVICE_REFRESH posts, so both reach Fetch through the
            // window queue.
            platform::PostMessage(m_window->Handle(), UM_DEVICE_REFRESH, 0, 0);
            return true;
        case UM_DEVICE_REFRESH:
            Fetch();
            return true;
        case UM_DEVICE_BACK_TO_LIST:
            showState(m_boxes.empty() ? "device_no_device" : "device_result");
            return true;
        // Consumed with no action.
        case UM_DEVICE_SWALLOWED:
            return true;
        default:
            return false;
    }
}

void Device::Notify(ui::TNotifyUI& msg)
{
    if (!IsVisible()) {
        return;
    }
    const std::string& n = msg.sName;
    if (msg.sType == "itemclick" && n == "device_list") {
        // wParam is the clicked row index.
        m_selected = m_adapter->Row(int(msg.wParam));
        SelectDevice(m_selected, {{m_list, m_adapter.get()}});
    } else if (msg.sType == "itemactivate" && n == "device_list") {
        startLogin();
    } else if (msg.sType == "return" && !m_fetching->load()) {
        if (auto* button = qobject_cast<QPushButton*>(msg.pSender); button && button->isVisible()) {
            button->click();
        } else if (m_boxes.empty()) {
            Fetch();
        } else {
            startLogin();
        }
    } else if (msg.sType == "click") {
        if (n == "device_close") {
            platform::PostMessage(m_window->Handle(), UM_APP_EXIT, 0, 0);
        } else if (n == "device_small") {
            m_window->showMinimized();
        } else if (n == "device_refresh") {
            Fetch();
        } else if (n == "device_ok" || n == "device_login") {
            startLogin();
        } else if (n == "device_scan") {
            platform::PostMessage(m_window->Handle(), UM_SHOW_DEVICE_SCAN, 0, 0);
        }
    }
}
