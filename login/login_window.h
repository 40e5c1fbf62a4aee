// CLoginWindowBase: the first window, 400 by 400 and borderless. It hosts
// the login views, shows one at a time, and finishes a login. Closing it ends
// the program. The device-list views are not built yet; their switch
// message is logged and ignored.
#pragma once

#include <functional>
#include <memory>

#include "login/account_views.h"
#include "login/bind_view.h"
#include "login/disk_views.h"
#include "login/device_scan_view.h"
#include "login/device_view.h"
#include "login/tutk_view.h"
#include "platform/ui/ui_kit.h"

class CLoginWindowBase : public ui::WindowImplBase {
public:
    CLoginWindowBase();
    ~CLoginWindowBase() override;

    QString GetSkinFile() const override { return QStringLiteral("layout/login_view.xml"); }
    QString GetWindowClassName() const override { return QStringLiteral("UIMainFrame"); }
    void InitWindow() override;
    int HitTest(const QPoint& local) const override;
    LRESULT HandleMessage(uint32_t msg, WPARAM wParam, LPARAM lParam, bool& handled) override;

    enum ViewIndex : int {
        kLoginViewIndex = 2,
        kDiskInitViewIndex = 8,
        kDiskSyncViewIndex = 9,
    };
    // Index into the view table; absent views are skipped.
    void SwitchToView(int index, WPARAM param);
    int CurrentView() const { return m_current; }
    CBindView& BindView() { return m_bind; }
    CBTutkView& TutkView() { return m_tutk; }
    // The disk set-up of a box whose disks are not ready: `box` becomes the
    // current device and the disk view starts on it (as UM_SHOW_DISK_INIT
    // with a non-zero wParam does for the current device).
    void ShowDiskInit(const ZelDevice& box);
    LoginView& AccountLoginView() { return m_login; }
    Reg1View& Register1View() { return m_reg1; }
    Reg2View& Register2View() { return m_reg2; }
    LoginForgetView& ForgetView() { return m_forget; }
    LoginForget1View& Forget1View() { return m_forget1; }
    CDiskInitView& DiskInitView() { return m_diskInit; }
    CDiskSyncView& DiskSyncView() { return m_diskSync; }
    Device& DeviceListView() { return m_device; }
    CDeviceScanView& DeviceScanView() { return m_scan; }

    // What creates the main window after a login (none yet: the login window
    // stays and shows the box it reached). Returns the window shown.
    using MainWindowFactory = std::function<QWidget*(CLoginWindowBase*)>;
    static void SetMainWindowFactory(MainWindowFactory factory);
    QWidget* MainWindow() const { return m_mainWindow; }

    void AppExit();

protected:
    void OnEscape() override { AppExit(); }
    void OnCaptionDoubleClick() override {}
    void OnFinalMessage() override;

private:
    void FinishLogin();
    bool handleDeviceViews(uint32_t msg, WPARAM wParam);
    Device m_device;
    CDeviceScanView m_scan;
    CBindView m_bind;
    CBTutkView m_tutk;
    LoginView m_login;
    Reg1View m_reg1;
    Reg2View m_reg2;
    LoginForgetView m_forget;
    LoginForget1View m_forget1;
    CDiskInitView m_diskInit;
    CDiskSyncView m_diskSync;
    std::vector<ui::CustomBaseView*> m_table;  // view table order, null = absent
    int m_current = -1;
    QPointer<QWidget> m_mainWindow;
};
