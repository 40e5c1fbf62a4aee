// The main window against a running zelvik-boxsim on loopback, for two jobs:
//   --shots DIR   pictures of the main window in its states and of its
//                 account menu (PNG)
//   --bench FOLDERS  folders to open and scroll to the end, a comma list
//                 of box folders. Per folder: time from the page's arrival on
//                 the UI thread to the first paint, the longest stall of the
//                 UI thread (a 5 ms timer probe), resident memory.
//   --trans N --trans-dir DIR  N download tasks put in the queue (real
//                 managers and transfer database) and paused; the transfers
//                 tab opens, refreshes five times and scrolls to the end.
//                 Prints the longest UI-thread stall and busy time while
//                 opening, refreshing and scrolling.
//   --late FILE --late-ms MS  the box's --delay-file and the delay to write
//                 into it: every answer comes MS late while the main window
//                 opens, lists, renames, makes a folder and quits. Prints
//                 the longest time the window's thread waited (slept, on the
//                 box or anything else) and the longest stall less the time
//                 it waited for a CPU, and the time the quit took.
// Connection: --mac, --password-file; the box's port and discovery port come
// from OMBRIX_BOX_PORT and OMBRIX_DISCOVERY_PORT as for the program.
// --lang en_us|zh_cn|zh_tw picks the strings. --box-pid PID: the box's
// process, stopped and continued for the picture of a switched-off box.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>
#include <utility>

#include "UIView/file_op_windows.h"
#include "UIView/main_view.h"
#include "UIView/setting_menu.h"
#include "UIView/trans_tab_view.h"
#include "UIView/upload_view.h"
#include "UIView/view_messages.h"
#include "UIView/view_text.h"
#include "bench/pictures_probe.h"
#include "facade/zel_facade.h"
#include "shell/err_box.h"
#include "bench/probe_box.h"
#include "shell/lang_strings.h"
#include "shell/window_jobs.h"
#include "tests/views/ui_block_probe.h"
#include "transfers/managers/updown_manager.h"

namespace {

using Clock = std::chrono::steady_clock;

bool pump(const std::function<bool()>& pred, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

long rssKb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

std::string arg(int argc, char** argv, const char* name, const char* def = "")
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == name) return argv[i + 1];
    }
    return def;
}

// Longest gap between the ticks of a 5 ms timer, less the interval; and the
// most CPU time the UI thread spent between two ticks. On a loaded machine a
// gap also holds time spent waiting for a CPU; the busy figure is the
// program's own share of it.
class StallProbe {
public:
    StallProbe()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            const long long cpu = threadCpuUs();
            if (m_last.time_since_epoch().count() != 0) {
                const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(now - m_last).count() - 5000;
                if (gap > m_worst) m_worst = gap;
                if (cpu - m_lastCpu > m_worstBusy) m_worstBusy = cpu - m_lastCpu;
            }
            m_last = now;
            m_lastCpu = cpu;
        });
        m_timer.setTimerType(Qt::PreciseTimer);
    }
    void start()
    {
        m_worst = 0;
        m_worstBusy = 0;
        m_last = {};
        m_timer.start(5);
    }
    long long worstMs() const { return m_worst / 1000; }
    long long worstBusyMs() const { return m_worstBusy / 1000; }

private:
    static long long threadCpuUs()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
    }
    QTimer m_timer;
    Clock::time_point m_last{};
    long long m_lastCpu = 0;
    long long m_worst = 0;
    long long m_worstBusy = 0;
};

// Records the first paint of a widget after arm().
class PaintWatch : public QObject {
public:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && armed) paints.push_back(Clock::now().time_since_epoch().count());
        return false;
    }
    void arm()
    {
        armed = true;
        paints.clear();
    }
    // The first paint at or after `t`, else 0.
    int64_t firstAfter(int64_t t) const
    {
        for (int64_t p : paints) {
            if (p >= t) return p;
        }
        return 0;
    }
    bool armed = false;
    std::vector<int64_t> paints;
};

void openFolder(MainView* main, const std::string& path)
{
    auto* rec = new ZelFile;
    rec->path = path;
    rec->name = path.substr(path.rfind('/') + 1);
    rec->kind = kZelKindFolder;
    platform::PostMessage(main->Handle(), UM_OPEN_FOLDER, reinterpret_cast<platform::WPARAM>(rec), 0);
}

bool openAndWait(MainView* main, const std::string& path)
{
    FolderTabView& f = main->Folder();
    const int applied = f.PagesApplied();
    openFolder(main, path);
    return pump([&] { return f.CurrentPath() == path && !f.Loading() && f.PagesApplied() > applied; }, 60000);
}

void save(QWidget* main, const QString& file, QWidget* popup = nullptr)
{
    QPixmap shot = main->grab();
    if (popup) {
        QPainter p(&shot);
        p.drawPixmap(main->mapFromGlobal(popup->pos()), popup->grab());
    }
    shot.save(file);
    std::printf("shot %s\n", qPrintable(file));
}

QWidget* openMenu()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->findChild<QPushButton*>(QStringLiteral("rb_download"))) return w;
    }
    return nullptr;
}

// Pictures of the file operations: the transfers tab (empty, then rows in
// each state), the upload panel with its tree, the progress windows and the
// delete question.
void fileOpShots(MainView* main, const QString& pre)
{
    main->ShowTransfersTab();
    TransTabView& tab = main->Transfers();
    pump([&] { return tab.RefreshesApplied() > 0 && !tab.RefreshRunning(); }, 10000);
    main->KillTimer(views::kTimerTransfers);
    pump([] { return false; }, 300);
    save(main, pre + QStringLiteral("transfers_empty.png"));
    const uint32_t now = uint32_t(tab.Now());
    std::array<TaskList, trans::kListCount> lists;
    const int32_t states[] = {kTaskRunning, kTaskRunning, kTaskPaused, kTaskWaiting, kTaskFailed, kTaskSkipped};
    const char* names[] = {"holiday.jpg", "A rather long file name that does not fit in one column.mp4",
                           "report.pdf",  "notes.txt",
                           "budget.xlsx", "song.mp3"};
    for (int i = 0; i < 6; ++i) {
        auto t = std::make_shared<UPLOAD_TASK>();
        t->task_seq = i + 1;
        t->status = states[i];
        t->src = std::string("/home/user/Pictures/") + names[i];
        t->dst = "/disk1/mixed/Photos";
        t->fsize = 50'000'000 + i * 7'000'000;
        t->process = t->fsize / (i + 2);
        t->speed = i == 0 ? 2450.5 : 830.25;
        t->start_time = now;
        t->total_time = 63'000 + i * 1000;
        t->over_time = states[i] == kTaskFailed ? 20005 : 0;
        lists[trans::kUpRun].push_back(t);
    }
    for (int i = 0; i < 2; ++i) {
        auto t = std::make_shared<UPLOAD_TASK>();
        t->task_seq = 10 + i;
        t->status = kTaskFinished;
        t->src = std::string("/home/user/Documents/") + (i ? "slides.pptx" : "archive.zip");
        t->dst = "/disk1/mixed";
        t->fsize = t->process = 3'000'000;
        t->over_time = int32_t(std::time(nullptr));
        lists[trans::kUpOver].push_back(t);
    }
    tab.ApplySnapshot(lists);
    pump([] { return false; }, 300);
    tab.ApplySnapshot(lists);
    save(main, pre + QStringLiteral("transfers_rows.png"));
    main->SwitchToFolderTab();

    openAndWait(main, "/disk1/mixed");
    if (UploadView* panel = UploadView::Of(main)) {
        panel->OpenUpload({"/home/user/Pictures/holiday.jpg", "/home/user/Pictures/beach.jpg"}, "/disk1/mixed");
        if (auto* b = main->Find<QPushButton>("upload_change")) b->click();
        QTreeWidget* tree = panel->Tree();
        QTreeWidgetItem* space = tree ? tree->topLevelItem(0)->child(0) : nullptr;
        if (space) {
            space->setExpanded(true);
            pump([&] { return space->childCount() > 0; }, 5000);
            space->child(0)->setExpanded(true);
            pump([&] { return space->child(0)->childCount() > 0; }, 5000);
        }
        pump([] { return false; }, 300);
        save(main, pre + QStringLiteral("upload_panel.png"));
        panel->Close();
    }
    auto windowShot = [&](ProgressWndBase* w, const QString& name, uint32_t msg, ui::WPARAM wp, ui::LPARAM lp) {
        if (!w->Create(QStringLiteral("Ombrix"))) return;
        w->show();
        platform::SendMessage(w->Handle(), msg, wp, lp);
        pump([] { return false; }, 200);
        save(w, pre + name);
        w->Close(ui::IDOK);
    };
    windowShot(new CopyProgressWnd(main, std::make_shared<fileops::OpState>()), QStringLiteral("copy.png"),
               fileops::kMsgCopyItems, 33, 2);
    windowShot(new MoveProgressWnd(main, std::make_shared<fileops::OpState>()), QStringLiteral("move.png"),
               fileops::kMsgMoveItems, 50, 50);
    windowShot(new DeleteProgressWnd(main, DeleteProgressWnd::kDelete), QStringLiteral("delete_busy.png"),
               fileops::kMsgDeleteProgress, 1, 3);
    auto scanState = std::make_shared<fileops::OpState>();
    scanState->bytes = 734'003'200;
    windowShot(new DeleteProgressWnd(main, DeleteProgressWnd::kScan, scanState), QStringLiteral("scan.png"),
               fileops::kMsgScanProgress, 0, 412);
    QTimer::singleShot(300, main, [pre] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = dynamic_cast<ErrBoxView*>(w); box && box->isVisible()) {
                save(box, pre + QStringLiteral("delete_question.png"));
                box->Close(ui::IDCANCEL);
            }
        }
    });
    ShowErrBoxEx(GetLangString("TQ_UI_MSG_DELETE_TRUE"), std::string(), "TQ_UI_BTN_OK", "TQ_UI_BTN_CANCEL",
                 std::string());
}

// The question before quitting or logging out while transfers run, and the
// toast that counts the files skipped because their target exists.
void transferNoticeShots(MainView* main, const QString& pre)
{
    for (const auto& [key, name] : {std::pair{"TQ_UI_MSG_QUIT_TRANSFERS", "quit_question.png"},
                                    std::pair{"TQ_UI_MSG_LOGOUT_TRANSFERS", "logout_question.png"}}) {
        const QString file = pre + QString::fromLatin1(name);
        QTimer::singleShot(300, main, [file] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* box = dynamic_cast<ErrBoxView*>(w); box && box->isVisible()) {
                    save(box, file);
                    box->Close(ui::IDCANCEL);
                }
            }
        });
        ShowMessageBox(main, FormatLang(key, {"3"}));
    }
    for (int i = 0; i < 3; ++i) platform::PostMessage(main->Handle(), UM_UPLOAD_SKIPPED, 0, 0);
    platform::PostMessage(main->Handle(), UM_DOWNLOAD_SKIPPED, 0, 0);
    QWidget* toast = nullptr;
    pump(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (dynamic_cast<ErrToastView*>(w) && w->isVisible()) toast = w;
            }
            return toast != nullptr;
        },
        5000);
    pump([] { return false; }, 300);
    save(main, pre + QStringLiteral("skipped_toast.png"), toast);
}

int shots(MainView* main, const QString& dir, const std::string& lang, int boxPid)
{
    QDir().mkpath(dir);
    const QString pre = dir + QStringLiteral("/main_") + QString::fromStdString(lang) + QStringLiteral("_");
    FolderTabView& f = main->Folder();
    pump([&] { return !f.Loading() && !f.Files().empty(); }, 20000);
    pump([] { return false; }, 300);
    save(main, pre + QStringLiteral("root.png"));
    openAndWait(main, "/disk1/mixed");
    pump([] { return false; }, 300);
    save(main, pre + QStringLiteral("list.png"));
    f.SetLayoutPage(1);
    pump([] { return false; }, 300);
    save(main, pre + QStringLiteral("tile.png"));
    f.SetLayoutPage(0);
    f.SelectIndex(1, true);
    f.ShowRbMenu(1, f.List()->viewport()->mapToGlobal(QPoint(260, 110)));
    QWidget* menu = nullptr;
    pump([&] { return (menu = openMenu()) != nullptr; }, 3000);
    pump([] { return false; }, 300);
    save(main, pre + QStringLiteral("menu.png"), menu);
    if (menu) menu->close();
    f.SelectAll(false);
    f.StartRename(2);
    pump([] { return false; }, 300);
    save(main, pre + QStringLiteral("rename.png"));
    f.CancelEdit();
    if (auto* e = main->Find<QLineEdit>("folder_search")) {
        e->setText(QStringLiteral("report"));
        f.Search("report");
        pump([&] { return !f.Files().empty(); }, 15000);
        pump([] { return false; }, 300);
        save(main, pre + QStringLiteral("search.png"));
        e->clear();
        f.Search("");
    }
    // The empty folder; a folder of more than one page (the count is the
    // whole folder's); short names in the breadcrumb, whole; a folder the
    // box cannot read (an error, not the empty state).
    for (const auto& [path, name] :
         {std::pair{"/disk1/empty", "empty.png"}, std::pair{"/disk1/big", "paged.png"},
          std::pair{"/disk1/docs/videos/a", "crumbs.png"}, std::pair{"/disk1/missing", "unreadable.png"}}) {
        openAndWait(main, path);
        pump([] { return false; }, 300);
        save(main, pre + QString::fromLatin1(name));
    }
    // Keyboard focus on a toolbar button.
    openAndWait(main, "/disk1/mixed");
    if (auto* refresh = main->Find<QPushButton>("folder_refresh")) {
        main->activateWindow();
        refresh->setFocus(Qt::TabFocusReason);
    }
    pump([] { return false; }, 300);
    save(main, pre + QStringLiteral("focus.png"));
    main->OpenAccountMenu();
    pump([&] { return main->AccountMenu() && CurrentBoxSpace().total > 0; }, 10000);
    pump([] { return false; }, 300);
    save(main, pre + QStringLiteral("account.png"), main->AccountMenu());
    if (main->AccountMenu()) main->AccountMenu()->Close(ui::IDCANCEL);
    // The box switched off under an open folder: the window says so, once
    // a look for the box has come back empty; then it is switched on again.
    if (boxPid > 0) {
        openAndWait(main, "/disk1/mixed");
        ::kill(boxPid, SIGSTOP);
        const QString away = LangQ("TQ_UI_MSG_BOX_AWAY");
        pump([&] { return main->BoxLost().Label() && main->BoxLost().Label()->text() == away; }, 90000);
        pump([] { return false; }, 300);
        save(main, pre + QStringLiteral("switched_off.png"));
        ::kill(boxPid, SIGCONT);
        pump([&] { return !main->BoxLost().Active() && !f.Loading(); }, 90000);
    }
    transferNoticeShots(main, pre);
    fileOpShots(main, pre);
    return 0;
}

int bench(MainView* main, const std::string& folders, bool tiles)
{
    FolderTabView& f = main->Folder();
    pump([&] { return !f.Loading() && !f.Files().empty(); }, 20000);
    StallProbe probe;
    PaintWatch watch;
    f.List()->viewport()->installEventFilter(&watch);
    f.TileList()->viewport()->installEventFilter(&watch);
    f.SetLayoutPage(tiles ? 1 : 0);
    size_t start = 0;
    while (start < folders.size()) {
        size_t end = folders.find(',', start);
        if (end == std::string::npos) end = folders.size();
        const std::string path = folders.substr(start, end - start);
        start = end + 1;
        const long rss0 = rssKb();
        const int pages0 = f.PagesApplied();
        // The same probe over an idle second: what the loaded machine alone
        // costs, for reading the figures below.
        probe.start();
        pump([] { return false; }, 1000);
        const long long idleStall = probe.worstMs();
        probe.start();
        watch.arm();
        QElapsedTimer all;
        all.start();
        if (!openAndWait(main, path)) {
            std::printf("%s: no first page\n", path.c_str());
            return 1;
        }
        pump([&] { return watch.firstAfter(f.LastPageAt()) != 0; }, 5000);
        const double firstPaintMs = (watch.firstAfter(f.LastPageAt()) - f.LastPageAt()) / 1e6;
        const long long openStall = probe.worstMs();
        // Scroll as a user would drag to the end, one screen every 16 ms.
        ui::AdapterListView* list = tiles ? f.TileList() : f.List();
        QElapsedTimer scroll;
        scroll.start();
        while (scroll.elapsed() < 900000) {
            QScrollBar* bar = list->verticalScrollBar();
            bar->setValue(std::min(bar->maximum(), bar->value() + list->viewport()->height()));
            pump([] { return false; }, 16);
            if (f.AllLoaded() && !f.Loading() && bar->value() == bar->maximum()) break;
            if (scroll.elapsed() / 2000 != (scroll.elapsed() - 16) / 2000)
                std::fprintf(stderr, "entries %zu value %d of %d\n", f.Files().size(), bar->value(), bar->maximum());
        }
        pump([] { return false; }, 200);
        const long rss1 = rssKb();
        std::printf("folder %s layout %s entries %zu pages %d first-paint-after-answer %.1f ms open-stall %lld ms "
                    "worst-stall %lld ms worst-busy %lld ms idle-stall %lld ms scroll %.1f s rss-before %ld KiB "
                    "rss-after %ld KiB live-rows %d\n",
                    path.c_str(), tiles ? "tiles" : "list", f.Files().size(), f.PagesApplied() - pages0, firstPaintMs,
                    openStall, probe.worstMs(), probe.worstBusyMs(), idleStall, scroll.elapsed() / 1000.0, rss0, rss1,
                    list->LiveRowWidgets());
        std::fflush(stdout);
    }
    return 0;
}

// N paused downloads in the queue, then the transfers tab: opened, refreshed
// (each refresh reads the managers' lists again) and scrolled to the end.
int transBench(MainView* main, int count, const std::string& dir)
{
    FolderTabView& f = main->Folder();
    pump([&] { return !f.Loading() && !f.Files().empty(); }, 20000);
    auto& down = transfers::UpDownManager::Instance();
    std::vector<transfers::TransferFile> files;
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/disk1/queue/entry-%06d.txt", i);
        files.push_back({name, dir, 1000 + i, 1700000000});
    }
    std::vector<std::string> failed;
    QElapsedTimer add;
    add.start();
    if (!down.addTasks(files, 1, failed) || !failed.empty()) {
        std::printf("transfers: %zu tasks not stored\n", failed.size());
        return 1;
    }
    down.pauseAll();
    const double addS = add.elapsed() / 1000.0;
    TransTabView& tab = main->Transfers();
    StallProbe probe;
    probe.start();
    pump([] { return false; }, 1000);
    const long long idleStall = probe.worstMs();
    // The probe's first tick only starts its clock: let it tick before each
    // step, so work done at once by the step is inside a measured gap.
    probe.start();
    pump([] { return false; }, 30);
    QElapsedTimer open;
    open.start();
    main->ShowTransfersTab();
    tab.SelectPage(1);
    if (!pump([&] { return tab.RefreshesApplied() > 0 && !tab.RefreshRunning(); }, 60000)) {
        std::printf("transfers: no refresh\n");
        return 1;
    }
    const long long openMs = open.elapsed();
    pump([] { return false; }, 300);
    const long long openStall = probe.worstMs();
    const long long openBusy = probe.worstBusyMs();
    probe.start();
    pump([] { return false; }, 30);
    const int refreshes = 5;
    for (int i = 0; i < refreshes; ++i) {
        const int applied = tab.RefreshesApplied();
        platform::PostMessage(main->Handle(), UM_DOWNLOAD_CHANGED, 0, 0);
        pump([&] { return tab.RefreshesApplied() > applied && !tab.RefreshRunning(); }, 10000);
        pump([] { return false; }, 200);
    }
    const long long refreshStall = probe.worstMs();
    const long long refreshBusy = probe.worstBusyMs();
    probe.start();
    pump([] { return false; }, 30);
    ui::AdapterListView* list = tab.ListView(trans::kDoRun);
    QElapsedTimer scroll;
    scroll.start();
    while (list && scroll.elapsed() < 600000) {
        QScrollBar* bar = list->verticalScrollBar();
        if (bar->value() == bar->maximum()) break;
        bar->setValue(std::min(bar->maximum(), bar->value() + list->viewport()->height()));
        pump([] { return false; }, 16);
    }
    pump([] { return false; }, 200);
    std::printf(
        "transfers tasks %d shown %d add %.1f s open %lld ms open-stall %lld ms open-busy %lld ms "
        "refreshes %d refresh-stall %lld ms refresh-busy %lld ms scroll %.1f s scroll-stall %lld ms "
        "scroll-busy %lld ms idle-stall %lld ms live-rows %d\n",
        count, tab.Adapter(trans::kDoRun).GetCount(), addS, openMs, openStall, openBusy, refreshes, refreshStall,
        refreshBusy, scroll.elapsed() / 1000.0, probe.worstMs(), probe.worstBusyMs(), idleStall,
        list ? list->LiveRowWidgets() : -1);
    std::fflush(stdout);
    main->SwitchToFolderTab();
    down.clear(0);
    return 0;
}

// Steps of a user against a late box; each waits up to `limitMs` for the box.
int late(const std::string& delayFile, int delayMs, const std::string& folder)
{
    const int limitMs = 6 * delayMs + 30000;
    std::ofstream(delayFile) << delayMs;
    viewstest::BlockProbe probe;
    probe.start();
    QElapsedTimer all;
    all.start();
    MainView* main = ShowMainWindow(nullptr);
    if (!main) return 4;
    main->SetQuitOnDestroy(false);
    const long long shownMs = all.elapsed();
    FolderTabView& f = main->Folder();
    if (!pump([&] { return !f.Loading() && !f.Files().empty(); }, limitMs) || !openAndWait(main, folder)) {
        std::printf("late-box: no listing\n");
        return 1;
    }
    if (f.Files().empty()) return 1;
    int index = -1;
    for (size_t i = 0; i < f.Files().size() && index < 0; ++i) {
        if (f.Files()[i]->kind != kZelKindFolder) index = int(i);
    }
    if (index >= 0) {
        f.StartRename(index);
        const std::string name = "renamed-" + std::to_string(std::time(nullptr)) + ".txt";
        if (FolderListItemView* row = f.RowItem(index); row && row->Edit())
            row->Edit()->setText(QString::fromStdString(name));
        f.FinishEdit(index, name);
        pump([&] { return !f.EditPending(); }, limitMs);
    }
    f.CreateFolder();
    f.FinishEdit(0, "late-" + std::to_string(std::time(nullptr)));
    pump([&] { return !f.EditPending(); }, limitMs);
    // Quit while the box still owes an answer.
    f.CreateFolder();
    f.FinishEdit(0, "late-quit-" + std::to_string(std::time(nullptr)));
    QElapsedTimer quit;
    quit.start();
    QPointer<MainView> alive(main);
    platform::PostMessage(main->Handle(), UM_APP_EXIT, 0, 0);
    pump([&] { return alive.isNull() || !alive->isVisible(); }, limitMs);
    const long long closedMs = quit.elapsed();
    probe.stop();
    std::printf(
        "late-box answer-delay %d ms window-shown-after %lld ms steps %.1f s worst-wait %lld ms worst-stall %lld ms "
        "quit-to-closed %lld ms jobs-left %d\n",
        delayMs, shownMs, all.elapsed() / 1000.0, probe.worstWaitMs(), probe.worstStallMs(), closedMs,
        RunningWindowJobs());
    std::fflush(stdout);
    std::ofstream(delayFile) << 0;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const std::string lang = arg(argc, argv, "--lang", "en_us");
    UseProbeSkin(lang);

    if (!ConnectProbeBox(arg(argc, argv, "--mac"), arg(argc, argv, "--password-file"))) {
        std::fprintf(stderr, "box not reached\n");
        return 3;
    }
    const std::string lateFile = arg(argc, argv, "--late");
    if (!lateFile.empty()) {
        const int rc =
            late(lateFile, std::stoi(arg(argc, argv, "--late-ms", "8000")), arg(argc, argv, "--late-folder", "/disk1"));
        zel_shutdownTQService();
        std::fflush(stdout);
        std::_Exit(rc);
    }
    MainView* main = ShowMainWindow(nullptr);
    if (!main) return 4;
    main->SetQuitOnDestroy(false);
    main->resize(1100, 700);
    int rc = 0;
    const std::string shotDir = arg(argc, argv, "--shots");
    const std::string folders = arg(argc, argv, "--bench");
    if (!shotDir.empty())
        rc = shots(main, QString::fromStdString(shotDir), lang, std::atoi(arg(argc, argv, "--box-pid", "0").c_str()));
    if (!folders.empty()) rc = bench(main, folders, arg(argc, argv, "--layout") == "tiles");
    const std::string picBench = arg(argc, argv, "--pic-bench");
    if (!picBench.empty()) rc = PictureBench(main, picBench);
    const std::string picShots = arg(argc, argv, "--pic-shots");
    if (!picShots.empty())
        rc = PictureShots(main, QString::fromStdString(picShots), lang, arg(argc, argv, "--pic-folder", "/disk1"));
    const std::string trans = arg(argc, argv, "--trans");
    if (!trans.empty()) rc = transBench(main, std::stoi(trans), arg(argc, argv, "--trans-dir", "/tmp"));
    delete main;
    zel_shutdownTQService();
    std::fflush(stdout);
    std::_Exit(rc);
}
