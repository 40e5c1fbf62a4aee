// CDeviceScanView: looks for boxes on the local network, shows the bound
// boxes in sight and elsewhere, offers the boxes found that were never
// logged in to, and logs in to the chosen one (login/device_login.h). One
// "vec_" panel shows at a time. The scan and the login run as window jobs.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "login/device_items.h"
#include "login/device_login.h"
#include "platform/ui/ui_kit.h"

class CDeviceScanView : public ui::CustomBaseView {
public:
    CDeviceScanView();
    ~CDeviceScanView() override;

    void Init() override;
    void Notify(ui::TNotifyUI& msg) override;
    bool OnMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam) override;
    // 0: scan for the bound boxes; 3 and 4 (after the disk set-up): log in
    // to the current box.
    void Activate(ui::WPARAM param) override;

    // Scans for the bound boxes (first panel) or, adding, for new ones.
    void StartScan(bool adding);
    void ShowPanel(const std::string& panel);
    // The panel shown (its control name).
    const std::string& Panel() const { return m_panel; }
    bool Scanning() const { return m_scanning->load(); }
    bool LoginRunning() const { return m_login.Running(); }
    const ZelDeviceList& Online() const { return m_online; }
    const ZelDeviceList& Offline() const { return m_offline; }
    const ZelDeviceList& Found() const { return m_fresh; }

private:
    void onScanDone(bool adding, const lanlogin::Sorted& sorted);
    void startLogin(const ZelDevicePtr& device);
    void select(const ZelDevicePtr& device);
    void fillLists();

    std::string m_panel;
    std::string m_returnPanel;  // where a failed login goes back to
    ZelDeviceList m_online, m_offline, m_fresh;
    ZelDevicePtr m_selected;
    std::unique_ptr<DeviceListAdapter> m_onlineAdapter, m_offlineAdapter, m_addAdapter;
    ui::AdapterListView* m_onlineList = nullptr;
    ui::AdapterListView* m_offlineList = nullptr;
    ui::AdapterListView* m_addList = nullptr;
    std::shared_ptr<std::atomic<bool>> m_scanning = std::make_shared<std::atomic<bool>>(false);
    lanlogin::LocalLogin m_login;
};
