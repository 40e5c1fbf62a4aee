/*
 * Shows the box's sync page in the tab. Visit marks the view busy, makes the web view on its first
 * call, then checks the sync service. A declined check only clears busy. A service just switched
 * on waits kStartPauseMs before afterCheck runs, and otherwise afterCheck runs at once. afterCheck
 * loads the sync page's address into the web view when needed, then endVisit clears busy, after
 * kButtonPauseMs for button visits.
 */
#include "UIView/folder_verysync_view.h"

#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineView>

#include "UIView/service_check.h"
#include "UIView/service_page.h"
#include "facade/zel_box.h"
#include "facade/zel_session.h"
#include "shell/lang_strings.h"

namespace {
// The box's sync service needs a moment after being switched on.
constexpr int kStartPauseMs = 2000;
// A refresh click this soon after the last is taken for the same request.
constexpr int kButtonPauseMs = 1000;
}  // namespace

void CFolderVerySyncView::Init()
{
    m_holder = Find("ie_verysync");
    Find("verysync_loading_view");
    Find("verysync_loading_viewVer");
    for (const char* name : {"verysync_tab_refresh", "verysync_title", "verysync_loading_view"}) {
        LocalizeText(Find(name));
    }
}

void CFolderVerySyncView::Notify(ui::TNotifyUI& msg)
{
    // Clicks while busy are dropped, so a refresh during a service check or within kButtonPauseMs
    // of the last one does nothing.
    if (msg.sType != "click" || msg.sName != "verysync_tab_refresh" || m_busy) return;
    m_fromButton = true;
    Visit(true);
}

void CFolderVerySyncView::Visit(bool startedByButton)
{
    m_busy = true;
    // With no holder there is nowhere to place the web view; endVisit still clears busy.
    if (!m_holder) {
        endVisit(startedByButton);
        return;
    }
    if (!m_web) {
        // Made on the first visit: the browser engine starts only for a
        // person who opens this tab.
        m_web = new QWebEngineView(m_holder);
        m_web->setObjectName(QStringLiteral("ie_verysync_web"));
        auto* layout = m_holder->layout() ? m_holder->layout() : new QVBoxLayout(m_holder);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_web);
    }
    static const views::ServiceSwitch kSwitch = {zel_tqRGetVeyncEnabled, zel_tqRSetVerysyncEnabled,
                                                 "TQ_UI_BTDOWN_MSG_ENABLEVERY", "TQ_UI_BTDOWN_MSG_ENABLEVERY1",
                                                 "TQ_UI_BTDOWN_MSG_ENABLEEVERYFAIL"};
    views::CheckService(m_window, kSwitch, [this, startedByButton](views::ServiceCheck check) {
        if (check == views::ServiceCheck::Declined) {
            m_busy = false;
        } else if (check == views::ServiceCheck::SwitchedOn) {
            QTimer::singleShot(kStartPauseMs, m_root, [this, startedByButton] { afterCheck(startedByButton); });
        } else {
            afterCheck(startedByButton);
        }
    });
}

void CFolderVerySyncView::afterCheck(bool startedByButton)
{
    const ZelDevice dev = zel_currentDevice();
    const QUrl address(QString::fromStdString(views::SyncPageAddress(dev.host, zel_syncPort())));
    // Loads when the refresh button asked or the address differs from the last one set, so a plain
    // tab visit to the same box keeps the page where it was.
    if (m_fromButton || address != m_home) {
        m_web->setUrl(address);
        ++m_navigations;
    }
    m_home = address;
    endVisit(startedByButton);
}

void CFolderVerySyncView::endVisit(bool startedByButton)
{
    if (!startedByButton) {
        m_busy = false;
        return;
    }
    // Busy stays set for kButtonPauseMs, so quick repeat clicks count as the same request.
    QTimer::singleShot(kButtonPauseMs, m_root, [this] { m_busy = false; });
}
