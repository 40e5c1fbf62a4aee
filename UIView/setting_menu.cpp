#include "UIView/setting_menu.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <mutex>
#include <thread>

#include "UIView/main_view.h"
#include "UIView/view_text.h"
#include "base/display_text.h"
#include "base/easy_log.h"
#include "base/settings.h"
#include "facade/zel_files.h"
#include "facade/zel_result.h"
#include "facade/zel_session.h"
#include "platform/shell_open.h"
#include "shell/lang_strings.h"

namespace {

std::mutex g_spaceLock;
BoxSpace g_space;

std::string narrow(const std::wstring& w)
{
    return QString::fromStdWString(w).toStdString();
}

}  // namespace

BoxSpace CurrentBoxSpace()
{
    std::lock_guard g(g_spaceLock);
    return g_space;
}

void SetCurrentBoxSpace(const BoxSpace& space)
{
    std::lock_guard g(g_spaceLock);
    g_space = space;
}

int SpacePercent(const BoxSpace& space)
{
    if (space.total == 0) return 0;
    return int(float(space.used) / float(space.total) * 100.0f);
}

SettingMenu::SettingMenu(int x, int y, MainView* main)
    : ToastView(x, y, 0, 0, QStringLiteral("settingmenu")), m_main(main)
{
    // Moves outside the menu reach it while it is open (it holds the mouse
    // as a popup); the main window decides whether they close it.
    setMouseTracking(true);
}

void SettingMenu::InitWindow()
{
    SetPlacement(m_x, m_y, Root()->width(), Root()->height());
    ResizeTo(Root()->width(), Root()->height());
    for (const char* name : {"st_download", "st_clearcache", "st_feedback", "st_change", "st_close", "st_upload"}) {
        LocalizeText(Find(name));
    }
    if (auto* w = Find("st_upload")) w->hide();
    if (auto* w = Find("st_download")) w->show();
    // Without an address an entry that does nothing would only puzzle.
    if (auto* w = Find("st_feedback")) w->setVisible(!settings::Get("feedback_url").empty());
}

void SettingMenu::Fill()
{
    std::string user = zel_currentUserName();
    if (user.empty() || user == "null") user = zel_currentDevice().account;
    if (auto* l = Find<QLabel>("st_name")) {
        const QString name = Utf8Q(user);
        l->setText(l->fontMetrics().elidedText(name, Qt::ElideRight, qMax(40, l->width())));
        l->setToolTip(name);
    }
    if (auto* w = Find("st_devname")) w->hide();
    const BoxSpace space = CurrentBoxSpace();
    ShowSpace(space);
    if (space.total != 0) return;
    // The storage query goes to the box: not on the window's thread. The
    // figures land here only while this menu is still open.
    QPointer<SettingMenu> self(this);
    std::thread([self] {
        ZelDeviceList storages;
        if (!getDeviceSpace(storages)) return;
        const ZelSpaceTotals t = zel_sumSpace(storages);
        const BoxSpace read{t.total, t.available, t.total - t.available};
        SetCurrentBoxSpace(read);
        QMetaObject::invokeMethod(
            qApp,
            [self, read] {
                if (self) self->ShowSpace(read);
            },
            Qt::QueuedConnection);
    }).detach();  // owns nothing but copies; ends with the box's answer or its time-out
}

void SettingMenu::ShowSpace(const BoxSpace& space)
{
    SetControlText(Find("st_size"), FormatLang("TQ_UI_MSG_DISK_TOTAL", {narrow(base::CompactSizeText(space.total * 1024))}));
    SetControlText(Find("st_size_me"),
                   FormatLang("TQ_UI_MSG_DISK_FREE", {narrow(base::CompactSizeText(space.available * 1024))}));
    if (auto* bar = Find<QProgressBar>("st_pro")) bar->setValue(SpacePercent(space));
}

void SettingMenu::Notify(ui::TNotifyUI& msg)
{
    if (msg.sType != "click") return;
    const std::string& n = msg.sName;
    const ui::HWND main = m_main ? m_main->Handle() : zel_mainWindow();
    if (n == "st_close") {
        platform::PostMessage(main, UM_APP_EXIT, 0, 0);
    } else if (n == "st_change") {
        platform::PostMessage(main, UM_LOGOUT, 0, 1);
    } else if (n == "st_download") {
        if (m_main) m_main->StartUpdateCheck();
        return;
    } else if (n == "st_clearcache") {
        if (m_main) m_main->StartCacheCleanup();
        return;
    } else if (n == "st_feedback") {
        const std::string url = settings::Get("feedback_url");
        // The opener is started and left at once, so no thread is needed.
        if (url.empty() || !platform::ShellOpen(settings::Get(platform::kKeyOpenCommand, platform::kDefaultOpenCommand), url)) {
            CEasyLog::LogErrMsg("feedback page not opened");
        }
    } else if (n == "st_upload") {
        platform::PostMessage(main, platform::WM_USER + 131, 0, 0);
    } else {
        return;
    }
    Close(ui::IDOK);
}

void SettingMenu::mouseMoveEvent(QMouseEvent* event)
{
    ToastView::mouseMoveEvent(event);
    if (m_main) m_main->OnAccountMenuMouseMove(event->globalPosition().toPoint());
}
