/*
 * Drives the connect-and-login view. StartLogin starts a worker that tries the connect strategy up
 * to four times. It then runs up to four login rounds, asking for a password through a modal box
 * when the box has one. Finally it reads the firmware version before posting login-done. Every
 * worker shares one cancel flag: cancel and the destructor set it, and each run clears it when it
 * begins. A cancelled or failed run either returns to the start view or shows the failure panel
 * through a posted call. The password box runs on the UI thread: the worker sends UM_ASK_PASSWORD
 * with a request it owns, and OnMessage answers true only on OK.
 */
#include "login/tutk_view.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <chrono>

#include "base/app_files.h"
#include "base/easy_log.h"
#include "facade/tunnel/tunnel.h"
#include "facade/zel_box.h"
#include "facade/zel_files.h"
#include "facade/zel_session.h"
#include "login/login_messages.h"
#include "login/view_util.h"
#include "shell/lang_strings.h"
#include "shell/window_base.h"

namespace {

// Read by the worker, the UI and CancelRequested. Set by cancel and the destructor, cleared when
// loginThread starts.
std::atomic<bool> g_cancel{false};

void pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// When the last round failed with this code, the re-ask shows the wrong-password text instead of
// the general failure text.
constexpr int kSessionExpired = 10223;

}  // namespace

// ---- password box ---------------------------------------------------------

class CPwdBoxView : public BaseWindowView {
public:
    // Keeps a reference to the caller's request, which must outlive the modal box. confirm writes
    // the answer into it.
    CPwdBoxView(QWidget* parent, PasswordRequest& request) : BaseWindowView(parent), m_request(request) {}
    QString GetSkinFile() const override { return QStringLiteral("layout/pwd_box.xml"); }
    QString GetWindowClassName() const override { return QStringLiteral("PwdBoxWnd"); }

    void InitWindow() override
    {
        CEasyLog::LogInfoMsg("showPwdBoxMsg\n");
        LocalizeText(Find("err_box_title"));
        LocalizeText(Find("err_box_ok"));
        LocalizeText(Find("err_box_cancel"));
        LocalizeTextPlain(Find("device_pwd"));
        LocalizeTextPlain(Find("pwd_prompt"));
        LocalizeTextPlain(Find("pwd_auto"));
        SetControlText(Find("device_name"), m_request.boxName);
        // The error row appears only when the request carries a text, which loginRounds sets on
        // repeat rounds.
        if (!m_request.errorText.empty()) {
            SetControlText(Find("binds_err"), m_request.errorText);
            if (QWidget* err = Find("baind_err_layout")) err->show();
        }
        if (auto* remember = Find<QCheckBox>("pwd_auto")) {
            remember->setChecked(m_request.remember);
        }
        if (auto* ok = Find<QPushButton>("err_box_ok")) {
            // OK starts disabled and then follows whether the password field is empty.
            ok->setEnabled(false);
            ok->setDefault(true);
        }
        if (auto* pwd = Find<QLineEdit>("device_pwd")) {
            pwd->setMaxLength(32);
            pwd->setFocus();
        }
    }

    void Notify(ui::TNotifyUI& msg) override
    {
        auto* ok = Find<QPushButton>("err_box_ok");
        if (msg.sType == "click") {
            if (msg.sName == "err_box_close") {
                Close(ui::IDCLOSE);
            } else if (msg.sName == "err_box_cancel") {
                Close(ui::IDCANCEL);
            } else if (msg.sName == "err_box_ok") {
                confirm();
            }
        } else if (msg.sType == "textchanged" && msg.sName == "device_pwd") {
            if (ok) ok->setEnabled(!EditText(msg.pSender).empty());
        } else if (msg.sType == "return" && msg.sName == "device_pwd") {
            if (ok && ok->isEnabled()) confirm();
        }
    }

private:
    void confirm()
    {
        // The answer is written into the request only on OK. A cancel or close leaves the request
        // as the worker filled it.
        m_request.password = EditText(Find("device_pwd"));
        auto* remember = Find<QCheckBox>("pwd_auto");
        m_request.remember = remember && remember->isChecked();
        // The marker follows the checkbox. loginRounds checks it to decide whether to ask next
        // time or use the stored password.
        if (m_request.remember) {
            settings::SetMarker(settings::Marker::Pass);
        } else {
            settings::ClearMarker(settings::Marker::Pass);
        }
        Close(ui::IDOK);
    }
    PasswordRequest& m_request;
};

int ShowPasswordBox(QWidget* parent, PasswordRequest& request)
{
    // If Create fails, the box is deleted and IDCANCEL is returned, which the worker takes as a
    // cancelled password.
    auto* box = new CPwdBoxView(parent, request);
    if (!box->Create(QStringLiteral("Ombrix"))) {
        delete box;
        return ui::IDCANCEL;
    }
    box->CenterWindow();
    return box->ShowModal();
}

// ---- the view --------------------------------------------------------------

CBTutkView::CBTutkView() = default;

CBTutkView::~CBTutkView()
{
    // The flag and the connect cancel are set before joining, so a running worker can leave its
    // loops and the join can finish.
    g_cancel = true;
    zel_cancelConnect();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool CBTutkView::CancelRequested()
{
    return g_cancel.load();
}

void CBTutkView::Init()
{
    for (const char* name : {"tutk_title", "tutk_msg", "tutk_fail_msg", "tutk_check", "tutk_check_one", "tutk_check_two",
                             "tutk_check_three", "tutk_fail_hint"}) {
        LocalizeText(Find(name));
    }
    for (const char* name : {"tutk_again", "tutk_refresh", "tutk_cancel", "tutk_start"}) {
        LocalizeTextPlain(Find(name));
    }
}

void CBTutkView::Reset()
{
    // Clears the running flag, so a StartLogin after Reset is not refused.
    m_running = false;
    if (QWidget* ok = Find("tutk_ok_img")) ok->hide();
    if (QWidget* start = Find("tutk_start")) start->hide();
    if (QWidget* steps = Find("tutk_steps")) steps->show();
}

bool CBTutkView::OnMessage(uint32_t msg, ui::WPARAM, ui::LPARAM lParam)
{
    if (msg == UM_ASK_PASSWORD) {
        // The request belongs to the worker, which stays blocked in SendMessage while the box is
        // open. A null pointer answers false.
        auto* request = reinterpret_cast<PasswordRequest*>(lParam);
        return request && ShowPasswordBox(m_window, *request) == ui::IDOK;
    }
    return false;
}

void CBTutkView::Notify(ui::TNotifyUI& msg)
{
    // Clicks that reach this view while it is hidden are ignored.
    if (!IsVisible()) {
        return;
    }
    if (msg.sType == "click") {
        const std::string& n = msg.sName;
        if (n == "tutk_close") {
            platform::PostMessage(m_window->Handle(), UM_APP_EXIT, 0, 0);
        } else if (n == "tutk_small") {
            m_window->showMinimized();
        } else if (n == "tutk_refresh") {
            StartLogin();
        } else if (n == "tutk_again") {
            platform::PostMessage(m_window->Handle(), UM_TUTK_CANCELLED, 0, 0);
        } else if (n == "tutk_start") {
            // If a cancel was set, the start button posts a failure instead of login-done.
            platform::PostMessage(m_window->Handle(), g_cancel ? uint32_t(UM_TUTK_FAILED) : uint32_t(UM_LOGIN_DONE), 0, 0);
        } else if (n == "tutk_cancel") {
            cancel();
        }
    }
}

void CBTutkView::cancel()
{
    g_cancel = true;
    zel_cancelConnect();
    zel_abortTunnel();
    // Clearing the auto marker keeps the next start from logging in to this box automatically.
    settings::ClearMarker(settings::Marker::Auto);
    if (auto* button = Find<QPushButton>("tutk_cancel")) {
        button->setEnabled(false);
    }
    const ui::HWND hwnd = m_window->Handle();
    // The button stays disabled for 500 ms before the failure is posted. The timer is parented to
    // the view root, so it does not fire once the root is gone.
    QTimer::singleShot(500, m_root, [hwnd, this] {
        if (auto* button = Find<QPushButton>("tutk_cancel")) button->setEnabled(true);
        platform::PostMessage(hwnd, UM_TUTK_FAILED, 0, 0);
    });
}

void CBTutkView::StartLogin()
{
    // A run already in progress makes a second start a no-op.
    if (m_running) {
        return;
    }
    // While the previous worker has not ended, the start is retried every 50 ms. m_restartPending
    // keeps this to one queued retry at a time.
    if (m_thread.joinable() && !m_threadEnded) {
        // The cancelled login may still wait on the box: the new one starts
        // when it has ended, without the window waiting for it.
        if (!m_restartPending) {
            m_restartPending = true;
            QTimer::singleShot(50, m_root, [this] {
                m_restartPending = false;
                StartLogin();
            });
        }
        return;
    }
    if (m_thread.joinable()) {
        // A worker that has ended is joined here, before m_thread is given a new thread.
        m_thread.join();
    }
    const ZelDevice device = zel_currentDevice();
    SetControlText(Find("tutk_devname"), device.name);
    m_running = true;
    Reset();
    // Reset cleared the running flag, so it is set again for the new run.
    m_running = true;
    for (const char* name : {"tutk_login", "tutk_load", "tutk_cancel"}) {
        if (QWidget* w = Find(name)) w->show();
    }
    if (QWidget* result = Find("tutk_result")) result->hide();
    // Cleared before the worker starts and set by the worker once loginThread returns. StartLogin
    // reads it to tell whether a worker is still alive.
    m_threadEnded = false;
    m_thread = std::jthread([this] {
        loginThread();
        m_threadEnded = true;
    });
}

void CBTutkView::failureDisplay()
{
    CEasyLog::LogErrMsg("tutk login failed", 0);
    // Refused is set only when all four login rounds failed. A connect failure or a version
    // failure leaves None and shows the unreachable texts.
    const bool refused = m_failure == Failure::Refused;
    // This runs on the worker, so the panel change and the clearing of m_running go through a
    // posted call to the UI thread.
    PostToUi(m_window->Handle(), [this, refused] {
        SetControlText(Find("tutk_fail_devname"), zel_currentDevice().name);
        // A box that was reached but refused the login is not "switched off".
        SetControlText(Find("tutk_fail_msg"),
                       GetLangString(refused ? "TQ_UI_TUTK_LBL_LOGINFAIL" : "TQ_UI_TUTK_LBL_FAIL"));
        SetControlText(Find("tutk_fail_hint"),
                       GetLangString(refused ? "TQ_UI_FDITEM_LBL_LOGIN_FAIL" : "TQ_UI_TUTK_LBL_FAILHINT"));
        if (QWidget* result = Find("tutk_result")) result->show();
        if (QWidget* login = Find("tutk_login")) login->hide();
        m_running = false;
    });
}

void CBTutkView::ShowLoggedIn()
{
    const ZelDevice device = zel_currentDevice();
    if (QWidget* login = Find("tutk_login")) login->show();
    for (const char* name : {"tutk_load", "tutk_cancel", "tutk_steps", "tutk_pic"}) {
        if (QWidget* w = Find(name)) w->hide();
    }
    if (QWidget* result = Find("tutk_result")) result->hide();
    if (QWidget* ok = Find("tutk_ok_img")) ok->show();
    std::string text = GetLangString("TQ_UI_TUTK_LBL_LOGGEDIN");
    // Only the first "%s" is replaced with the device name. A text without one is shown as it is.
    const size_t at = text.find("%s");
    if (at != std::string::npos) {
        text.replace(at, 2, device.name);
    }
    SetControlText(Find("tutk_msg"), text);
    // The text holds "%s" where the version goes.
    std::string firmware = GetLangString("TQ_UI_MSG_FWVER");
    // When the text has no placeholder, the version is appended to its end.
    if (const size_t at = firmware.find("%s"); at != std::string::npos)
        firmware.replace(at, 2, device.firmwareVersion);
    else
        firmware += device.firmwareVersion;
    SetControlText(Find("tutk_devname"), firmware);
}

bool CBTutkView::loginRounds()
{
    const std::string user = zel_currentUserName();
    bool askAgain = false;
    int lastError = 0;
    // Up to four rounds, each of which first checks the cancel flag and stops with false if it is
    // set.
    for (int round = 0; round < 4; ++round) {
        if (g_cancel) {
            return false;
        }
        int hasPassword = 0;
        // A box that cannot tell before a session (it refused one) is taken
        // to have a password: asking beats four refused logins.
        if (!zel_getGetPasswordStatus(hasPassword) && !zel_getGetPasswordStatus(hasPassword)) {
            hasPassword = 1;
        }
        ZelDevice device = zel_currentDevice();
        int error = 0;
        // A box without a password is logged in to directly. A refusal retries after 10 ms without
        // asking.
        if (!hasPassword) {
            if (loginDevice(error, user, device)) {
                return true;
            }
            pause(10);
            continue;
        }
        DbUser row = m_db.getUser(user);
        std::string password = row.pass;
        // The person is asked when no password is stored, after any failed round, or when the
        // remember marker is absent. Example: with a stored password and the marker set, round 1
        // logs in silently, and round 2 after a refusal asks with the error text.
        if (password.empty() || askAgain || !settings::MarkerPresent(settings::Marker::Pass)) {
            PasswordRequest request;
            request.boxName = device.name;
            if (askAgain) {
                request.errorText = GetLangString(lastError == kSessionExpired ? "TQ_UI_MSG_ERR_BINDPWD"
                                                                               : "TQ_UI_FDITEM_LBL_LOGIN_FAIL");
            }
            request.remember = settings::MarkerPresent(settings::Marker::Pass);
            // SendMessage blocks this worker until the box on the UI thread closes. Any answer but
            // 1 ends the rounds as PasswordCancelled.
            if (platform::SendMessage(m_window->Handle(), UM_ASK_PASSWORD, 0, reinterpret_cast<ui::LPARAM>(&request)) != 1) {
                m_failure = Failure::PasswordCancelled;
                return false;
            }
            password = request.password;
            // The user row is added or updated. The password is saved only when remember was
            // ticked; otherwise an empty one is stored.
            if (row.name.empty()) {
                m_db.addUser(user, request.remember ? password : "", "", device.name);
            } else {
                m_db.updateUser(user, request.remember ? password : "", row.area, row.uname);
            }
        }
        // The password goes into both the local copy and the current device record before the
        // login.
        device.password = password;
        zel_setCurrentDevice(device);
        if (loginDevice(error, user, device)) {
            return true;
        }
        lastError = error;
        pause(10);
        askAgain = true;
    }
    // Four failed rounds end as Refused, which failureDisplay shows as a refused login rather than
    // a box that is switched off.
    m_failure = Failure::Refused;
    return false;
}

void CBTutkView::loginThread()
{
    // Each run starts with the flag cleared and no failure recorded.
    g_cancel = false;
    m_failure = Failure::None;
    bool connected = false;
    // Up to four connect attempts, 10 ms apart, stopping early on success or cancel.
    for (int attempt = 0; attempt < 4 && !connected && !g_cancel; ++attempt) {
        ZelConnectOutcome outcome;
        connected = zel_connectStrategy(&outcome);
        // A box that answered but refused the session wants its password:
        // the login rounds below ask for it.
        if (!connected && !outcome.cancelled && outcome.connectResult > 0) {
            CEasyLog::LogErrMsg("box reached, login refused:", outcome.connectResult);
            connected = true;
        }
        if (!connected) {
            pause(10);
        }
    }
    // The cancel flag is checked again after the rounds, so a cancel that arrives during a
    // successful login still fails the run.
    if (!connected || g_cancel || !loginRounds() || g_cancel) {
        // Only a refused password box without a cancel returns to the start. Every other failure
        // shows the failure panel.
        if (m_failure == Failure::PasswordCancelled && !g_cancel) {
            // The person said no: back to the start, and no automatic login
            // that would bring the same box straight back.
            settings::ClearMarker(settings::Marker::Auto);
            m_running = false;
            platform::PostMessage(m_window->Handle(), UM_TUTK_CANCELLED, 0, 0);
            return;
        }
        failureDisplay();
        return;
    }
    ZelDeviceList space;
    getDeviceSpace(space);
    // Up to four version reads with no pause between them. The first success stores the version on
    // the current device and posts the result.
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::string version;
        if (zel_GetVersion(version)) {
            ZelDevice device = zel_currentDevice();
            device.firmwareVersion = version;
            zel_setCurrentDevice(device);
            // m_running is cleared before the message is posted, so the view can be started again
            // when it is handled.
            m_running = false;
            platform::PostMessage(m_window->Handle(), g_cancel ? uint32_t(UM_TUTK_FAILED) : uint32_t(UM_LOGIN_DONE), 0, 0);
            return;
        }
    }
    // Four failed reads show the failure panel. m_failure is still None here, so the unreachable
    // texts are used.
    failureDisplay();
}
