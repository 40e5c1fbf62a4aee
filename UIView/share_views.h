// Sharing: the dialog that makes a link for box files (ShareMakeView), the
// tab that lists the user's shares (ShareTabView) with its rows
// (ShareItemView, CShareTabListAdapter), and the service behind both.
//
// The box offers this client no command that makes, lists or cancels
// shares, so the service in use reports -1 for each; the views are built on
// the service interface and work with any service that answers.
#pragma once

#include <QPointer>
#include <cstdint>
#include <memory>
#include <string>

#include "UIView/record_rows.h"
#include "facade/zel_records.h"
#include "platform/ui/ui_kit.h"
#include "shell/window_base.h"

class QLabel;
class ShareTabView;

// What making a share answers.
struct ShareResult {
    std::string link;
    std::string password;     // secret; empty for a public link
    int64_t secondsLeft = 0;  // 0: never expires
};

class ShareService {
public:
    virtual ~ShareService() = default;
    // Each runs on a worker thread; 0 is success, else the code to report.
    virtual int Create(const ZelFileList& files, bool password, bool neverExpires, ShareResult& result) = 0;
    // `sharedBytes` below 0 when the service does not know it.
    virtual int List(ShareFileList& shares, int64_t& sharedBytes) = 0;
    virtual int Cancel(const ShareFileList& shares) = 0;
};

// The service the views use: the one set, else one that makes no request
// and reports -1.
std::shared_ptr<ShareService> CurrentShareService();
void SetShareService(std::shared_ptr<ShareService> service);

// The share dialog. One at a time: opening another closes the open one.
class ShareMakeView : public BaseWindowView {
public:
    static constexpr uint32_t kMsgShareMade = platform::WM_USER + 141;    // wParam: the ShareResult (borrowed)
    static constexpr uint32_t kMsgShareFailed = platform::WM_USER + 142;  // wParam: the code

    ShareMakeView(QWidget* parent, ZelFileList records);
    ~ShareMakeView() override;
    QString GetSkinFile() const override { return QStringLiteral("layout/share_view.xml"); }
    QString GetWindowClassName() const override { return QStringLiteral("ShareView"); }
    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT HandleMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;

    // Opens the dialog over `parent` for the records and runs it modally;
    // the dialog's result.
    static int Run(QWidget* parent, const ZelFileList& records);
    // The open dialog, else null.
    static ShareMakeView* Current();
    // Creates the view and its window, centred over `parent`; null when the
    // layout cannot load. The caller shows it (Run shows it modally).
    static ShareMakeView* Open(QWidget* parent, const ZelFileList& records);

    // share_make: asks the service with the choices made.
    void Make();
    bool Making() const { return m_making; }
    bool ResultShown() const;
    // What share_res_copy puts on the clipboard.
    std::string CopyText() const;

private:
    void showResult(const ShareResult& result);

    ZelFileList m_records;
    ShareResult m_result;
    bool m_making = false;
};

// One share in the tab's list.
class ShareItemView : public ui::CustomBaseView {
public:
    ShareItemView(ShareTabView* owner, QWidget* row);
    void Bind(const ShareFilePtr& share, int index);
    void SetHover(bool hover);
    int Index() const { return m_index; }
    const ShareFilePtr& Share() const { return m_share; }

private:
    ShareTabView* m_owner;
    ShareFilePtr m_share;
    int m_index = -1;
};

class CShareTabListAdapter : public RecordListAdapter<ShareFile, ShareItemView> {
public:
    explicit CShareTabListAdapter(ShareTabView* owner);
};

class ShareTabView : public ui::CustomBaseView {
public:
    ShareTabView();
    ~ShareTabView() override;
    void Init() override;
    void ApplyStringTable() override;
    void Notify(ui::TNotifyUI& msg) override;

    // The tab was selected: its title, then a fresh list.
    void ShowTab();
    void Reload();
    void SelectAll(bool selected);
    void SelectIndex(int index, bool selected);
    int SelectedCount() const;
    ShareFileList Selection() const;
    // Asks, then cancels the shares on a worker and reloads.
    void CancelShares(const ShareFileList& shares);
    void CopyAddress(const ShareFilePtr& share);
    void HoverItem(ShareItemView* item, bool hover);

    const ShareFileList& Shares() const { return m_shares; }
    bool Loading() const { return m_loading; }
    int ListsApplied() const { return m_applied; }
    int CancelsDone() const { return m_cancels; }
    ui::AdapterListView* List() const { return m_list; }
    ShareItemView* RowItem(int index) const { return m_adapter.ItemAt(index); }

private:
    void applyList(int result, ShareFileList shares, int64_t sharedBytes, uint64_t stamp);
    void showLoading(bool show);
    void updateControls();
    void refreshRows();

    ShareFileList m_shares;
    CShareTabListAdapter m_adapter{this};
    ui::AdapterListView* m_list = nullptr;
    QWidget* m_loadingView = nullptr;
    uint64_t m_stamp = 0;
    bool m_loading = false;
    int m_applied = 0;
    int m_cancels = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
