/*
 * Builds and handles the folder browser's right-click menu, a small ToastView placed at the click
 * point. InitWindow hides entries by mode (vault or not, one row or several) and resizes the menu
 * to the entries left showing. Notify turns a click into a message posted to the main window,
 * except copying an address, which it does itself, and then closes. The menu holds a raw pointer
 * to the owner view and the clicked row's index, and Notify dereferences the owner.
 */
#include "UIView/rb_menu.h"

#include <QPushButton>

#include "UIView/folder_tab_view.h"
#include "UIView/view_messages.h"
#include "facade/tunnel/web_link.h"
#include "facade/zel_session.h"
#include "shell/err_box.h"
#include "shell/lang_strings.h"

using namespace views;

namespace {

// The menu's height is the number of shown entries times this, plus 10; for example, 5 entries
// give 145.
constexpr int kEntryHeight = 27;
constexpr uint32_t kMsgDecrypt = platform::WM_USER + 120;  // 1144: the selection out of the vault

// The box's web address of a path, without a token, on the clipboard.
bool copyAddressOf(const std::string& path)
{
    const ZelDevice dev = zel_currentDevice();
    return CopyBoxPathAddress(dev.host, dev.connectionMode == kZelModeTunnel, zel_webPort(), path);
}

}  // namespace

// The size given here depends only on the mode; InitWindow sets the real height from the entries
// left visible.
RbMenu::RbMenu(FolderTabView* owner, int index, bool multiple, const QPoint& at)
    : ToastView(at.x(), at.y(), owner->IsVault() ? 110 : 130, owner->IsVault() ? 50 : (multiple ? 80 : 135),
                QStringLiteral("RbMenu")),
      m_owner(owner),
      m_index(index),
      m_multiple(multiple)
{
}

void RbMenu::InitWindow()
{
    const bool vault = m_owner->IsVault();
    for (auto* b : Root()->findChildren<QPushButton*>()) {
        // The vault's menu: delete and decrypt only.
        const bool vaultEntry =
            b->objectName() == QStringLiteral("rb_del") || b->objectName() == QStringLiteral("rb_decrypt");
        // Outside the vault this loop changes nothing; the vault-only entries are hidden by the
        // next loop.
        if (vault) b->setVisible(vaultEntry);
    }
    for (const char* name : {"rb_jumpdir", "rb_encrypt", "rb_decrypt"}) {
        // Outside the vault, jump-to-folder, encrypt and decrypt are hidden.
        if (auto* w = Find(name); w && !vault) w->hide();
    }
    // Rename and copy-address act on one entry, so they are hidden when several are selected.
    if (m_multiple && !vault) {
        for (const char* name : {"rb_rename", "rb_copyaddr"}) {
            if (auto* w = Find(name)) w->hide();
        }
    }
    // The count is taken after all hiding, so the height fits the final set. isHidden reads each
    // control's own flag, which holds even before the menu is shown.
    int shown = 0;
    for (auto* b : Root()->findChildren<QPushButton*>()) {
        LocalizeText(b);
        if (!b->isHidden()) ++shown;
    }
    // The width matches the constructor's; only the height is recomputed.
    SetPlacement(m_x, m_y, vault ? 110 : 130, shown * kEntryHeight + 10);
}

void RbMenu::Notify(ui::TNotifyUI& msg)
{
    if (msg.sType != "click") return;
    const ui::HWND main = m_owner->window()->Handle();
    const std::string& n = msg.sName;
    if (n == "rb_copy") {
        platform::PostMessage(main, UM_FILE_COPY, 0, 0);
    } else if (n == "rb_move") {
        platform::PostMessage(main, UM_FILE_MOVE, 0, 0);
    } else if (n == "rb_movein") {
        // Three entries share this message; only lParam (0, 1 or 2) tells the main window which
        // one was clicked.
        platform::PostMessage(main, UM_FILE_MOVE, 0, 1);
    } else if (n == "rb_moveout") {
        platform::PostMessage(main, UM_FILE_MOVE, 0, 2);
    } else if (n == "rb_share") {
        platform::PostMessage(main, UM_FILE_SHARE, 0, 0);
    } else if (n == "rb_download") {
        platform::PostMessage(main, UM_FILE_DOWNLOAD, 0, 0);
    } else if (n == "rb_del") {
        platform::PostMessage(main, UM_FILE_DELETE, 0, 0);
    } else if (n == "rb_decrypt") {
        platform::PostMessage(main, kMsgDecrypt, 0, 0);
    } else if (n == "rb_rename") {
        // Rename is the only posted entry that carries the clicked row's index, in wParam.
        platform::PostMessage(main, UM_RENAME_START, ui::WPARAM(m_index), 0);
    } else if (n == "rb_copyaddr") {
        // The index is checked against the owner's current list before use, and the toast shows
        // only when the copy succeeds.
        if (m_index < int(m_owner->Files().size()) && copyAddressOf(m_owner->Files()[m_index]->path))
            ShowErrToast(m_owner->window(), "TQ_UI_MSG_COPYED");
    } else {
        // Any other click leaves the menu open.
        return;
    }
    Close(ui::IDOK);
}
