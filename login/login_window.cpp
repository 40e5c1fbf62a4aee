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
    static CLoginWindowBase::MainWindowFactory factory;
    return factory;
}

// The view table: class name in the skin, layout, index. Views of the
// account, device-list and disk flows are not part of this program yet.
constexpr int kViewCount = 11;
constexpr int kBindIndex = 0;
constexpr int kTutkIndex = 1;
constexpr int kDeviceIndex = 7;
constexpr int kDeviceScanIndex = 10;

}  // namespace

CLoginWindowBase::CLoginWindowBase() : ui::WindowImplBase(nullptr, Qt::Window | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_table.assign(kViewCount, nullptr);
    m_table[kBindIndex] = &m_bind;
    m_table[kTutkIndex] = &m_tutk;
    SetHostedViews({
        {QStringLiteral("BindView"), QStringLiteral("layout/bBindQRView.xml"), &m_bind},
        {QStringLiteral("BTutkView"), QStringLiteral("layout/bTutkView.xml"), &m_tutk},
    });
    m_table[kDeviceIndex] = &m_device;
    m_table[kDeviceScanIndex] = &m_scan;
    std::vector<ui::HostedView> hosted = HostedViews();
    hosted.push_back({QStringLiteral("DeviceView"), QStringLiteral("layout/device.xml"), &m_device});
    hosted.push_back({QStringLiteral("DeviceScanView"), QStringLiteral("layout/device_scan.xml"), &m_scan});
    SetHostedViews(std::move(hosted));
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

void CLoginWindowBase::SwitchToView(int index, WPARAM param)
{
    if (index < 0 || index >= kViewCount || !m_table[size_t(index)]) {
        CEasyLog::LogErrMsg("login view not available:", index);
        return;
    }
    for (ui::CustomBaseView* view : m_table) {
        if (view && view->root()) {
            view->Hide();
        }
    }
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
    handled = true;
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
        m_tutk.Reset();
        SwitchToView(kTutkIndex, 0);
        m_tutk.StartLogin();
        return 1;
    case UM_LOGIN_DONE:
    case UM_LOGIN_DONE_LOCAL:
        FinishLogin();
        return 1;
    case UM_SHOW_REG1:
    case UM_SHOW_FORGET:
    case UM_SHOW_REG2:
    case UM_SHOW_DEVICE_SCAN:
    case UM_SHOW_FORGET1:
    case UM_SHOW_DISK_INIT:
    case UM_SHOW_DISK_SYNC:
        CEasyLog::LogErrMsg("login view not available for message ", int(msg));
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
    const ZelDevice device = zel_currentDevice();
    transfers::OpenTransfersFor(zel_currentUserName(), device.deviceId);
    CEasyLog::LogInfoMsg("getAuthUrlRelease Start", 0);
    CBindView::ReleasePendingAuth();
    CEasyLog::LogInfoMsg("getAuthUrlRelease End", 0);
    // The auto marker is the person's choice (the start view's box), not a
    // side effect of every login.
    if (mainWindowFactory()) {
        m_mainWindow = mainWindowFactory()(this);
        if (m_mainWindow) {
            hide();
            return;
        }
    }
    // No main window yet: the login window stays, showing the box reached.
    m_tutk.ShowLoggedIn();
}
