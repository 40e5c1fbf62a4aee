// Pictures of the login window's account and disk views (PNG), offscreen.
//   --shots DIR --lang en_us|zh_cn|zh_tw
// The disk views run against a zelvik-boxsim that offers two unbound disks
// (--disk-not-ready 2): --mac and --password-file name it; its ports come
// from OMBRIX_BOX_PORT and OMBRIX_DISCOVERY_PORT as for the program. Panels
// that only a failure or a long run shows are shown directly.
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <cstdio>
#include <fstream>

#include "bench/probe_box.h"
#include "facade/zel_facade.h"
#include "login/login_window.h"
#include "shell/lang_strings.h"

namespace {

// Runs the event loop in slices of up to 20 ms until pred holds or ms have passed, then checks
// pred once more so a state reached in the last slice still counts. With a predicate that is
// always false it just lets the window settle for ms.
bool pump(const std::function<bool()>& pred, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (pred()) return true;
    }
    return pred();
}

// Returns the value after the first exact match of name, or def; a flag in last place has no value
// and is ignored.
std::string arg(int argc, char** argv, const char* name, const char* def = "")
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == name) return argv[i + 1];
    return def;
}

// Saves pictures of the window as DIR/view_state_lang.png and drives its controls by object name;
// a control that is not found is skipped silently.
class Shots {
public:
    Shots(CLoginWindowBase& w, QString dir, QString lang) : m_w(w), m_dir(std::move(dir)), m_lang(std::move(lang)) {}
    void save(const char* view, const char* state, QWidget* popup = nullptr)
    {
        // 150 ms of events first, so layout and painting finish before the grab.
        pump([] { return false; }, 150);
        QPixmap shot = m_w.grab();
        if (popup && popup->isVisible()) {
            // An open list: drawn below the window's picture.
            const QPixmap list = popup->grab();
            // The canvas is as wide as the window, so a wider list is clipped; its height is the
            // window, a 4 px white gap and the list.
            QPixmap both(shot.width(), shot.height() + list.height() + 4);
            both.fill(Qt::white);
            QPainter p(&both);
            p.drawPixmap(0, 0, shot);
            p.drawPixmap(0, shot.height() + 4, list);
            p.end();
            shot = both;
        }
        // E.g. dir "out", view "login", state "filled", lang "en_us" gives
        // "out/login_filled_en_us.png".
        const QString file = m_dir + QLatin1Char('/') + QString::fromLatin1(view) + QLatin1Char('_') +
                             QString::fromLatin1(state) + QLatin1Char('_') + m_lang + QStringLiteral(".png");
        shot.save(file);
        std::printf("shot %s\n", file.toUtf8().constData());
        std::fflush(stdout);
    }
    void type(const char* name, const char* text)
    {
        if (auto* e = m_w.Find<QLineEdit>(name)) {
            e->setFocus();
            e->setText(QString::fromUtf8(text));
        }
    }
    void click(const char* name)
    {
        // 50 ms of events after the click, so its reaction is on screen before the next step or
        // shot.
        if (auto* b = m_w.Find<QAbstractButton>(name)) b->click();
        pump([] { return false; }, 50);
    }

private:
    CLoginWindowBase& m_w;
    QString m_dir;
    QString m_lang;
};

void accountShots(CLoginWindowBase& w, Shots& s)
{
    w.SwitchToView(CLoginWindowBase::kLoginViewIndex, 0);
    s.save("login", "start");
    s.type("login_phone", "13800138000");
    s.click("login_pass_c");
    s.type("login_pass", "password1");
    s.save("login", "filled");
    if (auto* area = w.Find<QComboBox>("login_area")) {
        area->showPopup();
        // Row 25 is centred so the shot shows the list scrolled part way; passing the popup's
        // window makes save draw it under the window.
        area->view()->scrollTo(area->model()->index(25, 0), QAbstractItemView::PositionAtCenter);
        s.save("login", "area_list", area->view()->window());
        area->hidePopup();
    }
    w.SwitchToView(3, 0);
    s.save("reg1", "start");
    s.type("reg1_phone", "13800138000");
    s.type("reg1_pass", "password1");
    // The two entries differ on purpose, so pressing reg1_ok yields the "passwords_differ" state.
    s.type("reg1_pass_again", "password2");
    s.type("reg1_code", "4711");
    s.click("reg1_chk_prop");
    s.click("reg1_ok");
    s.save("reg1", "passwords_differ");
    // The data is set before the switch, so the view already holds the number when it is shown.
    w.Register2View().SetData(AccountPhone{"+86", "13800138000"});
    w.SwitchToView(4, 0);
    s.click("reg2_ok");
    s.save("reg2", "no_code");
    w.SwitchToView(5, 0);
    s.type("forget_phone", "13800138000");
    s.type("forget_code", "4711");
    s.click("forget_ok");
    s.save("forget", "no_service");
    w.Forget1View().SetData(AccountPhone{"+44", "7700900123"});
    w.SwitchToView(6, 0);
    s.type("forget1_pass", "short");
    s.type("forget1_pass_again", "short");
    s.click("forget1_ok");
    s.save("forget1", "password_short");
}

void diskShots(CLoginWindowBase& w, Shots& s)
{
    CDiskInitView& init = w.DiskInitView();
    CDiskSyncView& sync = w.DiskSyncView();
    // Each waits up to 20 s for the named panel and returns false on timeout.
    auto initAt = [&](const char* panel) { return pump([&] { return init.ShownPanel() == panel; }, 20000); };
    auto syncAt = [&](const char* panel) { return pump([&] { return sync.ShownPanel() == panel; }, 20000); };
    w.SwitchToView(CLoginWindowBase::kDiskInitViewIndex, 0);
    // The "reading" shot is taken before ShowDiskInit asks the box, with the device name filled in
    // by hand.
    SetControlText(w.Find("disk_none_selectstatus"), zel_currentDevice().name);
    s.save("disk_init", "reading");
    w.ShowDiskInit(zel_currentDevice());
    // The multi shot is saved only if the box's answer brought up the multi-disk panel.
    if (initAt("vec_disk_multi")) s.save("disk_init", "multi");
    SetControlText(w.Find("disk_single_selecttext"), "disk1  931.5 GB");
    // From here panels are shown directly with their texts set by hand, since only a failure or a
    // long run would bring them up.
    init.showPanel("vec_disk_single", "hor_disk_initcontrol", {"disk_back", "disk_next"});
    s.save("disk_init", "single");
    init.showPanel("vec_disk_multi", "hor_disk_initcontrol", {"disk_back", "disk_next"});
    s.click("disk_next");
    s.click("disk_needinit_check");
    s.save("disk_init", "needinit");
    for (const char* p : {"vec_disk_initing", "vec_disk_initup", "vec_disk_dbupgrading", "vec_disk_fwupgrading"}) {
        init.showPanel(p, "");
        // p + 9 skips the "vec_disk_" prefix, so "vec_disk_initing" is saved as state "initing".
        s.save("disk_init", p + 9);
    }
    init.showPanel("vec_disk_initupsuccess", "hor_disk_initsuccess");
    s.save("disk_init", "password_empty");
    s.type("disk_initupsuccess_pwd1", "Secret-77");
    s.type("disk_initupsuccess_pwd2", "Secret-77");
    s.click("disk_initupsuccess_pwdeye1");
    s.save("disk_init", "password_typed");
    // The status text is set before the panel is shown, so the shot includes it.
    SetControlText(w.Find("disk_initfail_status"), GetErrorText(10310));
    init.showPanel("vec_disk_initfail", "hor_disk_initfail");
    s.save("disk_init", "initfail");
    SetControlText(w.Find("disk_initupfail_status"), GetErrorText(-1));
    init.showPanel("vec_disk_initupfail", "hor_disk_initfail");
    s.save("disk_init", "initupfail");

    // The real run: both disks bound, then the sync view.
    init.showPanel("vec_disk_needinit", "hor_disk_initcontrol", {"disk_back", "disk_btnstart"});
    // Starts the real binding on the box; if the sync view is not reached within 20 s the
    // remaining shots are skipped and main still shuts down.
    s.click("disk_btnstart");
    if (!syncAt("vec_disk_sync_select")) {
        std::fprintf(stderr, "sync view not reached\n");
        return;
    }
    s.save("disk_sync", "select");
    s.click("disk_sync_next");
    s.save("disk_sync", "warn1");
    s.click("disk_sync_next");
    s.click("disk_sync_warn2_check");
    s.save("disk_sync", "warn2");
    s.click("disk_sync_next");
    s.save("disk_sync", "warn3");
    SetControlText(w.Find("disk_sync_ing_time"), GetLangString("TQ_UI_DISKSYNC_LBL_SYNCTIME") + "00:12:34");
    sync.showPanel("vec_disk_sync_ing", "");
    s.save("disk_sync", "syncing");
    sync.showPanel("vec_disk_sync_success", "hor_disk_sync_success");
    s.save("disk_sync", "sync_success");
    sync.showPanel("vec_disk_sync_select", "hor_disk_sync_initcontrol", {"disk_sync_back", "disk_sync_next"});
    // With disk_sync_select_unsync checked, the next two steps are saved as the extend states.
    if (auto* b = w.Find<QAbstractButton>("disk_sync_select_unsync")) b->setChecked(true);
    s.click("disk_sync_next");
    s.save("disk_sync", "extend_select");
    s.click("disk_sync_next");
    s.save("disk_sync", "extend_warn");
    sync.showPanel("vec_disk_extend_ing", "");
    s.save("disk_sync", "extending");
    sync.showPanel("vec_disk_extend_success", "hor_disk_sync_success");
    s.save("disk_sync", "extend_success");
    SetControlText(w.Find("disk_sync_capacityerr_selectstatus"), GetLangString("TQ_UI_DISKSYNC_LBL_FOUND") + "1");
    sync.showPanel("vec_disk_sync_capacityerr", "hor_disk_sync_fail");
    s.save("disk_sync", "capacityerr");
}

}  // namespace

int main(int argc, char** argv)
{
    // The QApplication must exist before any widget is created.
    QApplication app(argc, argv);
    const std::string lang = arg(argc, argv, "--lang", "en_us");
    // The skin is chosen before the window is created, so its first paint already uses the chosen
    // language.
    UseProbeSkin(lang);

    CLoginWindowBase window;
    // Exit codes: 2 if the window is not created, 3 if the box is not reached.
    if (!window.Create()) return 2;
    window.show();
    Shots shots(window, QString::fromStdString(arg(argc, argv, "--shots", ".")), QString::fromStdString(lang));
    // The account views need no box, so they are captured before connecting.
    accountShots(window, shots);

    if (!ConnectProbeBox(arg(argc, argv, "--mac"), arg(argc, argv, "--password-file"))) {
        std::fprintf(stderr, "box not reached\n");
        return 3;
    }
    diskShots(window, shots);
    zel_shutdownTQService();
    std::fflush(stdout);
    // _Exit skips destructors and atexit handlers and flushes nothing, so stdout is flushed first.
    std::_Exit(0);
}
