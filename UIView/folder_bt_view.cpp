/*
 * Drives the BT download tab: clicks become visits, and a visit first asks CheckService whether
 * the box's BT service may be used. It then prepares the local service page once and, for the
 * buttons, opens it through the configured open command. m_busy is set from Visit until endVisit,
 * and while it is set refresh and open clicks are dropped. m_pagePath stays empty until a page is
 * prepared, and copying and opening depend on it.
 */
#include "UIView/folder_bt_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTimer>
#include <QUrl>

#include "UIView/service_check.h"
#include "UIView/service_page.h"
#include "UIView/view_text.h"
#include "base/easy_log.h"
#include "base/settings.h"
#include "facade/zel_box.h"
#include "facade/zel_session.h"
#include "platform/shell_open.h"
#include "shell/err_box.h"
#include "shell/lang_strings.h"

namespace {
// A second click on the open button this soon after the first is taken for
// the same request.
constexpr int kOpenPauseMs = 1000;
}  // namespace

void CFolderBTView::Init()
{
    m_link = Find<QLineEdit>("bt_textlink");
    m_browser = Find("ie_bt");
    m_loading = Find("bt_loading_view");
    m_loadingBox = Find("bt_veclayout");
    for (const char* name : {"bt_tab_refresh", "bt_textlink", "bt_btncopy", "bt_btnopen", "bt_lbllink", "bt_textwarn",
                             "bt_title", "bt_loading_view"}) {
        LocalizeText(Find(name));
    }
}

void CFolderBTView::Notify(ui::TNotifyUI& msg)
{
    if (msg.sType != "click") return;
    // Refresh and open both run the whole visit with the browser step; a click during a visit,
    // including the pause after an open, does nothing.
    if (msg.sName == "bt_tab_refresh" || msg.sName == "bt_btnopen") {
        if (!m_busy) Visit(true);
    } else if (msg.sName == "bt_btncopy" && m_link) {
        // In that case the link box holds the no-page text rather than a link, so nothing is
        // copied.
        if (m_pagePath.empty()) {
            ShowErrBox(m_window, GetLangString("TQ_UI_BTDOWN_MSG_NOPAGE"));
            return;
        }
        QGuiApplication::clipboard()->setText(m_link->text());
        ShowErrBox(m_window, GetLangString("TQ_UI_BTNDOWN_MSG_CSUCCESS"));
    }
}

void CFolderBTView::ShowLoading()
{
    if (!m_loadingBox || !m_root) return;
    m_loadingBox->move(170, 80);
    m_loadingBox->raise();
    m_loadingBox->show();
    if (m_loading) m_loading->show();
}

void CFolderBTView::Visit(bool openInBrowser)
{
    m_busy = true;
    // Without the ie_bt widget the visit ends at once, so m_busy is cleared and later clicks still
    // act.
    if (!m_browser) {
        endVisit();
        return;
    }
    static const views::ServiceSwitch kSwitch = {zel_tqRGetBTEnabled, zel_tqRSetBTEnabled, "TQ_UI_BTDOWN_MSG_ENABLEBT",
                                                 "TQ_UI_BTDOWN_MSG_ENABLEBT1", "TQ_UI_BTDOWN_MSG_ENABLEBTFAIL"};
    // The answer comes later, and m_busy stays set until then. Only a decline ends the visit here;
    // any other answer goes on to afterCheck.
    views::CheckService(m_window, kSwitch, [this, openInBrowser](views::ServiceCheck check) {
        if (check == views::ServiceCheck::Declined) {
            endVisit();
        } else {
            afterCheck(openInBrowser);
        }
    });
}

void CFolderBTView::afterCheck(bool openInBrowser)
{
    // Prepared only once. Later visits reuse m_pagePath, and a failed preparation leaves it empty
    // so the next visit tries again.
    if (m_pagePath.empty()) preparePage();
    if (!openInBrowser) {
        endVisit();
        return;
    }
    if (m_pagePath.empty()) {
        ShowErrBox(m_window, GetLangString("TQ_UI_BTDOWN_MSG_NOPAGE"));
    } else {
        ++m_opens;
        const std::string opener = settings::Get(platform::kKeyOpenCommand, platform::kDefaultOpenCommand);
        if (!platform::ShellOpen(opener, m_pagePath)) {
            TQ_LOG_M("cannot start %s", opener.c_str());
            ShowErrBox(m_window, GetLangString("TQ_UI_BTDOWN_MSG_OPENFAIL"));
        }
    }
    // The visit ends kOpenPauseMs after the open, so a repeated click within that second finds
    // m_busy set. With m_root as the context object, Qt drops the call if m_root is destroyed
    // first.
    QTimer::singleShot(kOpenPauseMs, m_root, [this] { endVisit(); });
}

void CFolderBTView::preparePage()
{
    const ZelDevice dev = zel_currentDevice();
    // Through the tunnel the box's service answers on a mapped local port.
    const bool remote = dev.host == "127.0.0.1";
    // The port depends on how the device is reached: the mapped offline port for the local host, a
    // fixed port otherwise.
    const int port = remote ? zel_offlinePort() : 16800;
    std::string page;
    if (views::PrepareAriaPage(views::AriaPageSource(), settings::AppDataSubFolder("aria2"), dev.host, port, page) !=
        0) {
        // Said in the link's place, so no one copies a link to nothing.
        if (m_link) m_link->setText(LangQ("TQ_UI_BTDOWN_MSG_NOPAGE"));
        return;
    }
    m_pagePath = page;
    if (m_link) m_link->setText(QUrl::fromLocalFile(QString::fromStdString(page)).toString());
}

void CFolderBTView::endVisit()
{
    m_busy = false;
    // The note goes with the visit it stood for.
    if (m_loadingBox) m_loadingBox->hide();
}
