/*
 * Builds the login window around a table of eleven view slots and switches among them on posted
 * messages. Each switch hides every built view, shows the chosen one and activates it with the
 * message's wParam. Most messages map straight to one view. The start and cancel messages return
 * to the bind view and bring the window to the front. The login-done messages run FinishLogin,
 * which opens transfers, releases pending auth and hands over to the main-window factory when one
 * is set. The exit path cancels connecting and runs the tunnel close and service stop on a window
 * job; the window's final message then quits the application.
 */
#include "login/login_window.h"

#include <QApplication>

#include "base/app_files.h"
#include "base/easy_log.h"
#include "facade/tunnel/tunnel.h"
#include "facade/zel_session.h"
#include "login/login_messages.h"
#include "login/view_util.h"
#include "shell/window_jobs.h"
#include "transfers/managers/transfer_session.h"

namespace {

CLoginWindowBase::MainWindowFactory& mainWindowFactory()
{
    // The factory is a function-local static shared by every window. It stays empty until
    // SetMainWindowFactory is called.
    static CLoginWindowBase::MainWindowFactory factory;
    return factory;
}

// The view table: class name in the skin, layout, index.
constexpr int kViewCount = 11;
constexpr int kBindIndex = 0;
constexpr int kTutkIndex = 1;
constexpr int kReg1Index = 3;
constexpr int kReg2Index = 4;
constexpr int kForgetIndex = 5;
constexpr int kForget1Index = 6;
constexpr int kDeviceIndex = 7;
constexpr int kDeviceScanIndex = 10;

}  // namespace

CLoginWindowBase::CLoginWindowBase() : ui::WindowImplBase(nullptr, Qt::Window | Qt::FramelessWindowHint)
{
    // The window is not deleted on close, so its views and table outlive the close.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // The table is sized before it is filled, so every index below is valid. A slot left null
    // would be refused by SwitchToView.
    m_table.assign(kViewCount, nullptr);
    m_table[kBindIndex] = &m_bind;
    m_table[kTutkIndex] = &m_tutk;
    m_table[kLoginViewIndex] = &m_login;
    m_table[kReg1Index] = &m_reg1;
    m_table[kReg2Index] = &m_reg2;
    m_table[kForgetIndex] = &m_forget;
    m_table[kForget1Index] = &m_forget1;
    m_table[kDiskInitViewIndex] = &m_diskInit;
    m_table[kDiskSyncViewIndex] = &m_diskSync;
    m_table[kDeviceIndex] = &m_device;
    m_table[kDeviceScanIndex] = &m_scan;
    // Tells the base each view's skin class and layout so it can build them. This list's order is
    // independent of the table indexes.
    SetHostedViews({
        {QStringLiteral("BindView"), QStringLiteral("layout/bBindQRView.xml"), &m_bind},
        {QStringLiteral("BTutkView"), QStringLiteral("layout/bTutkView.xml"), &m_tutk},
        {QStringLiteral("LoginView"), QStringLiteral("layout/login.xml"), &m_login},
        {QStringLiteral("Reg1View"), QStringLiteral("layout/reg_1.xml"), &m_reg1},
        {QStringLiteral("Reg2View"), QStringLiteral("layout/reg_2.xml"), &m_reg2},
        {QStringLiteral("ForgetView"), QStringLiteral("layout/forget.xml"), &m_forget},
        {QStringLiteral("Forget1View"), QStringLiteral("layout/forget1.xml"), &m_forget1},
        {QStringLiteral("DiskInitView"), QStringLiteral("layout/disk_init.xml"), &m_diskInit},
        {QStringLiteral("DiskSyncView"), QStringLiteral("layout/disk_sync.xml"), &m_diskSync},
        {QStringLiteral("DeviceView"), QStringLiteral("layout/device.xml"), &m_device},
        {QStringLiteral("DeviceScanView"), QStringLiteral("layout/device_scan.xml"), &m_scan},
    });
}

CLoginWindowBase::~CLoginWindowBase() = default;

void CLoginWindowBase::SetMainWindowFactory(MainWindowFactory factory)
{
    mainWindowFactory() = std::move(factory);
}

void CLoginWindowBase::InitWindow()
{
    SwitchToView(kBindIndex, 0);
    ui::SetFrontWindow(Handle());
}

void CLoginWindowBase::ShowDiskInit(const ZelDevice& box)
{
    // The device must be set before the switch, because the disk view's Activate with a non-zero
    // param starts work on the current device.
    zel_setCurrentDevice(box);
    SwitchToView(kDiskInitViewIndex, 1);
}

void CLoginWindowBase::SwitchToView(int index, WPARAM param)
{
    // An out-of-range index or an empty slot is logged and ignored, and the current view stays
    // shown.
    if (index < 0 || index >= kViewCount || !m_table[size_t(index)]) {
        CEasyLog::LogErrMsg("login view not available:", index);
        return;
    }
    // Only views whose root exists are hidden, since a view that was never built has nothing to
    // hide.
    for (ui::CustomBaseView* view : m_table) {
        if (view && view->root()) {
            view->Hide();
        }
    }
    // m_current is updated before Show and Activate, so code running during activation sees the
    // new index.
    m_current = index;
    ui::CustomBaseView* view = m_table[size_t(index)];
    view->Show();
    view->Activate(param);
}

int CLoginWindowBase::HitTest(const QPoint& local) const
{
    const int hit = ui::WindowImplBase::HitTest(local);
    // The window keeps its size.
    return hit >= ui::HTLEFT && hit <= ui::HTBOTTOMRIGHT ? ui::HTCLIENT : hit;
}

void CLoginWindowBase::AppExit()
{
    // A tunnel open in progress holds the tunnel's lock for its whole
    // connect: it is aborted here and the close waits for it on a job.
    zel_cancelConnect();
    // Cancel and abort return at once on the UI thread. Close and stop may block, so they go to
    // the job and Close below is not delayed.
    zel_abortTunnel();
    RunWindowJob("app-exit", [] {
        zel_closeTunnel();
        zel_stopTQService();
    });
    Close(ui::IDOK);
}

void CLoginWindowBase::OnFinalMessage()
{
    // Closing the login window ends the program.
    QCoreApplication::quit();
}

ui::LRESULT CLoginWindowBase::HandleMessage(uint32_t msg, WPARAM wParam, LPARAM lParam, bool& handled)
{
    // handled starts true, and only the default case clears it.
    handled = true;
    // Order of dispatch: posted view calls first, then the two device views, then the switch.
    if (RunViewCall(msg, lParam)) {
        return 1;
    }
    if (handleDeviceViews(msg, wParam)) {
        return 1;
    }
    switch (msg) {
    case UM_APP_EXIT:
        AppExit();
        return 1;
    case UM_SHOW_START:
        SwitchToView(kBindIndex, 0);
        ui::SetFrontWindow(Handle());
        return 1;
    case UM_BACK_TO_START:
    case UM_BACK_TO_START_2:
    case UM_TUTK_CANCELLED:
    case UM_TUTK_FAILED:
        SwitchToView(kBindIndex, 0);
        ui::SetFrontWindow(Handle());
        show();
        activateWindow();
        return 1;
    case UM_SHOW_TUTK:
        // Reset clears the TUTK view's running flag, so StartLogin is not refused by a finished or
        // failed earlier run. StartLogin is called only after the view is shown.
        m_tutk.Reset();
        SwitchToView(kTutkIndex, 0);
        m_tutk.StartLogin();
        return 1;
    case UM_LOGIN_DONE:
    case UM_LOGIN_DONE_LOCAL:
        FinishLogin();
        return 1;
    case UM_SHOW_REG1:
        SwitchToView(kReg1Index, 0);
        return 1;
    case UM_SHOW_FORGET:
        SwitchToView(kForgetIndex, 0);
        return 1;
    case UM_SHOW_REG2:
        // wParam is passed on unchanged as the view's activation parameter, and likewise for the
        // views below.
        SwitchToView(kReg2Index, wParam);
        return 1;
    case UM_SHOW_FORGET1:
        SwitchToView(kForget1Index, wParam);
        return 1;
    case UM_SHOW_DISK_INIT:
        SwitchToView(kDiskInitViewIndex, wParam);
        return 1;
    case UM_SHOW_DISK_SYNC:
        SwitchToView(kDiskSyncViewIndex, wParam);
        return 1;
    default:
        handled = false;
        return 0;
    }
}

bool CLoginWindowBase::handleDeviceViews(uint32_t msg, WPARAM wParam)
{
    if (msg == UM_SHOW_DEVICE_SCAN) {
        SwitchToView(kDeviceScanIndex, wParam);
        return true;
    }
    if (msg == UM_SHOW_DEVICE_LIST) {
        SwitchToView(kDeviceIndex, wParam);
        return true;
    }
    return false;
}

void CLoginWindowBase::FinishLogin()
{
    // Takes a copy of the current device for its ID when opening transfers.
    const ZelDevice device = zel_currentDevice();
    transfers::OpenTransfersFor(zel_currentUserName(), device.deviceId);
    CEasyLog::LogInfoMsg("getAuthUrlRelease Start", 0);
    CBindView::ReleasePendingAuth();
    CEasyLog::LogInfoMsg("getAuthUrlRelease End", 0);
    // The auto marker is the person's choice (the start view's box), not a
    // side effect of every login.
    if (mainWindowFactory()) {
        // The factory receives this window. A null result falls through to the logged-in display.
        m_mainWindow = mainWindowFactory()(this);
        if (m_mainWindow) {
            // The window is hidden rather than closed, because closing would end the program
            // through OnFinalMessage.
            hide();
            return;
        }
    }
    // No main window yet: the login window stays, showing the box reached.
    m_tutk.ShowLoggedIn();
}
