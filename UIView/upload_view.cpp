/*
 * Lets the user pick a box folder as the target of an upload, copy, move or decrypt, then runs
 * that operation. The panel shows a folder tree that fills in lazily: expanding a node asks a
 * background listing, whose answer is queued back to the GUI thread and applied only if its stamp
 * is still the newest. An Open* call sets the mode and the sources before Confirm runs the
 * matching operation. For an upload, a worker scans the local paths under a modal busy box, the
 * user confirms the file count, the free space of the destination disk is checked, and a second
 * worker makes the box folders and queues and starts the tasks.
 */
#include "UIView/upload_view.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>

#include "UIView/file_op_windows.h"
#include "UIView/file_type.h"
#include "UIView/trans_tab_view.h"
#include "UIView/view_messages.h"
#include "UIView/view_text.h"
#include "base/display_text.h"
#include "base/easy_log.h"
#include "facade/zel_files.h"
#include "facade/zel_result.h"
#include "shell/err_box.h"
#include "shell/lang_strings.h"
#include "transfers/managers/upload_manager.h"

namespace fs = std::filesystem;
using namespace fileops;

namespace {

// kPathRole holds the node's box path; kLoadedRole marks nodes whose children were already
// fetched, so Expand asks only once per node.
constexpr int kPathRole = Qt::UserRole;
constexpr int kLoadedRole = Qt::UserRole + 1;
// Expand asks for page 1 only, with this many entries.
constexpr int kTreePageSize = 1000;

// Disks come from the box as "disk1"; the tree and the checks use "/disk1".
std::string absoluteBox(const std::string& path)
{
    // "disk1" becomes "/disk1", "/disk1" is kept, and an empty path becomes "/".
    return !path.empty() && path.front() == '/' ? path : "/" + path;
}

std::string joinBox(const std::string& folder, const std::string& name)
{
    // Avoids a double slash at the root: ("/", "a") gives "/a", while ("/disk1", "a") gives
    // "/disk1/a".
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// True when `path` is `folder` or lies below it.
bool below(const std::string& path, const std::string& folder)
{
    // The root holds everything; otherwise the prefix must end at a '/', so "/disk10/x" is not
    // below "/disk1" but "/disk1/x" is.
    if (folder == "/") return true;
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

// New nodes are unloaded and always show an expand arrow, since their children are not known yet;
// applyListing removes the arrow when a listing finds no folders.
QTreeWidgetItem* makeNode(const QString& text, const std::string& path, int32_t kind)
{
    auto* item = new QTreeWidgetItem(QStringList{text});
    item->setData(0, kPathRole, Utf8Q(path));
    item->setData(0, kLoadedRole, false);
    item->setIcon(0, ui::SkinIcon(FileTypeIcon(kind)));
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    item->setToolTip(0, Utf8Q(path));
    return item;
}

}  // namespace

// When the layout fails to load, m_root stays null and nothing is wired; Of checks this and
// discards the view. The panel stays hidden until open().
UploadView::UploadView(ui::WindowImplBase* window)
{
    m_window = window;
    m_root = ui::LoadLayout(QStringLiteral("layout/upload_view.xml"), window->Root());
    if (!m_root) return;
    m_root->setObjectName(QStringLiteral("upload_view"));
    m_root->setAttribute(Qt::WA_StyledBackground);
    m_root->hide();
    wire();
}

// Wraps an existing widget instead of loading the layout; a null widget leaves the view unwired.
UploadView::UploadView(ui::WindowImplBase* window, QWidget* tree)
{
    m_window = window;
    m_root = tree;
    if (m_root) wire();
}

// Both close and cancel only call Close; "change" toggles the tree's visibility. The Escape
// shortcut is limited to the panel and its children, so it fires only while focus is inside the
// panel.
void UploadView::wire()
{
    m_tree = Find<QTreeWidget>("upload_tv");
    for (const char* name : {"upload_title", "upload_change", "upload_cancel", "upload_ok"}) LocalizeText(Find(name));
    for (const char* name : {"upload_close", "upload_cancel"}) {
        if (auto* b = Find<QPushButton>(name)) QObject::connect(b, &QPushButton::clicked, m_root, [this] { Close(); });
    }
    if (auto* b = Find<QPushButton>("upload_ok"))
        QObject::connect(b, &QPushButton::clicked, m_root, [this] { Confirm(); });
    if (auto* b = Find<QPushButton>("upload_change")) {
        QObject::connect(b, &QPushButton::clicked, m_root, [this] {
            if (auto* v = Find("upload_tv_view")) v->setVisible(!v->isVisible());
        });
    }
    if (m_tree) {
        QObject::connect(m_tree, &QTreeWidget::itemExpanded, m_root, [this](QTreeWidgetItem* item) { Expand(item); });
        QObject::connect(m_tree, &QTreeWidget::itemClicked, m_root, [this](QTreeWidgetItem* item) { Choose(item); });
    }
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), m_root);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(escape, &QShortcut::activated, m_root, [this] { Close(); });
}

// Clearing the shared flag makes listing answers that are already queued return before touching
// this object.
UploadView::~UploadView()
{
    *m_alive = false;
    m_runner.join();
}

// Keeps one view per window: the panel is found by object name among the root's direct children,
// and the view pointer sits in its "uploadView" property. It returns null when there is no window
// or root, or when the layout fails.
UploadView* UploadView::Of(ui::WindowImplBase* window)
{
    if (!window || !window->Root()) return nullptr;
    if (auto* panel = window->Root()->findChild<QWidget*>(QStringLiteral("upload_view"), Qt::FindDirectChildrenOnly)) {
        return static_cast<UploadView*>(panel->property("uploadView").value<void*>());
    }
    auto* view = new UploadView(window);  // owned by its panel: deleted when the panel goes
    if (!view->m_root) {
        delete view;
        return nullptr;
    }
    view->m_root->setProperty("uploadView", QVariant::fromValue<void*>(view));
    QObject::connect(view->m_root, &QObject::destroyed, [view] { delete view; });
    return view;
}

// Empty input is ignored. The title, text and icon describe the first path and the total count,
// e.g. "a.txt" and "3".
void UploadView::OpenUpload(const std::vector<std::string>& paths, const std::string& folder)
{
    if (paths.empty()) return;
    m_mode = kUpload;
    m_paths = paths;
    m_records.clear();
    m_destination = folder;
    SetControlText(Find("upload_title"), GetLangString("TQ_UI_MSG_UPFILE"));
    const std::string first = fs::path(paths.front()).filename().string();
    SetControlText(Find("upload_content"),
                   FormatLang("TQ_UI_MSG_TRANSVIEW_COPYFILES", {first, std::to_string(paths.size())}));
    std::error_code ec;
    // The error_code form does not throw, so a missing first path gets an icon from its name
    // instead of the folder icon.
    const int32_t kind = fs::is_directory(paths.front(), ec) ? kFileFolder : FileTypeOfName(first);
    if (auto* l = Find<QLabel>("upload_icon")) l->setPixmap(ui::SkinPixmap(FileTypeIcon(kind)).scaled(40, 40));
    open();
}

// An empty list is ignored. In decrypt mode the panel is neither centred nor shown; only the tree
// and the destination are reset, and the choice leaves through onChosen.
void UploadView::OpenCopyMove(Mode mode, const ZelFileList& records, const std::string& folder)
{
    if (records.empty()) return;
    m_mode = mode;
    m_records = records;
    m_paths.clear();
    m_destination = folder;
    SetControlText(Find("upload_title"), GetLangString(mode == kCopy      ? "TQ_UI_COPYBOX_LBL_TITLE"
                                                       : mode == kDecrypt ? "TQ_EncryptedSpace_DescryptFile"
                                                                          : "TQ_UI_MOVEBOX_LBL_TITLE"));
    SetControlText(Find("upload_content"), FormatLang("TQ_UI_MSG_TRANSVIEW_COPYFILES",
                                                      {records.front()->name, std::to_string(records.size())}));
    if (auto* l = Find<QLabel>("upload_icon"))
        l->setPixmap(ui::SkinPixmap(FileTypeIcon(records.front()->kind)).scaled(40, 40));
    if (mode != kDecrypt) {
        open();
        return;
    }
    // The destination box is a window of its own: nothing to place.
    resetTree();
    setDestination(m_destination);
    if (auto* b = Find("upload_ok")) b->setFocus();
}

void UploadView::OpenDecrypt(const ZelFileList& records, const std::string& folder)
{
    OpenCopyMove(kDecrypt, records, folder);
}

// Reset before showing, so a previous session's tree and pending answers do not leak into this
// one; the panel is centred in the host root.
void UploadView::open()
{
    resetTree();
    setDestination(m_destination);
    QWidget* host = m_window->Root();
    m_root->move((host->width() - m_root->width()) / 2, (host->height() - m_root->height()) / 2);
    m_root->raise();
    m_root->show();
    if (auto* b = Find("upload_ok")) b->setFocus();
}

// In decrypt mode closing is left to onClosed, and the panel is not hidden here.
void UploadView::Close()
{
    if (m_mode == kDecrypt) {
        if (onClosed) onClosed();
        return;
    }
    if (m_root) m_root->hide();
}

// Home is marked loaded, so expanding it fetches nothing; its one child also has the path "/" but
// is unloaded, so the root listing (the disks) is fetched when that child expands.
void UploadView::resetTree()
{
    ++m_stamp;  // answers for the old tree are dropped
    if (!m_tree) return;
    m_tree->clear();
    QTreeWidgetItem* home = makeNode(LangQ("TQ_UI_MSG_NAVBAR_HOME"), "/", kFileDisk);
    home->setData(0, kLoadedRole, true);
    home->addChild(makeNode(LangQ("TQ_UI_FDTABVIEW_MSG_DEVPUBLIC"), "/", kFileFolder));
    m_tree->addTopLevelItem(home);
    home->setExpanded(true);
}

// The label prefix follows the mode, and "/" is shown as the home name.
void UploadView::setDestination(const std::string& path)
{
    m_destination = path;
    const char* key = m_mode == kUpload    ? "TQ_UI_MSG_UPTO1"
                      : m_mode == kCopy    ? "TQ_UI_MSG_COPYTO1"
                      : m_mode == kDecrypt ? "TQ_EncryptedSpace_DescryptTo"
                                           : "TQ_UI_MSG_MOVETO1";
    const std::string shown = path == "/" ? GetLangString("TQ_UI_MSG_NAVBAR_HOME") : path;
    if (auto* l = Find<QLabel>("upload_dst")) {
        l->setText(LangQ(key) + QStringLiteral(" ") + Utf8Q(shown));
        l->setToolTip(Utf8Q(shown));
    }
    // The root only holds the disks; nothing can be put there.
    if (auto* b = Find("upload_ok")) b->setEnabled(path != "/");
}

// Any clicked node becomes the destination, including home or the public node, whose "/" turns OK
// off.
void UploadView::Choose(QTreeWidgetItem* item)
{
    if (!item) return;
    setDestination(QUtf8(item->data(0, kPathRole).toString()));
}

// Each expand takes a new stamp. If node A gets stamp 5 and node B is expanded before A's answer
// arrives, B gets 6; A's answer is then dropped, and A stays unloaded until it is expanded again.
void UploadView::Expand(QTreeWidgetItem* item)
{
    if (!item || item->data(0, kLoadedRole).toBool()) return;
    const uint64_t stamp = ++m_stamp;
    bgops::BgRequest request;
    request.path = QUtf8(item->data(0, kPathRole).toString());
    request.page = 1;
    request.pageSize = kTreePageSize;
    request.stamp = stamp;
    std::weak_ptr<bool> alive = m_alive;
    // The answer is posted to qApp as a queued call, so applyListing always runs on the GUI
    // thread. A failed listing passes a null list, which leaves the node unloaded.
    request.done = [this, alive, item](uint32_t msg, std::unique_ptr<ZelFileList> list, const bgops::BgRequest& r,
                                       int) {
        auto shared = std::shared_ptr<ZelFileList>(std::move(list));
        const uint64_t stamp = r.stamp;
        QMetaObject::invokeMethod(
            qApp,
            [this, alive, item, stamp, shared, msg] {
                // The view may be gone or closing by the time the queued call runs.
                if (alive.expired() || !*alive.lock()) return;
                std::unique_ptr<ZelFileList> owned;
                if (msg != bgops::kMsgListFailed && shared) owned = std::make_unique<ZelFileList>(*shared);
                applyListing(stamp, item, std::move(owned));
            },
            Qt::QueuedConnection);
    };
    m_runner.chooserListing(std::move(request));
}

// A null list leaves kLoadedRole false, so the next expand asks again.
void UploadView::applyListing(uint64_t stamp, QTreeWidgetItem* item, std::unique_ptr<ZelFileList> list)
{
    // Only the newest request's answer counts; the node pointer of an older
    // one may belong to a tree that was reset.
    if (stamp != m_stamp) {
        ++m_dropped;
        return;
    }
    if (!list) return;
    item->setData(0, kLoadedRole, true);
    const std::string parent = QUtf8(item->data(0, kPathRole).toString());
    // Disks in name order, as the folder browser shows them ("disk1" first).
    if (std::all_of(list->begin(), list->end(), [](const ZelFilePtr& f) { return f->kind == kZelKindStorage; }))
        std::stable_sort(list->begin(), list->end(),
                         [](const ZelFilePtr& a, const ZelFilePtr& b) { return a->name < b->name; });
    for (const ZelFilePtr& f : *list) {
        if (f->kind != kZelKindFolder && f->kind != kZelKindStorage) continue;
        // The record's own path is preferred, made absolute; otherwise the path is built from the
        // parent and the name.
        const std::string path = f->path.empty() ? joinBox(parent, f->name) : absoluteBox(f->path);
        item->addChild(makeNode(Utf8Q(f->name), path, f->kind == kZelKindStorage ? kFileDisk : kFileFolder));
    }
    // A listing with no folders or disks turns the arrow off.
    if (item->childCount() == 0) item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

// Decrypt hands the chosen folder to onChosen and keeps the panel as it is. The other modes hide
// the panel first and copy the destination before running the operation.
void UploadView::Confirm()
{
    TQ_LOG_M("UP OK");
    if (m_mode == kDecrypt) {
        if (onChosen) onChosen(m_destination);
        return;
    }
    Close();
    ui::WindowImplBase* main = m_window;
    const std::string dest = m_destination;
    switch (m_mode) {
        case kUpload:
            TQ_LOG_M("MODE_TYPE_UPLOAD OK");
            RunUploadTask(main, m_paths, dest);
            break;
        case kCopy: {
            const int result = RunCopy(main, m_records, dest);
            // After a copy, the folder view is reloaded only for IDOK or IDCLOSE; a move always
            // posts a refresh.
            if (result == ui::IDOK || result == ui::IDCLOSE)
                platform::PostMessage(main->Handle(), views::UM_FOLDER_RELOAD, 0, 0);
            break;
        }
        case kMove:
            RunMove(main, m_records, dest);
            platform::PostMessage(main->Handle(), views::UM_FOLDER_REFRESH, 0, 0);
            break;
        case kDecrypt:
            break;
    }
}

// ---- the upload task --------------------------------------------------------

namespace {

// Filled by the scan worker and read on the GUI thread only after the busy box has ended; bytes is
// the running total of the file sizes.
struct ScanResult {
    std::vector<transfers::TransferFile> files;
    std::set<std::string> folders;  // box folders to make, parents first
    ZelFileList disks;
    int64_t bytes = 0;
    bool diskError = false;
};

// Walks the chosen paths; false when the busy box was closed meanwhile.
bool scanPaths(const std::vector<std::string>& paths, const std::string& boxFolder, ScanResult& out, OpState& state,
               platform::HWND box)
{
    int count = 0;
    // Each found file updates the shared byte count and posts the running file count as lParam, so
    // the box can show progress.
    auto found = [&](const fs::path& local, const std::string& target, int64_t size) {
        out.files.push_back({local.string(), target, size});
        out.bytes += size;
        state.bytes = out.bytes;
        platform::PostMessage(box, kMsgScanProgress, 0, ++count);
    };
    TQ_LOG_M("upload paths: %d", int(paths.size()));
    for (const std::string& p : paths) {
        TQ_LOG_M("select upload path:%s", p.c_str());
        std::error_code ec;
        const fs::path local = fs::path(p).lexically_normal();
        const fs::file_status st = fs::symlink_status(local, ec);
        // Missing or unreadable paths are logged and skipped; the other paths still scan.
        if (ec || !fs::exists(st)) {
            TQ_LOG_E("dwAttr == INVALID_FILE_ATTRIBUTES: error = %d,atrr:%d", ec.value(), -1);
            continue;
        }
        if (fs::is_regular_file(st)) {
            found(local, boxFolder, int64_t(fs::file_size(local, ec)));
            continue;
        }
        if (!fs::is_directory(st)) continue;
        // lexically_normal keeps a trailing separator, so "C:/photos/" has no filename; its parent
        // "C:/photos" is used instead, and the box folder is named "photos".
        const fs::path top = local.has_filename() ? local : local.parent_path();
        const std::string root = joinBox(boxFolder, top.filename().string());
        out.folders.insert(root);
        // Links are not followed: a link to a parent would never end.
        for (auto it = fs::recursive_directory_iterator(top, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            // Checked at every entry, so closing the box stops a long walk early.
            if (!state.run) {
                TQ_LOG_M("bStopUploadSync:%d", 1);
                return false;
            }
            const fs::path rel = it->path().lexically_relative(top);
            std::string target = root;
            // Rebuilds the entry's box folder from its relative parent: with top "C:/photos" and
            // entry "C:/photos/2020/a.jpg", the target is "<boxFolder>/photos/2020".
            for (const fs::path& part : rel.parent_path()) target = joinBox(target, part.string());
            std::error_code e2;
            // Symlinked files are skipped as well as symlinked folders.
            if (it->is_symlink(e2)) continue;
            if (it->is_directory(e2)) {
                out.folders.insert(joinBox(target, it->path().filename().string()));
            } else if (it->is_regular_file(e2)) {
                found(it->path(), target, int64_t(it->file_size(e2)));
            }
        }
    }
    // A cancel that lands after the last entry also returns false, so kMsgScanDone is not posted.
    if (!state.run) {
        TQ_LOG_M("bStopUploadSync:%d", 1);
        return false;
    }
    return true;
}

// Makes the box folders and queues the files as one batch, then starts them.
void queueUploads(ScanResult scan, platform::HWND main)
{
    std::vector<std::string> folders(scan.folders.begin(), scan.folders.end());
    // Sorting by length puts every parent before its children ("/d/a" before "/d/a/b"), so each
    // folder is made after its parent.
    std::sort(folders.begin(), folders.end(),
              [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    for (const std::string& f : folders) {
        int exists = 0;
        // A folder is made only when the existence check fails or reports it missing; a failure is
        // logged and the files are still queued.
        if (!(zel_isFileExist(f, exists) && exists == 1) && !zel_createDir(f))
            TQ_LOG_E("upload: cannot create %s", f.c_str());
    }
    auto& m = transfers::UploadManager::Instance();
    std::set<std::string> before;
    // New tasks are found by comparing task keys before and after addTasks, so only this batch is
    // started. A key that was already queued before the batch is not started again.
    for (const auto& t : m.snapshot(false)) before.insert(TaskKey(*t));
    std::vector<std::string> failed;
    m.addTasks(scan.files, 0, failed);
    std::vector<std::string> keys;
    for (const auto& t : m.snapshot(false)) {
        std::string key = TaskKey(*t);
        if (!before.contains(key)) keys.push_back(std::move(key));
    }
    // Pairs with the UM_UPLOAD_LOADING that RunUploadTask posts before it starts this worker.
    platform::PostMessage(main, UM_UPLOAD_LOADED, 0, 0);
    m.startTasks(keys, false);
    platform::PostMessage(main, trans::kMsgChanged, 0, 0);
    TQ_LOG_M("MSG_CHOOSE_UPLOAD_FOLDER_OK");
}

// Turns the wide size text into a UTF-8 std::string through QString.
std::string compactSize(int64_t bytes) { return QString::fromStdWString(base::CompactSizeText(bytes)).toStdString(); }

}  // namespace

// Returns the number of files handed to the queue, or 0 when the user cancels, the scan fails, no
// files are found, or there is not enough space. The tasks are added after this returns, on a
// worker.
int RunUploadTask(ui::WindowImplBase* main, const std::vector<std::string>& paths, const std::string& boxFolder)
{
    if (!main || paths.empty()) return 0;
    auto state = std::make_shared<OpState>();
    auto scan = std::make_shared<ScanResult>();
    // The box and the worker share `state`, so a close from the box reaches the scan loop.
    auto* box = new DeleteProgressWnd(main, DeleteProgressWnd::kScan, state);
    if (!box->Create(QStringLiteral("Ombrix"))) {
        delete box;
        return 0;
    }
    box->CenterWindow();
    box->SetText(Utf8Q(FormatLang("TQ_UI_MSG_UPLOAD_SCAN_PROCESS", {"0", compactSize(0)})));
    const platform::HWND hwnd = box->Handle();
    RunWorker([paths, boxFolder, scan, state, hwnd] {
        // A failed disk listing marks the error and ends the box with code 1 before anything is
        // scanned.
        if (!zel_getDeviceFolder(scan->disks)) {
            TQ_LOG_E("DevToolPro::getLoginDeviceFolder(devList)");
            scan->diskError = true;
            platform::PostMessage(hwnd, kMsgBusyFailed, 1, 0);
            return;
        }
        if (scanPaths(paths, boxFolder, *scan, *state, hwnd)) platform::PostMessage(hwnd, kMsgScanDone, 0, 0);
    });
    // The worker wrote `scan` before it posted the message that ended the
    // box with 1 or 2; any other end leaves `scan` to the worker.
    const int result = box->ShowModal();
    // A cancel with the disk flag set is shown as the disk-list error; a plain cancel returns
    // silently.
    if (result == ui::IDCANCEL && scan->diskError) {
        ShowErrBox(main, GetLangString("TQ_UI_MSG_UPLOAD_GETDISK_ERR"));
        return 0;
    }
    if (result != ui::IDOK) return 0;
    if (scan->files.empty()) {
        TQ_LOG_M("enumateFiles.empty()");
        return 0;
    }
    const int count = int(scan->files.size());
    // The question is cut to 255 characters, and the singular text is used for exactly one file.
    const std::string question =
        zel::cutText(FormatLang(count == 1 ? "TQ_UI_MSG_UPLOAD_INCLUDE_FILE" : "TQ_UI_MSG_UPLOAD_INCLUDE_FILES",
                                {std::to_string(count)}),
                     255);
    if (ShowMessageBox(main, question) != ui::IDOK) return 0;
    // Only disks that hold the destination are checked, and "/" is skipped. available is
    // multiplied by 1024, so 500000 gives 512,000,000 bytes, which fails against a
    // 600,000,000-byte scan.
    for (const ZelFilePtr& disk : scan->disks) {
        const std::string diskPath = absoluteBox(disk->path);
        if (diskPath == "/" || !below(boxFolder, diskPath)) continue;
        const int64_t free = disk->available * 1024;
        if (free < scan->bytes) {
            ShowErrBox(main, FormatLang("TQ_UI_MSG_UPLOAD_DISK_OVER", {compactSize(free), compactSize(scan->bytes)}));
            return 0;
        }
    }
    const platform::HWND target = main->Handle();
    platform::PostMessage(target, UM_UPLOAD_LOADING, 0, 0);
    // The scan result is moved into the worker, which makes the folders, queues the tasks and then
    // starts them.
    RunWorker([scan, target] { queueUploads(std::move(*scan), target); });
    return count;
}
