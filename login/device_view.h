// Device: the plain list of boxes (the boxes in sight on the local network,
// and the bound boxes elsewhere, marked remote). A chosen box is logged in
// to with the local login (login/device_login.h). The fetch and the login
// run as window jobs; the list arrives with UM_DEVICE_LIST_READY.
#pragma once

#include <atomic>
#include <memory>

#include "login/device_items.h"
#include "login/device_login.h"
#include "platform/ui/ui_kit.h"

class Device : public ui::CustomBaseView {
public:
    Device();
    ~Device() override;

    void Init() override;
    void Notify(ui::TNotifyUI& msg) override;
    bool OnMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam) override;
    void Activate(ui::WPARAM param) override;

    void Fetch();
    bool Fetching() const { return m_fetching->load(); }
    bool LoginRunning() const { return m_login.Running(); }
    const ZelDeviceList& Boxes() const { return m_boxes; }
    ZelDevicePtr Selected() const { return m_selected; }

private:
    void showState(const char* shown);
    void onList(ZelDeviceList boxes);
    void startLogin();

    ZelDeviceList m_boxes;
    ZelDevicePtr m_selected;
    std::unique_ptr<DeviceListAdapter> m_adapter;
    ui::AdapterListView* m_list = nullptr;
    std::shared_ptr<std::atomic<bool>> m_fetching = std::make_shared<std::atomic<bool>>(false);
    lanlogin::LocalLogin m_login;
};
