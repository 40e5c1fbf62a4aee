/*
 * Provides the two disk set-up screens that follow the choice of a box. DiskViewBase collects the
 * vec_disk_ panels and hor_disk_ button rows by name and shows one of each through showPanel. It
 * also runs each box call on a single worker thread, posting the result back to the window, and
 * turns the common close, minimize and back clicks into messages for the login window.
 * CDiskInitView reads the box's disk binding and binds its disks, then either hands two disks to
 * the sync view or asks for an admin password. CDiskSyncView lets a two-disk box mirror or join
 * its disks, showing a clock while the work runs. Both finish by posting UM_SHOW_DEVICE_SCAN with
 * 3, and several failures post UM_SHOW_START instead.
 */
#include "login/disk_views.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <cstdio>

#include "base/easy_log.h"
#include "facade/zel_session.h"
#include "login/login_messages.h"
#include "login/view_util.h"
#include "shell/err_box.h"
#include "shell/lang_strings.h"

namespace {

// Minimum length in bytes that confirmPassword demands of each password entry.
constexpr int kAdminPasswordMin = 8;
// Used for the time a mirror is expected to take.
constexpr int64_t kMirrorMbPerSecond = 100;

// The box has no command that mirrors or joins its disks: both report -1.
int mirrorDisks() { return -1; }

int joinDisks() { return -1; }

// False for a null widget or one that is not a button, so a missing checkbox counts as unchecked.
bool isChecked(QWidget* w)
{
    auto* button = qobject_cast<QAbstractButton*>(w);
    return button && button->isChecked();
}

void setProgress(QWidget* w, int value, int maximum)
{
    // Widgets other than progress bars are left alone. A range of 0 to 0 puts a QProgressBar into
    // its busy mode.
    if (auto* bar = qobject_cast<QProgressBar*>(w)) {
        bar->setRange(0, maximum);
        bar->setValue(value);
    }
}

}  // namespace

int EnsureBoxSession(const ZelDevice& box)
{
    // A status of 0 is taken as an open session, and no reconnect happens. Otherwise it connects
    // as the current user and returns that call's code.
    if (zel_GetConnectStatus(box) == 0) {
        return 0;
    }
    return zel_ConnectDevice(box, zel_currentUserName());
}

int ReadDiskBinding(const ZelDevice& box, ZelDiskBinding& binding)
{
    const int rc = EnsureBoxSession(box);
    // binding is filled only when the session call returned 0. On failure, the session code is
    // returned and binding is left untouched.
    return rc != 0 ? rc : zel_getDiskBinding(binding);
}

std::string DiskSizeText(int64_t megabytes)
{
    char text[32];
    // Sizes of 1024 MB and more show in GB with one decimal: 1536 gives "1.5 GB", while 512 gives
    // "512 MB".
    if (megabytes >= 1024) {
        std::snprintf(text, sizeof text, "%.1f GB", double(megabytes) / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%lld MB", static_cast<long long>(megabytes));
    }
    return text;
}

// ---- shared ---------------------------------------------------------------

DiskViewBase::~DiskViewBase()
{
    // Waits for a running job, whose lambda holds this.
    if (m_thread.joinable()) m_thread.join();
}

void DiskViewBase::collectPanels()
{
    // Rebuilt by name prefix. It must run before showPanel, which only toggles widgets found here.
    m_panels.clear();
    m_rows.clear();
    for (QWidget* w : m_root->findChildren<QWidget*>()) {
        const QString name = w->objectName();
        if (name.startsWith(QStringLiteral("vec_disk_"))) m_panels.push_back(w);
        if (name.startsWith(QStringLiteral("hor_disk_"))) m_rows.push_back(w);
    }
}

void DiskViewBase::showPanel(const std::string& panel, const std::string& row, std::vector<std::string> buttons)
{
    // Panels and rows not named are hidden, so passing "" for the row hides every button row, as
    // the in-progress panels do.
    for (QWidget* w : m_panels) w->setVisible(w->objectName().toStdString() == panel);
    for (QWidget* w : m_rows) {
        const bool shown = w->objectName().toStdString() == row;
        w->setVisible(shown);
        if (!shown) continue;
        for (QPushButton* b : w->findChildren<QPushButton*>()) {
            const std::string name = b->objectName().toStdString();
            // An empty buttons list shows every button of the row; otherwise only the named ones
            // show, so {"disk_back"} leaves Next and Start hidden.
            b->setVisible(buttons.empty() || std::find(buttons.begin(), buttons.end(), name) != buttons.end());
        }
    }
    // onClick and next decide by these names.
    m_shownPanel = panel;
    m_shownRow = row;
}

void DiskViewBase::run(std::function<int()> work, std::function<void(int)> done)
{
    // A second run first waits, on the calling thread, for the previous job to end.
    if (m_thread.joinable()) m_thread.join();
    // m_working is set before the thread starts and cleared on the window thread just before done
    // runs. onClick therefore ignores clicks for the whole job, and done may start another run.
    m_working = true;
    m_thread = std::jthread([this, hwnd = m_window->Handle(), work = std::move(work), done = std::move(done)] {
        const int rc = work();
        PostToUi(hwnd, [this, rc, done] {
            m_working = false;
            done(rc);
        });
    });
}

void DiskViewBase::postToLogin(uint32_t msg, ui::WPARAM wParam)
{
    platform::PostMessage(m_window->Handle(), msg, wParam, 0);
}

void DiskViewBase::setText(const char* name, const std::string& text) { SetControlText(Find(name), text); }

void DiskViewBase::Notify(ui::TNotifyUI& msg)
{
    // Messages from widgets outside this view's root are ignored.
    if (!m_root || !m_root->isAncestorOf(msg.pSender)) {
        return;
    }
    if (msg.sType == "click") {
        const std::string& name = msg.sName;
        // Close, minimize, back and relogin use the view's prefix and are handled here; every
        // other click goes to onClick.
        if (name == m_prefix + "_close") {
            postToLogin(UM_APP_EXIT);
        } else if (name == m_prefix + "_small") {
            m_window->showMinimized();
        } else if (name == m_prefix + "_back" || name == m_prefix + "_btnrelogin") {
            postToLogin(UM_SHOW_START);
        } else {
            onClick(name);
        }
    } else if (msg.sType == "selectchanged" || msg.sType == "textchanged" || msg.sType == "setfocus" ||
               msg.sType == "killfocus") {
        // Focus changes reach onSelect too, so the password covers follow the focus.
        onSelect(msg.sName);
    }
}

bool DiskViewBase::OnMessage(uint32_t msg, ui::WPARAM, ui::LPARAM lParam)
{
    // A picture path nobody here shows: taken and freed.
    if (msg == 1074) {
        delete reinterpret_cast<std::string*>(lParam);
        return true;
    }
    return false;
}

// ---- CDiskInitView ----------------------------------------------------------

void CDiskInitView::Init()
{
    collectPanels();
    // Every label or button whose text still starts with TQ_ is treated as a language key and
    // localized.
    for (QLabel* label : m_root->findChildren<QLabel*>()) {
        if (label->text().startsWith(QStringLiteral("TQ_"))) LocalizeText(label);
    }
    for (QAbstractButton* button : m_root->findChildren<QAbstractButton*>()) {
        if (button->text().startsWith(QStringLiteral("TQ_"))) LocalizeTextPlain(button);
    }
    for (const char* name : {"disk_initupsuccess_pwd1", "disk_initupsuccess_pwd2"}) {
        if (auto* edit = Find<QLineEdit>(name)) {
            // Both password edits take at most 32 characters and start hidden.
            edit->setMaxLength(32);
            edit->setEchoMode(QLineEdit::Password);
        }
    }
    for (const char* name : {"disk_initupsuccess_pwdcover1", "disk_initupsuccess_pwdcover2"}) {
        SetControlText(Find(name), GetLangString("TQ_UI_LOGINVIEW_EDIT_SETPASSWORD2"));
    }
    // The loop gave both covers the second text; the first cover then gets its own text.
    SetControlText(Find("disk_initupsuccess_pwdcover1"), GetLangString("TQ_UI_LOGINVIEW_EDIT_SETPASSWORD1"));
    SetControlText(Find("disk_setpwd"), GetLangString("TQ_UI_DISKINIT_BTN_SETADMINPWD"));
    Reset();
}

void CDiskInitView::Reset()
{
    m_binding = {};
    for (const char* name : {"disk_initupsuccess_pwd1", "disk_initupsuccess_pwd2"}) {
        if (auto* edit = Find<QLineEdit>(name)) {
            edit->clear();
            edit->setEchoMode(QLineEdit::Password);
        }
    }
    if (auto* check = Find<QCheckBox>("disk_needinit_check")) check->setChecked(false);
    updateCovers();
    // Only Back shows until the binding arrives.
    showPanel("vec_disk_none", "hor_disk_initcontrol", {"disk_back"});
}

void CDiskInitView::Activate(ui::WPARAM param)
{
    Reset();
    // Param 0 only resets the view; any other value reads the current box's binding.
    if (param == 0) {
        return;
    }
    m_box = zel_currentDevice();
    setText("disk_none_selectstatus", m_box.name);
    auto binding = std::make_shared<ZelDiskBinding>();
    // The worker writes into the shared binding. The done call copies it into m_binding on the
    // window thread before onBinding reads it.
    run([box = m_box, binding] { return ReadDiskBinding(box, *binding); },
        [this, binding](int rc) {
            m_binding = *binding;
            onBinding(rc);
        });
}

void CDiskInitView::onBinding(int rc)
{
    // A failed read shows the code and returns to the start screen.
    if (rc != 0) {
        ShowErrorCodeBox(rc);
        postToLogin(UM_SHOW_START);
        return;
    }
    const size_t count = m_binding.disks.size();
    // Only one or two disks go on. Any other count is logged and returns to the start screen.
    if (count != 1 && count != 2) {
        CEasyLog::LogErrMsg("不是单盘也不是双盘，返回不正确");
        postToLogin(UM_SHOW_START);
        return;
    }
    std::string list;
    for (const ZelBindDisk& d : m_binding.disks) {
        if (!list.empty()) list += "\n";
        // Each disk adds a line of its name, two spaces and its size, such as "disk1  1.5 GB".
        list += d.name + "  " + DiskSizeText(d.size);
    }
    const char* panel = count == 1 ? "vec_disk_single" : "vec_disk_multi";
    setText(count == 1 ? "disk_single_selecttext" : "disk_multi_selecttext", list);
    showPanel(panel, "hor_disk_initcontrol", {"disk_back", "disk_next"});
}

void CDiskInitView::onClick(const std::string& name)
{
    // Clicks are ignored while a worker job runs.
    if (m_working) {
        return;
    }
    // Next on the single or multi panel leads to the confirmation panel with its box unchecked;
    // the onSelect call disables Start until it is checked.
    if (name == "disk_next" && (m_shownPanel == "vec_disk_single" || m_shownPanel == "vec_disk_multi")) {
        if (auto* check = Find<QCheckBox>("disk_needinit_check")) check->setChecked(false);
        showPanel("vec_disk_needinit", "hor_disk_initcontrol", {"disk_back", "disk_btnstart"});
        onSelect("disk_needinit_check");
    } else if (name == "disk_btnstart" || (name == "disk_next" && m_shownPanel == "vec_disk_needinit")) {
        startInit();
    } else if (name == "disk_setpwd") {
        confirmPassword();
    } else if (name == "disk_initupsuccess_pwdeye1") {
        toggleEye(1);
    } else if (name == "disk_initupsuccess_pwdeye2") {
        toggleEye(2);
    } else if (name == "disk_initupsuccess_pwdcover1" || name == "disk_initupsuccess_pwdcover2") {
        // The name's last character picks the edit, so cover1 focuses pwd1. The cover's text is
        // then cleared and the cover hidden.
        const char* edit = name.back() == '1' ? "disk_initupsuccess_pwd1" : "disk_initupsuccess_pwd2";
        if (QWidget* w = Find(edit)) w->setFocus();
        SetControlText(Find(name.c_str()), "");
        if (QWidget* cover = Find(name.c_str())) cover->hide();
    }
}

void CDiskInitView::onSelect(const std::string& name)
{
    if (name == "disk_needinit_check") {
        if (QWidget* start = Find("disk_btnstart")) start->setEnabled(isChecked(Find("disk_needinit_check")));
    } else if (name.rfind("disk_initupsuccess_pwd", 0) == 0) {
        updateCovers();
    }
}

void CDiskInitView::updateCovers()
{
    // A cover shows over its edit while the edit is empty and unfocused.
    for (int i = 1; i <= 2; ++i) {
        const std::string edit = "disk_initupsuccess_pwd" + std::to_string(i);
        const std::string cover = "disk_initupsuccess_pwdcover" + std::to_string(i);
        auto* line = Find<QLineEdit>(edit.c_str());
        QWidget* c = Find(cover.c_str());
        if (!line || !c) continue;
        c->setVisible(line->text().isEmpty() && !line->hasFocus());
        // A shown cover gets its text back, since a click on it cleared that text.
        if (c->isVisible()) {
            SetControlText(
                c, GetLangString(i == 1 ? "TQ_UI_LOGINVIEW_EDIT_SETPASSWORD1" : "TQ_UI_LOGINVIEW_EDIT_SETPASSWORD2"));
        }
    }
}

void CDiskInitView::toggleEye(int which)
{
    const std::string edit = "disk_initupsuccess_pwd" + std::to_string(which);
    const std::string eye = "disk_initupsuccess_pwdeye" + std::to_string(which);
    auto* line = Find<QLineEdit>(edit.c_str());
    auto* button = Find<QPushButton>(eye.c_str());
    if (!line) return;
    // Password mode switches to normal with the show icon, and any other mode back to password
    // with the hide icon.
    const bool show = line->echoMode() == QLineEdit::Password;
    line->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
    if (button)
        button->setIcon(
            ui::SkinIcon(show ? QStringLiteral("drawable/pwd_show.png") : QStringLiteral("drawable/pwd_hide.png")));
}

void CDiskInitView::startInit()
{
    // Nothing starts unless the confirmation box is checked.
    if (!isChecked(Find("disk_needinit_check"))) {
        return;
    }
    // The bar runs from 0 to DiskCount(), one step per disk bound.
    const int count = DiskCount();
    setProgress(Find("disk_initing_progress"), 0, count);
    // The empty row name hides every button while binding runs.
    showPanel("vec_disk_initing", "");
    std::vector<std::string> names;
    for (const ZelBindDisk& d : m_binding.disks) names.push_back(d.name);
    auto bound = std::make_shared<std::atomic<int>>(0);
    const ui::HWND hwnd = m_window->Handle();
    run(
        [names, bound, hwnd, this] {
            // Disks are bound in listed order. The first failing code stops the loop and is
            // returned, so with two disks, a failure on the second leaves the bar at 1 of 2.
            for (const std::string& name : names) {
                const int rc = zel_bindDisk(name);
                if (rc != 0) return rc;
                const int done = ++*bound;
                // Progress updates are posted to the window thread with the running count.
                PostToUi(hwnd,
                         [this, done, n = int(names.size())] { setProgress(Find("disk_initing_progress"), done, n); });
            }
            return 0;
        },
        [this](int rc) { onInitDone(rc); });
}

void CDiskInitView::onInitDone(int rc)
{
    if (rc != 0) {
        setText("disk_initfail_status", GetErrorText(rc));
        showPanel("vec_disk_initfail", "hor_disk_initfail");
        ShowErrorCodeBox(rc);
        return;
    }
    // Two disks: how they are used is chosen next, in the sync view with param 1.
    if (DiskCount() == 2) {
        // Two disks: how they are used is chosen next.
        postToLogin(UM_SHOW_DISK_SYNC, 1);
        return;
    }
    // A single disk goes straight to the admin password panel.
    showPanel("vec_disk_initupsuccess", "hor_disk_initsuccess");
    updateCovers();
}

void CDiskInitView::confirmPassword()
{
    const std::string one = EditText(Find("disk_initupsuccess_pwd1"));
    const std::string two = EditText(Find("disk_initupsuccess_pwd2"));
    // Lengths are checked before equality, so two short but equal entries still get the length
    // error.
    if (one.size() < size_t(kAdminPasswordMin) || two.size() < size_t(kAdminPasswordMin)) {
        ShowErrBoxExKeys("TQ_UI_LOGINVIEW_MSG_PWDLENERR", "", "TQ_UI_BTN_OK", "", "drawable/err_box_icon.png");
        return;
    }
    if (one != two) {
        ShowErrBoxExKeys("TQ_UI_LOGINVIEW_MSG_PWDNOTEQUAL", "", "TQ_UI_BTN_OK", "", "drawable/err_box_icon.png");
        return;
    }
    // The empty row hides the buttons while the password is set.
    showPanel("vec_disk_initup", "");
    run([one] { return zel_setAdminPassword(one); },
        [this](int rc) {
            if (rc != 0) {
                setText("disk_initupfail_status", GetErrorText(rc));
                showPanel("vec_disk_initupfail", "hor_disk_initfail");
                ShowErrorCodeBox(rc);
                return;
            }
            // Success goes to the scan view with 3, which logs in to the current box.
            postToLogin(UM_SHOW_DEVICE_SCAN, 3);
        });
}

// ---- CDiskSyncView ----------------------------------------------------------

CDiskSyncView::CDiskSyncView() : DiskViewBase("disk_sync") {}
CDiskSyncView::~CDiskSyncView() = default;

std::string CDiskSyncView::ClockText(int seconds)
{
    char text[32];
    // Hours, minutes and seconds from a second count: 3725 gives 01:02:05.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

void CDiskSyncView::Init()
{
    collectPanels();
    for (QLabel* label : m_root->findChildren<QLabel*>()) {
        if (label->text().startsWith(QStringLiteral("TQ_"))) LocalizeText(label);
    }
    for (QAbstractButton* button : m_root->findChildren<QAbstractButton*>()) {
        if (button->text().startsWith(QStringLiteral("TQ_"))) LocalizeTextPlain(button);
    }
    m_clock = std::make_unique<QTimer>();
    m_clock->setInterval(1000);
    // Each timeout calls tick. The timer is its own context object, so the connection ends with
    // it.
    QObject::connect(m_clock.get(), &QTimer::timeout, m_clock.get(), [this] { tick(); });
    Reset();
}

void CDiskSyncView::Reset()
{
    m_binding = {};
    // m_clock is null until Init creates it, hence the check.
    if (m_clock) m_clock->stop();
    m_elapsed = 0;
    for (const char* name : {"disk_sync_warn2_check", "disk_extend_warn_check"}) {
        if (auto* check = Find<QCheckBox>(name)) check->setChecked(false);
    }
    // The mirror choice and the joined-disk choice start selected.
    if (auto* sync = Find<QRadioButton>("disk_sync_select_sync")) sync->setChecked(true);
    if (auto* join = Find<QRadioButton>("disk_sync_extend_sync")) join->setChecked(true);
    showPanel("vec_disk_sync_message", "hor_disk_sync_initcontrol", {"disk_sync_back"});
}

void CDiskSyncView::Activate(ui::WPARAM param)
{
    Reset();
    if (param == 0) {
        return;
    }
    m_box = zel_currentDevice();
    setText("disk_sync_message_status", m_box.name);
    auto binding = std::make_shared<ZelDiskBinding>();
    run([box = m_box, binding] { return ReadDiskBinding(box, *binding); },
        [this, binding](int rc) {
            m_binding = *binding;
            onBinding(rc);
        });
}

void CDiskSyncView::onBinding(int rc)
{
    if (rc != 0) {
        ShowErrorCodeBox(rc);
        postToLogin(UM_SHOW_START);
        return;
    }
    // Other counts show the capacity error with the number found and stay on this view.
    if (m_binding.disks.size() != 2) {
        // Mirroring and joining need two disks.
        setText("disk_sync_capacityerr_selectstatus",
                GetLangString("TQ_UI_DISKSYNC_LBL_FOUND") + std::to_string(m_binding.disks.size()));
        showPanel("vec_disk_sync_capacityerr", "hor_disk_sync_fail");
        return;
    }
    std::string list;
    int64_t smaller = m_binding.disks[0].size;
    int64_t total = 0;
    for (const ZelBindDisk& d : m_binding.disks) {
        if (!list.empty()) list += "\n";
        list += d.name + "  " + DiskSizeText(d.size);
        // The smaller disk sets the mirror time estimate; the sum is the joined capacity.
        smaller = std::min(smaller, d.size);
        total += d.size;
    }
    setText("disk_sync_select_status", list);
    setText("disk_sync_extend_status", list);
    setText("disk_sync_warn3_time",
            GetLangString("TQ_UI_DISKSYNC_LBL_SYNCTIME1") + ClockText(int(smaller / kMirrorMbPerSecond)));
    setText("disk_extend_success_capacity", DiskSizeText(total));
    showPanel("vec_disk_sync_select", "hor_disk_sync_initcontrol", {"disk_sync_back", "disk_sync_next"});
}

void CDiskSyncView::onClick(const std::string& name)
{
    if (m_working) {
        return;
    }
    if (name == "disk_sync_next") {
        next();
    } else if (name == "disk_sync_btnstart") {
        start();
    } else if (name == "disk_sync_done") {
        // Done goes to the scan view with 3, which logs in to the current box.
        postToLogin(UM_SHOW_DEVICE_SCAN, 3);
    }
}

void CDiskSyncView::onSelect(const std::string& name)
{
    if (name == "disk_sync_warn2_check") {
        // The warn2 checkbox gates Next; the extend checkbox gates Start.
        if (QWidget* n = Find("disk_sync_next")) n->setEnabled(isChecked(Find(name.c_str())));
    } else if (name == "disk_extend_warn_check") {
        if (QWidget* start = Find("disk_sync_btnstart")) start->setEnabled(isChecked(Find(name.c_str())));
    }
}

void CDiskSyncView::next()
{
    const std::vector<std::string> backNext{"disk_sync_back", "disk_sync_next"};
    const std::vector<std::string> backStart{"disk_sync_back", "disk_sync_btnstart"};
    if (m_shownPanel == "vec_disk_sync_select") {
        // The mirror radio leads to the mirror warnings; otherwise the join choice panel shows.
        if (isChecked(Find("disk_sync_select_sync"))) {
            showPanel("vec_disk_sync_warn1", "hor_disk_sync_initcontrol", backNext);
        } else {
            showPanel("vec_disk_extend_select", "hor_disk_sync_initcontrol", backNext);
        }
    } else if (m_shownPanel == "vec_disk_sync_warn1") {
        showPanel("vec_disk_sync_warn2", "hor_disk_sync_initcontrol", backNext);
        if (auto* check = Find<QCheckBox>("disk_sync_warn2_check")) check->setChecked(false);
        // Next starts disabled on warn2 until its checkbox is ticked.
        if (QWidget* n = Find("disk_sync_next")) n->setEnabled(false);
    } else if (m_shownPanel == "vec_disk_sync_warn2") {
        // Next does nothing here until the warning is checked.
        if (!isChecked(Find("disk_sync_warn2_check"))) return;
        showPanel("vec_disk_sync_warn3", "hor_disk_sync_initcontrol", backStart);
        if (QWidget* s = Find("disk_sync_btnstart")) s->setEnabled(true);
    } else if (m_shownPanel == "vec_disk_extend_select") {
        if (isChecked(Find("disk_sync_extend_sync"))) {
            showPanel("vec_disk_extend_warn", "hor_disk_sync_initcontrol", backStart);
            if (auto* check = Find<QCheckBox>("disk_extend_warn_check")) check->setChecked(false);
            onSelect("disk_extend_warn_check");
        } else {
            // Two separate disks need no work on the box.
            postToLogin(UM_SHOW_DEVICE_SCAN, 3);
        }
    }
    // Next is re-enabled on every panel but warn2, whose checkbox alone controls it.
    if (QWidget* n = Find("disk_sync_next"); n && m_shownPanel != "vec_disk_sync_warn2") n->setEnabled(true);
}

void CDiskSyncView::start()
{
    const bool extend = m_shownPanel == "vec_disk_extend_warn";
    // A join needs its warning checked; a mirror starts only from warn3.
    if (extend && !isChecked(Find("disk_extend_warn_check"))) return;
    if (!extend && m_shownPanel != "vec_disk_sync_warn3") return;
    m_elapsed = 0;
    // Shows 00:00:00 at once rather than waiting a second for the first timeout.
    tick();
    m_elapsed = 0;
    m_clock->start();
    if (extend) {
        setText("disk_extend_ing_msg", GetLangString("TQ_UI_DISKSYNC_LBL_EXMSG"));
        // A 0 to 0 range shows the bar as busy, since no progress is reported.
        setProgress(Find("disk_extend_ing_ingprogress"), 0, 0);
        showPanel("vec_disk_extend_ing", "");
    } else {
        setProgress(Find("disk_sync_ingprogress"), 0, 0);
        showPanel("vec_disk_sync_ing", "");
    }
    // The join or mirror call runs on the worker; its code comes back to onDone with the same
    // extend flag.
    run([extend] { return extend ? joinDisks() : mirrorDisks(); }, [this, extend](int rc) { onDone(rc, extend); });
}

void CDiskSyncView::onDone(int rc, bool extend)
{
    // The clock stops whether the work failed or succeeded.
    m_clock->stop();
    if (rc != 0) {
        ShowErrorCodeBox(rc);
        postToLogin(UM_SHOW_START);
        return;
    }
    showPanel(extend ? "vec_disk_extend_success" : "vec_disk_sync_success", "hor_disk_sync_success");
}

void CDiskSyncView::tick()
{
    // Shows the current count and then advances it by one each second.
    setText("disk_sync_ing_time", GetLangString("TQ_UI_DISKSYNC_LBL_SYNCTIME") + ClockText(m_elapsed));
    ++m_elapsed;
}
