/*
 * Drives the device-scan screen as a set of panels, of which ShowPanel keeps at most one visible,
 * chosen by name from kPanels. StartScan runs the network scan and the database lookup as a window
 * job guarded by the shared m_scanning flag. It then posts the sorted result back to the window
 * thread, where onScanDone stores the three lists, refills their adapters and picks the next
 * panel. Clicks, list selection and Enter all arrive through Notify. A login needs a device in
 * m_selected; once m_login accepts it, the login panel shows until UM_DEVICE_BACK_TO_LIST returns
 * to the panel recorded in m_returnPanel.
 */
#include "login/device_scan_view.h"

#include <QPushButton>

#include "base/easy_log.h"
#include "facade/zel_session.h"
#include "login/login_messages.h"
#include "login/tutk_view.h"
#include "shell/err_box.h"
#include "shell/lang_strings.h"
#include "shell/network_monitor.h"
#include "shell/window_jobs.h"
#include "transfers/db/db_manager.h"

namespace {

// Row height handed to SetAdapter; the same value serves all three lists.
constexpr int kRowHeight = 44;

// Every panel ShowPanel toggles. A name not listed here leaves all of them hidden, so a new panel
// must be added here before it can ever show.
constexpr const char* kPanels[] = {
    "vec_device_scan_connect", "vec_device_scan_new", "vec_device_scan_login",    "vec_device_scan_bind",
    "vec_device_scan_bindno",  "vec_device_scan_add", "vec_device_scan_nodevice", "vec_device_scan_setupapp",
};

// Panels under the list title (the others carry their own headline).
const char* titleOf(const std::string& panel)
{
    // A non-null key makes ShowPanel show hor_title with that text; nullptr shows con_title
    // instead.
    if (panel == "vec_device_scan_add") return "TQ_UI_DEVSCAN_LBL_ADDDEVICE";
    if (panel == "vec_device_scan_setupapp") return "TQ_UI_DEVSCAN_LBL_APPSETUP";
    if (panel == "vec_device_scan_bind") return "TQ_UI_DEVSCAN_LBL_SELDEVICE";
    return nullptr;
}

// The button Enter stands for on a panel.
const char* mainButtonOf(const std::string& panel)
{
    // Gives ShowPanel the button to focus, and gives Notify the button Enter clicks when the
    // sender is not a visible button. Panels mapped to nullptr (connect, new, login) get neither.
    if (panel == "vec_device_scan_bind") return "device_scan_ok";
    if (panel == "vec_device_scan_add") return "device_scan_add_bind";
    if (panel == "vec_device_scan_nodevice") return "device_scan_nodevice_again";
    if (panel == "vec_device_scan_bindno") return "device_scan_nobind_add";
    if (panel == "vec_device_scan_setupapp") return "device_scan_setupapp_return";
    return nullptr;
}

}  // namespace

CDeviceScanView::CDeviceScanView() = default;
CDeviceScanView::~CDeviceScanView() = default;

void CDeviceScanView::Init()
{
    for (const char* name :
         {"device_scan_title", "device_scan_connect_msg", "device_scan_new_msg", "device_scan_login_msg",
          "device_scan_bind_online", "device_scan_bind_onlinenone", "device_scan_bind_unline", "device_scan_nobind_msg",
          "device_scan_add_msg", "device_scan_nodevice_msg", "device_scan_nodevice_text", "device_scan_setupapp_msg",
          "device_scan_setupapp_text"}) {
        LocalizeText(Find(name));
    }
    for (const char* name :
         {"device_scan_brush", "device_scan_ok", "device_scan_nobind_add", "device_scan_nobind_switch",
          "device_scan_add_refresh", "device_scan_add_cancel", "device_scan_add_bind", "device_scan_nodevice_return",
          "device_scan_nodevice_again", "device_scan_nodevice_setup", "device_scan_setupapp_return",
          "device_scan_setupapp_login"}) {
        LocalizeTextPlain(Find(name));
    }
    // The online and offline lists share one row factory; the add list builds a different item
    // view.
    auto make = [] { return std::make_unique<CDeviceItemView>(); };
    m_onlineAdapter = std::make_unique<DeviceListAdapter>(m_window, make);
    m_offlineAdapter = std::make_unique<DeviceListAdapter>(m_window, make);
    m_addAdapter = std::make_unique<DeviceListAdapter>(m_window, [] { return std::make_unique<CDeviceItem1View>(); });
    // dynamic_cast leaves the pointer null when the control is missing or of another type, and the
    // SetAdapter calls below and fillLists test it first.
    m_onlineList = dynamic_cast<ui::AdapterListView*>(Find("device_scan_onlinelist"));
    m_offlineList = dynamic_cast<ui::AdapterListView*>(Find("device_scan_unlinelist"));
    m_addList = dynamic_cast<ui::AdapterListView*>(Find("device_scan_addlist"));
    if (m_onlineList) m_onlineList->SetAdapter(m_onlineAdapter.get(), kRowHeight);
    if (m_offlineList) m_offlineList->SetAdapter(m_offlineAdapter.get(), kRowHeight);
    if (m_addList) m_addList->SetAdapter(m_addAdapter.get(), kRowHeight);
    // Starts on the connecting panel, which also sets m_panel before any login can record it.
    ShowPanel("vec_device_scan_connect");
}

void CDeviceScanView::ShowPanel(const std::string& panel)
{
    // Each listed panel shows only when its name matches, so ShowPanel("vec_device_scan_add")
    // hides the other seven.
    for (const char* name : kPanels) {
        if (QWidget* w = Find(name)) w->setVisible(panel == name);
    }
    m_panel = panel;
    const char* title = titleOf(panel);
    if (QWidget* t = Find("hor_title")) t->setVisible(title != nullptr);
    if (QWidget* t = Find("con_title")) t->setVisible(title == nullptr);
    if (title) {
        SetControlText(Find("device_scan_title"), GetLangString(title));
    }
    // Focus goes to the panel's main button, if it has one.
    if (const char* main = mainButtonOf(panel)) {
        if (auto* button = Find<QPushButton>(main)) button->setFocus();
    }
}

void CDeviceScanView::Activate(ui::WPARAM param)
{
    // Params 3 and 4 skip the scan and log in to the box the session holds now. Any other value, 0
    // included, starts a scan for bound boxes.
    if (param == 3 || param == 4) {
        startLogin(std::make_shared<ZelDevice>(zel_currentDevice()));
        return;
    }
    StartScan(false);
}

void CDeviceScanView::StartScan(bool adding)
{
    // The panel switches even when a scan is already running. The result then comes back with the
    // running scan's adding flag, so StartScan(true) during a StartScan(false) scan still ends on
    // a bound-box panel.
    ShowPanel(adding ? "vec_device_scan_new" : "vec_device_scan_connect");
    bool expected = false;
    // compare_exchange_strong sets the flag only when it was false, so at most one scan job runs
    // at a time.
    if (!m_scanning->compare_exchange_strong(expected, true)) {
        return;
    }
    const ui::HWND hwnd = m_window->Handle();
    // The job holds its own reference to the flag through running; the view is reached through
    // this only in the call posted back to the window.
    RunWindowJob("device-scan", [this, hwnd, adding, running = m_scanning] {
        const ZelDeviceList found = lanlogin::ScanLan(lanlogin::kScanWaitMs, lanlogin::kScanFirstAnswerMs);
        CEasyLog::LogInfoMsg("DeviceScanNetThread DeviceScanNet size", int(found.size()));
        DBManager db;
        // SortBoxes combines the scan result with the bound boxes read from the database into the
        // online, offline and fresh lists used below.
        const lanlogin::Sorted sorted = lanlogin::SortBoxes(found, lanlogin::BoundBoxes(db));
        CEasyLog::LogInfoMsg("m_device_scan_onlinelist:", int(sorted.online.size()));
        CEasyLog::LogInfoMsg("m_device_scan_unlinelist count:", int(sorted.offline.size()));
        // The flag clears before the result is posted, so a new scan may start while this result
        // still waits in the window queue.
        running->store(false);
        // sorted is captured by value; the posted call runs onScanDone on the window thread.
        PostToWindow(hwnd, [this, adding, sorted] { onScanDone(adding, sorted); });
    });
}

void CDeviceScanView::onScanDone(bool adding, const lanlogin::Sorted& sorted)
{
    // The lists are replaced and the selection emptied even when the view is hidden or a login
    // runs; only the panel switch is skipped then.
    m_online = sorted.online;
    m_offline = sorted.offline;
    m_fresh = sorted.fresh;
    m_selected.reset();
    fillLists();
    if (!IsVisible() || m_login.Running()) {
        return;
    }
    // When adding, only fresh boxes count: none shows the no-device panel with an error box,
    // otherwise the add panel shows.
    if (adding) {
        if (m_fresh.empty()) {
            ShowPanel("vec_device_scan_nodevice");
            ShowErrBoxExKeys("TQ_UI_DEVICEVIEW_MSG_SCANDEVICEERR1", "", "TQ_UI_BTN_OK", "",
                             "drawable/err_box_icon.png");
        } else {
            ShowPanel("vec_device_scan_add");
        }
        return;
    }
    // Order of choice: any bound box, online or offline, shows the bind panel. Failing that, new
    // boxes show the no-bind panel. With all three lists empty, the no-device panel and an error
    // box show.
    if (!m_online.empty() || !m_offline.empty()) {
        ShowPanel("vec_device_scan_bind");
    } else if (!m_fresh.empty()) {
        ShowPanel("vec_device_scan_bindno");
    } else {
        ShowPanel("vec_device_scan_nodevice");
        ShowErrBoxExKeys("TQ_UI_DEVICEVIEW_MSG_SCANDEVICEERR1", "", "TQ_UI_BTN_OK", "", "drawable/err_box_icon.png");
    }
}

void CDeviceScanView::fillLists()
{
    if (m_onlineAdapter) m_onlineAdapter->SetRows(m_online);
    if (m_offlineAdapter) m_offlineAdapter->SetRows(m_offline);
    if (m_addAdapter) m_addAdapter->SetRows(m_fresh);
    for (ui::AdapterListView* list : {m_onlineList, m_offlineList, m_addList}) {
        if (list) list->NotifyDataChanged();
    }
    // With no bound box online, the onlinenone label takes the online list's place; the offline
    // list stays visible even when empty.
    if (QWidget* none = Find("device_scan_bind_onlinenone")) none->setVisible(m_online.empty());
    if (m_onlineList) m_onlineList->setVisible(!m_online.empty());
}

void CDeviceScanView::select(const ZelDevicePtr& device)
{
    // One selection is shared by all three lists, so every list and its adapter go to SelectDevice
    // together.
    m_selected = device;
    SelectDevice(device, {{m_onlineList, m_onlineAdapter.get()},
                          {m_offlineList, m_offlineAdapter.get()},
                          {m_addList, m_addAdapter.get()}});
}

void CDeviceScanView::startLogin(const ZelDevicePtr& device)
{
    // A null device, such as an empty selection, shows the select-device error and starts nothing.
    if (!device) {
        ShowErrBox(m_window, GetLangString("TQ_UI_DEVICEVIEW_MSG_SELECTDEVICE"));
        return;
    }
    // When m_login refuses to start, the panel and m_returnPanel stay as they were.
    if (!m_login.Start(m_window->Handle(), *device)) {
        return;
    }
    // A second login started from the login panel keeps the earlier list panel as the place to
    // return to.
    if (m_panel != "vec_device_scan_login") {
        m_returnPanel = m_panel;
    }
    // The message is the localized logging-in text, a line break and the box's name.
    SetControlText(Find("device_scan_login_msg"), GetLangString("TQ_UI_DEVSCAN_LBL_LOGGINGIN") + "\n" + device->name);
    ShowPanel("vec_device_scan_login");
}

bool CDeviceScanView::OnMessage(uint32_t msg, ui::WPARAM, ui::LPARAM lParam)
{
    switch (msg) {
        case UM_ASK_PASSWORD: {
            // lParam carries the request. The result is true only when the request is non-null and
            // the password box ends with IDOK.
            auto* request = reinterpret_cast<PasswordRequest*>(lParam);
            return request && ShowPasswordBox(m_window, *request) == ui::IDOK;
        }
        case UM_DEVICE_BACK_TO_LIST:
            // Falls back to the bind panel when no login has recorded a return panel yet.
            ShowPanel(m_returnPanel.empty() ? "vec_device_scan_bind" : m_returnPanel);
            return true;
        case UM_DEVICE_REFRESH:
            StartScan(false);
            return true;
        default:
            return false;
    }
}

void CDeviceScanView::Notify(ui::TNotifyUI& msg)
{
    // While hidden, the view ignores every notification.
    if (!IsVisible()) {
        return;
    }
    const std::string& n = msg.sName;
    if (msg.sType == "itemclick") {
        // The list's name picks its adapter and wParam gives the row index; item clicks on any
        // other control change nothing.
        DeviceListAdapter* adapter = n == "device_scan_onlinelist"   ? m_onlineAdapter.get()
                                     : n == "device_scan_unlinelist" ? m_offlineAdapter.get()
                                     : n == "device_scan_addlist"    ? m_addAdapter.get()
                                                                     : nullptr;
        if (adapter) select(adapter->Row(int(msg.wParam)));
        return;
    }
    // Activating a row on the offline list does not log in; only the online and add lists do,
    // using the selection the preceding click set.
    if (msg.sType == "itemactivate" && (n == "device_scan_onlinelist" || n == "device_scan_addlist")) {
        startLogin(m_selected);
        return;
    }
    if (msg.sType == "return") {
        // Enter is the focused button, else the panel's main one.
        auto* button = qobject_cast<QPushButton*>(msg.pSender);
        if (!button || !button->isVisible()) {
            const char* main = mainButtonOf(m_panel);
            button = main ? Find<QPushButton>(main) : nullptr;
        }
        if (button) button->click();
        return;
    }
    if (msg.sType != "click") {
        return;
    }
    if (n == "device_scan_close" || n == "device_scan_close1") {
        platform::PostMessage(m_window->Handle(), UM_APP_EXIT, 0, 0);
    } else if (n == "device_scan_small" || n == "device_scan_small1") {
        m_window->showMinimized();
    } else if (n == "device_scan_brush" || n == "device_scan_add_cancel" || n == "device_scan_nodevice_return") {
        StartScan(false);
    } else if (n == "device_scan_add_refresh" || n == "device_scan_nodevice_again") {
        StartScan(true);
    } else if (n == "device_scan_nobind_add") {
        ShowPanel("vec_device_scan_add");
    } else if (n == "device_scan_nobind_switch") {
        platform::PostMessage(m_window->Handle(), UM_SHOW_DEVICE_LIST, 0, 0);
    } else if (n == "device_scan_nodevice_setup") {
        ShowPanel("vec_device_scan_setupapp");
    } else if (n == "device_scan_setupapp_return") {
        ShowPanel("vec_device_scan_add");
    } else if (n == "device_scan_setupapp_login") {
        platform::PostMessage(m_window->Handle(), UM_SHOW_START, 0, 0);
    } else if (n == "device_scan_ok" || n == "device_scan_add_bind") {
        // Each panel logs in to the box chosen in its own lists.
        const ZelDeviceList& shown = n == "device_scan_add_bind" ? m_fresh : m_online;
        // chosen stays null unless the selection is in this panel's lists: OK checks m_offline and
        // then m_online, while Add checks m_fresh only. A box picked on the add list and confirmed
        // with OK therefore ends in the select-device error.
        ZelDevicePtr chosen;
        for (const ZelDevicePtr& d : n == "device_scan_ok" ? m_offline : ZelDeviceList{}) {
            if (d == m_selected) chosen = d;
        }
        for (const ZelDevicePtr& d : shown) {
            if (d == m_selected) chosen = d;
        }
        startLogin(chosen);
    }
}
