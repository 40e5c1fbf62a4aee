// Pictures of the share dialog, the shares tab and the recycle bin tab on the
// offscreen platform, with records made here (the box serves neither shares
// nor a recycle bin): scripts/screenshots-share29.sh.
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QRadioButton>
#include <cstdio>
#include <functional>
#include <string>

#include "UIView/file_op_windows.h"
#include "UIView/recycle_tab_view.h"
#include "UIView/share_views.h"
#include "shell/lang_strings.h"

namespace {

// Returns the value after the first argument equal to `name`, else `def`; the loop stops one short
// of the end, so a flag given last, with no value after it, counts as absent.
std::string arg(int argc, char** argv, const char* name, const char* def = "")
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == name) return argv[i + 1];
    }
    return def;
}

// Runs the event loop in slices of up to 20 ms until `done` holds or `ms` (10 s by default) have
// passed, and answers `done` once more at the end, so a condition met during the last slice still
// counts.
bool pump(const std::function<bool()>& done, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done()) return true;
    }
    return done();
}

// The 150 ms of events first let queued layout, paint and posted messages land, so the picture
// shows the state just set up.
void save(QWidget* w, const QString& file)
{
    pump([] { return false; }, 150);
    w->grab().save(file);
    std::printf("shot %s\n", qPrintable(file));
}

// A bare window that only names the layout file its root is built from; the tab views attach to it
// in `hostTab`.
class Host : public ui::WindowImplBase {
public:
    explicit Host(QString skin) : m_skin(std::move(skin)) {}
    QString GetSkinFile() const override { return m_skin; }

private:
    QString m_skin;
};

// Made-up answers for the share views: creating always succeeds, and the password is set only when
// one was asked for. The time left, 6 * 86400 + 3600, is 522000 s: six days and one hour.
class SampleShares : public ShareService {
public:
    int Create(const ZelFileList&, bool password, bool, ShareResult& r) override
    {
        r.link = "http://192.168.1.20:8080/s/Qm7XkP2a";
        r.password = password ? "x7k2" : "";
        r.secondsLeft = 6 * 86400 + 3600;
        return 0;
    }
    int List(ShareFileList& out, int64_t& bytes) override
    {
        const struct {
            const char* name;
            const char* password;
            int32_t left;
        } rows[] = {{"Holiday 2025.jpg", "x7k2", 6 * 86400 + 7200},
                    {"Quarterly report.pdf", "", 0},
                    {"Band rehearsal.mp4", "p4r9", 5400},
                    {"", "", -1},
                    {"Recipes.docx", "", 3 * 3600 + 120}};
        // Each row is dated 86400 + 3700 = 90100 s after the one before. The link ends in the time
        // modulo 100000, so the first three rows end in 0, 90100 and 80200.
        int32_t when = 1767000000;
        for (const auto& r : rows) {
            auto s = std::make_shared<ShareFile>();
            s->fileName = r.name;
            s->path = std::string("/disk1/") + r.name;
            s->link = "http://192.168.1.20:8080/s/" + std::to_string(when % 100000);
            s->password = r.password;
            s->time = when;
            s->validity = r.left;
            when += 86400 + 3700;
            out.push_back(s);
        }
        // The total the list reports is set here and is not the sum of the rows.
        bytes = 734003200;
        return 0;
    }
    int Cancel(const ShareFileList&) override { return 0; }
};

class SampleBin : public RecycleService {
public:
    // One fixed page of five entries, whatever page is asked for; `last` is set so the view asks
    // for no further page.
    int List(int, int, RecycleFileList& out, bool& last) override
    {
        const struct {
            const char* name;
            int32_t size;
            int32_t left;
            bool folder;
        } rows[] = {{"Old photos", 0, 29 * 86400 + 100, true},
                    {"draft-v1.docx", 48213, 12 * 86400 + 5000, false},
                    {"IMG_2041.jpg", 3481920, 2 * 86400, false},
                    {"notes.txt", 912, 7201, false},
                    {"movie-trailer.mp4", 91234567, 1900, false}};
        for (const auto& r : rows) {
            auto e = std::make_shared<RecycleFile>();
            e->name = r.name;
            e->path = std::string("/disk1/") + r.name;
            e->size = r.size;
            // The entry's time field takes the seconds left in the bin, not a date.
            e->time = r.left;
            e->folder = r.folder;
            out.push_back(e);
        }
        last = true;
        return 0;
    }
    int Restore(const RecycleFileList&, const Progress&) override { return 0; }
    int Delete(const RecycleFileList&, const Progress&) override { return 0; }
    int Empty(const Progress&) override { return 0; }
};

// What this client's box answers: no recycle bin.
class NoBin : public SampleBin {
public:
    // A failed listing, for the tab's error state; the other operations still come from
    // `SampleBin`.
    int List(int, int, RecycleFileList&, bool&) override { return -1; }
};

// The view is attached to the host's root before `Init`, and the strings are applied after it,
// before the window is shown. Returns null when the window cannot be created.
template <typename View>
Host* hostTab(View& view, const QString& layout)
{
    auto* host = new Host(layout);
    if (!host->Create(QStringLiteral("Ombrix"))) return nullptr;
    view.Attach(host->Root(), host);
    view.Init();
    view.ApplyStringTable();
    host->show();
    return host;
}

ZelFilePtr file(const char* name)
{
    auto f = std::make_shared<ZelFile>();
    f->name = name;
    f->path = std::string("/disk1/") + name;
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const std::string lang = arg(argc, argv, "--lang", "en_us");
    const QString shots = QString::fromStdString(arg(argc, argv, "--shots", "."));
    const QByteArray source = qgetenv("OMBRIX_SOURCE_DIR");
    if (!source.isEmpty()) ui::SetSkinFolder(QString::fromLocal8Bit(source) + QStringLiteral("/skin"));
    const std::string values = source.isEmpty() ? std::string("values_bsd") : source.toStdString() + "/values_bsd";
    LoadLanguageStringsFrom(values + "/strings_" + lang + ".xml");
    ui::ApplySkinStyle();
    ui::InstallMessageSink();
    const QString suffix = QStringLiteral("_") + QString::fromStdString(lang) + QStringLiteral(".png");
    auto name = [&](const char* view) { return shots + QStringLiteral("/") + QLatin1String(view) + suffix; };

    // The services are set before any view is opened, so every view lists these records.
    SetShareService(std::make_shared<SampleShares>());
    SetRecycleService(std::make_shared<SampleBin>());

    // The dialog: its settings page, then the link it made.
    ShareMakeView* dialog = ShareMakeView::Open(nullptr, {file("Holiday 2025.jpg")});
    if (!dialog) return 1;
    dialog->show();
    save(dialog, name("share_dialog_settings"));
    dialog->Make();
    // `Make` shows its result later, so the second picture waits for it.
    if (!pump([&] { return dialog->ResultShown(); })) return 1;
    save(dialog, name("share_dialog_result"));
    dialog->Close(ui::IDOK);

    ShareTabView shares;
    Host* shareHost = hostTab(shares, QStringLiteral("layout/share_tab_view.xml"));
    if (!shareHost) return 1;
    shares.ShowTab();
    // The picture waits until loading has ended and a first row widget exists.
    if (!pump([&] { return !shares.Loading() && shares.RowItem(0); })) return 1;
    shares.SelectIndex(2, true);
    shares.HoverItem(shares.RowItem(0), true);
    save(shareHost, name("share_tab_rows"));

    RecycleTabView bin;
    Host* binHost = hostTab(bin, QStringLiteral("layout/delete_tab_view.xml"));
    if (!binHost) return 1;
    bin.ShowTab();
    if (!pump([&] { return !bin.Loading() && bin.RowItem(0); })) return 1;
    bin.SelectIndex(2, true);
    bin.SelectIndex(3, true);
    bin.HoverItem(bin.RowItem(1), true);
    save(binHost, name("recycle_tab_rows"));

    // The bin service is swapped for one that fails, and the same tab reloads. The wait is for
    // exactly one listing failure.
    SetRecycleService(std::make_shared<NoBin>());
    bin.Reload();
    if (!pump([&] { return bin.ListFailures() == 1 && !bin.Loading(); })) return 1;
    save(binHost, name("recycle_tab_failed"));

    // The busy box of a restore.
    auto* box = new DeleteProgressWnd(nullptr, DeleteProgressWnd::kRecycle);
    if (box->Create(QStringLiteral("Ombrix"))) {
        box->CenterWindow();
        box->show();
        // The progress is posted rather than sent, so it is delivered during the 150 ms of events
        // inside `save`, before the grab.
        platform::PostMessage(box->Handle(), fileops::kMsgRecycleProgress, 2, 5);
        save(box, name("recycle_busy_restore"));
        box->Close(ui::IDOK);
    }
    delete shareHost;
    delete binHost;
    return 0;
}
