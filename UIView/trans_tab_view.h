// The transfers tab: the upload and download queues, each split into
// running and finished tasks, with per-row pause / resume / delete / jump and
// per-queue totals, pause-all / resume-all and delete-all.
//
// The window's thread never reads a manager: a refresh worker copies the
// four lists and hands the copy over; the view swaps it into its adapters.
// Manager calls (pause, resume, delete) run on short workers the view owns
// and joins.
#pragma once

#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "UIView/row_template.h"
#include "UIView/worker_set.h"
#include "platform/ui/ui_kit.h"
#include "transfers/db/transfer_db.h"

class QLabel;
class QObject;
class QProgressBar;
class QPushButton;
class TransTabView;

namespace trans {

using platform::WM_USER;

inline constexpr uint32_t kMsgChanged = WM_USER + 63;
inline constexpr uint32_t kMsgUpReadyPause = WM_USER + 80;
inline constexpr uint32_t kMsgDownReadyPause = WM_USER + 81;
inline constexpr uint32_t kMsgUpReadyResume = WM_USER + 82;
inline constexpr uint32_t kMsgDownReadyResume = WM_USER + 83;
inline constexpr uint32_t kMsgRefreshDone = WM_USER + 84;
inline constexpr uint32_t kMsgDownRunDeleted = WM_USER + 99;
inline constexpr uint32_t kMsgDownOverDeleted = WM_USER + 100;
inline constexpr uint32_t kMsgUpRunDeleted = WM_USER + 101;
inline constexpr uint32_t kMsgUpOverDeleted = WM_USER + 102;
inline constexpr uint32_t kMsgOpenTaskFolder =
    WM_USER + 210;  // wParam: heap UPLOAD_TASK taken by the tab; lParam 1 upload
inline constexpr uint32_t kMsgJumpMissing = WM_USER + 320;  // the box folder of a jump is gone

// The four lists, in the order the refresh reads them.
enum List { kUpRun = 0, kUpOver = 1, kDoOver = 2, kDoRun = 3, kListCount = 4 };

// "%.2fM/s" of kb / 1024 above 1024 KB/s, else "%.2fKB/s".
std::string SpeedText(double kbPerSecond);
// "%02d:%02d:%02d" of whole seconds.
std::string ElapsedText(int64_t seconds);
// The section title of a list holding `count` tasks.
std::string SectionTitle(List list, int count);
// True for the states the view shows as running (they carry a speed).
inline bool IsRunningState(int32_t s) { return s == 1 || s == 9; }

}  // namespace trans

// One row: a task of one direction, running or finished.
class TransItemView : public ui::CustomBaseView {
public:
    TransItemView(TransTabView* owner, bool upload, bool finished, QWidget* tree);
    // A null task hides the row. `now` is the view's tick.
    void Bind(const TaskPtr& task, int index, uint64_t now);
    const TaskPtr& Task() const { return m_task; }
    int Index() const { return m_index; }

private:
    void onPause();
    void onDelete();
    void onJump();

    TransTabView* m_owner;
    bool m_upload;
    bool m_finished;
    TaskPtr m_task;
    int m_index = -1;
};

// Rows of one list: an ordered map from row index to a task copy, replaced
// whole by each snapshot.
class CTransTabListAdapter : public ui::ListAdapter {
public:
    CTransTabListAdapter(TransTabView* owner, bool upload, bool finished);
    ~CTransTabListAdapter() override;
    void Replace(const TaskList& tasks);
    int GetCount() const override;
    QWidget* GetView(QWidget* recycled, int index, QWidget* list) override;
    TaskPtr At(int index) const;
    // Every task, in row order (a copy of the map's values).
    TaskList Tasks() const;
    std::vector<TransItemView*> LiveItems() const;
    // One hidden, styled row made ahead under `viewport`; GetView takes
    // these before making a new one. False when no row could be made.
    bool WarmOne(QWidget* viewport);
    int RowsMade() const { return int(m_items.size()); }

private:
    QWidget* makeRow(QWidget* parent);

    TransTabView* m_owner;
    bool m_upload;
    bool m_finished;
    mutable std::shared_mutex m_lock;
    std::map<int, TaskPtr> m_rows;
    std::map<QWidget*, std::unique_ptr<TransItemView>> m_items;
    std::vector<QWidget*> m_spare;  // rows made ahead, not yet shown
};

class TransTabView : public ui::CustomBaseView {
public:
    static constexpr int kRowHeight = 56;
    static constexpr uint32_t kStallMs = 3000;
    static constexpr size_t kSpeedHistory = 50;
    // Skips that arrive within this time share one toast.
    static constexpr int kSkipToastDelayMs = 1000;

    TransTabView();
    ~TransTabView() override;

    void Init() override;
    void Notify(ui::TNotifyUI& msg) override;
    bool OnMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam) override;
    // The tab was selected: it shows and refreshes.
    void Show() override;
    void Hide() override;
    // Messages the tab takes from the main window while it is hidden.
    bool TakeMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam);
    void Relayout();

    // The page on screen: 0 uploads, 1 downloads.
    void SelectPage(int page);
    int Page() const;

    // Tick source for the speed and stall checks (tests replace it).
    void SetClock(std::function<uint64_t()> clock) { m_clock = std::move(clock); }
    uint64_t Now() const { return m_clock(); }
    // Runs `fn` on a worker the view joins.
    void RunAside(std::function<void()> fn);
    void PostMain(uint32_t msg, ui::WPARAM wParam = 0, ui::LPARAM lParam = 0);

    // State for the main window and tests.
    bool Changed() const { return m_changed; }
    bool RefreshRunning() const { return m_refreshRunning; }
    int RefreshesApplied() const { return m_applied; }
    int AllWorkersStarted() const { return m_allWorkers; }
    bool ButtonReady(bool upload) const { return m_ready[upload ? 0 : 1]; }
    CTransTabListAdapter& Adapter(trans::List list) { return *m_adapters[list]; }
    ui::AdapterListView* ListView(trans::List list) const { return m_lists[list]; }
    // Applies a snapshot as the refresh worker's result would.
    void ApplySnapshot(std::array<TaskList, trans::kListCount> lists);
    // The timer's work: totals of the visible page, rows redrawn, a refresh
    // when something changed.
    void Tick();

private:
    void startRefresh();
    void applyPending();
    void updateTotals(bool upload);
    void pauseOrResumeAll(bool upload);
    void deleteAll(bool upload, bool finished);
    void setButtonText(bool upload, const char* key);
    void updateEmptyState(bool upload);
    void showSkipToast();
    void warmRows();

    std::function<uint64_t()> m_clock;
    std::unique_ptr<QObject> m_context;
    std::array<std::unique_ptr<CTransTabListAdapter>, trans::kListCount> m_adapters;
    std::array<ui::AdapterListView*, trans::kListCount> m_lists{};
    std::array<int, trans::kListCount> m_lastCount{-1, -1, -1, -1};
    bool m_changed = true;
    bool m_refreshRunning = false;
    bool m_ready[2] = {true, true};
    uint64_t m_resumeTick = 0;  // 0: no resume-all yet, all tasks count
    int m_applied = 0;
    std::atomic<int> m_allWorkers{0};
    std::map<int32_t, std::deque<double>> m_speedHistory;
    int m_skipped[2] = {0, 0};  // uploads, downloads since the last toast
    bool m_skipToastDue = false;
    bool m_warming = false;

    std::mutex m_pendingLock;
    std::unique_ptr<std::array<TaskList, trans::kListCount>> m_pending;

    std::jthread m_refresh;
    WorkerSet m_workers;  // last member: joined first
};
