// The folder browser: pages of 400 entries of the current folder in a list
// or tile layout, a breadcrumb bar, sorting, selection, rename and create,
// download into the download queue, a keyboard clipboard and search.
//
// Listing and search workers report on their own threads; their results are
// handed to the UI thread and applied there, so the lists are only ever
// touched by the UI thread. A page whose request stamp is older than the
// newest request is dropped.
#pragma once

#include <QPoint>
#include <QPointer>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "UIView/row_template.h"
#include "facade/zel_records.h"
#include "media/label_picture_target.h"
#include "platform/ui/ui_kit.h"
#include "transfers/bgops/bg_ops.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QCheckBox;
class QKeyEvent;
class QTimer;
class FolderTabView;

// One file record on screen: a list row (style 0), a tile (1) or a plain row
// (2, the vault's).
class FolderListItemView : public ui::CustomBaseView {
public:
    FolderListItemView(FolderTabView* owner, int style, QWidget* tree);
    void Bind(const ZelFilePtr& file, int index, bool selected);
    void SetHover(bool hover);
    void SetHoverRequest(bool hover);
    void BeginEdit(bool create);
    void EndEdit();
    bool Editing() const { return m_editing; }
    // The open-progress of a document being opened (percent, or the failure
    // text when `failText` is not empty); hidden when `show` is false.
    void ShowOpenProgress(bool show, int percent, const std::string& failText);
    bool OpenProgressShown() const { return m_openShown; }
    int Index() const { return m_index; }
    const ZelFilePtr& File() const { return m_file; }
    QLineEdit* Edit() const;
    // A picture's thumbnail: applied when the result is still this item's
    // (stamp and path). False when the result is for another control.
    bool TakePicture(uint32_t msg, const PictureResult& result);
    // Forgets the thumbnail asked for (its loads were cancelled).
    void ForgetPicture();
    bool ThumbnailShown() const { return m_thumbShown; }

private:
    void postWithRecord(uint32_t msg, intptr_t lParam = 0);
    // The type icon, or for a picture its thumbnail once it came.
    void showIcon(const ZelFile& file, const QPixmap& icon);

    FolderTabView* m_owner;
    int m_style;
    ZelFilePtr m_file;
    int m_index = -1;
    bool m_editing = false;
    bool m_ending = false;
    bool m_openShown = false;
    std::unique_ptr<LabelPictureTarget> m_thumb;
    uint64_t m_thumbStamp = 0;
    bool m_thumbShown = false;
};

// Rows of the list: one FolderListItemView per live row widget.
class CFolderEncryptListAdapter : public ui::ListAdapter {
public:
    CFolderEncryptListAdapter(FolderTabView* owner, int style)
        : m_owner(owner),
          m_style(style),
          m_template(style == 2 ? QStringLiteral("layout/folderd_list_item.xml") : QStringLiteral("layout/folder_list_item.xml"))
    {
    }
    // The owner's list, not a copy (100,000 entries would be copied per
    // page); the count is the one of the last SetData.
    void SetData(const ZelFileList& files)
    {
        m_files = &files;
        m_count = files.size();
    }
    int GetCount() const override { return int(m_count); }
    QWidget* GetView(QWidget* recycled, int index, QWidget* list) override;
    FolderListItemView* ItemAt(int index) const;
    std::vector<FolderListItemView*> LiveItems() const;
    std::vector<FolderListItemView*> AllItems() const;
    // Builds one row ahead into the spare rows (parent: the list's
    // viewport), so a new folder finds its rows made and styled.
    void WarmOne(QWidget* viewport);
    int RowsMade() const { return int(m_items.size()); }

private:
    QWidget* makeRow(QWidget* parent);

    FolderTabView* m_owner;
    int m_style;
    std::vector<QWidget*> m_spare;
    RowTemplate m_template;
    const ZelFileList* m_files = nullptr;
    size_t m_count = 0;
    std::map<QWidget*, std::unique_ptr<FolderListItemView>> m_items;
};

// Tiles: each list row holds one line of tiles.
class CFolderEncryptTitleAdapter : public ui::ListAdapter {
public:
    explicit CFolderEncryptTitleAdapter(FolderTabView* owner) : m_owner(owner) {}
    void SetData(const ZelFileList& files)
    {
        m_files = &files;
        m_count = files.size();
    }
    void SetPerRow(int perRow) { m_perRow = perRow < 1 ? 1 : perRow; }
    int PerRow() const { return m_perRow; }
    int GetCount() const override { return int((m_count + m_perRow - 1) / m_perRow); }
    QWidget* GetView(QWidget* recycled, int index, QWidget* list) override;
    FolderListItemView* ItemAt(int index) const;
    std::vector<FolderListItemView*> LiveItems() const;
    std::vector<FolderListItemView*> AllItems() const;
    void WarmOne(QWidget* viewport);
    int RowsMade() const { return int(m_rows.size()); }

private:
    QWidget* makeRow(QWidget* parent);  // an empty line of tiles
    void fillTiles(QWidget* row);
    void addTile(QWidget* row);

    FolderTabView* m_owner;
    std::vector<QWidget*> m_spare;
    const ZelFileList* m_files = nullptr;
    size_t m_count = 0;
    RowTemplate m_template{QStringLiteral("layout/folder_tile_item.xml")};
    int m_perRow = 5;
    std::map<QWidget*, std::vector<std::unique_ptr<FolderListItemView>>> m_rows;
};

class FolderTabView : public ui::CustomBaseView {
public:
    static constexpr int kPageSize = 400;
    static constexpr int kScrollGapMs = 1500;
    static constexpr int kUploadReloadGapMs = 1000;
    // The vault's browser: vault listings, plain rows, no rename, and its
    // controls named with "encrypt_" before the browser's names.
    static constexpr int kModeVault = 2;

    explicit FolderTabView(int mode = 0);
    ~FolderTabView() override;

    // The browser's controls by their names in its own layout.
    template <typename T = QWidget>
    T* Find(const char* name) const
    {
        if (m_mode != kModeVault) return ui::CustomBaseView::Find<T>(name);
        return ui::CustomBaseView::Find<T>((std::string("encrypt_") + name).c_str());
    }
    bool IsVault() const { return m_mode == kModeVault; }

    void Init() override;
    void ApplyStringTable() override;
    void Notify(ui::TNotifyUI& msg) override;
    bool OnMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam) override;

    // Navigation.
    void ShowFirst();
    void OpenFolder(const ZelFile& folder);
    void ChangeFolder();
    void LoadNextPage();
    void EnterItem(int index);
    void NavigateTo(int historyIndex, bool up, bool searchEntry);
    std::string CurrentPath() const;
    bool AtRoot() const { return CurrentPath() == "/"; }
    bool InSearch() const { return m_searchMode; }
    void ReevaluateUploadState();
    // An upload into `boxFolder` finished: when that is the open folder (or
    // below it) the folder reloads, at most once per kUploadReloadGapMs.
    void UploadLanded(const std::string& boxFolder);
    int UploadReloads() const { return m_uploadReloads; }
    void Search(const std::string& text);

    // Items.
    virtual void Activate(int index);
    void ClickItem(int index, Qt::KeyboardModifiers mods, bool onName);
    void SelectIndex(int index, bool selected);
    void SelectAll(bool selected);
    // Runs `then` once every page of the folder is in (at once when it is),
    // loading the rest with the loading view; dropped when the folder changes
    // or a page fails.
    void LoadAll(std::function<void()> then);
    // Keys of the list and the tiles; true when the key was used.
    bool HandleListKey(const QKeyEvent& event);
    // The folder's entry count as the listing answer gives it.
    int64_t TotalCount() const;
    bool IsSelected(int index) const;
    int SelectedCount() const;
    ZelFileList Selection() const;
    virtual void ShowRbMenu(int index, const QPoint& globalPos);
    void StartRename(int index);
    void CreateFolder();
    // Ends the edit of the item at `index` with `text` (rename or create).
    void FinishEdit(int index, const std::string& text);
    void CancelEdit();
    void Download(const ZelFileList& files);
    // Documents open through online editing: fetched with open-progress in
    // their row, opened with the desktop's program, saves sent back.
    void OpenDocument(int index);
    // The picture window for the folder's pictures, at this one.
    void OpenPicture(int index);
    // A picture result for a row or tile (the main window frees it).
    void TakePicture(uint32_t msg, const PictureResult& result);
    // Cancels the thumbnail loads and lets every item forget its request.
    void CancelPictures();
    void CancelOpen(int index);
    // The open state of a box path for its row: false when none is shown.
    bool OpenState(const std::string& path, int& percent, std::string& failText) const;
    int OpeningCount() const { return int(m_opening.size()); }
    void Copy(bool cut);
    void Paste();
    void SetLayoutPage(int page);  // 0 list, 1 tiles
    void SetSortMode(int mode);
    void HeaderClick(int column);  // 0 name, 1 size, 2 time
    void Relayout();
    void HoverItem(FolderListItemView* item, bool hover);

    // State for the main window and tests.
    const ZelFileList& Files() const { return m_files; }
    int SortMode() const { return m_sortMode; }
    int LayoutPage() const { return m_layoutPage; }
    bool AllLoaded() const { return m_allLoaded; }
    bool Loading() const { return m_loading; }
    int RequestsStarted() const { return m_requests; }
    int PagesDropped() const { return m_dropped; }
    int PagesApplied() const { return m_applied; }
    // Steady-clock time (ns) when the last page reached the UI thread.
    int64_t LastPageAt() const { return m_lastPageAt; }
    int RenameIndex() const { return m_renameIndex; }
    bool EditPending() const { return m_editPending; }
    size_t ClipboardCount() const { return m_clipboard.files.size(); }
    void OnListScroll(bool tiles);
    ui::AdapterListView* List() const { return m_list; }
    ui::AdapterListView* TileList() const { return m_tiles; }
    FolderListItemView* RowItem(int index) const { return m_listAdapter.ItemAt(index); }
    void SetMainWindow(ui::HWND hwnd) { m_main = hwnd; }

protected:
    // Starts the listing of a page; kBgOk or the starter's failure.
    virtual int startListing(bgops::BgRequest request) { return m_runner->folderListing(std::move(request)); }
    // The box closed the vault while a page was asked for (vault mode).
    virtual void vaultLocked() {}

    struct Clipboard {
        ZelFileList files;
        int mode = 0;  // 1 copy, 2 cut
        std::string source;
    };
    struct DownloadRequest {
        ZelFileList files;
        std::string folder;
        std::string listedIn;  // the box folder of the rows; empty for search results
    };

    void applyPage(uint32_t msg, std::shared_ptr<ZelFileList> list, uint64_t stamp, int result);
    void applySearch(uint32_t msg, int result);
    void rebuildAdapters(bool appended = false);
    void rebuildBreadcrumb();
    void updateToolbar(bool force = false);
    void updateCount();
    void updateSortArrows();
    void showPage();
    void scrollToEnd();
    void selectOnly(int index);
    void showLoading(bool show);
    void postMain(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam);
    // The box's answer to a rename or a new folder, on the window's thread.
    enum { kEditDone, kEditTaken, kEditFailed };
    void applyEdit(int index, const ZelFilePtr& file, const std::string& text, const std::string& newPath, bool create,
                   int result);
    // Timer 779: the open-progress of the documents being opened.
    void refreshOpening();
    // `base`, or "base (2)", "base (3)"... whichever no loaded entry has.
    std::string freeFolderName(const std::string& base) const;
    void refresh();
    bool sortingAvailable() const;
    FolderListItemView* visibleItem(int index) const;
    // The expansion of queued downloads, one request after another, on a
    // window job that shares only the queue with the view.
    struct DownloadQueue {
        std::mutex lock;
        std::condition_variable cv;
        std::deque<DownloadRequest> queue;
        bool stop = false;
        bool started = false;
        ui::HWND window = nullptr;  // told when a download leaves entries out
    };
    static void downloadWorker(DownloadQueue& down);
    void queueDownload(DownloadRequest request);
    // Makes rows ahead while the window is idle, one per event-loop turn.
    void warmRows();

    ui::HWND m_main = nullptr;
    int m_mode = 0;
    std::vector<ZelFilePtr> m_history;
    ZelFileList m_files;
    std::vector<char> m_selected;
    int m_page = 1;
    bool m_allLoaded = false;
    bool m_loading = false;
    int64_t m_total = 0;
    bool m_readFailed = false;  // the last listing of this folder (or the search) failed
    std::vector<std::function<void()>> m_afterAllLoaded;
    uint64_t m_stamp = 0;
    int m_sortMode = 0;
    bool m_searchMode = false;
    bool m_searchIdle = true;
    Clipboard m_clipboard;
    uint64_t m_lastScrollLoad = 0;
    bool m_scrollRetry = false;
    bool m_listStale = false;
    bool m_tilesStale = false;
    int m_renameIndex = -1;
    bool m_createPending = false;
    bool m_uploadReloadDue = false;
    int m_uploadReloads = 0;
    bool m_editPending = false;  // a rename or new folder waits for the box
    int m_layoutPage = 0;
    int m_requests = 0;
    int m_dropped = 0;
    int m_applied = 0;
    int64_t m_lastPageAt = 0;
    int m_lastUploadState = -1;
    int m_lastSelected = -1;
    std::string m_rootName;
    std::string m_searchName;

    CFolderEncryptListAdapter m_listAdapter{this, m_mode == kModeVault ? 2 : 0};
    CFolderEncryptTitleAdapter m_tileAdapter{this};
    std::shared_ptr<bgops::BgRunner> m_runner = std::make_shared<bgops::BgRunner>();
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    ui::AdapterListView* m_list = nullptr;
    ui::AdapterListView* m_tiles = nullptr;
    QStackedWidget* m_tab = nullptr;
    QWidget* m_nav = nullptr;
    QWidget* m_loadingView = nullptr;
    QPointer<QWidget> m_menu;
    bool m_warming = false;

    struct OpenProgress {
        int percent = 0;
        bool failed = false;
    };
    std::map<std::string, OpenProgress> m_opening;  // box path -> its open state
    QTimer* m_editTimer = nullptr;                  // timer 779

    std::shared_ptr<DownloadQueue> m_down = std::make_shared<DownloadQueue>();
};
