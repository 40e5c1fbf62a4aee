/*
 * Implements the share dialog, the share list tab and its rows on top of one process-wide
 * ShareService, which is held behind a mutex and falls back to a NoShareService that answers -1.
 * Service calls run as window jobs on a worker thread. Their answers come back to the window
 * thread in one of two ways: as kMsgShareMade or kMsgShareFailed dispatched to the dialog, or
 * through postBack, which drops them once the tab's m_alive flag has been cleared by its
 * destructor. The tab keeps the shares in m_shares and hands them to the adapter. Each
 * ShareItemView row calls back into the tab to select, copy or cancel.
 */
#include "UIView/share_views.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <mutex>

#include "UIView/file_type.h"
#include "UIView/validity_text.h"
#include "UIView/view_text.h"
#include "base/display_text.h"
#include "base/easy_log.h"
#include "base/settings.h"
#include "platform/shell_open.h"
#include "shell/err_box.h"
#include "shell/lang_strings.h"
#include "shell/window_jobs.h"

namespace {

// No box command makes, lists or cancels shares for this client.
class NoShareService : public ShareService {
public:
    // Each call fails with -1 and leaves its outputs untouched. List therefore leaves the caller's
    // byte count at -1, and Create leaves the result empty.
    int Create(const ZelFileList&, bool, bool, ShareResult&) override { return -1; }
    int List(ShareFileList&, int64_t&) override { return -1; }
    int Cancel(const ShareFileList&) override { return -1; }
};

// Function-local statics are built on first use, so the lock, the slot and the dialog pointer
// exist before any caller needs them, whatever the order of static initialisation.
std::mutex& serviceLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<ShareService>& serviceSlot()
{
    static std::shared_ptr<ShareService> service;
    return service;
}

// Tracks the dialog made by Open. QPointer turns null once the widget is destroyed, and the
// destructor also clears it.
QPointer<ShareMakeView>& openDialog()
{
    static QPointer<ShareMakeView> dialog;
    return dialog;
}

void copyToClipboard(const std::string& text) { QGuiApplication::clipboard()->setText(Utf8Q(text)); }

// Runs `fn` on the window thread while `alive` holds (the view lives).
void postBack(ui::WindowImplBase* window, const std::shared_ptr<bool>& alive, std::function<void()> fn)
{
    // Without a window there is no thread to post to, so the result is dropped.
    if (!window) return;
    // The flag is read on the window thread when the call runs, not when it is posted. A view
    // destroyed between the worker finishing and the delivery has set *alive to false and never
    // gets fn; the captured shared_ptr keeps the flag itself alive.
    PostToWindow(window->Handle(), [alive, fn = std::move(fn)] {
        if (*alive) fn();
    });
}

}  // namespace

std::shared_ptr<ShareService> CurrentShareService()
{
    std::lock_guard g(serviceLock());
    // The NoShareService is installed whenever the slot is empty, including after
    // SetShareService(nullptr). The copy returned keeps the service alive for a worker even if
    // another service is set meanwhile.
    if (!serviceSlot()) serviceSlot() = std::make_shared<NoShareService>();
    return serviceSlot();
}

void SetShareService(std::shared_ptr<ShareService> service)
{
    std::lock_guard g(serviceLock());
    // Jobs already started keep the service they captured; only later calls see the new one.
    serviceSlot() = std::move(service);
}

// ---- ShareMakeView ----------------------------------------------------------

ShareMakeView::ShareMakeView(QWidget* parent, ZelFileList records)
    : BaseWindowView(parent), m_records(std::move(records))
{
    setObjectName(QStringLiteral("ShareViewWnd"));
}

ShareMakeView::~ShareMakeView()
{
    // Clears the tracked pointer only when it is this dialog, so an older dialog destroyed after a
    // newer Open does not drop the newer one.
    if (openDialog() == this) openDialog() = nullptr;
}

void ShareMakeView::InitWindow()
{
    // share_res_msg1, share_res_link1 and share_res_pass1 are not in this list; showResult fills
    // them with data instead.
    for (const char* name :
         {"share_title", "share_type", "share_con", "share_type1", "share_con1", "share_warnlaw", "share_encrypt",
          "share_open", "share_long", "share_short", "share_cancel", "share_make", "share_make_loading_view",
          "share_res_msg", "share_res_link", "share_res_pass", "share_res_copy"}) {
        LocalizeText(Find(name));
    }
}

ShareMakeView* ShareMakeView::Current() { return openDialog(); }

ShareMakeView* ShareMakeView::Open(QWidget* parent, const ZelFileList& records)
{
    // Only a visible old dialog is closed, with IDCANCEL. A hidden one stays open but is no longer
    // tracked once openDialog is overwritten below.
    if (ShareMakeView* old = openDialog(); old && old->isVisible()) old->Close(ui::IDCANCEL);
    auto* view = new ShareMakeView(parent, records);
    // If the window cannot be created, the view is deleted here and openDialog keeps its previous
    // value.
    if (!view->Create(QStringLiteral("Ombrix"))) {
        delete view;
        return nullptr;
    }
    view->CenterWindow();
    openDialog() = view;
    return view;
}

int ShareMakeView::Run(QWidget* parent, const ZelFileList& records)
{
    // An empty selection returns IDCANCEL without making a window. A failed Open below also gives
    // IDCANCEL, so the caller sees it as a cancel.
    if (records.empty()) return ui::IDCANCEL;
    ShareMakeView* view = Open(parent, records);
    return view ? view->ShowModal() : ui::IDCANCEL;
}

void ShareMakeView::Make()
{
    // m_making blocks a second request while one is pending; HandleMessage clears it when the
    // answer arrives.
    if (m_making) return;
    auto* encrypt = Find<QRadioButton>("share_encrypt");
    auto* longLink = Find<QRadioButton>("share_long");
    // A missing radio button counts as unchecked, so by default the request is for a link with no
    // password that expires.
    const bool password = encrypt && encrypt->isChecked();
    const bool never = longLink && longLink->isChecked();
    m_making = true;
    if (auto* w = Find("share_make_loading_view")) w->show();
    if (auto* b = Find("share_make")) b->setEnabled(false);
    // Only the window handle crosses to the worker, not `this`. On the window thread,
    // ui::FromHandle finds the window again, and the answer is dropped when it finds none.
    const ui::HWND self = Handle();
    // The records and the service are copied into the job, so later changes to m_records or to the
    // current service do not affect it.
    RunWindowJob("share-make", [self, records = m_records, password, never, service = CurrentShareService()] {
        ShareResult result;
        const int rc = service->Create(records, password, never, result);
        PostToWindow(self, [self, result, rc]() mutable {
            if (ui::WindowImplBase* w = ui::FromHandle(self)) {
                // On success, wParam carries the address of the lambda's own `result`, borrowed
                // for the dispatch. On failure it carries the code itself.
                w->DispatchWindowMessage(rc == 0 ? kMsgShareMade : kMsgShareFailed,
                                         rc == 0 ? reinterpret_cast<ui::WPARAM>(&result) : static_cast<ui::WPARAM>(rc),
                                         0);
            }
        });
    });
}

bool ShareMakeView::ResultShown() const
{
    // Whether the result page is visible is what tells a made share from one still being set up.
    auto* page = Find("share_result");
    return page && !page->isHidden();
}

std::string ShareMakeView::CopyText() const { return ShareAddressText(m_result.link, m_result.password); }

void ShareMakeView::showResult(const ShareResult& result)
{
    m_result = result;
    if (auto* w = Find("share_setting")) w->hide();
    if (auto* w = Find("share_result")) w->show();
    // A single record is named by its file name; several are described by count. For example, 3
    // records give the MSG_COUNT text with "3".
    const std::string what = m_records.size() == 1
                                 ? m_records.front()->name
                                 : FormatLang("TQ_UI_SHAREVIEW_MSG_COUNT", {std::to_string(m_records.size())});
    SetControlText(Find("share_res_msg1"), what);
    SetControlText(Find("share_res_link1"), result.link);
    // The link's start is what a person checks; the edit shows its end.
    if (auto* e = Find<QLineEdit>("share_res_link1")) e->setCursorPosition(0);
    // The password row and its value appear only for a link that has a password.
    const bool protectedLink = !result.password.empty();
    for (const char* name : {"share_res_pass", "share_res_pass1"}) {
        if (auto* w = Find(name)) w->setVisible(protectedLink);
    }
    SetControlText(Find("share_res_pass1"), result.password);
    SetControlText(Find("share_res_time"), ValidityText(result.secondsLeft, kShareValidity));
    if (auto* b = Find("share_res_copy")) b->setFocus();
}

void ShareMakeView::Notify(ui::TNotifyUI& msg)
{
    // Only clicks are handled. The two closing buttons give different results to ShowModal's
    // caller: IDCLOSE for share_close and IDCANCEL for share_cancel.
    if (msg.sType != "click") return;
    if (msg.sName == "share_make") {
        Make();
    } else if (msg.sName == "share_close") {
        Close(ui::IDCLOSE);
    } else if (msg.sName == "share_cancel") {
        Close(ui::IDCANCEL);
    } else if (msg.sName == "share_res_copy") {
        // The toast is shown after the copy whether or not m_result holds a link yet.
        copyToClipboard(CopyText());
        ShowErrToast(this, "TQ_UI_SHARTAB_MSG_COPIED");
    }
}

ui::LRESULT ShareMakeView::HandleMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM, bool& handled)
{
    // Every other message is passed on by setting handled to false.
    if (msg != kMsgShareMade && msg != kMsgShareFailed) {
        handled = false;
        return 0;
    }
    handled = true;
    // Both answers end the pending request and re-enable share_make, so a failed attempt can be
    // retried.
    m_making = false;
    if (auto* w = Find("share_make_loading_view")) w->hide();
    if (auto* b = Find("share_make")) b->setEnabled(true);
    if (msg == kMsgShareMade) {
        // The pointer is valid only during this call; showResult copies the result into m_result.
        showResult(*reinterpret_cast<const ShareResult*>(wParam));
    } else {
        const int code = static_cast<int>(wParam);
        TQ_LOG_M("share make failed:%d", code);
        ShowErrorCodeBox(code, this);
    }
    return 0;
}

// ---- rows -------------------------------------------------------------------

ShareItemView::ShareItemView(ShareTabView* owner, QWidget* row) : m_owner(owner)
{
    // The row widget is the root that Find searches. The window is the owner tab's.
    m_root = row;
    m_window = owner->window();
    if (auto* cb = Find<QCheckBox>("share_list_item_cb")) {
        // The connections use `row` as their context, so they end when the row widget is
        // destroyed. The lambdas read m_index and m_share at click time, so they follow whatever
        // Bind last set when the adapter reuses the row.
        QObject::connect(cb, &QCheckBox::clicked, row, [this](bool on) { m_owner->SelectIndex(m_index, on); });
    }
    if (auto* b = Find<QPushButton>("share_list_item_copy")) {
        QObject::connect(b, &QPushButton::clicked, row, [this] { m_owner->CopyAddress(m_share); });
    }
    if (auto* b = Find<QPushButton>("share_list_item_cancel")) {
        QObject::connect(b, &QPushButton::clicked, row, [this] {
            // A row without a share does nothing. Otherwise a one-element list goes to
            // CancelShares, which still asks for confirmation.
            if (m_share) m_owner->CancelShares({m_share});
        });
    }
    for (const char* name : {"share_list_item_copy", "share_list_item_cancel"}) LocalizeToolTip(Find(name));
    // Hover changes on the row reach the tab, which shows or hides this row's buttons through
    // SetHover.
    new RowHoverFilter([this](bool hover) { m_owner->HoverItem(this, hover); }, row);
}

void ShareItemView::Bind(const ShareFilePtr& share, int index)
{
    m_share = share;
    m_index = index;
    // A null share hides the row and leaves its controls as they were.
    if (!share) {
        m_root->setVisible(false);
        return;
    }
    m_root->setVisible(true);
    // An empty file name marks a share whose file is gone. It gets the DELETED text, the
    // unknown-type icon, and that same text as its tool tip instead of the path.
    const bool deleted = share->fileName.empty();
    const QString name = deleted ? LangQ("TQ_UI_SHARTAB_MSG_DELETED") : Utf8Q(share->fileName);
    if (auto* l = Find<QLabel>("share_list_item_pic"))
        l->setPixmap(FileTypePixmap(deleted ? kFileUnknown : FileTypeOfName(share->fileName), 28));
    if (auto* l = Find<QLabel>("share_list_item_name")) {
        l->setText(name);
        l->setToolTip(deleted ? name : Utf8Q(share->path));
    }
    const QString address = Utf8Q(ShareAddressText(share->link, share->password));
    if (auto* l = Find<QLabel>("share_list_item_url")) {
        // The address is elided to the label's width at bind time. The full text stays available
        // in the tool tip.
        l->setText(l->fontMetrics().elidedText(address, Qt::ElideRight, l->width()));
        l->setToolTip(address);
    }
    if (auto* l = Find<QLabel>("share_list_item_time"))
        l->setText(share->time > 0 ? QString::fromStdWString(base::TimeText(share->time)) : QString());
    SetControlText(Find("share_list_item_expire"), ValidityText(share->validity, kShareValidity));
    if (auto* cb = Find<QCheckBox>("share_list_item_cb")) cb->setChecked(share->selected);
    // The style is refreshed only when the selection actually changes. Unpolish and polish make
    // the style sheet re-evaluate selectors on the "selected" property, which setProperty alone
    // does not trigger.
    if (m_root->property("selected").toBool() != share->selected) {
        m_root->setProperty("selected", share->selected);
        m_root->style()->unpolish(m_root);
        m_root->style()->polish(m_root);
    }
}

void ShareItemView::SetHover(bool hover)
{
    // The buttons show only while the row is hovered and bound to a share; a null m_share counts
    // as false.
    if (auto* w = Find("share_item_btn_view")) w->setVisible(hover && m_share);
}

CShareTabListAdapter::CShareTabListAdapter(ShareTabView* owner)
    : RecordListAdapter(QStringLiteral("layout/share_list_item.xml"),
                        [owner](QWidget* row) { return std::make_unique<ShareItemView>(owner, row); })
{
}

// ---- ShareTabView -----------------------------------------------------------

ShareTabView::ShareTabView() = default;

// Clearing the shared flag makes any list or cancel answer still in flight skip this view. The
// jobs' copies keep the flag alive after the view is gone.
ShareTabView::~ShareTabView() { *m_alive = false; }

void ShareTabView::Init()
{
    m_list = dynamic_cast<ui::AdapterListView*>(Find("share_list_list"));
    m_adapter.SetData(m_shares);
    // Each row is 44 high, and the adapter starts with the current m_shares.
    if (m_list) m_list->SetAdapter(&m_adapter, 44);
    m_loadingView = FloatOverlay(m_root, "share_loading_viewVer");
    // The help page's address is a setting; without one there is no link.
    if (auto* w = Find("share_folder_web")) w->setVisible(!settings::Get("share_help_url").empty());
    // The close button is kept hidden on this tab.
    if (auto* w = Find("share_tab_close")) w->hide();
    updateControls();
}

void ShareTabView::ApplyStringTable()
{
    for (const char* name :
         {"share_tab_del", "share_tab_refresh", "share_head_name", "share_head_link", "share_head_time",
          "share_head_expire", "share_empty", "share_empty1", "share_loading_view"}) {
        LocalizeText(Find(name));
    }
    if (auto* b = Find<QPushButton>("share_folder_web")) {
        b->setText(LangQ("TQ_UI_SHARTAB_BTN_HELP"));
    }
}

void ShareTabView::ShowTab()
{
    if (auto* b = Find<QPushButton>("nav_btn")) {
        b->setText(LangQ("TQ_UI_SHARTAB_MSG_MYSHARELIST"));
        b->setIcon(ui::SkinIcon(QStringLiteral("drawable/A-06.png")));
    }
    Reload();
}

void ShareTabView::Reload()
{
    // Each load takes a new stamp, and applyList ignores answers whose stamp is not the latest.
    // With two quick reloads, only the second list is shown, and loading stays on until it
    // arrives.
    const uint64_t stamp = ++m_stamp;
    m_loading = true;
    showLoading(true);
    updateControls();
    std::shared_ptr<bool> alive = m_alive;
    ui::WindowImplBase* win = window();
    // `this` is used only inside postBack's callback, which runs only while the alive flag holds.
    RunWindowJob("share-list", [this, win, alive, stamp, service = CurrentShareService()] {
        ShareFileList shares;
        // Stays -1 when the service does not set it, which hides the size label.
        int64_t bytes = -1;
        const int rc = service->List(shares, bytes);
        postBack(win, alive, [this, rc, shares, bytes, stamp] { applyList(rc, shares, bytes, stamp); });
    });
}

void ShareTabView::applyList(int result, ShareFileList shares, int64_t sharedBytes, uint64_t stamp)
{
    if (stamp != m_stamp) return;  // a newer load runs
    m_loading = false;
    showLoading(false);
    // Counts completed loads, successful or not, for ListsApplied.
    ++m_applied;
    // The list is cleared before the result is checked, so a failed read shows no rows rather than
    // the old ones.
    m_shares.clear();
    if (result == 0) {
        for (const ShareFilePtr& s : shares) {
            // Null entries from the service are dropped.
            if (s) m_shares.push_back(s);
        }
    } else {
        TQ_LOG_M("share list failed:%d", result);
        ShowErrToast(window(), "TQ_UI_MSG_ERR_GETFILELIST");
    }
    // Unread is not empty: the page says which.
    SetControlText(Find("share_empty"),
                   GetLangString(result == 0 ? "TQ_UI_SHARTAB_LBL_EMPTY" : "TQ_UI_SHARTAB_LBL_READFAIL"));
    if (auto* w = Find("share_empty1")) w->setVisible(result == 0);
    if (auto* l = Find<QLabel>("share_folder_size")) {
        // The label is hidden on a failed read or an unknown size. Its text is still updated
        // whenever the size is known.
        l->setVisible(result == 0 && sharedBytes >= 0);
        if (sharedBytes >= 0)
            l->setText(Utf8Q(FormatLang("TQ_UI_SHARTAB_MSG_SHARESPACE",
                                        {QString::fromStdWString(base::SizeText(sharedBytes)).toStdString()})));
    }
    refreshRows();
}

void ShareTabView::refreshRows()
{
    // The adapter is handed m_shares again after each change, and NotifyDataChanged rebinds the
    // rows.
    m_adapter.SetData(m_shares);
    if (m_list) m_list->NotifyDataChanged();
    updateControls();
}

void ShareTabView::updateControls()
{
    const int selected = SelectedCount();
    const bool any = !m_shares.empty();
    // Stop sharing acts on the selection; nothing selected, nothing to do.
    if (auto* b = Find("share_tab_del")) b->setEnabled(selected > 0 && !m_loading);
    if (auto* cb = Find<QCheckBox>("share_all_cb")) {
        cb->setEnabled(any);
        // Checked only when every share is selected. For example, 3 shares with 3 selected tick
        // it, while with 0 shares it is unticked and disabled.
        cb->setChecked(any && selected == int(m_shares.size()));
    }
    // The list stays visible during a load even when empty. The empty page appears only when there
    // are no shares and no load is running.
    if (m_list) m_list->setVisible(any || m_loading);
    if (auto* w = Find("share_show_empty")) w->setVisible(!any && !m_loading);
}

void ShareTabView::showLoading(bool show) { ShowOverlay(m_loadingView, m_root, show); }

void ShareTabView::SelectAll(bool selected)
{
    // Passes -1 as the index, the form used here for every entry. SelectIndex rejects negative
    // indexes, so a row without an index (m_index -1) cannot reach this path.
    SetSelected(m_shares, -1, selected);
    refreshRows();
}

void ShareTabView::SelectIndex(int index, bool selected)
{
    if (index < 0) return;
    SetSelected(m_shares, index, selected);
    refreshRows();
}

int ShareTabView::SelectedCount() const { return SelectedCountOf(m_shares); }

ShareFileList ShareTabView::Selection() const { return SelectedOf(m_shares); }

void ShareTabView::CancelShares(const ShareFileList& shares)
{
    if (shares.empty()) return;
    // Nothing happens unless the user confirms with OK.
    if (ShowErrBoxEx(GetLangString("TQ_UI_SHARTAB_MSG_DELSHARE"), std::string(), "TQ_UI_BTN_OK", "TQ_UI_BTN_CANCEL",
                     std::string()) != ui::IDOK)
        return;
    if (auto* cb = Find<QCheckBox>("share_all_cb")) cb->setChecked(false);
    // Setting loading before the job starts disables share_tab_del, so the same selection cannot
    // be sent twice.
    m_loading = true;
    showLoading(true);
    updateControls();
    std::shared_ptr<bool> alive = m_alive;
    ui::WindowImplBase* win = window();
    RunWindowJob("share-cancel", [this, win, alive, shares, service = CurrentShareService()] {
        const int rc = service->Cancel(shares);
        // Only the count comes back. For example, 1 share gives DELDSHARE, and 4 give DELDSHARES
        // with "4".
        postBack(win, alive, [this, rc, count = shares.size()] {
            // Counts finished cancel attempts, whether they succeeded or failed.
            ++m_cancels;
            if (rc == 0) {
                ShowErrToastText(count == 1 ? GetLangString("TQ_UI_SHARTAB_MSG_DELDSHARE")
                                            : FormatLang("TQ_UI_SHARTAB_MSG_DELDSHARES", {std::to_string(count)}));
            } else {
                TQ_LOG_M("share cancel failed:%d", rc);
                ShowErrorCodeBox(rc, window());
            }
            // Some may have gone before a failure: the list is read again.
            Reload();
        });
    });
}

void ShareTabView::CopyAddress(const ShareFilePtr& share)
{
    // A null share copies nothing and shows no toast.
    if (!share) return;
    copyToClipboard(ShareAddressText(share->link, share->password));
    ShowErrToast(window(), "TQ_UI_SHARTAB_MSG_COPIED");
}

void ShareTabView::HoverItem(ShareItemView* item, bool hover)
{
    if (item) item->SetHover(hover);
}

void ShareTabView::Notify(ui::TNotifyUI& msg)
{
    const std::string& n = msg.sName;
    if (msg.sType == "itemselect" && n == "share_list_list") {
        // A list selection is only logged; selection state comes from the row checkboxes.
        TQ_LOG_M("sele:%d,%d,drag:%d\n", int(msg.wParam), int(msg.lParam), 0);
        return;
    }
    if (msg.sType == "itemselectall" && n == "share_list_list") {
        SelectAll(true);
        return;
    }
    if (msg.sType != "click") return;
    if (n == "share_tab_del") {
        CancelShares(Selection());
    } else if (n == "share_tab_refresh") {
        // Refresh empties the rows at once, so stale entries do not show while the new list loads.
        m_shares.clear();
        refreshRows();
        Reload();
    } else if (n == "share_all_cb") {
        auto* cb = Find<QCheckBox>("share_all_cb");
        // The checkbox has already toggled when the click arrives, so its new state is applied to
        // every share.
        SelectAll(cb && cb->isChecked());
    } else if (n == "share_folder_web") {
        const std::string url = settings::Get("share_help_url");
        // An unset address and a failed open are both only logged.
        if (url.empty() ||
            !platform::ShellOpen(settings::Get(platform::kKeyOpenCommand, platform::kDefaultOpenCommand), url))
            CEasyLog::LogErrMsg("share help page not opened");
    } else if (n == "share_tab_close") {
        Hide();
    }
}
