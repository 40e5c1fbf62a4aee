// The small modal windows of the file operations and the flows that run
// them: copy and move with their progress, delete with its question and busy
// box, and the busy box's other uses (the upload scan, the cache clean-up).
//
// Each window's worker talks to it only by posting to its handle; a closed
// window's handle is dead, so late posts go nowhere. The workers belong to
// one process-wide runner that joins them (FileOpWorkers).
#pragma once

#include <QPointer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "facade/zel_records.h"
#include "shell/window_base.h"

namespace fileops {

using platform::WM_USER;

// Copy window.
inline constexpr uint32_t kMsgCopyPart = WM_USER + 93;        // part, whole
inline constexpr uint32_t kMsgCopyDone = WM_USER + 95;        // close with 1
inline constexpr uint32_t kMsgCopyFailed = WM_USER + 96;      // code: close with 2
inline constexpr uint32_t kMsgCopyItems = WM_USER + 97;       // percent, items left
inline constexpr uint32_t kMsgCopyBar = WM_USER + 132;        // percent
inline constexpr uint32_t kMsgCopyClosedOk = WM_USER + 133;   // close with 1
inline constexpr uint32_t kMsgCopyClosedErr = WM_USER + 134;  // close with 2
// Move window.
inline constexpr uint32_t kMsgMovePart = WM_USER + 122;
inline constexpr uint32_t kMsgMoveDone = WM_USER + 124;
inline constexpr uint32_t kMsgMoveFailed = WM_USER + 125;  // code
inline constexpr uint32_t kMsgMoveItems = WM_USER + 126;   // percent, share per item
// Busy box.
inline constexpr uint32_t kMsgBusyFailed = WM_USER + 10;      // code: close with 2
inline constexpr uint32_t kMsgDeleteProgress = WM_USER + 89;  // done, total
inline constexpr uint32_t kMsgDeleteProgress2 = WM_USER + 154;
inline constexpr uint32_t kMsgDeleteProgress3 = WM_USER + 155;
inline constexpr uint32_t kMsgBusyDone = WM_USER + 91;          // close with 1
inline constexpr uint32_t kMsgScanProgress = WM_USER + 114;     // -, files found; total size in the window
inline constexpr uint32_t kMsgScanDone = WM_USER + 115;         // close with 1
inline constexpr uint32_t kMsgRecycleProgress = WM_USER + 153;  // done, total

// Modal results beyond 1 (finished), 2 (failed) and 8 (closed by the user).
inline constexpr int kResultEscape = 3;

// What a worker and its window share: the run flag the window clears, the
// code of a failure, and for the scan the total size found so far.
struct OpState {
    std::atomic<bool> run{true};
    std::atomic<int> error{0};
    std::atomic<int64_t> bytes{0};
};

// Runs `work` as a window job (shell/window_jobs.h): its own thread, never
// joined by a window, waited for a short bound when the program ends.
void RunWorker(std::function<void()> work);

}  // namespace fileops

// The shared look and keys of the three progress windows.
class ProgressWndBase : public BaseWindowView {
public:
    ProgressWndBase(QWidget* parent, std::shared_ptr<fileops::OpState> state);
    ~ProgressWndBase() override;
    // The percentages the bar showed, in order (for tests and logs).
    const std::vector<int>& Shown() const { return m_shown; }
    std::shared_ptr<fileops::OpState> State() const { return m_state; }
    // Called with each window of the file operations once it is shown, and
    // with nullptr when none is open; tests drive the windows through it.
    static void SetOpenHook(std::function<void(ProgressWndBase*)> hook);
    // What the last window that closed showed.
    static std::vector<int> LastShown();

protected:
    void setPercent(int percent);
    void setMessage(const QString& text);
    void InitWindow() override;
    void showEvent(QShowEvent* event) override;
    void OnFinalMessage() override;

    std::shared_ptr<fileops::OpState> m_state;
    std::vector<int> m_shown;
    // Where the current item's share starts and how wide it is (percent).
    int m_base = 0;
    int m_share = 0;
};

class CopyProgressWnd : public ProgressWndBase {
public:
    using ProgressWndBase::ProgressWndBase;
    QString GetSkinFile() const override { return QStringLiteral("layout/copy_box.xml"); }
    QString GetWindowClassName() const override { return QStringLiteral("CopyBoxWnd"); }
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT HandleMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;

protected:
    void OnEscape() override { cancel(); }

private:
    void cancel();
};

class MoveProgressWnd : public ProgressWndBase {
public:
    using ProgressWndBase::ProgressWndBase;
    QString GetSkinFile() const override { return QStringLiteral("layout/move_box.xml"); }
    QString GetWindowClassName() const override { return QStringLiteral("MoveBoxWnd"); }
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT HandleMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;

protected:
    void OnEscape() override;
};

// The busy box of long work: delete, upload scan, cache clean-up, and the
// recycle bin's restore, delete for good and empty. Its buttons and keys
// stop the work's loop (the run flag).
class DeleteProgressWnd : public ProgressWndBase {
public:
    enum Mode { kDelete, kScan, kCleanup, kRecycle, kRecycleDelete, kRecycleEmpty };
    DeleteProgressWnd(QWidget* parent, Mode mode = kCleanup,
                      std::shared_ptr<fileops::OpState> state = std::make_shared<fileops::OpState>());
    QString GetSkinFile() const override { return QStringLiteral("layout/delete_box.xml"); }
    QString GetWindowClassName() const override { return QStringLiteral("DelBoxWnd"); }
    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT HandleMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;
    void SetText(const QString& text);
    QString Text() const;
    // Called once the box closed, whoever closed it.
    std::function<void()> onClosed;

protected:
    void OnEscape() override;
    void OnKeyReturn() override;
    void OnFinalMessage() override;

private:
    Mode m_mode;
};

// Flows. Each runs its window modally on the window thread and returns its
// result; errors are shown here, after the window closed.

// Copies the records into `destFolder` one by one.
int RunCopy(QWidget* parent, const ZelFileList& records, const std::string& destFolder);
// Moves the records into `destFolder` with the box's rename command.
int RunMove(QWidget* parent, const ZelFileList& records, const std::string& destFolder);
// Asks first; deletes on the delete worker (the vault's when `vault`) behind
// the busy box. 0 when the question was declined.
int RunDelete(QWidget* parent, const ZelFileList& records, bool vault = false);

// Runs `work` on a worker behind the busy box in `mode` (one of the recycle
// modes); the work reports its progress through its argument and returns 0
// or the code of its failure. Returns the box's result; `code` gets the
// work's code when it failed (0 when the box was closed by the user).
using BusyWork = std::function<int(const std::function<void(int done, int total)>& progress)>;
int RunBusyWork(QWidget* parent, DeleteProgressWnd::Mode mode, int total, BusyWork work, int& code);

// Entry points of the folder browser. Each posts the folder refresh to the
// browser's window when the box's folder may have changed.
void DeleteFromBrowser(ui::WindowImplBase* window, const ZelFileList& records);
void PasteIntoFolder(ui::WindowImplBase* window, const ZelFileList& records, const std::string& folder);
