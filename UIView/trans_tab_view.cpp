/*
 * Shows upload and download transfers in four lists, running and finished for each direction, and
 * drives pause, resume, delete and open actions on them. The transfer managers are read on a
 * refresh thread, which stores a snapshot under m_pendingLock and posts kMsgRefreshDone.
 * applyPending then hands each list to its CTransTabListAdapter on the window thread. A
 * timer-driven Tick rebinds the visible rows, sums speeds and starts another refresh when a change
 * message came in or a task still runs. Button actions run on m_workers through RunAside and
 * report back with posted messages that TakeMessage handles.
 */
#include "UIView/trans_tab_view.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "UIView/file_type.h"
#include "UIView/view_messages.h"
#include "UIView/view_text.h"
#include "base/display_text.h"
#include "base/easy_log.h"
#include "base/settings.h"
#include "facade/zel_files.h"
#include "facade/zel_session.h"
#include "platform/shell_open.h"
#include "platform/tick.h"
#include "shell/err_box.h"
#include "shell/lang_strings.h"
#include "transfers/managers/updown_manager.h"
#include "transfers/managers/upload_manager.h"

namespace fs = std::filesystem;

namespace trans {

std::string SpeedText(double kb)
{
    char buf[64];
    // The input is in KB/s and switches to M/s only above 1024. For example, 2048 gives "2.00M/s",
    // 512.5 gives "512.50KB/s", and exactly 1024 stays "1024.00KB/s".
    if (kb > 1024.0) {
        std::snprintf(buf, sizeof buf, "%.2fM/s", kb / 1024.0);
    } else {
        std::snprintf(buf, sizeof buf, "%.2fKB/s", kb);
    }
    return buf;
}

std::string ElapsedText(int64_t seconds)
{
    // Negative values show as zero. Hours do not wrap: 3725 gives "01:02:05" and 90000 gives
    // "25:00:00".
    if (seconds < 0) seconds = 0;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02lld:%02d:%02d", static_cast<long long>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return buf;
}

std::string SectionTitle(List list, int count)
{
    const std::string n = std::to_string(count);
    // A count of 0 picks the plain title and any other count the numbered one; for example, kUpRun
    // with 3 gives the UPD text with "3". Both finished lists fall to the default and use the
    // COMPLETE keys.
    switch (list) {
        case kUpRun:
            return count == 0 ? GetLangString("TQ_UI_MSG_TRANSVIEW_UP") : FormatLang("TQ_UI_MSG_TRANSVIEW_UPD", {n});
        case kDoRun:
            return count == 0 ? GetLangString("TQ_UI_MSG_TRANSVIEW_DOWN")
                              : FormatLang("TQ_UI_MSG_TRANSVIEW_DOWND", {n});
        default:
            return count == 0 ? GetLangString("TQ_UI_MSG_TRANSVIEW_COMPLETE")
                              : FormatLang("TQ_UI_MSG_TRANSVIEW_COMPLETED", {n});
    }
}

}  // namespace trans

namespace {

std::string baseName(const std::string& path)
{
    // Splits on either kind of slash. A path that ends in a separator yields an empty name.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The local side of a task: the source file of an upload, the file in the
// download folder of a download.
std::string localFileOf(const UPLOAD_TASK& t, bool upload)
{
    if (upload) return t.src;
    // The downloaded file is taken to have the box file's name, inside the destination folder. For
    // example, src "/a/b.txt" with dst "/home/x" gives "/home/x/b.txt".
    return (fs::path(t.dst) / baseName(t.src)).string();
}

std::string localFolderOf(const UPLOAD_TASK& t, bool upload)
{
    // For an upload this is the folder holding the source file; for a download, the destination
    // folder itself.
    return upload ? fs::path(t.src).parent_path().string() : t.dst;
}

std::string opener() { return settings::Get(platform::kKeyOpenCommand, platform::kDefaultOpenCommand); }

// Index 0 is uploads and 1 is downloads, as chosen in ctl.
const char* const kPrefix[2] = {"trans_up_", "trans_do_"};

// Type icons at row size, drawn once each (window thread only).
const QPixmap& rowIcon(int32_t kind)
{
    static std::map<int32_t, QPixmap> cache;
    // operator[] inserts an empty pixmap on first use, which isNull catches, so each kind is
    // loaded and scaled once. A kind whose icon fails to load stays null and is tried again on
    // each call.
    QPixmap& slot = cache[kind];
    if (slot.isNull())
        slot = ui::SkinPixmap(FileTypeIcon(kind)).scaled(28, 28, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return slot;
}

// For example, ctl(true, "total_speed") gives "trans_up_total_speed".
std::string ctl(bool upload, const char* suffix) { return std::string(kPrefix[upload ? 0 : 1]) + suffix; }

bool isWaiting(int32_t s) { return s == kTaskWaiting || s == kTaskRestartWaiting; }

}  // namespace

// ---- TransItemView ----------------------------------------------------------

TransItemView::TransItemView(TransTabView* owner, bool upload, bool finished, QWidget* tree)
    : m_owner(owner), m_upload(upload), m_finished(finished)
{
    m_root = tree;
    m_window = owner->window();
    // The slots read m_task when clicked, so a reused row acts on the task it was last bound to.
    // The connections end with the row widget.
    if (auto* b = Find<QPushButton>("trans_pause"))
        QObject::connect(b, &QPushButton::clicked, tree, [this] { onPause(); });
    if (auto* b = Find<QPushButton>("trans_del"))
        QObject::connect(b, &QPushButton::clicked, tree, [this] { onDelete(); });
    if (auto* b = Find<QPushButton>("trans_jump"))
        QObject::connect(b, &QPushButton::clicked, tree, [this] { onJump(); });
    for (const char* name : {"trans_pause", "trans_jump", "trans_del"}) LocalizeToolTip(Find(name));
    // Which parts show is fixed for the row's lifetime. Finished rows show the end time; running
    // rows show progress, speed and the pause button.
    if (auto* b = Find("trans_pause")) b->setVisible(!finished);
    if (auto* v = Find("trans_run_view")) v->setVisible(!finished);
    if (auto* v = Find("trans_speed")) v->setVisible(!finished);
    if (auto* v = Find("trans_over_view")) v->setVisible(finished);
}

void TransItemView::Bind(const TaskPtr& task, int index, uint64_t now)
{
    m_task = task;
    m_index = index;
    if (!task) {
        m_root->setVisible(false);
        return;
    }
    m_root->setVisible(true);
    const UPLOAD_TASK& t = *task;
    const std::string name = baseName(t.src);
    if (auto* l = Find<QLabel>("trans_icon")) {
        l->setPixmap(rowIcon(FileTypeOfName(name)));
    }
    if (auto* l = Find<QLabel>("trans_name")) {
        const QString full = Utf8Q(name);
        // Elides to the label's width but never below 40, so a label not yet laid out (width 0)
        // still shows a few characters.
        l->setText(l->fontMetrics().elidedText(full, Qt::ElideRight, std::max(40, l->width())));
        l->setToolTip(full);
    }
    if (auto* l = Find<QLabel>("trans_target")) {
        const std::string& target = t.dst;
        l->setText(LangQ(m_upload ? "TQ_UI_MSG_UPTO" : "TQ_UI_MSG_MSG_DOWNTO") + QStringLiteral(" ") + Utf8Q(target));
        l->setToolTip(Utf8Q(target));
    }
    if (m_finished) {
        // buf starts zeroed, so an over_time of 0 or a failed conversion leaves the label empty.
        char buf[32] = {};
        const std::time_t end = t.over_time;
        std::tm tm{};
        if (end > 0 && localtime_r(&end, &tm)) std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
        if (auto* l = Find<QLabel>("trans_end_time")) l->setText(QString::fromLatin1(buf));
        return;
    }
    // Progress is in whole percent, capped at 100, and 0 when the size is unknown. For example,
    // 512 of 2048 gives 25, and a process beyond fsize still gives 100.
    const int percent = t.fsize > 0 ? int(std::min<int64_t>(100, t.process * 100 / t.fsize)) : 0;
    if (auto* bar = Find<QProgressBar>("trans_progress")) bar->setValue(percent);
    if (auto* l = Find<QLabel>("trans_size")) {
        // The size text is cleared once process equals fsize, which includes both being 0.
        l->setText(t.process == t.fsize ? QString()
                                        : QString::fromStdWString(base::SizeText(t.process)) + QStringLiteral("/") +
                                              QString::fromStdWString(base::SizeText(t.fsize)));
    }
    // total_time is divided by 1000 before formatting as hours, minutes and seconds.
    if (auto* l = Find<QLabel>("trans_time")) l->setText(Utf8Q(trans::ElapsedText(t.total_time / 1000)));
    std::string state;
    bool resumeImage = false;
    switch (t.status) {
        case kTaskRunning:
        case kTaskRestartRunning:
            // now is cut to 32 bits before start_time is subtracted. A running task more than
            // kStallMs past its start_time shows 0KB/s instead of its last speed.
            state = uint32_t(now) - t.start_time > TransTabView::kStallMs ? std::string("0KB/s")
                                                                          : trans::SpeedText(t.speed);
            break;
        case kTaskPaused:
        case kTaskRestartPaused:
            resumeImage = true;
            break;
        case kTaskWaiting:
        case kTaskRestartWaiting:
            state = GetLangString("TQ_UI_MSG_TRANS_WAITING");
            break;
        case kTaskFailed:
            // The reason travels in over_time; the row offers a new start.
            state = GetLangString(m_upload ? "TQ_UI_MSG_TRANSVIEW_UPERROR" : "TQ_UI_MSG_TRANSVIEW_DOWNERROR") + " (" +
                    std::to_string(t.over_time) + ")";
            resumeImage = true;
            break;
        case kTaskSkipped:
            state = GetLangString(m_upload ? "TQ_UI_MSG_UP_FILEEXIST" : "TQ_UI_MSG_DOWN_FILEEXIST");
            resumeImage = true;
            break;
        default:
            break;
    }
    if (auto* l = Find<QLabel>("trans_speed")) {
        l->setText(Utf8Q(state));
        // Only failed tasks get the error text as a tool tip. The "failed" property is there for
        // the style sheet.
        l->setToolTip(t.status == kTaskFailed ? Utf8Q(GetErrorText(t.over_time)) : QString());
        l->setProperty("failed", t.status == kTaskFailed);
    }
    if (auto* b = Find<QPushButton>("trans_pause")) {
        const QString icon =
            resumeImage ? QStringLiteral("drawable/tran_con.png") : QStringLiteral("drawable/trans_pau.png");
        // The icon is reloaded only when the image file changes, tracked in the "image" property,
        // instead of on every tick.
        if (b->property("image").toString() != icon) {
            b->setProperty("image", icon);
            b->setIcon(ui::SkinIcon(icon));
        }
    }
}

void TransItemView::onPause()
{
    if (!m_task) return;
    const int32_t status = m_task->status;
    const int32_t seq = m_task->task_seq;
    const std::string key = TaskKey(*m_task);
    const bool upload = m_upload;
    // The status, sequence number and key are copied here on the window thread, so the worker
    // never reads the row's task. Statuses in the first group pause and those in the second
    // resume; any other does nothing.
    const bool pause = status == 1 || status == 3 || status == 6 || status == 9;
    const bool resume = status == 2 || status == 5 || status == 7 || status == 10;
    if (!pause && !resume) return;
    // Uploads are addressed by sequence number and downloads by TaskKey.
    m_owner->RunAside([upload, pause, seq, key] {
        if (upload) {
            auto& m = transfers::UploadManager::Instance();
            pause ? m.pauseTask(seq) : m.startTask(seq);
        } else {
            auto& m = transfers::UpDownManager::Instance();
            pause ? m.pauseTask(key) : m.startTask(key, true);
        }
    });
}

void TransItemView::onDelete()
{
    if (!m_task) return;
    const int32_t seq = m_task->task_seq;
    const std::string key = TaskKey(*m_task);
    const bool upload = m_upload;
    // The delete runs without asking for confirmation.
    m_owner->RunAside([upload, seq, key] {
        if (upload) {
            transfers::UploadManager::Instance().deleteTask(seq);
        } else {
            transfers::UpDownManager::Instance().deleteTask(key);
        }
    });
}

void TransItemView::onJump()
{
    if (!m_task) return;
    // A download opens its local destination folder directly, or shows PATHNOEXIST when the folder
    // is missing.
    if (!m_upload) {
        const std::string folder = m_task->dst;
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
            ShowErrToast(m_owner->window(), "TQ_UI_MSG_TRANSVIEW_PATHNOEXIST");
            return;
        }
        if (!platform::ShellOpen(opener(), folder)) TQ_LOG_E("cannot open %s", folder.c_str());
        return;
    }
    // Whether the box folder still exists is a box call: asked on a worker.
    const std::string folder = m_task->dst;
    TransTabView* owner = m_owner;
    m_owner->RunAside([owner, folder] {
        int exists = 0;
        // The root "/" counts as existing without asking. Any other folder must come back from a
        // successful call with exists == 1.
        if (folder != "/" && !(zel_isFileExist(folder, exists) && exists == 1)) {
            // TakeMessage answers this message with the FILENOEXIST toast.
            owner->PostMain(trans::kMsgJumpMissing);
            return;
        }
        auto* rec = new ZelFile;  // owned by the main window's UM_OPEN_FOLDER
        rec->path = folder;
        rec->name = baseName(folder);
        rec->kind = kZelKindFolder;
        // The record travels in wParam to the main window's UM_OPEN_FOLDER handling.
        owner->PostMain(UM_OPEN_FOLDER, reinterpret_cast<ui::WPARAM>(rec), 0);
    });
}

// ---- CTransTabListAdapter ---------------------------------------------------

namespace {

// One pattern for the rows of all four lists (window thread only).
RowTemplate& rowTemplate()
{
    // Built on first use and shared by every adapter's makeRow.
    static RowTemplate pattern(QStringLiteral("layout/trans_list_item.xml"));
    return pattern;
}

}  // namespace

CTransTabListAdapter::CTransTabListAdapter(TransTabView* owner, bool upload, bool finished)
    : m_owner(owner), m_upload(upload), m_finished(finished)
{
}

CTransTabListAdapter::~CTransTabListAdapter() = default;

void CTransTabListAdapter::Replace(const TaskList& tasks)
{
    // The new map is built outside the lock and swapped in under the exclusive lock, so readers
    // see either all old rows or all new ones. The old map is freed after the lock is released,
    // when `rows` goes out of scope.
    std::map<int, TaskPtr> rows;
    for (size_t i = 0; i < tasks.size(); ++i) rows.emplace(int(i), tasks[i]);
    std::unique_lock g(m_lock);
    m_rows.swap(rows);
}

int CTransTabListAdapter::GetCount() const
{
    std::shared_lock g(m_lock);
    return int(m_rows.size());
}

TaskPtr CTransTabListAdapter::At(int index) const
{
    std::shared_lock g(m_lock);
    auto it = m_rows.find(index);
    // An index with no row gives null, which Bind shows as a hidden row.
    return it == m_rows.end() ? nullptr : it->second;
}

TaskList CTransTabListAdapter::Tasks() const
{
    std::shared_lock g(m_lock);
    TaskList out;
    out.reserve(m_rows.size());
    // Copied under the shared lock, in index order because the map is sorted by key.
    for (const auto& [i, t] : m_rows) out.push_back(t);
    return out;
}

QWidget* CTransTabListAdapter::makeRow(QWidget* parent)
{
    QWidget* row = rowTemplate().Build(parent);
    if (!row) return nullptr;
    // Lets the style sheet paint the background of this plain widget.
    row->setAttribute(Qt::WA_StyledBackground);
    // Every row made gets its TransItemView here, keyed by widget; GetView relies on that entry
    // for any row it is handed.
    m_items[row] = std::make_unique<TransItemView>(m_owner, m_upload, m_finished, row);
    return row;
}

bool CTransTabListAdapter::WarmOne(QWidget* viewport)
{
    // Makes a row before it is needed: hidden, polished and laid out inside the list's viewport,
    // then parked in m_spare.
    QWidget* row = makeRow(viewport);
    if (!row) return false;
    row->hide();
    row->ensurePolished();
    if (row->layout()) row->layout()->activate();
    m_spare.push_back(row);
    return true;
}

QWidget* CTransTabListAdapter::GetView(QWidget* recycled, int index, QWidget* list)
{
    // A spare row is used only when the list offers none to recycle.
    if (!recycled && !m_spare.empty()) {
        recycled = m_spare.back();
        m_spare.pop_back();
    }
    if (!recycled) recycled = makeRow(list);
    if (!recycled) return nullptr;
    // A recycled widget is expected to come from makeRow. An index past the current rows binds
    // null and hides the row.
    m_items[recycled]->Bind(At(index), index, m_owner->Now());
    return recycled;
}

std::vector<TransItemView*> CTransTabListAdapter::LiveItems() const
{
    std::vector<TransItemView*> out;
    for (const auto& [w, item] : m_items) {
        // Only shown rows that hold a task count as live, so spare and hidden rows are not
        // rebound.
        if (!w->isHidden() && item->Task()) out.push_back(item.get());
    }
    return out;
}

// ---- TransTabView -----------------------------------------------------------

TransTabView::TransTabView()
    : m_clock([] { return platform::GetTickCount64(); }), m_context(std::make_unique<QObject>())
{
    // The adapters are indexed by trans::List, and each one's upload and finished flags must match
    // the list name in the same slot of Init's names.
    m_adapters[trans::kUpRun] = std::make_unique<CTransTabListAdapter>(this, true, false);
    m_adapters[trans::kUpOver] = std::make_unique<CTransTabListAdapter>(this, true, true);
    m_adapters[trans::kDoOver] = std::make_unique<CTransTabListAdapter>(this, false, true);
    m_adapters[trans::kDoRun] = std::make_unique<CTransTabListAdapter>(this, false, false);
}

TransTabView::~TransTabView()
{
    // Worker jobs and the refresh thread capture `this`, so they are waited for here, before the
    // members they use are destroyed.
    m_workers.JoinAll();
    if (m_refresh.joinable()) m_refresh.join();
}

void TransTabView::Init()
{
    // The order follows the trans::List slots used for m_adapters: up run, up over, down over,
    // down run.
    const char* names[trans::kListCount] = {"trans_up_run_list", "trans_up_over_list", "trans_do_over_list",
                                            "trans_do_run_list"};
    for (int i = 0; i < trans::kListCount; ++i) {
        m_lists[i] = dynamic_cast<ui::AdapterListView*>(Find(names[i]));
        if (!m_lists[i]) continue;
        m_lists[i]->SetAdapter(m_adapters[i].get(), kRowHeight);
        m_lists[i]->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    for (const char* name : {"trans_upload", "trans_download", "trans_up_total_pause", "trans_do_total_pause",
                             "trans_up_total_del", "trans_do_total_del", "trans_up_over_del", "trans_do_over_del",
                             "trans_up_loading_view", "trans_do_loading_view", "trans_up_des", "trans_do_des"}) {
        LocalizeText(Find(name));
    }
    for (bool upload : {true, false}) {
        // Both buttons start by offering resume-all. m_ready decides whether updateTotals may
        // change that text later.
        setButtonText(upload, "TQ_UI_MSG_TRANS_RESUMEALL");
        if (auto* l = Find<QLabel>(ctl(upload, "total_name").c_str())) {
            l->setText(Utf8Q(trans::SectionTitle(upload ? trans::kUpRun : trans::kDoRun, 0)));
        }
        if (auto* l = Find<QLabel>(ctl(upload, "over_name").c_str())) {
            l->setText(Utf8Q(trans::SectionTitle(upload ? trans::kUpOver : trans::kDoOver, 0)));
        }
        updateEmptyState(upload);
    }
    SelectPage(0);
    warmRows();
}

void TransTabView::warmRows()
{
    // Only one step is queued at a time; m_warming is cleared when the step runs.
    if (m_warming) return;
    // A screenful per list for a tall window, the run lists first; the first
    // open of the tab then only fills rows. More are made when a list needs them.
    const int rows = 720 / kRowHeight + 2;
    auto step = [this, rows] {
        m_warming = false;
        // Each step makes one row, for the first list in this order that exists and is still
        // short, and queues the next step only on success. A failed row ends warming for every
        // list.
        for (trans::List l : {trans::kUpRun, trans::kDoRun, trans::kUpOver, trans::kDoOver}) {
            if (!m_lists[l] || m_adapters[l]->RowsMade() >= rows) continue;
            if (m_adapters[l]->WarmOne(m_lists[l]->viewport())) warmRows();
            return;
        }
    };
    m_warming = true;
    // A zero timer runs once the window has nothing else to do.
    QTimer::singleShot(0, m_context.get(), step);
}

void TransTabView::Show()
{
    ui::CustomBaseView::Show();
    // Showing forces a refresh on this Tick, whether or not a change message arrived.
    m_changed = true;
    Tick();
}

void TransTabView::Hide() { ui::CustomBaseView::Hide(); }

void TransTabView::Relayout()
{
    for (auto* list : m_lists) {
        if (list) list->NotifyDataChanged();
    }
}

void TransTabView::SelectPage(int page)
{
    if (auto* tab = Find<QStackedWidget>("trans_list_tab")) tab->setCurrentIndex(page);
    // Checks the page's button and updates the totals for that direction.
    if (auto* b = Find<QPushButton>(page == 0 ? "trans_upload" : "trans_download")) b->setChecked(true);
    updateTotals(page == 0);
}

int TransTabView::Page() const
{
    auto* tab = Find<QStackedWidget>("trans_list_tab");
    // Without the stack, the page counts as 0, the uploads.
    return tab ? tab->currentIndex() : 0;
}

void TransTabView::RunAside(std::function<void()> fn) { m_workers.Run(std::move(fn)); }

void TransTabView::PostMain(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam)
{
    // The message is posted, so it is handled later on the window's thread rather than inside the
    // caller. Nothing is posted when there is no window.
    if (m_window) platform::PostMessage(m_window->Handle(), msg, wParam, lParam);
}

void TransTabView::Tick()
{
    updateTotals(Page() == 0);
    const uint64_t now = Now();
    for (auto& adapter : m_adapters) {
        // Rows are rebound from the tasks they already hold, with one shared now. Elapsed time and
        // stall checks therefore advance every tick even without a new snapshot.
        for (TransItemView* item : adapter->LiveItems()) item->Bind(item->Task(), item->Index(), now);
    }
    // Copies carry no live progress: while a task runs, the lists are read
    // again each second.
    bool running = false;
    for (trans::List l : {trans::kUpRun, trans::kDoRun}) {
        for (const TaskPtr& t : m_adapters[l]->Tasks()) running = running || trans::IsRunningState(t->status);
    }
    if (running) m_changed = true;
    // At most one refresh runs at a time. m_refreshRunning stays set until applyPending, and
    // changes seen meanwhile keep m_changed set for a later tick.
    if (m_changed && !m_refreshRunning) {
        m_changed = false;
        startRefresh();
    }
}

void TransTabView::startRefresh()
{
    // Set before the thread starts, so a Tick during the read does not start another.
    m_refreshRunning = true;
    if (m_refresh.joinable()) m_refresh.join();  // the last one has posted already
    m_refresh = std::jthread([this] {
        // The snapshot lives on the heap, so only a pointer is moved under the lock.
        auto lists = std::make_unique<std::array<TaskList, trans::kListCount>>();
        auto& up = transfers::UploadManager::Instance();
        auto& down = transfers::UpDownManager::Instance();
        (*lists)[trans::kUpRun] = up.snapshot(false);
        (*lists)[trans::kUpOver] = up.snapshot(true);
        (*lists)[trans::kDoOver] = down.snapshot(true);
        (*lists)[trans::kDoRun] = down.snapshot(false);
        {
            std::lock_guard g(m_pendingLock);
            m_pending = std::move(lists);
        }
        PostMain(trans::kMsgRefreshDone);
    });
}

void TransTabView::applyPending()
{
    std::unique_ptr<std::array<TaskList, trans::kListCount>> lists;
    {
        std::lock_guard g(m_pendingLock);
        // Taking the pointer leaves m_pending null, so a repeated kMsgRefreshDone applies nothing.
        lists = std::move(m_pending);
    }
    m_refreshRunning = false;
    if (lists) ApplySnapshot(std::move(*lists));
}

void TransTabView::ApplySnapshot(std::array<TaskList, trans::kListCount> lists)
{
    const char* titles[trans::kListCount] = {"trans_up_total_name", "trans_up_over_name", "trans_do_over_name",
                                             "trans_do_total_name"};
    for (int i = 0; i < trans::kListCount; ++i) {
        const int count = int(lists[i].size());
        // A title is rewritten only when its list's count differs from the one last shown.
        if (count != m_lastCount[i]) {
            m_lastCount[i] = count;
            if (auto* l = Find<QLabel>(titles[i])) l->setText(Utf8Q(trans::SectionTitle(trans::List(i), count)));
        }
        m_adapters[i]->Replace(lists[i]);
        if (m_lists[i]) m_lists[i]->NotifyDataChanged();
    }
    // Counts applied snapshots.
    ++m_applied;
    updateEmptyState(true);
    updateEmptyState(false);
    updateTotals(Page() == 0);
}

void TransTabView::updateEmptyState(bool upload)
{
    // A direction counts as empty only when both its running and finished lists are empty. Then
    // the bk background shows in place of both views.
    const bool empty = m_adapters[upload ? trans::kUpRun : trans::kDoRun]->GetCount() == 0 &&
                       m_adapters[upload ? trans::kUpOver : trans::kDoOver]->GetCount() == 0;
    if (auto* w = Find(ctl(upload, "bk").c_str())) w->setVisible(empty);
    if (auto* w = Find(ctl(upload, "view").c_str())) w->setVisible(!empty);
    if (auto* w = Find(ctl(upload, "over_view").c_str())) w->setVisible(!empty);
}

void TransTabView::setButtonText(bool upload, const char* key)
{
    if (auto* b = Find<QPushButton>(ctl(upload, "total_pause").c_str())) {
        b->setText(LangQ(key));
        // The key is kept so pauseOrResumeAll can tell which action the button currently offers.
        b->setProperty("key", QString::fromLatin1(key));
    }
}

void TransTabView::updateTotals(bool upload)
{
    // Reads the adapters' copies, so the totals reflect the last applied snapshot.
    const TaskList run = m_adapters[upload ? trans::kUpRun : trans::kDoRun]->Tasks();
    const TaskList over = m_adapters[upload ? trans::kUpOver : trans::kDoOver]->Tasks();
    const uint64_t now = Now();
    double speed = 0;
    bool active = false;
    std::map<int32_t, std::deque<double>> history;
    for (const TaskPtr& t : run) {
        const int32_t s = t->status;
        // The same status group that onPause pauses marks the direction as active.
        if (s == 1 || s == 3 || s == 6 || s == 9) active = true;
        if (!trans::IsRunningState(s)) continue;
        // A stalled task adds 0 to the total speed.
        const double v = uint32_t(now) - t->start_time > kStallMs ? 0.0 : t->speed;
        speed += v;
        // Each running task's history moves from the old map into a new one, so the swap below
        // drops the history of tasks that stopped running. Each history keeps at most
        // kSpeedHistory values.
        auto& h = history[t->task_seq];
        h = std::move(m_speedHistory[t->task_seq]);
        h.push_back(v);
        if (h.size() > kSpeedHistory) h.pop_front();
    }
    m_speedHistory.swap(history);
    if (auto* l = Find<QLabel>(ctl(upload, "total_speed").c_str())) l->setText(Utf8Q(trans::SpeedText(speed)));
    // Uploads count from the last resume-all on; downloads always all.
    int64_t done = 0;
    int64_t total = 0;
    for (const TaskList* list : {&run, &over}) {
        for (const TaskPtr& t : *list) {
            // An upload is left out when it started before the last resume-all and is neither
            // running nor waiting. For example, after a resume-all at tick 5000, a finished task
            // with start_time 4000 is skipped, while one started at 6000 counts.
            if (upload && m_resumeTick != 0 && uint32_t(t->start_time) < uint32_t(m_resumeTick) &&
                t->status != kTaskRunning && t->status != kTaskRestartRunning && !isWaiting(t->status))
                continue;
            done += t->process;
            total += t->fsize;
        }
    }
    // For example, 300 done of 1200 gives 25%. The text is empty when the total is 0.
    const int percent = total > 0 ? int(std::min<int64_t>(100, done * 100 / total)) : 0;
    if (auto* bar = Find<QProgressBar>(ctl(upload, "total_pro").c_str())) bar->setValue(percent);
    if (auto* l = Find<QLabel>(ctl(upload, "total_pro_text").c_str()))
        l->setText(total > 0 ? QString::number(percent) + QStringLiteral("%") : QString());
    // The label follows activity only while no pause-all or resume-all is in flight. Until its
    // ready message arrives, the button keeps the text it had.
    if (m_ready[upload ? 0 : 1])
        setButtonText(upload, active ? "TQ_UI_TRANSVIEW_BTN_ALLPAUSE" : "TQ_UI_MSG_TRANS_RESUMEALL");
}

void TransTabView::pauseOrResumeAll(bool upload)
{
    bool& ready = m_ready[upload ? 0 : 1];
    // Clicks are ignored while an earlier pause-all or resume-all is still running.
    if (!ready) return;
    auto* b = Find<QPushButton>(ctl(upload, "total_pause").c_str());
    // The action follows the button's stored key: pause when it offers pause-all, resume
    // otherwise.
    const bool pause = b && b->property("key").toString() == QStringLiteral("TQ_UI_TRANSVIEW_BTN_ALLPAUSE");
    ready = false;
    ++m_allWorkers;
    // A resume stamps m_resumeTick, which updateTotals uses to leave out older uploads.
    if (!pause) m_resumeTick = Now();
    RunAside([this, upload, pause] {
        if (upload) {
            auto& m = transfers::UploadManager::Instance();
            pause ? m.stopAllUploadTask() : m.startAll();
            // After pausing, the button will offer resume; after resuming, it will offer pause.
            PostMain(pause ? trans::kMsgUpReadyResume : trans::kMsgUpReadyPause);
        } else {
            auto& m = transfers::UpDownManager::Instance();
            pause ? m.stopAllDownloadTask() : m.startAll();
            PostMain(pause ? trans::kMsgDownReadyResume : trans::kMsgDownReadyPause);
        }
    });
}

void TransTabView::deleteAll(bool upload, bool finished)
{
    RunAside([this, upload, finished] {
        // Both managers are driven through the shared TransferManager interface.
        transfers::TransferManager& m =
            upload ? static_cast<transfers::TransferManager&>(transfers::UploadManager::Instance())
                   : transfers::UpDownManager::Instance();
        std::vector<std::string> keys;
        // The keys come from a fresh snapshot taken on the worker, not from the shown list, so
        // tasks added since the last refresh are deleted too.
        for (const TaskPtr& t : m.snapshot(finished)) keys.push_back(TaskKey(*t));
        m.deleteTasks(keys);
        PostMain(upload ? (finished ? trans::kMsgUpOverDeleted : trans::kMsgUpRunDeleted)
                        : (finished ? trans::kMsgDownOverDeleted : trans::kMsgDownRunDeleted));
    });
}

void TransTabView::Notify(ui::TNotifyUI& msg)
{
    if (msg.sType == "click") {
        const std::string& n = msg.sName;
        if (n == "trans_upload") {
            SelectPage(0);
        } else if (n == "trans_download") {
            SelectPage(1);
        } else if (n == "trans_up_total_pause" || n == "trans_do_total_pause") {
            pauseOrResumeAll(n == "trans_up_total_pause");
        } else if (n == "trans_up_total_del" || n == "trans_do_total_del") {
            deleteAll(n == "trans_up_total_del", false);
        } else if (n == "trans_up_over_del" || n == "trans_do_over_del") {
            deleteAll(n == "trans_up_over_del", true);
        }
    } else if (msg.sType == "itemactivate" &&
               (msg.sName == "trans_up_over_list" || msg.sName == "trans_do_over_list")) {
        // Activating a finished row opens its local file. The index comes from wParam, and a row
        // that is gone gives null.
        const bool upload = msg.sName == "trans_up_over_list";
        const TaskPtr task = m_adapters[upload ? trans::kUpOver : trans::kDoOver]->At(int(msg.wParam));
        if (!task) return;
        const std::string file = localFileOf(*task, upload);
        std::error_code ec;
        // A missing file shows FILENOEXIST; a failed open is only logged.
        if (!fs::exists(file, ec)) {
            ShowErrToast(window(), "TQ_UI_MSG_TRANSVIEW_FILENOEXIST");
        } else if (!platform::ShellOpen(opener(), file)) {
            TQ_LOG_E("cannot open %s", file.c_str());
        }
    }
}

bool TransTabView::TakeMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM)
{
    switch (msg) {
        case trans::kMsgChanged:
        case UM_UPLOAD_CHANGED:
        case UM_DOWNLOAD_CHANGED:
        case UM_DOWNLOAD_DONE:
        case UM_UPLOAD_DONE:
            // Only these three messages have their wParam freed as a task; the others leave wParam
            // untouched.
            if (msg == UM_UPLOAD_CHANGED || msg == UM_DOWNLOAD_DONE || msg == UM_UPLOAD_DONE)
                delete reinterpret_cast<UPLOAD_TASK*>(wParam);  // the managers' copy, ours to free
            m_changed = true;
            return true;
        case UM_UPLOAD_SKIPPED:
        case UM_DOWNLOAD_SKIPPED:
            // One toast for the skips of a batch, not one per file.
            ++m_skipped[msg == UM_UPLOAD_SKIPPED ? 0 : 1];
            // The first skip of a batch starts the delay timer. Later skips only add to the
            // counts, which showSkipToast reads and resets.
            if (!m_skipToastDue) {
                m_skipToastDue = true;
                QTimer::singleShot(kSkipToastDelayMs, m_context.get(), [this] { showSkipToast(); });
            }
            m_changed = true;
            return true;
        case trans::kMsgUpReadyPause:
        case trans::kMsgDownReadyPause:
        case trans::kMsgUpReadyResume:
        case trans::kMsgDownReadyResume: {
            const bool upload = msg == trans::kMsgUpReadyPause || msg == trans::kMsgUpReadyResume;
            const bool pauseText = msg == trans::kMsgUpReadyPause || msg == trans::kMsgDownReadyPause;
            setButtonText(upload, pauseText ? "TQ_UI_TRANSVIEW_BTN_ALLPAUSE" : "TQ_UI_MSG_TRANS_RESUMEALL");
            // Re-enables the all button for that direction and sets its text to the action now on
            // offer.
            m_ready[upload ? 0 : 1] = true;
            m_changed = true;
            return true;
        }
        case trans::kMsgRefreshDone:
            applyPending();
            return true;
        case UM_UPLOAD_LOADING:
        case UM_DOWNLOAD_LOADING:
            if (auto* w = Find(msg == UM_UPLOAD_LOADING ? "trans_up_loading_viewVer" : "trans_do_loading_viewVer"))
                w->show();
            return true;
        case UM_UPLOAD_LOADED:
        case UM_DOWNLOAD_LOADED:
            if (auto* w = Find(msg == UM_UPLOAD_LOADED ? "trans_up_loading_viewVer" : "trans_do_loading_viewVer"))
                w->hide();
            m_changed = true;
            return true;
        case trans::kMsgDownRunDeleted:
        case trans::kMsgDownOverDeleted:
        case trans::kMsgUpRunDeleted:
        case trans::kMsgUpOverDeleted:
            return true;  // the managers' own change messages refresh the lists
        case trans::kMsgJumpMissing:
            ShowErrToast(window(), "TQ_UI_MSG_TRANSVIEW_FILENOEXIST");
            return true;
        default:
            return false;
    }
}

void TransTabView::showSkipToast()
{
    // Cleared first, so a skip that arrives after this starts a new timer.
    m_skipToastDue = false;
    std::string text;
    const char* keys[2] = {"TQ_UI_MSG_UP_SKIPPED", "TQ_UI_MSG_DOWN_SKIPPED"};
    const char* oneKeys[2] = {"TQ_UI_MSG_UP_SKIPPED_FILE", "TQ_UI_MSG_DOWN_SKIPPED_FILE"};
    for (int i = 0; i < 2; ++i) {
        if (m_skipped[i] == 0) continue;
        if (!text.empty()) text += "\n";
        // For example, 1 upload skip and 4 download skips give the upload SKIPPED_FILE text and
        // the download SKIPPED text with "4", on two lines.
        text += FormatLang(m_skipped[i] == 1 ? oneKeys[i] : keys[i], {std::to_string(m_skipped[i])});
        m_skipped[i] = 0;
    }
    if (!text.empty()) ShowErrToastText(text);
}

bool TransTabView::OnMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam)
{
    if (msg == ui::WM_TIMER && wParam == views::kTimerTransfers) {
        Tick();
        return true;
    }
    if (msg == trans::kMsgOpenTaskFolder) {
        // The unique_ptr takes the posted task, so it is freed on every return. An lParam of 1
        // marks an upload.
        std::unique_ptr<UPLOAD_TASK> task(reinterpret_cast<UPLOAD_TASK*>(wParam));
        if (!task) return true;
        const std::string folder = localFolderOf(*task, lParam == 1);
        std::error_code ec;
        // A missing folder and a failed open both show PATHNOEXIST.
        if (!fs::is_directory(folder, ec) || !platform::ShellOpen(opener(), folder))
            ShowErrToast(window(), "TQ_UI_MSG_TRANSVIEW_PATHNOEXIST");
        return true;
    }
    return TakeMessage(msg, wParam, lParam);
}
