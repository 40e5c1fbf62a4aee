/*
 * Implements the vault tab and the two windows of a decrypt. CFolderEncryptView reuses the folder
 * browser in vault mode but stays locked until the login box returns a path and a token, which it
 * then uses for listings, thumbnails and media. Its clicks arrive with an "encrypt_" prefix, and
 * record messages carry heap records it must free. RunDecrypt chains the windows: a modal
 * destination box writes the chosen folder into a shared string, then a progress window is shown
 * while a window job runs the decrypt and posts its reports to that window's thread.
 */
#include "UIView/folder_encrypt_view.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <mutex>

#include "UIView/file_type.h"
#include "UIView/pic_wnd.h"
#include "UIView/upload_view.h"
#include "UIView/view_messages.h"
#include "UIView/view_text.h"
#include "base/easy_log.h"
#include "facade/zel_box.h"
#include "login/encrypt_login_view.h"
#include "media/picture_hub.h"
#include "media/picture_loader.h"
#include "media/player/play_view.h"
#include "shell/err_box.h"
#include "shell/lang_strings.h"
#include "shell/window_jobs.h"
#include "tq_client/tq_errors.h"
#include "transfers/bgops/bg_ops.h"

using namespace views;

namespace {

// Vault messages beside the shared UM_ ones; kMsgShowFolderTab is posted to the main window, not
// handled here.
constexpr uint32_t kMsgDecryptSelection = platform::WM_USER + 120;  // 1144, from the menu
constexpr uint32_t kMsgDecryptRecord = platform::WM_USER + 164;     // 1188, a row's record
constexpr uint32_t kMsgShowFolderTab = platform::WM_USER + 163;     // 1187
constexpr ui::WPARAM kKeyF5 = 116;

// May be set from any thread. Activate copies an opener under the lock and calls it after
// releasing, so an opener that sets an opener never locks the non-recursive mutex twice.
struct Openers {
    std::mutex lock;
    CFolderEncryptView::MediaOpener picture;
    CFolderEncryptView::MediaOpener player;
};

Openers& openers()
{
    static Openers o;
    return o;
}

std::function<void(CEncryptEncryptView*)>& destinationHook()
{
    static std::function<void(CEncryptEncryptView*)> hook;
    return hook;
}

CDescryptProgressView::CancelCall& cancelCall()
{
    static CDescryptProgressView::CancelCall call = [](uint32_t seq) { return zel_tqFEncryptTaskCancelN(seq); };
    return call;
}

// The decrypt worker's reports, handed to the progress window's thread.
class DecryptPosts : public bgops::DecryptProgress {
public:
    // Each report is copied into a job posted to the window's thread, so StartFile and Finished
    // run there and never on the worker.
    DecryptPosts(ui::HWND hwnd, CDescryptProgressView* wnd) : m_hwnd(hwnd), m_wnd(wnd) {}
    void currentName(const std::string& name) override
    {
        PostToWindow(m_hwnd, [wnd = m_wnd, name] { wnd->StartFile(name); });
    }
    void finished(int result) override
    {
        PostToWindow(m_hwnd, [wnd = m_wnd, result] { wnd->Finished(result); });
    }

private:
    ui::HWND m_hwnd;
    CDescryptProgressView* m_wnd;  // used only through PostToWindow, while it lives
};

// A nonzero wParam is a ZelFilePtr allocated by the sender. The unique_ptr takes ownership and
// frees it on return, leaving a one-record list. Zero gives an empty list.
ZelFileList takeRecord(ui::WPARAM wParam)
{
    if (!wParam) return {};
    std::unique_ptr<ZelFilePtr> rec(reinterpret_cast<ZelFilePtr*>(wParam));
    return {*rec};
}

}  // namespace

// ---- CFolderEncryptView ------------------------------------------------------

CFolderEncryptView::CFolderEncryptView() : FolderTabView(kModeVault) {}

void CFolderEncryptView::Init()
{
    // The base Init comes first because it creates m_loadingView, which is renamed below.
    FolderTabView::Init();
    // The loading view the browser makes carries the vault's names too.
    if (m_loadingView) {
        m_loadingView->setObjectName(QStringLiteral("encrypt_main_loading_view"));
        if (auto* text = m_loadingView->findChild<QLabel*>(QStringLiteral("main_loading_text")))
            text->setObjectName(QStringLiteral("encrypt_main_loading_text"));
    }
    m_title = GetLangString("TQ_UI_MAINVIEW_LBL_ENCRYPT");
    m_rootName = m_title;
    // Until unlock, the history holds a single root record named after the tab, with no path.
    auto root = std::make_shared<ZelFile>();
    root->name = m_title;
    root->kind = kFileFolder;
    m_history = {root};
    showLocked();
}

void CFolderEncryptView::showLocked()
{
    if (m_tab) m_tab->setCurrentIndex(2);
    if (auto* header = Find("folder_header")) header->hide();
    if (auto* l = Find<QLabel>("folder_empty_des")) l->setText(LangQ("TQ_UI_ENCRYPT_LBL_LOCKED"));
    if (auto* l = Find<QLabel>("folder_empty_des1")) {
        l->setText(LangQ("TQ_UI_ENCRYPT_LBL_LOCKED1"));
        l->show();
    }
    // These follow m_unlocked, so after vaultLocked they are disabled again.
    for (const char* name : {"folder_decrypt", "folder_del", "folder_refresh", "folder_count_container"}) {
        if (auto* w = Find(name)) w->setEnabled(m_unlocked);
    }
}

void CFolderEncryptView::ApplyStringTable()
{
    FolderTabView::ApplyStringTable();
    LocalizeText(Find("folder_decrypt"));
    LocalizeToolTip(Find("folder_decrypt"));
}

void CFolderEncryptView::ShowTab()
{
    if (!m_unlocked) {
        rebuildBreadcrumb();
        if (!unlock()) {
            // The prompt was cancelled or refused, so the main window is told to return to the
            // folder tab.
            platform::PostMessage(m_main, kMsgShowFolderTab, 0, 0);
            return;
        }
    }
    reload();
}

bool CFolderEncryptView::unlock()
{
    // A second call while the modal login box is still open returns false instead of opening
    // another box.
    if (m_prompting) return false;
    m_prompting = true;
    ++m_prompts;
    std::string path;
    std::string answer;
    const int result = OpenVaultLogin(window(), path, answer);
    m_prompting = false;
    if (result != ui::IDOK) return false;
    auto root = std::make_shared<ZelFile>();
    root->name = m_title;
    root->path = path;
    root->kind = kFileFolder;
    // The history restarts at a root carrying the vault path, dropping any folders entered before.
    m_history = {root};
    m_vaultPath = path;
    m_answer = answer;
    m_unlocked = true;
    // Thumbnails of vault pictures are fetched with the vault's token.
    if (PictureLoader* loader = SharedPictureLoader()) loader->SetToken(m_answer);
    return true;
}

void CFolderEncryptView::reload()
{
    for (const char* name : {"folder_decrypt", "folder_del", "folder_count_container"}) {
        if (auto* w = Find(name)) w->setEnabled(true);
    }
    // Files and selection are cleared and the adapters rebuilt before ChangeFolder lists the
    // folder on top of m_history, so rows from the previous listing are gone first.
    m_files.clear();
    m_selected.clear();
    rebuildAdapters();
    ChangeFolder();
}

int CFolderEncryptView::startListing(bgops::BgRequest request) { return m_runner->vaultListing(std::move(request)); }

void CFolderEncryptView::vaultLocked()
{
    TQ_LOG_M("vault closed by the box");
    // All state tied to the old token is dropped, and the locked texts are shown before any new
    // prompt.
    m_unlocked = false;
    m_answer.clear();
    m_files.clear();
    m_selected.clear();
    rebuildAdapters();
    updateCount();
    showLocked();
    // Hidden, the next visit asks.
    if (!IsVisible()) return;
    if (unlock()) {
        reload();
    } else {
        platform::PostMessage(m_main, kMsgShowFolderTab, 0, 0);
    }
}

void CFolderEncryptView::Notify(ui::TNotifyUI& msg)
{
    static const std::string prefix = "encrypt_";
    // rfind at position 0 only tests for the prefix. Clicks without it, or clicks while locked,
    // are ignored; "encrypt_folder_del" becomes "folder_del".
    if (msg.sType != "click" || msg.sName.rfind(prefix, 0) != 0 || !m_unlocked) return;
    const std::string name = msg.sName.substr(prefix.size());
    if (name == "folder_del") {
        DeleteFiles(Selection());
    } else if (name == "folder_decrypt") {
        Decrypt(Selection());
    } else if (name == "folder_refresh") {
        reload();
    } else if (name == "folder_tlist" || name == "folder_ttile" || name == "folder_s_name" || name == "folder_s_time" ||
               name == "list_header_name" || name == "list_header_size" || name == "list_header_date") {
        // The browser's own handling under its own names.
        ui::TNotifyUI shared = msg;
        // The base view knows these controls by their names without the prefix.
        shared.sName = name;
        FolderTabView::Notify(shared);
    }
}

bool CFolderEncryptView::OnMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam)
{
    switch (msg) {
        case UM_FILE_DELETE: {
            // With wParam 0 the message means the current selection; otherwise only the taken
            // record is deleted.
            const ZelFileList files = takeRecord(wParam);
            DeleteFiles(wParam ? files : Selection());
            return true;
        }
        case kMsgDecryptSelection:
            Decrypt(Selection());
            return true;
        case kMsgDecryptRecord:
            Decrypt(takeRecord(wParam));
            return true;
        case WM_KEYDOWN:
            if (wParam != kKeyF5) return false;
            if (m_unlocked) reload();
            return true;
        case UM_FILE_DOWNLOAD:
        case UM_FILE_COPY:
        case UM_FILE_MOVE:
        case UM_FILE_SHARE:
            // Taken only to free the record the sender allocated; the operation itself is consumed
            // without effect.
            takeRecord(wParam);  // no such operation in the vault
            return true;
        case UM_RENAME_START:
            return true;
        case UM_ITEM_SELECT:
            TQ_LOG_M("check:%ld,%ld", long(wParam), long(lParam));
            return FolderTabView::OnMessage(msg, wParam, lParam);
        case UM_FOLDER_REFRESH:
        case UM_FOLDER_RELOAD:
        case views::WM_SIZE:
            return FolderTabView::OnMessage(msg, wParam, lParam);
        default:
            return false;
    }
}

void CFolderEncryptView::Activate(int index)
{
    // Out-of-range indexes, negative ones included, do nothing.
    if (index < 0 || index >= int(m_files.size())) return;
    const ZelFilePtr file = m_files[size_t(index)];
    switch (file->kind) {
        case kFileFolder:
        case kFileDisk: {
            // The browser's enter, without its upload state: nothing is
            // uploaded into the vault.
            auto rec = std::make_shared<ZelFile>(*file);
            rec->kind = kFileFolder;
            m_history.push_back(rec);
            TQ_LOG_M("enter %s %s", rec->name.c_str(), rec->path.c_str());
            ChangeFolder();
            return;
        }
        case kFileMusic:
        case kFileVideo:
        case kFilePicture: {
            MediaOpener open;
            {
                std::lock_guard g(openers().lock);
                open = file->kind == kFilePicture ? openers().picture : openers().player;
            }
            // A set opener handles its kind of file. Without one, music and video go to the player
            // and pictures to the picture window over all loaded files, with a toast when that
            // window cannot open.
            if (open) {
                open(file->path, m_answer);
            } else if (file->kind != kFilePicture) {
                OpenPlayer(file->path, m_answer);
            } else if (!OpenPictureWindow(m_files, index, m_answer)) {
                // The pictures loaded so far; the window asks no further
                // pages (its paging lists ordinary folders).
                ShowErrToast(window(), "TQ_UI_MSG_OPEN_LATER");
            }
            return;
        }
        default:
            return;  // documents and archives do not open from the vault
    }
}

void CFolderEncryptView::SetPictureOpener(MediaOpener opener)
{
    std::lock_guard g(openers().lock);
    openers().picture = std::move(opener);
}

void CFolderEncryptView::SetPlayerOpener(MediaOpener opener)
{
    std::lock_guard g(openers().lock);
    openers().player = std::move(opener);
}

void CFolderEncryptView::DeleteFiles(const ZelFileList& files)
{
    if (files.empty() || !m_unlocked) return;
    if (RunDelete(window(), files, true) != 0) reload();
}

void CFolderEncryptView::Decrypt(const ZelFileList& files)
{
    if (files.empty() || !m_unlocked) return;
    // RunDecrypt returns 0 when no folder was chosen or a window could not be created; only other
    // results reload.
    if (RunDecrypt(window(), files) != 0) reload();
}

// ---- CEncryptEncryptView -----------------------------------------------------

CEncryptEncryptView::CEncryptEncryptView(QWidget* parent, ZelFileList records, std::shared_ptr<std::string> chosen)
    : BaseWindowView(parent), m_records(std::move(records)), m_chosen(std::move(chosen))
{
}

CEncryptEncryptView::~CEncryptEncryptView()
{
    // A null call tells the hook the box is gone, so it can drop any pointer it kept from
    // showEvent.
    if (destinationHook()) destinationHook()(nullptr);
}

void CEncryptEncryptView::InitWindow()
{
    m_panel = std::make_unique<UploadView>(this, Root());
    // The folder goes into the shared string, which outlives the box, before the box closes with
    // IDOK.
    m_panel->onChosen = [this](const std::string& folder) {
        *m_chosen = folder;
        Close(ui::IDOK);
    };
    m_panel->onClosed = [this] { Close(ui::IDCANCEL); };
    m_panel->OpenDecrypt(m_records, "/");
    // The tree is what this box is for: open from the start.
    if (auto* tree = Find("upload_tv_view")) tree->show();
}

void CEncryptEncryptView::SetOpenHook(std::function<void(CEncryptEncryptView*)> hook)
{
    destinationHook() = std::move(hook);
}

void CEncryptEncryptView::showEvent(QShowEvent* event)
{
    BaseWindowView::showEvent(event);
    if (destinationHook()) destinationHook()(this);
}

// ---- CDescryptProgressView ---------------------------------------------------

CDescryptProgressView::CDescryptProgressView(QWidget* parent, std::shared_ptr<fileops::OpState> state)
    : ProgressWndBase(parent, std::move(state))
{
}

void CDescryptProgressView::SetCancelCall(CancelCall call)
{
    cancelCall() = call ? std::move(call) : [](uint32_t seq) { return zel_tqFEncryptTaskCancelN(seq); };
}

void CDescryptProgressView::InitWindow()
{
    ProgressWndBase::InitWindow();
    if (auto* l = Find<QLabel>("copy_box_remain")) l->clear();
}

void CDescryptProgressView::StartFile(const std::string& name)
{
    // Each file starts with no box task and zero percent; the sequence number arrives with a later
    // progress report.
    m_seq = 0;
    m_base = 0;
    setPercent(0);
    setMessage(Utf8Q(FormatLang("TQ_File_Operate_Filename", {name})));
}

void CDescryptProgressView::Progress(const ZelVaultProgress& p)
{
    // Reports still posted after a cancel was accepted are ignored.
    if (m_stopping) return;
    if (p.seq != 0) m_seq = p.seq;
    // Status 2 shows 100 at once. Otherwise bytes are preferred over file counts, using integer
    // division: 512 of 2048 bytes gives 25. With neither total above zero, the percent stays as it
    // was.
    if (p.status == 2) {
        setPercent(100);
    } else if (p.totalSize > 0) {
        setPercent(int(p.finishedSize * 100 / p.totalSize));
    } else if (p.totalNum > 0) {
        setPercent(int(p.finishedNum * 100 / p.totalNum));
    }
}

void CDescryptProgressView::Finished(int result)
{
    m_seq = 0;
    // Success closes the window. A failure keeps it open showing the error, swaps the cancel
    // button for OK, and sets m_failed so a later cancel only closes.
    if (result == 0) {
        Close(ui::IDOK);
        return;
    }
    m_failed = true;
    m_state->error = result;
    setMessage(LangQ("TQ_UI_MSG_DESCRYPTFILE_ERR"));
    if (auto* b = Find("copy_box_cancel")) b->hide();
    if (auto* b = Find<QPushButton>("copy_box_ok")) {
        b->show();
        b->setFocus();
    }
}

void CDescryptProgressView::WorkerEnded(bool cancelled)
{
    // Only a cancelled worker closes the window here; success and failure arrive through Finished.
    if (cancelled) Close(ui::IDCLOSE);
}

void CDescryptProgressView::cancel(int result)
{
    if (m_failed) {
        Close(ui::IDCANCEL);
        return;
    }
    // The worker stops before its next file; a move under way is stopped
    // on the box, and only the box's yes closes the window.
    bgops::CancelDecrypt();
    // With m_seq at 0 no box task is running, and the window closes without asking the box.
    if (m_seq != 0) {
        const bool stopped = cancelCall()(m_seq);
        TQ_LOG_M("zel_tqFEncryptTaskCancelN seq:%u res:%d", m_seq, stopped ? 1 : 0);
        // On a refusal the worker resumes and the window stays open.
        if (!stopped) {
            bgops::ResumeDecrypt();
            ShowErrToast(this, "TQ_UI_MSG_DESCRYPT_CANCEL_ERR");
            return;
        }
    }
    m_stopping = true;
    Close(result);
}

void CDescryptProgressView::Notify(ui::TNotifyUI& msg)
{
    if (msg.sType != "click") return;
    if (msg.sName == "copy_box_close" || msg.sName == "copy_box_cancel") {
        cancel(ui::IDCLOSE);
    } else if (msg.sName == "copy_box_ok") {
        // OK after a failure closes with IDCANCEL, so the caller does not see a success.
        Close(m_failed ? ui::IDCANCEL : ui::IDOK);
    }
}

// ---- the flow ----------------------------------------------------------------

int RunDecrypt(ui::WindowImplBase* window, const ZelFileList& records)
{
    if (records.empty()) return 0;
    auto chosen = std::make_shared<std::string>();
    auto* box = new CEncryptEncryptView(window, records, chosen);
    // A box that cannot be created is deleted here, and nothing runs.
    if (!box->Create(QStringLiteral("Ombrix"))) {
        delete box;
        return 0;
    }
    box->CenterWindow();
    // Cancel, Escape or an empty choice ends the flow with 0.
    if (box->ShowModal() != ui::IDOK || chosen->empty()) return 0;
    const std::string folder = *chosen;

    auto state = std::make_shared<fileops::OpState>();
    auto* wnd = new CDescryptProgressView(window, state);
    if (!wnd->Create(QStringLiteral("Ombrix"))) {
        delete wnd;
        return 0;
    }
    wnd->CenterWindow();
    const ui::HWND hwnd = wnd->Handle();
    // The progress hook is process-wide. Each report is copied into a job posted to the progress
    // window's thread, and the hook is cleared once the modal loop ends.
    zel_setVaultProgressHook(
        [hwnd, wnd](const ZelVaultProgress& p) { PostToWindow(hwnd, [wnd, p] { wnd->Progress(p); }); });
    // The done call holds this shared_ptr, which keeps the object behind the raw decryptProgress
    // pointer alive for as long as the request lives.
    auto posts = std::make_shared<DecryptPosts>(hwnd, wnd);
    bgops::BgRequest request;
    request.files = records;
    request.text = folder;
    request.decryptProgress = posts.get();
    request.done = [hwnd, wnd, posts](uint32_t, std::unique_ptr<ZelFileList>, const bgops::BgRequest&, int result) {
        PostToWindow(hwnd, [wnd, result] { wnd->WorkerEnded(result == TQ_CANCELLED); });
    };
    // A window job: a move the box keeps going after a cancel must not hold
    // the program's end for longer than the jobs' bound.
    RunWindowJob("vault-decrypt", [hwnd, wnd, request = std::make_shared<bgops::BgRequest>(std::move(request))] {
        bgops::BgRunner runner;
        // A decrypt that fails to start reports -1 through Finished, so the window shows the error
        // instead of waiting. join keeps the job running until the worker has ended.
        if (runner.vaultDecrypt(std::move(*request)) != bgops::kBgOk) PostToWindow(hwnd, [wnd] { wnd->Finished(-1); });
        runner.join();
    });
    const int result = wnd->ShowModal();
    zel_setVaultProgressHook(nullptr);
    return result;
}
