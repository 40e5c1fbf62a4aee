/*
 * Runs the recycle-bin tab: a paged list of bin entries with select boxes, per-row restore and
 * delete buttons, and restore, delete-for-good and empty actions. Listing and actions go through a
 * process-wide RecycleService, which SetRecycleService can replace. By default it is a background
 * runner whose jobs never deliver entries. A page is fetched on a window job and posted back with
 * a stamp, so only the newest answer is applied, and scrolling past 80% asks for the next page.
 * Rows post heap-held entries to the window for single actions, and each action runs under a
 * progress box and then posts a reload.
 */
#include "UIView/recycle_tab_view.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <future>
#include <mutex>

#include "UIView/file_op_windows.h"
#include "UIView/file_type.h"
#include "UIView/validity_text.h"
#include "UIView/view_messages.h"
#include "UIView/view_text.h"
#include "base/display_text.h"
#include "base/easy_log.h"
#include "platform/tick.h"
#include "shell/err_box.h"
#include "shell/lang_strings.h"
#include "shell/window_jobs.h"
#include "transfers/bgops/bg_ops.h"

using namespace recycle;

namespace {

// Compared with a key-down message's wParam in OnMessage.
constexpr ui::WPARAM kVkF5 = 0x74;

// The background workers of the recycle bin, waited for on the caller's
// worker thread. They send the box nothing and report failure.
class BgRecycleService : public RecycleService {
public:
    // The arguments are ignored; each call only starts the matching runner job and waits for it.
    int List(int, int, RecycleFileList&, bool&) override { return run(&bgops::BgRunner::recycleListing); }
    int Restore(const RecycleFileList&, const Progress&) override { return run(&bgops::BgRunner::recycleRestore); }
    int Delete(const RecycleFileList&, const Progress&) override { return run(&bgops::BgRunner::recycleDelete); }
    int Empty(const Progress&) override { return run(&bgops::BgRunner::recycleEmpty); }

private:
    // Blocks the calling thread until the job's done callback fires; the promise is shared, so the
    // callback can outlive this frame.
    int run(int (bgops::BgRunner::*start)(bgops::BgRequest))
    {
        auto answer = std::make_shared<std::promise<int>>();
        std::future<int> result = answer->get_future();
        bgops::BgRequest request;
        request.done = [answer](uint32_t, std::unique_ptr<ZelFileList>, const bgops::BgRequest&, int rc) {
            // A zero code becomes -1, so List never reports success and the tab shows its
            // read-failure text; any other code is passed on as it is.
            answer->set_value(rc == 0 ? -1 : rc);  // none of them delivers entries
        };
        // When the job cannot start, -1 is returned at once instead of waiting on the future.
        if ((m_runner.*start)(std::move(request)) != bgops::kBgOk) return -1;
        return result.get();
    }

    bgops::BgRunner m_runner;
};

// The lock and the slot are function-local statics, so they exist on first use whatever the static
// initialisation order.
std::mutex& serviceLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<RecycleService>& serviceSlot()
{
    static std::shared_ptr<RecycleService> service;
    return service;
}

}  // namespace

// The default service is made lazily under the lock. Callers get a shared copy, so a service in
// use stays alive after SetRecycleService swaps in another.
std::shared_ptr<RecycleService> CurrentRecycleService()
{
    std::lock_guard g(serviceLock());
    if (!serviceSlot()) serviceSlot() = std::make_shared<BgRecycleService>();
    return serviceSlot();
}

// Passing null makes the next CurrentRecycleService call build a fresh default.
void SetRecycleService(std::shared_ptr<RecycleService> service)
{
    std::lock_guard g(serviceLock());
    serviceSlot() = std::move(service);
}

// ---- rows -------------------------------------------------------------------

RecycleListItemView::RecycleListItemView(RecycleTabView* owner, QWidget* row) : m_owner(owner)
{
    // Find looks up controls under m_root, so m_root is set before any lookup below.
    m_root = row;
    m_window = owner->window();
    if (auto* cb = Find<QCheckBox>("recycle_list_item_cb")) {
        // Selected in place: the folder browser, hosted in the same window,
        // takes the select message while its page is behind this one.
        QObject::connect(cb, &QCheckBox::clicked, row, [this](bool on) {
            TQ_LOG_M("check:%ld,%ld\n", long(on ? 1 : 0), long(m_index));
            m_owner->SelectIndex(m_index, on);
        });
    }
    if (auto* b = Find<QPushButton>("recycle_list_item_restore"))
        QObject::connect(b, &QPushButton::clicked, row, [this] { post(kMsgRestoreOne); });
    if (auto* b = Find<QPushButton>("recycle_list_item_del"))
        QObject::connect(b, &QPushButton::clicked, row, [this] { post(kMsgDeleteOne); });
    for (const char* name : {"recycle_list_item_restore", "recycle_list_item_del"}) LocalizeToolTip(Find(name));
    // The filter is parented to the row, so it lives exactly as long as the row.
    new RowHoverFilter([this](bool hover) { m_owner->HoverItem(this, hover); }, row);
}

void RecycleListItemView::post(uint32_t msg)
{
    // A hidden row (null entry) or a row with no window posts nothing.
    if (!m_entry || !m_window) return;
    // The record travels on the heap; the tab takes it (rows exist only
    // while the tab is shown, and only the shown tab takes its messages).
    platform::PostMessage(m_window->Handle(), msg, reinterpret_cast<ui::WPARAM>(new RecycleFilePtr(m_entry)), 0);
}

void RecycleListItemView::Bind(const RecycleFilePtr& entry, int index)
{
    // same is computed before the fields change. Rebinding the same entry at the same index leaves
    // the hover buttons as they are, while a recycled row showing another entry gets them hidden.
    const bool same = m_entry == entry && m_index == index;
    m_entry = entry;
    m_index = index;
    if (!entry) {
        m_root->setVisible(false);
        return;
    }
    m_root->setVisible(true);
    // Folders get the folder type; other entries are typed by their file name.
    const int32_t type = entry->folder ? int32_t(kFileFolder) : FileTypeOfName(entry->name);
    if (auto* l = Find<QLabel>("recycle_list_item_pic")) l->setPixmap(FileTypePixmap(type, 28));
    if (auto* l = Find<QLabel>("recycle_list_item_name")) {
        l->setText(Utf8Q(entry->name));
        // The tooltip falls back to the name when the path is empty.
        l->setToolTip(Utf8Q(entry->path.empty() ? entry->name : entry->path));
    }
    if (auto* l = Find<QLabel>("recycle_list_item_size"))
        l->setText(entry->folder ? QString() : QString::fromStdWString(base::SizeText(entry->size)));
    SetControlText(Find("recycle_list_item_time"), ValidityText(entry->time, kRecycleValidity));
    if (auto* cb = Find<QCheckBox>("recycle_list_item_cb")) cb->setChecked(entry->selected);
    // The selected property feeds the style sheet. Qt re-reads property selectors only after
    // unpolish and polish, so both run, and only when the value changes.
    if (m_root->property("selected").toBool() != entry->selected) {
        m_root->setProperty("selected", entry->selected);
        m_root->style()->unpolish(m_root);
        m_root->style()->polish(m_root);
    }
    if (!same) SetHover(false);
}

void RecycleListItemView::SetHover(bool hover)
{
    // The buttons never show on a row without an entry.
    const bool show = hover && m_entry;
    if (auto* w = Find("recycle_list_item_btnv")) w->setVisible(show);
}

CRecycleTabListAdapter::CRecycleTabListAdapter(RecycleTabView* owner)
    : RecordListAdapter(QStringLiteral("layout/delete_list_item.xml"),
                        [owner](QWidget* row) { return std::make_unique<RecycleListItemView>(owner, row); })
{
}

// ---- RecycleTabView ---------------------------------------------------------

RecycleTabView::RecycleTabView() = default;

// Answers still in flight hold the alive flag; clearing it makes them drop their result instead of
// touching a destroyed tab.
RecycleTabView::~RecycleTabView() { *m_alive = false; }

void RecycleTabView::Init()
{
    // m_list is null when the skin has no such list; every use below checks it.
    m_list = dynamic_cast<ui::AdapterListView*>(Find("recycle_list"));
    // The adapter keeps a pointer to m_entries, not a copy, so later changes to the vector show
    // after NotifyDataChanged.
    m_adapter.SetData(m_entries);
    if (m_list) {
        m_list->SetAdapter(&m_adapter, 44);
        QObject::connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, m_list, [this] { onScroll(); });
    }
    // The loading overlay floats over the tab's root, hidden until a page is requested.
    m_loadingView = FloatOverlay(m_root, "recycle_loading_viewVer");
    auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), m_root);
    // With this context, F5 fires only while the focus is inside this tab.
    f5->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(f5, &QShortcut::activated, m_root, [this] { Reload(); });
    updateControls();
}

void RecycleTabView::ApplyStringTable()
{
    for (const char* name :
         {"recycle_restore", "recycle_del", "recycle_empty", "recycle_refresh", "recycle_head_name",
          "recycle_head_size", "recycle_head_time", "recycle_empty_des", "recycle_del_days", "recycle_loading_view"}) {
        LocalizeText(Find(name));
    }
}

void RecycleTabView::ShowTab()
{
    if (auto* b = Find<QPushButton>("nav_btn")) {
        b->setText(LangQ("TQ_UI_RECYCLE_MSG_RECYCLE"));
        b->setIcon(ui::SkinIcon(QStringLiteral("drawable/A-06.png")));
    }
    if (auto* w = Find("recycle_del_days")) w->show();
    Reload();
}

void RecycleTabView::Reload()
{
    // Restarting at page 1 makes applyPage clear the old entries when the answer arrives, not now,
    // so the list stays shown until then.
    m_page = 1;
    m_allLoaded = false;
    requestPage();
}

void RecycleTabView::LoadNextPage()
{
    // Scroll events come often; this guard allows one page request at a time and none after the
    // last page.
    if (m_loading || m_allLoaded) return;
    requestPage();
}

void RecycleTabView::requestPage()
{
    // The stamp follows the tick count but always rises: a second request in the same tick, say at
    // 500, gets 501.
    const uint64_t stamp = platform::GetTickCount64() > m_stamp ? platform::GetTickCount64() : m_stamp + 1;
    m_stamp = stamp;
    m_loading = true;
    showLoading(true);
    updateControls();
    const std::shared_ptr<bool> alive = m_alive;
    ui::WindowImplBase* win = window();
    if (!win) return;
    const ui::HWND hwnd = win->Handle();
    // The page number and the service are captured when the request is made, so a later Reload or
    // SetRecycleService does not change this job.
    RunWindowJob("recycle-list", [this, hwnd, alive, stamp, page = m_page, service = CurrentRecycleService()] {
        RecycleFileList entries;
        bool last = false;
        const int rc = service->List(page, kPageSize, entries, last);
        // The result is posted back to the window's thread, and alive is checked there, since the
        // tab may be gone by then.
        PostToWindow(hwnd, [this, alive, rc, entries, last, stamp] {
            if (*alive) applyPage(rc == 0 ? kMsgPage : kMsgListFailed, entries, last, stamp, rc);
        });
    });
}

void RecycleTabView::applyPage(uint32_t msg, RecycleFileList entries, bool last, uint64_t stamp, int result)
{
    if (stamp != m_stamp) return;  // a newer request runs
    m_loading = false;
    showLoading(false);
    if (msg == kMsgListFailed) {
        TQ_LOG_M("recycle list failed:%d", result);
        ++m_failures;
        // Entries already shown are dropped, so the page shows the read-failure text instead of a
        // stale list.
        m_entries.clear();
        m_allLoaded = true;  // nothing more to ask for until a reload
        // Unread is not empty: the page says which, and counts nothing.
        SetControlText(Find("recycle_empty_des"), GetLangString("TQ_UI_RECYCLE_LBL_READFAIL"));
        m_readFailed = true;
        refreshRows();
        ShowErrToast(window(), "TQ_UI_MSG_ERR_GETFILELIST");
        return;
    }
    ++m_applied;
    SetControlText(Find("recycle_empty_des"), GetLangString("TQ_UI_RECYCLE_LBL_EMPTY"));
    m_readFailed = false;
    // Only the first page replaces the list; later pages append, and null entries are skipped.
    if (m_page == 1) m_entries.clear();
    for (const RecycleFilePtr& e : entries) {
        if (e) m_entries.push_back(e);
    }
    ++m_page;
    // A page with fewer entries than kPageSize also ends paging, even when last is false.
    m_allLoaded = last || int(entries.size()) < kPageSize;
    refreshRows();
}

void RecycleTabView::refreshRows()
{
    // Re-points the adapter at m_entries before the list redraws.
    m_adapter.SetData(m_entries);
    if (m_list) m_list->NotifyDataChanged();
    updateControls();
}

void RecycleTabView::updateControls()
{
    const int selected = SelectedCount();
    const bool any = !m_entries.empty();
    const bool idle = !m_loading && !m_busy;
    // Each button acts on entries: with none to act on it has nothing to do.
    for (const char* name : {"recycle_restore", "recycle_del"}) {
        if (auto* b = Find(name)) b->setEnabled(idle && selected > 0);
    }
    // Empty needs entries in the list, not a selection.
    if (auto* b = Find("recycle_empty")) b->setEnabled(idle && any);
    if (auto* cb = Find<QCheckBox>("recycle_all_cb")) {
        cb->setEnabled(any);
        // The all box shows checked only when every entry is selected; with no entries it is
        // unchecked and disabled.
        cb->setChecked(any && selected == int(m_entries.size()));
    }
    if (auto* w = Find("recycle_folder_count_container")) w->setVisible(!m_readFailed);
    if (auto* l = Find<QLabel>("recycle_folder_count"))
        l->setText(Utf8Q(
            FormatLang("TQ_UI_MSG_FOLDERVIEW_COUNT", {std::to_string(m_entries.size()), std::to_string(selected)})));
    // The list stays visible while loading, so the overlay sits over it; the empty placeholder
    // shows only when the tab is idle and has no entries.
    if (m_list) m_list->setVisible(any || m_loading);
    if (auto* w = Find("recycle_show_empty")) w->setVisible(!any && !m_loading);
}

void RecycleTabView::showLoading(bool show) { ShowOverlay(m_loadingView, m_root, show); }

void RecycleTabView::onScroll()
{
    QScrollBar* bar = m_list ? m_list->verticalScrollBar() : nullptr;
    // A list that does not scroll never asks for more here.
    if (!bar || bar->maximum() <= 0) return;
    // More is asked for past 80% of the scroll range: with a range of 0 to 1000, a value above 800
    // calls LoadNextPage.
    if (bar->value() > bar->minimum() + (bar->maximum() - bar->minimum()) * 8 / 10) LoadNextPage();
}

void RecycleTabView::SelectAll(bool selected)
{
    // Index -1 selects or clears every entry.
    SetSelected(m_entries, -1, selected);
    refreshRows();
}

void RecycleTabView::SelectIndex(int index, bool selected)
{
    // Negative indices are ignored, so a row can never select or clear every entry.
    if (index < 0) return;
    SetSelected(m_entries, index, selected);
    refreshRows();
}

int RecycleTabView::SelectedCount() const { return SelectedCountOf(m_entries); }

RecycleFileList RecycleTabView::Selection() const { return SelectedOf(m_entries); }

void RecycleTabView::runOperation(int mode, int total,
                                  std::function<int(RecycleService&, const RecycleService::Progress&)> op)
{
    // m_busy greys the action buttons and makes the other operations return while the progress box
    // runs.
    m_busy = true;
    updateControls();
    // The service is taken once and held by the work lambda for the whole run.
    std::shared_ptr<RecycleService> service = CurrentRecycleService();
    int code = 0;
    const int result = RunBusyWork(
        window(), static_cast<DeleteProgressWnd::Mode>(mode), total,
        [service, op = std::move(op)](const RecycleService::Progress& progress) { return op(*service, progress); },
        code);
    m_busy = false;
    // A box the user closed is no failure; a code the work returned is.
    if (result == ui::IDCANCEL && code != 0) ShowErrBox(window(), GetErrorText(code));
    // The reload is posted rather than called, so it runs after this returns, whatever the
    // outcome.
    if (ui::WindowImplBase* win = window()) platform::PostMessage(win->Handle(), kMsgReload, 0, 0);
    updateControls();
}

void RecycleTabView::Restore(const RecycleFileList& entries)
{
    // Nothing happens with no entries or while another operation runs; otherwise the user must
    // confirm first.
    if (entries.empty() || m_busy) return;
    if (ShowErrBoxEx(GetLangString("TQ_UI_RECYCLE_MSG_RESMSG"), std::string(), "TQ_UI_BTN_OK", "TQ_UI_BTN_CANCEL",
                     std::string()) != ui::IDOK)
        return;
    runOperation(DeleteProgressWnd::kRecycle, int(entries.size()),
                 [entries](RecycleService& s, const RecycleService::Progress& p) { return s.Restore(entries, p); });
}

void RecycleTabView::DeleteForGood(const RecycleFileList& entries)
{
    if (entries.empty() || m_busy) return;
    if (ShowErrMultiBox(window(), GetLangString("TQ_UI_RECYCLE_MSG_DELMSG"),
                        GetLangString("TQ_UI_RECYCLE_MSG_DELSURE")) != ui::IDOK)
        return;
    runOperation(DeleteProgressWnd::kRecycleDelete, int(entries.size()),
                 [entries](RecycleService& s, const RecycleService::Progress& p) { return s.Delete(entries, p); });
}

void RecycleTabView::EmptyBin()
{
    if (m_busy) return;
    if (ShowErrMultiBox(window(), GetLangString("TQ_UI_RECYCLE_MSG_DELMSG"),
                        GetLangString("TQ_UI_RECYCLE_MSG_DELSURE")) != ui::IDOK)
        return;
    // The whole bin is emptied; the count of loaded entries only feeds the progress box's total
    // and can be lower than the bin holds when not every page is loaded.
    runOperation(DeleteProgressWnd::kRecycleEmpty, int(m_entries.size()),
                 [](RecycleService& s, const RecycleService::Progress& p) { return s.Empty(p); });
}

void RecycleTabView::HoverItem(RecycleListItemView* item, bool hover)
{
    if (item) item->SetHover(hover);
}

bool RecycleTabView::OnMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM)
{
    switch (msg) {
        case kMsgReload:
            Reload();
            return true;
        case kMsgDeleteErr:
            ShowErrToast(window(), "TQ_UI_MSG_DELETEFILE_ERR");
            return true;
        case kMsgRestoreOne:
        case kMsgDeleteOne: {
            // Takes back the heap copy a row posted; unique_ptr frees it on every path.
            std::unique_ptr<RecycleFilePtr> entry(reinterpret_cast<RecycleFilePtr*>(wParam));
            // A null pointer, or one holding no entry, is dropped without action.
            if (!entry || !*entry) return true;
            if (msg == kMsgRestoreOne) {
                // Single-row actions go through the same checks and confirmations as the toolbar
                // buttons.
                Restore({*entry});
            } else {
                DeleteForGood({*entry});
            }
            return true;
        }
        // F5 can also reach the tab as a key-down message, besides the shortcut set up in Init.
        case views::WM_KEYDOWN:
            if (wParam == kVkF5) {
                Reload();
                return true;
            }
            return false;
        default:
            return false;
    }
}

void RecycleTabView::Notify(ui::TNotifyUI& msg)
{
    const std::string& n = msg.sName;
    if (n == "recycle_list") {
        if (msg.sType == "itemselect") {
            // Row selection is only logged; the selection state comes from the check boxes.
            TQ_LOG_M("sele:%d,%d,drag:%d\n", int(msg.wParam), int(msg.lParam), 0);
        } else if (msg.sType == "itemselectall") {
            SelectAll(true);
        } else if (msg.sType == "itemdelete") {
            DeleteForGood(Selection());
        } else if (msg.sType == "itemactivate") {
            // Entries live in the bin; they open once restored.
            ShowErrToast(window(), "TQ_UI_RECYCLE_MSG_ACTIVATE");
        }
        // Other list notifications end here; only clicks go on.
        return;
    }
    if (msg.sType != "click") return;
    if (n == "recycle_restore") {
        Restore(Selection());
    } else if (n == "recycle_del") {
        DeleteForGood(Selection());
    } else if (n == "recycle_empty") {
        EmptyBin();
    } else if (n == "recycle_refresh") {
        Reload();
    } else if (n == "recycle_all_cb") {
        auto* cb = Find<QCheckBox>("recycle_all_cb");
        // The box has already toggled when the click arrives, so its new state decides between
        // select and clear.
        SelectAll(cb && cb->isChecked());
    }
}
