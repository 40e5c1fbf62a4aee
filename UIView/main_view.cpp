/*
 * Implements the main window, which hosts the folder, transfer, vault, share, recycle and service
 * views as pages of a stacked widget and routes the core's window messages to them. The
 * constructor registers the hosted views and starts a picture loader shared by other windows.
 * InitWindow then finds and localizes controls, hides the service entries until a background job
 * reads the box's feature flags, and shows the folder tab. Clicks arrive through Notify and select
 * tabs, uploads or the account menu, while HandleMessage dispatches timers, picture results,
 * upload and reconnect messages and passes the rest to the transfers view. Logging out or quitting
 * runs once as a window job, and MainLogoutWindow posts PrepareLogout and FinishLogout back to the
 * window's thread.
 */
#include "UIView/main_view.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "UIView/account_actions.h"
#include "UIView/setting_menu.h"
#include "UIView/upload_view.h"
#include "UIView/view_messages.h"
#include "UIView/view_text.h"
#include "base/app_files.h"
#include "base/easy_log.h"
#include "base/file_chooser.h"
#include "base/fixed_settings.h"
#include "facade/tunnel/tunnel.h"
#include "facade/tunnel/web_link.h"
#include "facade/zel_box.h"
#include "facade/zel_files.h"
#include "facade/zel_result.h"
#include "facade/zel_session.h"
#include "media/picture_hub.h"
#include "media/picture_loader.h"
#include "media/player/play_ui.h"
#include "media/player/play_view.h"
#include "shell/err_box.h"
#include "shell/lang_strings.h"
#include "shell/window_jobs.h"
#include "transfers/logout/logout.h"
#include "transfers/managers/transfer_session.h"
#include "transfers/managers/updown_manager.h"
#include "transfers/managers/upload_manager.h"

using namespace views;
namespace fs = std::filesystem;

namespace {

// A private message number in the window's range; HandleMessage answers it by recounting the
// transfer badge.
constexpr uint32_t kMsgUploadQueued = platform::WM_USER + 301;  // an upload expansion ended

// The main window as the log-out sequence sees it: both steps run on the
// window's thread; the sequence waits a short bound for the preparing step,
// so a window already gone cannot hold the log-out.
class MainLogoutWindow : public transfers::LogoutWindow {
public:
    explicit MainLogoutWindow(ui::HWND main) : m_main(main) {}
    // Posts PrepareLogout to the window's thread and blocks the calling thread for at most two
    // seconds. The promise is held by a shared pointer, so the posted lambda can still set it
    // after the wait has timed out and this frame is gone.
    void prepareLogout() override
    {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> prepared = done->get_future();
        const ui::HWND main = m_main;
        PostToWindow(main, [main, done] {
            static_cast<MainView*>(ui::FromHandle(main))->PrepareLogout();
            done->set_value();
        });
        prepared.wait_for(std::chrono::seconds(2));
    }
    // Posts FinishLogout and returns at once; unlike the preparing step, nothing waits for it.
    void finishLogout() override
    {
        const ui::HWND main = m_main;
        PostToWindow(main, [main] { static_cast<MainView*>(ui::FromHandle(main))->FinishLogout(); });
    }

private:
    // Only the handle is kept; each posted step looks the window up from it on the window's own
    // thread.
    ui::HWND m_main;
};

// The system clipboard for the core's copy-address operation.
class QtClipboardWriter : public ClipboardWriter {
public:
    // Always reports success, because the Qt clipboard call returns no result to pass on.
    bool SetText(const std::string& text) override
    {
        QGuiApplication::clipboard()->setText(QString::fromStdString(text));
        return true;
    }
};

// A file dialog for the choosers of the core while no other is installed.
class QtFileChooser : public base::FileChooser {
public:
    // Only the title is used and the other two arguments are ignored; a cancelled dialog yields an
    // empty list.
    std::vector<std::string> PickFiles(const std::string& title, const std::string&, const std::string&) override
    {
        std::vector<std::string> out;
        for (const QString& f : QFileDialog::getOpenFileNames(nullptr, QString::fromStdString(title)))
            out.push_back(f.toStdString());
        return out;
    }
    // The owner handle is ignored and the dialog has no parent; cancelling yields an empty string.
    std::string PickFolder(platform::HWND) override
    {
        return QFileDialog::getExistingDirectory(nullptr).toStdString();
    }
};

}  // namespace

// Registers each hosted view with the object name it fills and its layout file, loads the counter
// captions, and starts a picture loader whose finished requests are reported to this window.
MainView::MainView()
{
    SetHostedViews({{QStringLiteral("FolderTabView"), QStringLiteral("layout/folder_tab_view.xml"), &m_folder},
                    {QStringLiteral("TransTabView"), QStringLiteral("layout/trans_tab_view.xml"), &m_trans},
                    // The vault's page holds it directly.
                    {QStringLiteral("main_page_2"), QStringLiteral("layout/folder_encrypt_view.xml"), &m_vault},
                    // Their pages hold them whole: a page's own visibility
                    // is the tab's, so they take messages only when shown.
                    {QStringLiteral("main_page_3"), QStringLiteral("layout/share_tab_view.xml"), &m_share},
                    {QStringLiteral("main_page_4"), QStringLiteral("layout/delete_tab_view.xml"), &m_recycle},
                    // The service tabs fill their pages of main_content_tab.
                    {QStringLiteral("main_page_5"), QStringLiteral("layout/bt_tab_view.xml"), &m_bt},
                    {QStringLiteral("main_page_6"), QStringLiteral("layout/verysync_tab_view.xml"), &m_sync}});
    // Index 0 captions the transfers entry; index 1 is the badge text once more than 999 transfers
    // are active.
    m_countTexts[0] = GetLangString("TQ_UI_MSG_MAIN_TRANSLIG1");
    m_countTexts[1] = GetLangString("TQ_UI_MSG_MAIN_TRANSLIG2");
    m_countTexts[2] = GetLangString("TQ_UI_MSG_MAIN_TRANSLIG3");
    setAcceptDrops(true);
    PictureLoader::Options options;
    // The handle is captured by value, so the loader reaches the window through its handle rather
    // than through this pointer.
    const ui::HWND self = Handle();
    // Finished requests are reported here, where their results are freed.
    options.frontWindow = [self] { return self; };
    m_pictures = std::make_unique<PictureLoader>(std::move(options));
    m_pictures->Start();
    // The destructor uninstalls the shared loader only while it is still this one.
    SetSharedPictureLoader(m_pictures.get());
}

// The counter timer stops first, an open menu is cancelled, a running cache clean-up is destroyed,
// and the picture loader is uninstalled before it is stopped.
MainView::~MainView()
{
    KillTimer(kTimerCounter);
    if (m_menu) m_menu->Close(ui::IDCANCEL);
    m_cleanup.reset();
    if (SharedPictureLoader() == m_pictures.get()) SetSharedPictureLoader(nullptr);
    m_pictures->Stop();
    // The main-window registration is cleared only when it still names this window.
    if (zel_mainWindow() == static_cast<platform::HWND>(this)) zel_setMainWindow(nullptr);
}

// Every Find here may return null for a control missing from the layout, and each use checks for
// that.
void MainView::InitWindow()
{
    zel_setMainWindow(Handle());
    // Boxes and toasts belong over this window while it lives.
    ui::SetFrontWindow(Handle());
    m_tabs = Find<QStackedWidget>("main_content_tab");
    m_count = Find<QLabel>("main_count");
    m_upload = Find<QPushButton>("main_upload");
    m_search = Find("search_view");
    m_closingVer = Find("main_closing_viewVer");
    m_closing = Find("main_closing_view");
    if (m_closingVer) {
        // An overlay above everything, outside the layouts.
        m_closingVer->setParent(Root());
        m_closingVer->hide();
    }
    HostOverlayView(this, m_picView, QStringLiteral("PicView"), QStringLiteral("layout/pic_custom_view.xml"));
    // The one-second tick that reaches RefreshTransferCount through the WM_TIMER case of
    // HandleMessage.
    SetTimer(kTimerCounter, 1000);
    LocalizeText(Find("folder_search"));
    if (auto* e = Find<QLineEdit>("folder_search")) e->setPlaceholderText(LangQ("TQ_UI_MSG_SEARCH_FOLDER"));
    for (const char* name : {"lv_dir", "lv_encrypt", "lv_share", "lv_recycle", "lv_bt", "lv_verysync", "lv_hidespace",
                             "main_upload", "main_upload_folder", "main_closing_text", "main_title"}) {
        LocalizeText(Find(name));
    }
    for (const char* name : {"main_small", "main_big", "main_close", "main_upload", "main_upload_folder"}) {
        LocalizeToolTip(Find(name));
    }
    SetControlText(Find("down_trans_name"), m_countTexts[0]);
    // Each caption rides on its entry, so hiding an entry hides its caption.
    const std::pair<const char*, const char*> captions[] = {
        {"up_folder", "lv_dir"},         {"up_encrypt", "lv_encrypt"},   {"down_trans", "down_trans_name"},
        {"down_share", "lv_share"},      {"down_recycle", "lv_recycle"}, {"left_bt", "lv_bt"},
        {"left_verysync", "lv_verysync"}, {"left_hidespace", "lv_hidespace"}};
    // Each caption becomes a child of its entry at offset (40, 10) and lets mouse events pass
    // through, so a click on the caption lands on the entry. A pair with either widget missing is
    // skipped.
    for (const auto& [entry, caption] : captions) {
        QWidget* button = Find(entry);
        QWidget* label = Find(caption);
        if (!button || !label) continue;
        label->setParent(button);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->move(40, 10);
        label->show();
    }
    // The box may take many seconds per try; the window shows meanwhile.
    RunWindowJob("feature-mask", [self = Handle()] {
        if (!zel_readFeatureFlags()) return;
        uint32_t mask = 0;
        // The function list is only logged; entry visibility comes from zel_featureFlags in
        // ShowServiceEntries.
        tqRGetFuncList(mask);
        TQ_LOG_M("funcvalue:%d\n", int(mask));
        PostToWindow(self, [self] { static_cast<MainView*>(ui::FromHandle(self))->ShowServiceEntries(); });
    });
    // Both upload buttons start disabled until a UM_UPLOAD_ENABLE message arrives.
    if (m_upload) m_upload->setEnabled(false);
    if (auto* b = Find("main_upload_folder")) b->setEnabled(false);
    for (const char* name : {"search_view", "down_share", "down_recycle", "left_hidespace"}) {
        if (auto* w = Find(name)) w->hide();
    }
    // The vault, BT and sync entries wait for the box's mask.
    for (const char* name : {"up_encrypt", "left_bt", "left_verysync"}) {
        if (auto* w = Find(name)) w->hide();
    }
    // The account controls open the menu on hover and on click; the picture
    // is a label, so its click is taken here too.
    for (const char* name : {"main_user_name", "main_user_icon", "main_user_drop", "main_count"}) {
        if (QWidget* w = Find(name)) {
            w->setAttribute(Qt::WA_Hover);
            w->installEventFilter(this);
        }
    }
    // Filled later by a UM_USER_ICON_LOADED result whose target is this object.
    if (auto* l = Find<QLabel>("main_user_icon")) m_userIcon = std::make_unique<LabelPictureTarget>(l);
    if (auto* b = Find<QPushButton>("up_folder")) b->setChecked(true);
    if (m_tabs) m_tabs->setCurrentIndex(0);
    // The box back after an outage: the folder shown is read again.
    m_lost.Attach(Handle(), Root(), [this] { m_folder.ChangeFolder(); });
    // The folder view is shown first, matching page 0 and the up_folder entry checked above.
    m_folder.Show();
    m_folder.ShowFirst();
}

void MainView::ShowVaultTab()
{
    // Page 2; both upload buttons are disabled while the vault page is shown.
    showServiceTab(2, "up_encrypt");
    if (m_upload) m_upload->setEnabled(false);
    if (auto* b = Find("main_upload_folder")) b->setEnabled(false);
    // The vault's page shows and hides with its tab.
    m_vault.ShowTab();
}

// Fills the account, firmware, app-version and address labels from the current device. A missing
// firmware version or host is taken from the LAN sighting with the same MAC.
void MainView::FillLabels()
{
    std::string user = zel_currentUserName();
    const ZelDevice dev = zel_currentDevice();
    // An empty name or the literal text null falls back to the device's account.
    if (user.empty() || user == "null") user = dev.account;
    // A person knows the box by its name; the bind code is what the login
    // took (the user name of a bind-code login).
    SetControlText(Find("main_user_name"), dev.name.empty() ? user : dev.name);
    if (auto* info = Find<QLabel>("main_dev_info")) {
        info->setText(Utf8Q(dev.name));
        info->setToolTip(Utf8Q(dev.name));
        // The device info label is filled but kept hidden.
        info->hide();
    }
    std::string firmware = dev.firmwareVersion;
    std::string host = dev.host;
    // The sighting of the box carries what the login record may lack.
    for (const auto& seen : zel_lanDevices()) {
        if (seen->mac != dev.mac) continue;
        if (firmware.empty()) firmware = seen->firmwareVersion;
        if (host.empty()) host = seen->host;
    }
    // Set at once, possibly with an empty version, and overwritten when the job below returns one.
    SetControlText(Find("fw_version"), FormatLang("TQ_UI_MSG_FWVER", {firmware}));
    if (firmware.empty()) {
        const ui::HWND self = Handle();
        // Asks the box off the window's thread. On failure the label keeps the empty version; on
        // success the version is captured by value into the posted lambda.
        RunWindowJob("firmware-version", [self] {
            std::string version;
            if (!zel_GetVersion(version)) return;
            PostToWindow(self, [self, version] {
                SetControlText(ui::FromHandle(self)->Find("fw_version"), FormatLang("TQ_UI_MSG_FWVER", {version}));
            });
        });
    }
    SetControlText(Find("app_version"), FormatLang("TQ_UI_MSG_APPVER", {settings::kClientVersion}));
    // The loopback address or an empty host clears the label instead of showing an address.
    SetControlText(Find("ip_addr"),
                   host == "127.0.0.1" || host.empty() ? std::string() : FormatLang("TQ_UI_MSG_IPADDR", {host}));
}

// Runs each second from the counter timer and after uploads are queued; sums the active uploads
// and up/down transfers and redraws the badge only when needed.
void MainView::RefreshTransferCount()
{
    // The badge belongs to the transfers entry: without the entry it would
    // float in the empty sidebar.
    if (QWidget* entry = Find("down_trans"); m_count && (!entry || entry->isHidden())) {
        m_count->hide();
        // Reset so the badge is redrawn as soon as the entry shows again, even for an unchanged
        // count.
        m_lastCount = -1;
        return;
    }
    // Counted without copies: this runs each second on the window's thread.
    const long long n = static_cast<long long>(transfers::UploadManager::Instance().activeCount() +
                                               transfers::UpDownManager::Instance().activeCount());
    // Skips the redraw for an unchanged count and for any change that stays above 999, since all
    // such counts show the same caption. For example, 1200 then 1500 returns here, but 1500 then
    // 998 redraws.
    if (n == m_lastCount || (n > 999 && m_lastCount > 999)) return;
    m_lastCount = n;
    if (!m_count) return;
    // A count of zero hides the badge instead of showing 0.
    if (n == 0) {
        m_count->hide();
        return;
    }
    // Up to 999 the number is formatted into its caption; above that, the fixed text from
    // m_countTexts[1] is shown.
    m_count->setText(n <= 999 ? Utf8Q(FormatLang("TQ_UI_MSG_MAIN_TRANSLIG3", {std::to_string(n)}))
                              : Utf8Q(m_countTexts[1]));
    m_count->show();
}

// Centres container in the root's rect, then shifts it by (a, b). With a root of 800x600, a
// 200x100 container and (-90, -26), it lands at (390, 276). The overlay is only shown, not moved,
// and nothing happens without a container.
void MainView::ShowOverlay(QWidget* overlay, QWidget* container, int a, int b)
{
    if (!container) return;
    const QRect client = Root()->rect();
    container->move(client.left() + client.width() / 2 - container->width() / 2 - a,
                    client.top() + client.height() / 2 - container->height() / 2 - b);
    container->raise();
    container->show();
    if (overlay) overlay->show();
}

// Turns hover on the filtered account controls into mouseenter notifications, and a mouse release
// on a label into a click. The event always goes on to the base filter.
bool MainView::eventFilter(QObject* watched, QEvent* event)
{
    auto* w = qobject_cast<QWidget*>(watched);
    if (w && event->type() == QEvent::Enter) {
        SendNotify("mouseenter", w);
    } else if (w && event->type() == QEvent::MouseButtonRelease && qobject_cast<QLabel*>(w)) {
        SendNotify("click", w);
    }
    return ui::WindowImplBase::eventFilter(watched, event);
}

void MainView::OpenAccountMenu()
{
    // Any open menu is closed first, so at most one exists; without the account picture no new
    // menu opens.
    if (m_menu) {
        m_menu->Close(ui::IDCANCEL);
        m_menu = nullptr;
    }
    QWidget* icon = Find("main_user_icon");
    if (!icon) return;
    const QPoint corner = accountMenuCorner(icon);
    auto* menu = new SettingMenu(corner.x(), corner.y(), this);
    // m_menu is a QPointer, so it reads null once the menu object is destroyed.
    m_menu = menu;
    menu->CreateAndShow();
    menu->Fill();
}

QPoint MainView::accountMenuCorner(QWidget* icon) const
{
    // Where the picture is now: a window moved since the last opening must
    // not leave the menu at the old place.
    const QPoint at = icon->mapToGlobal(QPoint(0, 0));
    // The corner is 50 pixels left of the picture and 15 below its bottom edge: a picture at (500,
    // 20) with height 32 gives (450, 67).
    return {at.x() - 50, at.y() + icon->height() + 15};
}

void MainView::moveEvent(QMoveEvent* event)
{
    ui::WindowImplBase::moveEvent(event);
    // An open menu goes with the window.
    if (QWidget* icon = Find("main_user_icon"); m_menu && icon) m_menu->move(accountMenuCorner(icon));
}

SettingMenu* MainView::AccountMenu() const
{
    // Only a visible menu counts, so Notify opens a fresh menu on hover whenever none is visible.
    return m_menu && m_menu->isVisible() ? m_menu.data() : nullptr;
}

void MainView::OnAccountMenuMouseMove(const QPoint& global)
{
    if (!m_menu) return;
    // Movement inside the menu keeps it open.
    if (m_menu->frameGeometry().contains(global)) return;
    // The way from the account controls down to the menu keeps it open, or
    // the menu could never be reached with the mouse.
    QRect keep;
    for (const char* name : {"main_user_name", "main_user_icon", "main_user_drop"}) {
        if (QWidget* w = Find(name)) keep |= QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
    }
    // Extends the union of the account controls down to the menu's top edge, covering the gap
    // between them. For example, controls ending at y 60 and a menu at y 75 add a strip about 15
    // pixels high and as wide as the controls.
    keep |= QRect(keep.left(), keep.bottom(), keep.width(), m_menu->frameGeometry().top() - keep.bottom());
    if (keep.contains(global)) return;
    // Out of the window too: a pointer that left the menu has left it.
    m_menu->Close(ui::IDCANCEL);
    m_menu = nullptr;
}

void MainView::StartUpdateCheck()
{
    // StartUpdateFlow returns false when a check is already running, and only that case is logged.
    if (!StartUpdateFlow()) TQ_LOG_M("update check already running");
}

void MainView::StartCacheCleanup()
{
    // A running clean-up makes this a no-op; a finished one is replaced.
    if (m_cleanup && !m_cleanup->finished()) return;
    // The old run is destroyed before the new one is built, so two runs never exist at once.
    m_cleanup.reset();
    m_cleanup = std::make_unique<CacheCleanupRun>(this);
}

void MainView::ToggleMaximize()
{
    if (isMaximized()) {
        showNormal();
    } else {
        showMaximized();
    }
    // The folder and transfers views relayout 100 ms later, once the new size has settled. The
    // timer is bound to this window, so it is dropped if the window is destroyed first.
    QTimer::singleShot(100, this, [this] {
        m_folder.Relayout();
        m_trans.Relayout();
    });
}

void MainView::changeEvent(QEvent* event)
{
    ui::WindowImplBase::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        // The maximize button's icon follows the window state, including changes not made through
        // ToggleMaximize.
        if (auto* b = Find<QPushButton>("main_big"))
            b->setIcon(ui::SkinIcon(isMaximized() ? QStringLiteral("drawable/big.png") : QStringLiteral("drawable/main_big.png")));
    }
}

void MainView::resizeEvent(QResizeEvent* event)
{
    ui::WindowImplBase::resizeEvent(event);
    // A visible busy overlay is recentred with the same offsets used when it was shown.
    if (m_closingVer && m_closingVer->isVisible()) ShowOverlay(m_closing, m_closingVer, -90, -26);
    m_folder.OnMessage(views::WM_SIZE, 0, 0);
    placeOverlays();
}

void MainView::placeOverlays()
{
    // Height of the top bar that the overlays stay below; std::max keeps the height at zero for a
    // window shorter than 70.
    constexpr int kTopBar = 70;
    const QRect below(0, kTopBar, width(), std::max(0, height() - kTopBar));
    m_picView.Place(below);
    if (m_playUI && m_playUI->root())
        m_playUI->root()->setGeometry(m_playUI->Enlarged() ? QRect(0, 0, width(), height()) : below);
}

bool MainView::ShowPictureOverlay(const ZelFileList& files, int index, const PictureWindowPaging& paging)
{
    // Placed before showing, so the overlay uses the current window size.
    placeOverlays();
    return m_picView.ShowPictures(files, index, paging);
}

bool MainView::ShowPlayerOverlay(const std::string& boxPath, const std::string& token)
{
    // Created and hosted on first use only; later calls reuse the same player.
    if (!m_playUI) {
        m_playUI = std::make_unique<PlayUI>();
        HostOverlayView(this, *m_playUI, QStringLiteral("PlayUI"), QStringLiteral("layout/play_custom_view.xml"));
    }
    // False when hosting produced no root widget.
    if (!m_playUI->root()) return false;
    placeOverlays();
    m_playUI->SetMedia(PlayerLinkOf(boxPath, token));
    m_playUI->Show();
    // Media is set before Show and Start, and raise puts the player above the other content.
    m_playUI->root()->raise();
    m_playUI->Start();
    m_playUI->RefreshVolumeIcon();
    return true;
}

void MainView::SwitchToFolderTab()
{
    // Leaving the vault page (index 2) cancels its pending picture requests.
    if (m_tabs && m_tabs->currentIndex() == 2) m_vault.CancelPictures();
    if (m_tabs) m_tabs->setCurrentIndex(0);
    m_folder.Show();
    if (auto* b = Find<QPushButton>("up_folder")) b->setChecked(true);
    // The search bar shows inside a folder or during a search and is hidden at the box root.
    if (m_search) m_search->setVisible(!m_folder.AtRoot() || m_folder.InSearch());
    m_folder.ReevaluateUploadState();
    // The transfers timer runs only while the transfers tab is shown.
    KillTimer(kTimerTransfers);
    m_trans.Hide();
}

void MainView::ShowTransfersTab()
{
    // Started here and killed by SwitchToFolderTab and showServiceTab when the tab is left.
    SetTimer(kTimerTransfers, 1000);
    if (m_tabs) m_tabs->setCurrentIndex(1);
    if (auto* b = Find<QPushButton>("down_trans")) b->setChecked(true);
    m_trans.Show();
    if (m_search) m_search->hide();
}

void MainView::ShowServiceEntries()
{
    // Each entry's visibility follows its own flag, so this call can also hide an entry shown
    // earlier.
    const ZelFeatureFlags flags = zel_featureFlags();
    if (auto* w = Find("up_encrypt")) w->setVisible(flags.vault);
    if (auto* w = Find("left_bt")) w->setVisible(flags.btDownload);
    if (auto* w = Find("left_verysync")) w->setVisible(flags.verySync);
}

void MainView::showServiceTab(int index, const char* entry)
{
    // Leaving the folder page (index 0) cancels its picture requests, just as SwitchToFolderTab
    // does for the vault.
    if (m_tabs && m_tabs->currentIndex() == 0) m_folder.CancelPictures();
    KillTimer(kTimerTransfers);
    // Only the shown tab takes the messages of the file views.
    m_folder.Hide();
    m_trans.Hide();
    if (m_tabs) m_tabs->setCurrentIndex(index);
    if (auto* b = Find<QPushButton>(entry)) b->setChecked(true);
    if (m_search) m_search->hide();
}

// The names are tested in turn without else, but each name matches at most one branch. main_count
// shares the transfers branch, so a click on the badge opens that tab.
void MainView::selectNav(const std::string& name)
{
    if (name == "up_folder") SwitchToFolderTab();
    if (name == "down_trans" || name == "main_count") ShowTransfersTab();
    if (name == "up_encrypt") ShowVaultTab();
    // Their entries stay hidden (the box serves neither); selected, they
    // show as their tabs.
    if (name == "down_share" || name == "down_recycle") {
        showServiceTab(name == "down_share" ? 3 : 4, name.c_str());
        if (name == "down_share") m_share.ShowTab();
        if (name == "down_recycle") m_recycle.ShowTab();
    }
    if (name == "left_bt") {
        showServiceTab(5, "left_bt");
        // A view still busy from an earlier visit is not reloaded.
        if (!m_bt.Busy()) {
            m_bt.ShowLoading();
            m_bt.Visit(false);
        }
    }
    if (name == "left_verysync") {
        showServiceTab(6, "left_verysync");
        if (!m_sync.Busy()) {
            m_sync.SetFromButton(false);
            m_sync.Visit(false);
        }
    }
}

void MainView::Notify(ui::TNotifyUI& msg)
{
    // During log-out the base class sees no notifications, but the clicks below are still handled.
    if (!m_loggingOut) ui::WindowImplBase::Notify(msg);
    if (msg.sType == "windowinit") return;
    if (msg.sType == "click") {
        const std::string& n = msg.sName;
        if (n == "main_close") {
            // Closing does not quit directly: UM_APP_EXIT goes through HandleMessage, which may
            // ask about moving transfers before it runs the log-out sequence in quit mode.
            platform::PostMessage(Handle(), UM_APP_EXIT, 0, 0);
        } else if (n == "main_small") {
            showMinimized();
        } else if (n == "main_big") {
            ToggleMaximize();
        } else if (n == "main_upload_folder") {
            uploadFromButton(true);
        } else if (n == "main_upload") {
            uploadFromButton(false);
        } else if (n == "up_folder" || n == "down_trans" || n == "main_count" || n == "up_encrypt" ||
                   n == "down_share" || n == "down_recycle" || n == "left_bt" || n == "left_verysync") {
            selectNav(n);
        } else if (n == "main_user_name" || n == "main_user_icon" || n == "main_user_drop") {
            OpenAccountMenu();
        }
    } else if (msg.sType == "mouseenter" &&
               (msg.sName == "main_user_name" || msg.sName == "main_user_icon" || msg.sName == "main_user_drop")) {
        TQ_LOG_M("mouse enter");
        // Passing over the account controls again keeps the open menu.
        if (!AccountMenu()) OpenAccountMenu();
    }
}

void MainView::uploadFromButton(bool folder)
{
    // No upload starts from the box root or from a search result list.
    if (m_folder.AtRoot() || m_folder.InSearch()) return;
    std::vector<std::string> paths;
    if (folder) {
        const std::string f = base::PickFolder(Handle());
        if (!f.empty()) paths.push_back(f);
    } else {
        paths = base::PickFiles(GetLangString("TQ_UI_MSG_UPLOAD_TITLE"), "", GetLangString("TQ_UI_BTN_OK"));
    }
    // A cancelled or empty choice is logged and ends here.
    if (paths.empty()) {
        TQ_LOG_M("Select No File ");
        return;
    }
    // The upload panel receives the paths and the shown box folder; without a panel the choice is
    // dropped.
    if (UploadView* panel = UploadView::Of(this)) panel->OpenUpload(paths, m_folder.CurrentPath());
}

void MainView::UploadPaths(const std::vector<std::string>& paths, const std::string& boxFolder)
{
    // Not inside the drop's own handler: the task opens modal boxes.
    QTimer::singleShot(0, this, [this, paths, boxFolder] {
        // The paths and folder are captured by value because this call returns before the task
        // runs. A task that queued anything refreshes the badge at once instead of waiting for the
        // next tick.
        if (RunUploadTask(this, paths, boxFolder) > 0) RefreshTransferCount();
    });
}

bool MainView::dropAllowed() const
{
    // Drops are taken only on the folder tab, with uploading enabled, outside a search and not
    // during log-out.
    return m_tabs && m_tabs->currentIndex() == 0 && m_upload && m_upload->isEnabled() && !m_folder.InSearch() &&
           !m_loggingOut;
}

std::string MainView::DropState() const
{
    // A diagnostic string of the conditions dropAllowed checks, such as "tab 0 upload 1 search 0
    // logout 0".
    return "tab " + std::to_string(m_tabs ? m_tabs->currentIndex() : -1) + " upload " +
           std::to_string(m_upload && m_upload->isEnabled()) + " search " + std::to_string(m_folder.InSearch()) +
           " logout " + std::to_string(m_loggingOut);
}

void MainView::dragEnterEvent(QDragEnterEvent* event)
{
    // Only drags carrying URLs are accepted, and the drop itself checks dropAllowed again.
    if (event->mimeData()->hasUrls() && dropAllowed()) event->acceptProposedAction();
}

void MainView::dropEvent(QDropEvent* event)
{
    if (!dropAllowed()) return;
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        // Non-local URLs are skipped, and the drop is still accepted when no path remains.
        if (!url.isLocalFile()) continue;
        const std::string p = url.toLocalFile().toStdString();
        TQ_LOG_M("drop %s", p.c_str());
        paths.push_back(p);
    }
    event->acceptProposedAction();
    if (paths.empty()) return;
    // Counts only drops that yielded at least one local path.
    ++m_dropsAccepted;
    UploadPaths(paths, m_folder.CurrentPath());
}

void MainView::startLogout(uint32_t msg, ui::LPARAM lParam)
{
    // Runs once: any later log-out or exit message returns here.
    if (m_loggingOut) return;
    m_loggingOut = true;
    m_lost.Stop();
    m_quitting = msg == UM_APP_EXIT;
    // A quit also exits the application when the window is finally destroyed.
    m_quitOnDestroy = m_quitting;
    // Only UM_LOGOUT with lParam 1 forgets the account; the flag goes to RunLogout and later to
    // the login window.
    m_forget = msg == UM_LOGOUT && lParam == 1;
    TQ_LOG_M("bLoginOutIng = TRUE");
    // The one log-out sequence; it owns its window adapter. The thread is a
    // window job: a manager slow to stop never holds the window's thread.
    auto window = std::make_shared<MainLogoutWindow>(Handle());
    const bool forget = m_forget;
    RunWindowJob("logout", [forget, window] {
        transfers::LogoutParts parts;
        // The raw pointer stays valid for the whole run because the lambda holds the shared
        // adapter.
        parts.window = window.get();
        transfers::RunLogout(forget, parts);
    });
}

bool MainView::confirmStopTransfers(uint32_t msg)
{
    // Moving transfers of both managers are counted; with none, the action goes ahead without
    // asking.
    const int n =
        transfers::UploadManager::Instance().movingCount() + transfers::UpDownManager::Instance().movingCount();
    if (n == 0) return true;
    if (m_askingStop) return false;  // a second click while the question is open
    m_askingStop = true;
    // The key picks the quit wording for UM_APP_EXIT and the log-out wording for both log-out
    // messages.
    const char* key = msg == UM_APP_EXIT ? "TQ_UI_MSG_QUIT_TRANSFERS" : "TQ_UI_MSG_LOGOUT_TRANSFERS";
    // Only OK confirms; any other answer keeps the transfers and the session.
    const bool yes = ShowMessageBox(this, FormatLang(key, {std::to_string(n)})) == ui::IDOK;
    m_askingStop = false;
    return yes;
}

// Runs on the window's thread, posted by MainLogoutWindow, which waits at most two seconds for it.
void MainView::PrepareLogout()
{
    ShowOverlay(m_closing, m_closingVer, -90, -26);
    // The player is stopped here only for a log-out, not for a quit.
    if (!m_quitting) StopPlayer();
    m_picView.CloseView();
    if (m_playUI) m_playUI->ClosePlayer();
    // Popups and open modal boxes (password, error, busy) close first: a box
    // left open would answer for a session that is gone.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // This window, the login window and hidden widgets are left open.
        if (w == this || w == m_login.data() || !w->isVisible()) continue;
        if (!(w->windowFlags() & Qt::Popup) && !w->isModal()) continue;
        // Framework windows close with IDCANCEL as if dismissed; any other widget gets a plain
        // close.
        if (auto* box = dynamic_cast<ui::WindowImplBase*>(w)) {
            box->Close(ui::IDCANCEL);
        } else {
            w->close();
        }
    }
}

void MainView::FinishLogout()
{
    if (m_closingVer) m_closingVer->hide();
    // When quitting, both windows close; m_quitOnDestroy, set in startLogout, makes the final
    // message exit the application.
    if (m_quitting) {
        Close(ui::IDCLOSE);
        if (m_login) m_login->Close(ui::IDCLOSE);
        return;
    }
    // The login window is told to log in again, with lParam 1 when the account is to be forgotten;
    // this window closes 100 ms later.
    if (m_login) platform::PostMessage(m_login->Handle(), UM_LOGIN_AGAIN, 0, m_forget ? 1 : 0);
    QTimer::singleShot(100, this, [this] { Close(ui::IDCLOSE); });
}

void MainView::OnFinalMessage()
{
    // The flag is read before deleteLater, then the event loop exits with code 0 when it is set.
    const bool quit = m_quitOnDestroy;
    deleteLater();
    if (quit) QCoreApplication::exit(0);
}

ui::LRESULT MainView::HandleMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled)
{
    // Every message is marked handled first; only UM_UPLOAD_DONE and the default case let the
    // transfers view decide. The outage banner sees each message first and can consume it.
    handled = true;
    if (m_lost.OnMessage(msg, wParam, lParam)) return 0;
    switch (msg) {
        case ui::WM_TIMER:
            // Timers other than the counter are swallowed here too.
            if (wParam == kTimerCounter) RefreshTransferCount();
            return 0;
        case UM_APP_EXIT:
        case UM_LOGOUT:
        case UM_LOGOUT_KEEP:
            // With wParam 0 the user is asked about moving transfers before a first log-out; any
            // nonzero wParam skips the question.
            if (wParam == 0 && !m_loggingOut && !confirmStopTransfers(msg)) return 0;
            startLogout(msg, lParam);
            return 0;
        case UM_RECONNECT: {
            // The busy overlay covers the window while the reconnect job runs off the window's
            // thread.
            ShowOverlay(m_closing, m_closingVer, -90, -26);
            const ui::HWND self = Handle();
            RunWindowJob("reconnect", [self] {
                const bool ok = zel_connectStrategy();
                if (ok) transfers::RestartAfterReconnect();
                // The outcome comes back as UM_RECONNECT_DONE with 1 or 0 in wParam.
                platform::PostMessage(self, UM_RECONNECT_DONE, ok ? 1 : 0, 0);
            });
            return 0;
        }
        case UM_RECONNECT_DONE:
            if (m_closingVer) m_closingVer->hide();
            // A failed reconnect turns into a log-out posted with kLogoutUnasked, carrying the
            // same lParam.
            if (wParam == 0) platform::PostMessage(Handle(), UM_LOGOUT, views::kLogoutUnasked, lParam);
            return 0;
        case UM_OPEN_FOLDER: {
            // Takes ownership of the file record passed in wParam, so it is freed on every path; a
            // null record only switches to the folder tab.
            std::unique_ptr<ZelFile> rec(reinterpret_cast<ZelFile*>(wParam));
            if (m_tabs) m_tabs->setCurrentIndex(0);
            m_folder.Show();
            if (auto* b = Find<QPushButton>("up_folder")) b->setChecked(true);
            if (rec) m_folder.OpenFolder(*rec);
            if (m_search) m_search->setVisible(!m_folder.AtRoot());
            m_folder.ReevaluateUploadState();
            KillTimer(kTimerTransfers);
            m_trans.Hide();
            return 0;
        }
        case UM_SHOW_FOLDER_TAB:
            SwitchToFolderTab();
            return 0;
        case UM_PICTURE_READY:
        case UM_PICTURE_COMPLETE:
        case UM_PICTURE_FAILED:
        case ::UM_USER_ICON_LOADED: {
            // Each message carries its own result, freed here in every case.
            std::unique_ptr<PictureResult> result(reinterpret_cast<PictureResult*>(wParam));
            if (!result) return 0;
            if (msg == ::UM_USER_ICON_LOADED) {
                // The picture is applied only when the result targets the account picture.
                if (m_userIcon && result->target == m_userIcon.get()) m_userIcon->Apply(*result, 0);
            } else {
                // Every other picture result goes to both the folder and the vault views.
                m_folder.TakePicture(msg, *result);
                m_vault.TakePicture(msg, *result);
            }
            return 0;
        }
        case UM_UPLOAD_ENABLE:
        case UM_UPLOAD_DISABLE:
            if (m_upload) m_upload->setEnabled(msg == UM_UPLOAD_ENABLE);
            if (auto* b = Find("main_upload_folder")) b->setEnabled(msg == UM_UPLOAD_ENABLE);
            // A nonzero lParam forces the search bar visible; otherwise it follows the same rule
            // as SwitchToFolderTab.
            if (m_search) m_search->setVisible(lParam != 0 || (!m_folder.AtRoot() || m_folder.InSearch()));
            return 0;
        case UM_UPLOAD_FILES:
            uploadFromButton(false);
            return 0;
        case UM_UPLOAD_FOLDER:
            uploadFromButton(true);
            return 0;
        case kMsgUploadQueued:
            RefreshTransferCount();
            return 0;
        case ui::WM_DESTROY:
            // Exits the application when the window is destroyed with quit-on-destroy set.
            if (m_quitOnDestroy) QCoreApplication::exit(0);
            return 0;
        case UM_UPLOAD_DONE:
            // A non-null task lets the folder view react to the landed destination before the
            // transfers view gets the same message.
            if (auto* done = reinterpret_cast<const UPLOAD_TASK*>(wParam)) m_folder.UploadLanded(done->dst);
            handled = m_trans.TakeMessage(msg, wParam, lParam);
            return 0;
        default:
            // The transfers tab keeps the queues' messages while hidden.
            handled = m_trans.TakeMessage(msg, wParam, lParam);
            return 0;
    }
}

MainView* ShowMainWindow(ui::WindowImplBase* login)
{
    const ZelDevice dev = zel_currentDevice();
    // Transfer queues are opened only when the upload manager is not already running.
    if (!transfers::UploadManager::Instance().running())
        transfers::OpenTransfersFor(zel_currentUserName(), dev.deviceId);
    // Installed once per process on the first call; later windows share the same chooser and
    // clipboard writer.
    static bool chooserInstalled = false;
    if (!chooserInstalled) {
        chooserInstalled = true;
        base::SetFileChooser(std::make_shared<QtFileChooser>());
        SetClipboardWriter(std::make_shared<QtClipboardWriter>());
    }
    auto* main = new MainView();
    // On failure the window is deleted and null is returned, leaving the login window shown.
    if (!main->Create(QStringLiteral("Ombrix"))) {
        delete main;
        return nullptr;
    }
    main->CenterWindow();
    // The login window is stored before anything can log out, since FinishLogout posts to it.
    main->SetLoginWindow(login);
    main->FillLabels();
    main->RefreshTransferCount();
    main->setWindowIcon(ui::SkinIcon(QStringLiteral("drawable/logo.svg")));
    main->show();
    // The login window is hidden only after the main window is shown.
    if (login) login->hide();
    return main;
}
