// The picture modes of views_probe (main window logged in to a box with a
// web port):
//   --pic-bench FOLDER  opens the folder in tiles; prints the time until
//                 every tile of the first screen shows its thumbnail, then
//                 scrolls to the end a screen at a time (every 100 ms) and
//                 prints the longest stall of the window's thread while
//                 doing so, and the time until the last screen shows its
//                 thumbnails. Bytes served are counted by the script from
//                 the box's log.
//   --pic-shots DIR --pic-folder FOLDER  pictures of the tiles with
//                 thumbnails, the list rows, the picture window with its
//                 strip, and the picture window showing a failed picture.
#include "bench/pictures_probe.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollBar>
#include <cstdio>
#include <thread>

#include "UIView/main_view.h"
#include "UIView/pic_wnd.h"
#include "UIView/view_messages.h"
#include "tests/views/ui_block_probe.h"

namespace {

bool pumpUntil(const std::function<bool()>& pred, int ms)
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

void openFolder(MainView* main, const std::string& path)
{
    auto* rec = new ZelFile;
    rec->path = path;
    rec->name = path.substr(path.rfind('/') + 1);
    rec->kind = kZelKindFolder;
    platform::PostMessage(main->Handle(), UM_OPEN_FOLDER, reinterpret_cast<platform::WPARAM>(rec), 0);
}

// Tiles in view that show a picture's record, and how many of them show its
// thumbnail.
std::pair<int, int> tilesInView(FolderTabView& f)
{
    int pictures = 0, shown = 0;
    ui::AdapterListView* list = f.TileList();
    const QRect view = list->viewport()->rect();
    for (QLabel* l : list->findChildren<QLabel*>(QStringLiteral("folder_tile_icon"))) {
        if (!l->isVisible() || l->property("picpaht").toByteArray().isEmpty()) continue;
        const QRect r(l->mapTo(list->viewport(), QPoint(0, 0)), l->size());
        if (!view.contains(r)) continue;
        ++pictures;
        if (l->property("bkimage").toByteArray().endsWith(".tmp")) ++shown;
    }
    return {pictures, shown};
}

bool screenShown(FolderTabView& f)
{
    const auto [pictures, shown] = tilesInView(f);
    return pictures > 0 && shown == pictures;
}

void save(QWidget* w, const QString& file)
{
    w->grab().save(file);
    std::printf("shot %s\n", qPrintable(file));
}

}  // namespace

int PictureBench(MainView* main, const std::string& folder)
{
    FolderTabView& f = main->Folder();
    f.SetLayoutPage(1);
    pumpUntil([] { return false; }, 300);
    viewstest::BlockProbe probe;
    QElapsedTimer t;
    t.start();
    openFolder(main, folder);
    if (!pumpUntil([&] { return f.CurrentPath() == folder && !f.Files().empty() && screenShown(f); }, 60000)) {
        std::fprintf(stderr, "first screen not shown\n");
        return 5;
    }
    const long long firstMs = t.elapsed();
    const int perScreen = tilesInView(f).first;
    pumpUntil([] { return false; }, 500);
    // Down a screen at a time, as fast as someone paging through.
    probe.start();
    QElapsedTimer s;
    s.start();
    QScrollBar* bar = f.TileList()->verticalScrollBar();
    while (s.elapsed() < 300000) {
        bar->setValue(bar->value() + bar->pageStep());
        pumpUntil([] { return false; }, 100);
        if (f.AllLoaded() && bar->value() >= bar->maximum()) break;
    }
    const long long scrollMs = s.elapsed();
    const bool last = pumpUntil([&] { return screenShown(f); }, 60000);
    probe.stop();
    std::printf(
        "pictures folder %s entries %zu first-screen %d tiles %lld ms scroll-to-end %lld ms last-screen %s after "
        "%lld ms worst-stall %lld ms worst-wait %lld ms\n",
        folder.c_str(), f.Files().size(), perScreen, firstMs, scrollMs, last ? "shown" : "NOT shown",
        s.elapsed() - scrollMs, probe.worstStallMs(), probe.worstWaitMs());
    std::fflush(stdout);
    return last ? 0 : 6;
}

int PictureShots(MainView* main, const QString& dir, const std::string& lang, const std::string& folder)
{
    FolderTabView& f = main->Folder();
    const QString pre = dir + QStringLiteral("/");
    const QString suffix = QStringLiteral("_") + QString::fromStdString(lang) + QStringLiteral(".png");
    openFolder(main, folder);
    pumpUntil([&] { return f.CurrentPath() == folder && !f.Files().empty() && !f.Loading(); }, 30000);
    f.SetLayoutPage(1);
    pumpUntil([&] { return screenShown(f); }, 30000);
    pumpUntil([] { return false; }, 300);
    save(main, pre + QStringLiteral("tiles_thumbnails") + suffix);
    f.SetLayoutPage(0);
    pumpUntil([] { return false; }, 1500);
    save(main, pre + QStringLiteral("list_thumbnails") + suffix);
    f.SetLayoutPage(1);
    int first = -1;
    for (size_t i = 0; i < f.Files().size() && first < 0; ++i)
        if (f.Files()[i]->kind == 7) first = int(i);
    if (first < 0) return 7;
    f.Activate(first + 2);
    PicWnd* w = CurrentPictureWindow();
    if (!w) return 8;
    w->showNormal();
    w->resize(1100, 700);
    pumpUntil([&] { return w->WholeShown(); }, 30000);
    pumpUntil([] { return false; }, 1500);
    save(w, pre + QStringLiteral("picture_window") + suffix);
    // The last picture names a file the box no longer has.
    w->Select(w->Count() - 1);
    pumpUntil([&] { return w->FailureShown(); }, 60000);
    pumpUntil([] { return false; }, 300);
    save(w, pre + QStringLiteral("picture_failed") + suffix);
    w->CloseViewer();
    pumpUntil([] { return CurrentPictureWindow() == nullptr; }, 3000);
    return 0;
}
