/*
 * Shows a banner while the box cannot be reached, and looks for the box again on a worker thread
 * until it answers. A box-lost UM_LOGOUT reaches OnMessage, which calls start: the label shows and
 * a jthread runs lookForBox. The worker touches no widget. After each failed look it posts
 * kMsgBoxAway, and after a successful connect and transfer restart it posts kMsgBoxBack. OnMessage
 * handles both on the window thread, so only that thread touches the label and m_active. m_stop is
 * the only flag the worker reads.
 */
#include "UIView/box_lost_banner.h"

#include <QBoxLayout>
#include <QLabel>
#include <chrono>

#include "UIView/view_text.h"
#include "base/easy_log.h"
#include "facade/tunnel/tunnel.h"
#include "facade/zel_session.h"
#include "transfers/managers/transfer_session.h"

namespace {

constexpr uint32_t kMsgBoxAway = platform::WM_USER + 320;  // one look found no box
constexpr uint32_t kMsgBoxBack = platform::WM_USER + 321;  // the box answered again
constexpr int kPauseMs = 2000;                             // between two looks

}  // namespace

BoxLostBanner::~BoxLostBanner()
{
    // Setting m_stop first lets the join below end after the worker's current look, not after its
    // whole pause.
    Stop();
    if (m_worker.joinable()) m_worker.join();
}

void BoxLostBanner::Attach(ui::HWND window, QWidget* root, std::function<void()> back)
{
    m_window = window;
    m_back = std::move(back);
    // Without a box layout at the root, no label is made and m_label stays null; every later use
    // checks it, so the banner then only logs and looks.
    auto* layout = root ? qobject_cast<QBoxLayout*>(root->layout()) : nullptr;
    if (!layout) return;
    auto* label = new QLabel(root);
    label->setObjectName(QStringLiteral("main_box_lost"));
    label->setProperty("cls", QStringLiteral("banner"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->hide();
    // Under the top bar, above the navigation and the files.
    layout->insertWidget(1, label);
    m_label = label;
}

bool BoxLostBanner::OnMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM)
{
    if (msg == UM_LOGOUT && wParam == kLogoutBoxLost) {
        start();
        return true;
    }
    if (msg == kMsgBoxAway) {
        if (m_active && m_label) m_label->setText(LangQ("TQ_UI_MSG_BOX_AWAY"));
        return true;
    }
    if (msg == kMsgBoxBack) {
        // The worker posted this just before returning, so the join is short and frees m_worker
        // for a later start.
        if (m_worker.joinable()) m_worker.join();
        if (!m_active) return true;
        m_active = false;
        if (m_label) m_label->hide();
        TQ_LOG_M("box back");
        if (m_back) m_back();
        return true;
    }
    return false;
}

void BoxLostBanner::start()
{
    // A second box-lost message while looking, or any message after Stop, is ignored.
    if (m_active || m_stop) return;
    m_active = true;
    TQ_LOG_M("box lost");
    if (m_label) {
        m_label->setText(LangQ("TQ_UI_MSG_BOX_LOST"));
        m_label->show();
    }
    if (m_worker.joinable()) m_worker.join();
    m_worker = std::jthread([this] { lookForBox(); });
}

void BoxLostBanner::Stop()
{
    // exchange lets only the first call act; the destructor calls Stop again.
    if (m_stop.exchange(true)) return;
    if (m_active) {
        zel_cancelConnect();
        zel_abortTunnel();
    }
    m_active = false;
    if (m_label) m_label->hide();
}

void BoxLostBanner::lookForBox()
{
    // Each look is bounded (the LAN looks, then the tunnel's attempts); the
    // looking goes on until the box answers or the window stops it.
    while (!m_stop) {
        if (zel_connectStrategy()) {
            transfers::RestartAfterReconnect();
            platform::PostMessage(m_window, kMsgBoxBack, 0, 0);
            return;
        }
        platform::PostMessage(m_window, kMsgBoxAway, 0, 0);
        // Sleeps in 100 ms steps so that a Stop ends the pause within one step; 2000 / 100 gives
        // at most 20 steps.
        for (int i = 0; i < kPauseMs / 100 && !m_stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
