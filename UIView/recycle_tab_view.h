// The recycle bin tab: the entries of the box's recycle bin page by page,
// restored, deleted for good or emptied behind the busy box. Rows are
// RecycleListItemView from CRecycleTabListAdapter.
//
// The entries come from a RecycleService. The box offers this client no
// recycle-bin command, so the one in use runs the background workers that
// report failure (the listing after repairing the session); the tab works
// with any service that answers.
#pragma once

#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>

#include "UIView/record_rows.h"
#include "facade/zel_files.h"
#include "platform/ui/ui_kit.h"

class RecycleTabView;

namespace recycle {

using platform::WM_USER;

inline constexpr uint32_t kMsgPage = WM_USER + 144;        // 1168: a page arrived
inline constexpr uint32_t kMsgListFailed = WM_USER + 145;  // 1169
inline constexpr uint32_t kMsgReload = WM_USER + 146;      // 1170: after a restore, delete or empty
inline constexpr uint32_t kMsgDeleteErr = WM_USER + 147;   // 1171: the delete-error toast
inline constexpr uint32_t kMsgRestoreOne = WM_USER + 148;  // 1172: wParam new RecycleFilePtr, taken by the tab
inline constexpr uint32_t kMsgDeleteOne = WM_USER + 149;   // 1173: wParam new RecycleFilePtr, taken by the tab

}  // namespace recycle

class RecycleService {
public:
    virtual ~RecycleService() = default;
    using Progress = std::function<void(int done, int total)>;
    // Each runs on a worker thread; 0 is success, else the code to report.
    // A page (1-based) of at most `pageSize` entries; `last` when no page
    // follows.
    virtual int List(int page, int pageSize, RecycleFileList& entries, bool& last) = 0;
    virtual int Restore(const RecycleFileList& entries, const Progress& progress) = 0;
    virtual int Delete(const RecycleFileList& entries, const Progress& progress) = 0;
    virtual int Empty(const Progress& progress) = 0;
};

// The service the tab uses: the one set, else the background workers'.
std::shared_ptr<RecycleService> CurrentRecycleService();
void SetRecycleService(std::shared_ptr<RecycleService> service);

class RecycleListItemView : public ui::CustomBaseView {
public:
    RecycleListItemView(RecycleTabView* owner, QWidget* row);
    void Bind(const RecycleFilePtr& entry, int index);
    void SetHover(bool hover);
    int Index() const { return m_index; }
    const RecycleFilePtr& Entry() const { return m_entry; }

private:
    void post(uint32_t msg);

    RecycleTabView* m_owner;
    RecycleFilePtr m_entry;
    int m_index = -1;
};

class CRecycleTabListAdapter : public RecordListAdapter<RecycleFile, RecycleListItemView> {
public:
    explicit CRecycleTabListAdapter(RecycleTabView* owner);
};

class RecycleTabView : public ui::CustomBaseView {
public:
    static constexpr int kPageSize = 400;

    RecycleTabView();
    ~RecycleTabView() override;
    void Init() override;
    void ApplyStringTable() override;
    void Notify(ui::TNotifyUI& msg) override;
    bool OnMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam) override;

    // The tab was selected: its title and note, then a fresh list.
    void ShowTab();
    void Reload();
    void LoadNextPage();
    void SelectAll(bool selected);
    void SelectIndex(int index, bool selected);
    int SelectedCount() const;
    RecycleFileList Selection() const;
    // Each asks first and runs behind the busy box; the list reloads after.
    void Restore(const RecycleFileList& entries);
    void DeleteForGood(const RecycleFileList& entries);
    void EmptyBin();
    void HoverItem(RecycleListItemView* item, bool hover);

    const RecycleFileList& Entries() const { return m_entries; }
    bool Loading() const { return m_loading; }
    bool AllLoaded() const { return m_allLoaded; }
    int PagesApplied() const { return m_applied; }
    int ListFailures() const { return m_failures; }
    ui::AdapterListView* List() const { return m_list; }
    RecycleListItemView* RowItem(int index) const { return m_adapter.ItemAt(index); }

private:
    void requestPage();
    void applyPage(uint32_t msg, RecycleFileList entries, bool last, uint64_t stamp, int result);
    void runOperation(int mode, int total, std::function<int(RecycleService&, const RecycleService::Progress&)> op);
    void showLoading(bool show);
    void updateControls();
    void refreshRows();
    void onScroll();

    RecycleFileList m_entries;
    CRecycleTabListAdapter m_adapter{this};
    ui::AdapterListView* m_list = nullptr;
    QWidget* m_loadingView = nullptr;
    uint64_t m_stamp = 0;
    int m_page = 1;
    bool m_loading = false;
    bool m_allLoaded = false;
    bool m_busy = false;        // an operation's question or busy box is open
    bool m_readFailed = false;  // the last listing failed
    int m_applied = 0;
    int m_failures = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
