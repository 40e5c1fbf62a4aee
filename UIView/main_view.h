// The main window: hosts the file views as tabs of `main_content_tab`, a left
// navigation, a top bar (account, upload, search, window buttons), the
// transfer counter and the version and address labels. It is the target of
// the core's window messages and runs the window side of logging out.
#pragma once

#include <QPointer>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "UIView/box_lost_banner.h"
#include "UIView/folder_encrypt_view.h"
#include "UIView/folder_bt_view.h"
#include "UIView/folder_verysync_view.h"
#include "UIView/folder_tab_view.h"
#include "UIView/pic_view.h"
#include "UIView/recycle_tab_view.h"
#include "UIView/share_views.h"
#include "UIView/trans_tab_view.h"
#include "media/label_picture_target.h"
#include "platform/ui/ui_kit.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class SettingMenu;
class CacheCleanupRun;
class PictureLoader;
class PlayUI;

class MainView : public ui::WindowImplBase {
public:
    MainView();
    ~MainView() override;

    QString GetSkinFile() const override { return QStringLiteral("layout/main.xml"); }
    QString GetWindowClassName() const override { return QStringLiteral("MainView"); }

    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT HandleMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;

    // The login window gets 1036 after a log-out and is closed on quit.
    void SetLoginWindow(ui::WindowImplBase* login) { m_login = login; }
    void FillLabels();
    void RefreshTransferCount();
    void SetQuitOnDestroy(bool quit) { m_quitOnDestroy = quit; }

    FolderTabView& Folder() { return m_folder; }
    TransTabView& Transfers() { return m_trans; }
    CFolderEncryptView& Vault() { return m_vault; }
    // Selects the vault tab (its entry shows when the box has a vault).
    void ShowVaultTab();
    ShareTabView& Shares() { return m_share; }
    RecycleTabView& Recycle() { return m_recycle; }
    CFolderBTView& BTView() { return m_bt; }
    CFolderVerySyncView& SyncView() { return m_sync; }
    // The BT and sync entries as the box's function mask offers them.
    void ShowServiceEntries();
    // Selects the transfers tab (its entry, the counter badge).
    void ShowTransfersTab();
    const BoxLostBanner& BoxLost() const { return m_lost; }
    bool LoggingOut() const { return m_loggingOut; }
    int DropsAccepted() const { return m_dropsAccepted; }
    std::string DropState() const;
    // The upload of local paths into a box folder (the drop and the buttons).
    void UploadPaths(const std::vector<std::string>& paths, const std::string& boxFolder);
    void SwitchToFolderTab();
    void ToggleMaximize();
    // Moves `container` to the middle of the window less (a, b) and shows
    // `overlay`.
    void ShowOverlay(QWidget* overlay, QWidget* container, int a, int b);
    // The picture overlay over the window's content, showing the pictures
    // among `files` from `index`; false when none is a picture.
    bool ShowPictureOverlay(const ZelFileList& files, int index, const PictureWindowPaging& paging = {});
    // The player overlay streaming a box file; made on first use, so no
    // player runs before.
    bool ShowPlayerOverlay(const std::string& boxPath, const std::string& token = {});
    PicView& PictureOverlay() { return m_picView; }
    // Null until the player overlay was first shown.
    PlayUI* PlayerOverlay() const { return m_playUI.get(); }

    // The account menu: any open one is closed and a new one opens under
    // the account picture.
    void OpenAccountMenu();
    SettingMenu* AccountMenu() const;
    // A move of the mouse while the menu is open: outside the menu and the
    // account controls it closes the menu.
    void OnAccountMenuMouseMove(const QPoint& global);
    void StartUpdateCheck();
    // Clears the cache folder unless a clean-up still runs.
    void StartCacheCleanup();
    // The window's steps around the log-out sequence: the busy overlay with
    // popups and modal boxes closed; then back to the login window or, when
    // quitting, the end.
    void PrepareLogout();
    void FinishLogout();
    CacheCleanupRun* CacheCleanup() const { return m_cleanup.get(); }

protected:
    void OnEscape() override {}
    void OnCaptionDoubleClick() override { ToggleMaximize(); }
    void OnFinalMessage() override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void startLogout(uint32_t msg, ui::LPARAM lParam);
    // True when no transfer runs or waits, or the person agrees to stop them.
    bool confirmStopTransfers(uint32_t msg);
    bool dropAllowed() const;
    QPoint accountMenuCorner(QWidget* icon) const;
    void selectNav(const std::string& name);
    void showServiceTab(int index, const char* entry);
    void uploadFromButton(bool folder);
    // Both overlays: the window's width, its height less the top bar.
    void placeOverlays();

    FolderTabView m_folder;
    TransTabView m_trans;
    CFolderEncryptView m_vault;
    ShareTabView m_share;
    RecycleTabView m_recycle;
    CFolderBTView m_bt;
    CFolderVerySyncView m_sync;
    BoxLostBanner m_lost;
    PicView m_picView;
    std::unique_ptr<PlayUI> m_playUI;
    QPointer<SettingMenu> m_menu;
    std::unique_ptr<CacheCleanupRun> m_cleanup;
    // The picture fetcher of every window while this one lives.
    std::unique_ptr<PictureLoader> m_pictures;
    std::unique_ptr<LabelPictureTarget> m_userIcon;
    QPointer<ui::WindowImplBase> m_login;
    QStackedWidget* m_tabs = nullptr;
    QLabel* m_count = nullptr;
    QPushButton* m_upload = nullptr;
    QWidget* m_search = nullptr;
    QWidget* m_closing = nullptr;
    QWidget* m_closingVer = nullptr;
    std::string m_countTexts[3];
    long long m_lastCount = -1;
    bool m_loggingOut = false;
    bool m_askingStop = false;  // the transfers question is open
    bool m_quitOnDestroy = true;
    bool m_quitting = false;
    bool m_forget = false;
    int m_dropsAccepted = 0;
};

// After a login: opens the transfer queues of the account, creates the main
// window, fills its labels, shows it and hides the login window.
MainView* ShowMainWindow(ui::WindowImplBase* login);
