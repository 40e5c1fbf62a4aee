/*
 * Builds the progress windows of copy, move and delete, and the flows that run each one modally
 * while a worker thread does the work. A flow creates its window, keeps its handle and a shared
 * OpState, starts the worker (RunWorker, or the delete runner), then blocks in ShowModal. The
 * worker reports only by PostMessage to that handle. Each window's HandleMessage turns those
 * messages into percentages, text, or a close with a result. The window clears OpState::run to
 * stop the worker's loop. The worker leaves a failure code in OpState::error, which the flow reads
 * after the close to word its error box. ProgressWndBase records every percentage shown and hands
 * each window to an optional open hook.
 */
#include "UIView/file_op_windows.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <mutex>
#include <thread>

#include "UIView/view_messages.h"
#include "UIView/view_text.h"
#include "base/display_text.h"
#include "base/easy_log.h"
#include "facade/zel_files.h"
#include "facade/zel_result.h"
#include "platform/tick.h"
#include "shell/err_box.h"
#include "shell/lang_strings.h"
#include "shell/window_jobs.h"
#include "transfers/bgops/bg_ops.h"

namespace fileops {
namespace {

// The delete worker of the file operations. A window closed by the user
// leaves it to end on its own (a stopped delete ends before its next path);
// the runner joins it when the program ends.
struct Runner {
    bgops::BgRunner bg;
    // Runner is a function-local static, so bg is joined during static destruction at program end,
    // after any delete worker a closed window left running.
    ~Runner() { bg.join(); }
};

Runner& runner()
{
    // Made on first use; every RunDelete shares this one BgRunner.
    static Runner r;
    return r;
}

std::function<void(ProgressWndBase*)>& openHook()
{
    // One hook for all windows: showEvent passes each window once it is shown, and each destructor
    // passes nullptr.
    static std::function<void(ProgressWndBase*)> hook;
    return hook;
}

std::string joinPath(const std::string& folder, const std::string& name)
{
    // The root gets no doubled slash: "/" and "a" give "/a", while "/x" and "a" give "/x/a".
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The delete worker's progress, posted to the busy box.
class DeletePosts : public ZelDeleteProgress {
public:
    DeletePosts(platform::HWND box, int total) : m_box(box), m_total(total) {}
    // started posts 0 of total so the box reads 0 of n before any path ends; pathDone then posts
    // the running count.
    void started() override { platform::PostMessage(m_box, kMsgDeleteProgress, 0, m_total); }
    void pathDone(int count, const std::string&) override
    {
        platform::PostMessage(m_box, kMsgDeleteProgress, count, m_total);
    }
    void finished() override {}

private:
    platform::HWND m_box;
    int m_total;
};

}  // namespace

void RunWorker(std::function<void()> work) { RunWindowJob("file-op", std::move(work)); }

}  // namespace fileops

using namespace fileops;

namespace {

std::vector<int>& lastShown()
{
    // Outlives every window: OnFinalMessage copies into it, so LastShown still answers after the
    // window is gone.
    static std::vector<int> shown;
    return shown;
}

}  // namespace

// ---- ProgressWndBase --------------------------------------------------------

ProgressWndBase::ProgressWndBase(QWidget* parent, std::shared_ptr<OpState> state)
    : BaseWindowView(parent), m_state(std::move(state))
{
}

ProgressWndBase::~ProgressWndBase()
{
    if (openHook()) openHook()(nullptr);
}

void ProgressWndBase::OnFinalMessage()
{
    // Saved here so LastShown still answers after the window is gone.
    lastShown() = m_shown;
    BaseWindowView::OnFinalMessage();
}

std::vector<int> ProgressWndBase::LastShown() { return lastShown(); }

void ProgressWndBase::SetOpenHook(std::function<void(ProgressWndBase*)> hook) { openHook() = std::move(hook); }

void ProgressWndBase::InitWindow()
{
    // Localizes the controls shared by the copy and move layouts. Starting at 0 also records 0 as
    // the first value in m_shown.
    for (const char* name : {"copy_box_title", "copy_box_msg", "copy_loading", "copy_box_cancel", "copy_box_ok"})
        LocalizeText(Find(name));
    setPercent(0);
}

void ProgressWndBase::showEvent(QShowEvent* event)
{
    BaseWindowView::showEvent(event);
    // The hook sees the window only after the base showEvent ran, so it gets a window already on
    // screen.
    if (openHook()) openHook()(this);
}

void ProgressWndBase::setPercent(int percent)
{
    // Clamped first, so an overshooting share formula shows 100 and records 100. A value equal to
    // the last recorded one is not added again: 0, 33, 33, 66 is kept as 0, 33, 66.
    percent = std::clamp(percent, 0, 100);
    if (auto* bar = Find<QProgressBar>("copy_progress")) bar->setValue(percent);
    if (auto* l = Find<QLabel>("copy_progress_text")) l->setText(QString::number(percent) + QStringLiteral("%"));
    if (m_shown.empty() || m_shown.back() != percent) m_shown.push_back(percent);
}

void ProgressWndBase::setMessage(const QString& text)
{
    if (auto* l = Find<QLabel>("copy_box_msg")) l->setText(text);
}

// ---- CopyProgressWnd --------------------------------------------------------

void CopyProgressWnd::cancel()
{
    // The run flag goes false before the cancel call, so the worker's loop stops at its next path
    // even when zel_cancelTask fails; the window closes with IDCLOSE either way.
    m_state->run = false;
    const int rc = zel_cancelTask();
    TQ_LOG_M("zel_cancelTask copy res:%d", rc);
    if (rc != 0) ShowErrBox(this, GetLangString("TQ_UI_MSG_CPY_CANCEL_ERR"));
    Close(ui::IDCLOSE);
}

void CopyProgressWnd::Notify(ui::TNotifyUI& msg)
{
    if (msg.sType != "click") return;
    if (msg.sName == "copy_box_close" || msg.sName == "copy_box_cancel") {
        cancel();
    } else if (msg.sName == "copy_box_ok") {
        Close(ui::IDOK);
    }
}

ui::LRESULT CopyProgressWnd::HandleMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled)
{
    handled = true;
    switch (msg) {
        case kMsgCopyPart:
        case kZelMsgCopyProgress:
            // A share of the current item: base + share × part / whole.
            if (lParam > 0) setPercent(m_base + int(int64_t(m_share) * int64_t(wParam) / int64_t(lParam)));
            return 0;
        case kMsgCopyItems:
            setPercent(int(wParam));
            // The item message both moves the bar and sets the base that later part messages count
            // from; lParam is the number of items left, shown as text.
            m_base = int(wParam);
            if (auto* l = Find<QLabel>("copy_box_remain"))
                l->setText(Utf8Q(FormatLang("TQ_UI_MSG_COPYED", {std::to_string(lParam)})));
            return 0;
        case kMsgCopyBar:
            setPercent(int(wParam));
            return 0;
        case kMsgCopyDone:
        case kMsgCopyClosedOk:
            Close(ui::IDOK);
            return 0;
        case kMsgCopyFailed:
            // The code is stored before the close so RunCopy can put it in its error box.
            m_state->error = int(wParam);
            Close(ui::IDCANCEL);
            return 0;
        case kMsgCopyClosedErr:
            Close(ui::IDCANCEL);
            return 0;
        default:
            handled = false;
            return 0;
    }
}

// ---- MoveProgressWnd --------------------------------------------------------

void MoveProgressWnd::OnEscape()
{
    // Move has no library cancel call; clearing the run flag stops the loop before its next file,
    // and IDCLOSE keeps RunMove's error box away.
    m_state->run = false;
    Close(ui::IDCLOSE);
}

void MoveProgressWnd::Notify(ui::TNotifyUI& msg)
{
    if (msg.sType != "click") return;
    if (msg.sName == "copy_box_close" || msg.sName == "copy_box_cancel") {
        OnEscape();
    } else if (msg.sName == "copy_box_ok") {
        Close(ui::IDOK);
    }
}

ui::LRESULT MoveProgressWnd::HandleMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled)
{
    handled = true;
    switch (msg) {
        case kMsgMoveItems:
            setPercent(int(wParam));
            m_base = int(wParam);
            // The share arrives with each item message (100 / count from RunMove); a zero share is
            // ignored, so the last one stays.
            if (lParam > 0) m_share = int(lParam);
            return 0;
        case kMsgMovePart:
            if (lParam > 0) setPercent(m_base + int(int64_t(m_share) * int64_t(wParam) / int64_t(lParam)));
            return 0;
        case kMsgMoveDone:
            Close(ui::IDOK);
            return 0;
        case kMsgMoveFailed:
            m_state->error = int(wParam);
            Close(ui::IDCANCEL);
            return 0;
        default:
            handled = false;
            return 0;
    }
}

// ---- DeleteProgressWnd ------------------------------------------------------

DeleteProgressWnd::DeleteProgressWnd(QWidget* parent, Mode mode, std::shared_ptr<OpState> state)
    : ProgressWndBase(parent, std::move(state)), m_mode(mode)
{
}

void DeleteProgressWnd::InitWindow()
{
    // kDelete is the only mode that gets the plain delete title; the three recycle modes share the
    // recycle title.
    const bool recycle = m_mode == kRecycle || m_mode == kRecycleDelete || m_mode == kRecycleEmpty;
    const char* title = m_mode == kCleanup ? "TQ_UI_SETTING_BTN_CLEARCACHE"
                        : m_mode == kScan  ? "TQ_UI_MSG_UPFILE"
                        : recycle          ? "TQ_UI_RECYCLE_MSG_RECYCLE"
                                           : "TQ_UI_DELBOX_LBL_TITLE";
    SetControlText(Find("del_box_title"), GetLangString(title));
    LocalizeText(Find("copy_box_cancel"));
    LocalizeText(Find("copy_box_ok"));
    if (auto* pic = Find<QLabel>("del_box_pic"); pic && m_mode == kScan)
        pic->setPixmap(ui::SkinPixmap(QStringLiteral("drawable/upload.svg")));
    // The clean-up runs on whatever the box does; it offers only the close.
    if (auto* b = Find("copy_box_cancel")) b->setVisible(m_mode != kCleanup);
    // Only restore sets its text here; the other modes get theirs from their flow or from progress
    // messages.
    if (m_mode == kRecycle) SetText(LangQ("TQ_UI_RECYCLE_MSG_RECPRO"));
}

void DeleteProgressWnd::SetText(const QString& text)
{
    if (auto* l = Find<QLabel>("del_box_msg")) l->setText(text);
}

QString DeleteProgressWnd::Text() const
{
    auto* l = Find<QLabel>("del_box_msg");
    return l ? l->text() : QString();
}

void DeleteProgressWnd::Notify(ui::TNotifyUI& msg)
{
    if (msg.sType != "click") return;
    if (msg.sName == "copy_box_close" || msg.sName == "del_box_close") {
        m_state->run = false;
        // Only kDelete has a library delete to stop; the other modes rely on the run flag alone.
        // The close buttons give IDCLOSE and Cancel gives IDCANCEL.
        if (m_mode == kDelete) zel_stopDelete();
        Close(ui::IDCLOSE);
    } else if (msg.sName == "copy_box_cancel") {
        m_state->run = false;
        if (m_mode == kDelete) zel_stopDelete();
        Close(ui::IDCANCEL);
    } else if (msg.sName == "copy_box_ok") {
        Close(ui::IDOK);
    }
}

void DeleteProgressWnd::OnEscape()
{
    m_state->run = false;
    if (m_mode == kDelete) zel_stopDelete();
    // Escape closes with kResultEscape (3), which tells it apart from the buttons' IDCLOSE and
    // IDCANCEL.
    Close(kResultEscape);
}

void DeleteProgressWnd::OnKeyReturn()
{
    // Enter stops the work's loop and leaves the box to its end message.
    m_state->run = false;
    if (m_mode == kDelete) zel_stopDelete();
}

void DeleteProgressWnd::OnFinalMessage()
{
    // onClosed runs before the base records what was shown; CleanupBox uses it to learn that the
    // box is gone, whoever closed it.
    if (onClosed) onClosed();
    ProgressWndBase::OnFinalMessage();
}

ui::LRESULT DeleteProgressWnd::HandleMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled)
{
    handled = true;
    switch (msg) {
        case kMsgBusyFailed:
            m_state->error = int(wParam);
            Close(ui::IDCANCEL);
            return 0;
        case kMsgDeleteProgress:
        case kMsgDeleteProgress2:
        case kMsgDeleteProgress3:
            // The three delete messages show the same done-of-total text from wParam and lParam;
            // they differ only in which flow posts them.
            SetText(
                Utf8Q(FormatLang("TQ_UI_MSG_DELETE_DEL_PROCESS", {std::to_string(wParam), std::to_string(lParam)})));
            return 0;
        case kMsgRecycleProgress:
            SetText(
                Utf8Q(FormatLang("TQ_UI_RECYCLE_MSG_RECPROCESS", {std::to_string(wParam), std::to_string(lParam)})));
            return 0;
        case kMsgScanProgress:
            // Only the file count comes in lParam; the total size is read from the shared OpState,
            // so it is current when the message is handled.
            SetText(Utf8Q(
                FormatLang("TQ_UI_MSG_UPLOAD_SCAN_PROCESS",
                           {std::to_string(lParam),
                            QString::fromStdWString(base::CompactSizeText(m_state->bytes.load())).toStdString()})));
            return 0;
        case kMsgBusyDone:
        case kMsgScanDone:
            Close(ui::IDOK);
            return 0;
        default:
            handled = false;
            return 0;
    }
}

// ---- flows ------------------------------------------------------------------

namespace {

// Creates a window of the operations, centred over its owner.
template <typename W, typename... Args>
W* makeWindow(QWidget* parent, Args&&... args)
{
    auto* w = new W(parent, std::forward<Args>(args)...);
    // When Create fails, the window is deleted and null returned; each flow then returns IDCANCEL
    // without starting any work.
    if (!w->Create(QStringLiteral("Ombrix"))) {
        delete w;
        return nullptr;
    }
    w->CenterWindow();
    return w;
}

}  // namespace

int RunCopy(QWidget* parent, const ZelFileList& records, const std::string& destFolder)
{
    // An empty list needs no window and counts as finished.
    if (records.empty()) return ui::IDOK;
    auto state = std::make_shared<OpState>();
    auto* wnd = makeWindow<CopyProgressWnd>(parent, state);
    if (!wnd) return ui::IDCANCEL;
    const platform::HWND hwnd = wnd->Handle();
    // The window handle stays registered with the library for the whole modal loop and is cleared
    // right after it.
    zel_setCopyWindow(hwnd);
    zel_setOperationId(static_cast<uint32_t>(platform::GetTickCount64()));
    std::vector<std::string> paths;
    // The paths are copied into the worker's capture, so the records may change or go away while
    // the copy runs.
    for (const ZelFilePtr& f : records) paths.push_back(f->path);
    RunWorker([state, hwnd, paths, destFolder] {
        const int total = int(paths.size());
        TQ_LOG_M("doCopySync szie:%d", total);
        platform::PostMessage(hwnd, kMsgCopyItems, 0, total);
        int done = 0;
        for (const std::string& path : paths) {
            // Checked before each file: a closed window stops the copy between files, never within
            // one.
            if (!state->run) return;
            TQ_LOG_M("zel_copyFile pas:%s", path.c_str());
            const int rc = zel_copyFile(path, destFolder);
            TQ_LOG_M("zel_copyFile res:%d", rc);
            if (rc == 160) return;  // cancelled: the window is closing already
            if (rc != 0) {
                platform::PostMessage(hwnd, kMsgCopyFailed, static_cast<ui::WPARAM>(rc), 0);
                return;
            }
            ++done;
            // Whole percent per item, as the window's share: 3 items give
            // 33, 66, 99.
            platform::PostMessage(hwnd, kMsgCopyItems, done * (100 / total), total - done);
        }
        TQ_LOG_M("doCopySync over %d", done);
        platform::PostMessage(hwnd, kMsgCopyDone, 0, 0);
    });
    // Blocks until a close; the worker's posts are handled inside this modal loop.
    const int result = wnd->ShowModal();
    zel_setCopyWindow(nullptr);
    if (result == ui::IDCANCEL) {
        // Only IDCANCEL shows the error with the worker's code; a user cancel closes with IDCLOSE
        // and shows nothing.
        ShowErrBox(parent, FormatLang("TQ_UI_MSG_TRANSVIEW_COPYERROR", {std::to_string(state->error.load())}));
    }
    return result;
}

int RunMove(QWidget* parent, const ZelFileList& records, const std::string& destFolder)
{
    if (records.empty()) return ui::IDOK;
    auto state = std::make_shared<OpState>();
    auto* wnd = makeWindow<MoveProgressWnd>(parent, state);
    if (!wnd) return ui::IDCANCEL;
    const platform::HWND hwnd = wnd->Handle();
    std::vector<std::pair<std::string, std::string>> moves;
    // Each target is the destination joined with the record's name: "/docs" and "a.txt" give
    // "/docs/a.txt".
    for (const ZelFilePtr& f : records) moves.emplace_back(f->path, joinPath(destFolder, f->name));
    RunWorker([state, hwnd, moves] {
        const int count = int(moves.size());
        // The share per file is 100 / count. With 3 files it is 33, and the posts after each file
        // give 33, 66 and 100.
        platform::PostMessage(hwnd, kMsgMoveItems, 0, 100 / count);
        int done = 0;
        for (const auto& [from, to] : moves) {
            if (!state->run) return;
            TQ_LOG_M("zelMove %s %s", from.c_str(), to.c_str());
            const int rc = zel_moveFile(from, to);
            // As in the copy loop, 160 ends the worker without any post.
            if (rc == 160) return;
            if (rc != 0) {
                platform::PostMessage(hwnd, kMsgMoveFailed, static_cast<ui::WPARAM>(rc), 0);
                return;
            }
            ++done;
            platform::PostMessage(hwnd, kMsgMoveItems, done * 100 / count, 100 / count);
        }
        platform::PostMessage(hwnd, kMsgMoveDone, 0, 0);
    });
    const int result = wnd->ShowModal();
    if (result == ui::IDCANCEL)
        ShowErrBox(parent, GetLangString("TQ_UI_MSG_MOVE_MOVEERR") + " " + std::to_string(state->error.load()));
    return result;
}

int RunDelete(QWidget* parent, const ZelFileList& records, bool vault)
{
    if (records.empty()) return 0;
    // The confirmation comes first; any answer but OK returns 0 before a window or worker exists.
    const int answer = ShowErrBoxEx(GetLangString("TQ_UI_MSG_DELETE_TRUE"), std::string(), "TQ_UI_BTN_OK",
                                    "TQ_UI_BTN_CANCEL", std::string());
    if (answer != ui::IDOK) return 0;
    auto state = std::make_shared<OpState>();
    auto* wnd = makeWindow<DeleteProgressWnd>(parent, DeleteProgressWnd::kDelete, state);
    if (!wnd) return ui::IDCANCEL;
    const platform::HWND hwnd = wnd->Handle();
    // The request holds only a raw pointer to progress, so the done callback keeps the shared_ptr
    // and with it the object alive.
    auto progress = std::make_shared<DeletePosts>(hwnd, int(records.size()));
    bgops::BgRequest request;
    request.files = records;
    request.deleteProgress = progress.get();
    // Only kMsgBusyDone passes through as done; any other end message becomes kMsgBusyFailed with
    // the result as its code.
    request.done = [hwnd, progress](uint32_t msg, std::unique_ptr<ZelFileList>, const bgops::BgRequest&, int result) {
        platform::PostMessage(hwnd, msg == kMsgBusyDone ? kMsgBusyDone : kMsgBusyFailed,
                              static_cast<ui::WPARAM>(result), 0);
    };
    // Shows 0 of n before the worker's first post.
    wnd->SetText(Utf8Q(FormatLang("TQ_UI_MSG_DELETE_DEL_PROCESS", {"0", std::to_string(records.size())})));
    const int started =
        vault ? runner().bg.vaultDelete(std::move(request)) : runner().bg.deleteFiles(std::move(request));
    // If the worker could not start, the window is closed before it was ever shown and the flow
    // returns IDCANCEL with no error box.
    if (started != bgops::kBgOk) {
        wnd->Close(ui::IDCANCEL);
        return ui::IDCANCEL;
    }
    const int result = wnd->ShowModal();
    // A cancel by the user also ends with 2; only a code the worker reported
    // is an error.
    if (result == ui::IDCANCEL && state->error != 0) ShowErrBox(parent, GetLangString("TQ_UI_MSG_DELETEFILE_ERR"));
    return result;
}

int RunBusyWork(QWidget* parent, DeleteProgressWnd::Mode mode, int total, BusyWork work, int& code)
{
    // Reset first, so the early return after a failed window also leaves 0.
    code = 0;
    auto state = std::make_shared<OpState>();
    auto* wnd = makeWindow<DeleteProgressWnd>(parent, mode, state);
    if (!wnd) return ui::IDCANCEL;
    const platform::HWND hwnd = wnd->Handle();
    // Restore counts in the recycle text; delete and empty in the delete one.
    const uint32_t progressMsg = mode == DeleteProgressWnd::kRecycle        ? kMsgRecycleProgress
                                 : mode == DeleteProgressWnd::kRecycleEmpty ? kMsgDeleteProgress3
                                                                            : kMsgDeleteProgress2;
    // Restore keeps the text InitWindow set.
    if (mode != DeleteProgressWnd::kRecycle)
        wnd->SetText(Utf8Q(FormatLang("TQ_UI_MSG_DELETE_DEL_PROCESS", {"0", std::to_string(total)})));
    RunWorker([state, hwnd, progressMsg, work = std::move(work)] {
        const int rc = work([&state, hwnd, progressMsg](int done, int all) {
            // After the box cleared the run flag, progress is no longer posted; this does not end
            // the work, which ends only when work returns.
            if (state->run) platform::PostMessage(hwnd, progressMsg, static_cast<ui::WPARAM>(done), all);
        });
        // The end post is sent whatever the run flag holds; if the window has already closed, the
        // post goes nowhere.
        platform::PostMessage(hwnd, rc == 0 ? kMsgBusyDone : kMsgBusyFailed, static_cast<ui::WPARAM>(rc), 0);
    });
    const int result = wnd->ShowModal();
    // kMsgBusyFailed stores the code before it closes the box, so code stays 0 when the user
    // closed it.
    code = state->error;
    return result;
}

void DeleteFromBrowser(ui::WindowImplBase* window, const ZelFileList& records)
{
    // Any result except 0 (declined) posts the refresh, including cancel and failure.
    if (!window || RunDelete(window, records) == 0) return;
    platform::PostMessage(window->Handle(), views::UM_FOLDER_REFRESH, 0, 0);
}

void PasteIntoFolder(ui::WindowImplBase* window, const ZelFileList& records, const std::string& folder)
{
    if (!window) return;
    const int result = RunCopy(window, records, folder);
    // The copies already made stay, whatever ended the window.
    if (result == ui::IDOK || result == ui::IDCLOSE || result == ui::IDCANCEL)
        platform::PostMessage(window->Handle(), views::UM_FOLDER_REFRESH, 0, 0);
}
