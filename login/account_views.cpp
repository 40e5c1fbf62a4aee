/*
 * The login window's account views: LoginView signs in with phone and password, and four forms
 * handle registration and password reset. LoginView runs AccountLogin on a worker thread and hands
 * the result back to the window thread through PostToUi. The four forms share AccountFormView. It
 * finds each control by the name "<prefix>_<suffix>", localizes the controls and routes clicks to
 * the subclass's check, checkForCode, goBack and onCheckChanged. A click on ok or get-code shows
 * the key of the first input fault, or kNoAccountServiceKey when the input passes. The send-code
 * countdown is one process-wide counter that the visible counting form decrements once per timer
 * tick.
 */
#include "login/account_views.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <memory>

#include "base/app_files.h"
#include "base/easy_log.h"
#include "login/account_checks.h"
#include "login/area_list.h"
#include "login/login_messages.h"
#include "login/login_window.h"
#include "login/view_util.h"
#include "shell/lang_strings.h"

namespace {

// Seconds left before a code may be sent again. It is set through SetCodeCountdown, and OnMessage
// decrements it once per kCodeCountdownTimer tick while a counting form is visible. It is atomic,
// so reads and writes from different threads are defined.
std::atomic<int> g_codeCountdown{0};

// Posts with lParam 0. A null window makes this a no-op.
void post(ui::WindowImplBase* window, uint32_t msg, ui::WPARAM wParam = 0)
{
    if (window) {
        platform::PostMessage(window->Handle(), msg, wParam, 0);
    }
}

// Switches only when the window is a CLoginWindowBase. Any other window is left as it is.
void showLoginView(ui::WindowImplBase* window)
{
    if (auto* login = dynamic_cast<CLoginWindowBase*>(window)) {
        login->SwitchToView(CLoginWindowBase::kLoginViewIndex, 0);
    }
}

// Only a QLineEdit gets the placeholder. Null and other widget types fail the qobject_cast and are
// skipped.
void setHint(QWidget* edit, const char* key)
{
    if (auto* line = qobject_cast<QLineEdit*>(edit)) {
        line->setPlaceholderText(QString::fromStdString(GetLangString(key)));
    }
}

void setVisible(QWidget* w, bool visible)
{
    if (w) w->setVisible(visible);
}

}  // namespace

void SetCodeCountdown(int seconds) { g_codeCountdown = seconds; }

int CodeCountdown() { return g_codeCountdown.load(); }

// ---- LoginView --------------------------------------------------------

LoginView::LoginView() = default;

// Waits for a running login worker before the view's members go away.
LoginView::~LoginView()
{
    if (m_thread.joinable()) m_thread.join();
}

// Looks the controls up once by name. Any of them may be null, so every later use checks the
// pointer first.
void LoginView::Init()
{
    m_phone = Find<QLineEdit>("login_phone");
    m_pass = Find<QLineEdit>("login_pass");
    m_passCover = Find<QPushButton>("login_pass_c");
    m_login = Find<QPushButton>("login_login");
    m_auto = Find<QCheckBox>("login_auto");
    m_area = Find<QComboBox>("login_area");
    if (m_phone) m_phone->setMaxLength(kAccountPhoneMax);
    if (m_pass) m_pass->setMaxLength(kAccountPasswordMax);
    // The button stays disabled until updateLoginButton sees a password long enough.
    if (m_login) m_login->setEnabled(false);
    for (const char* name : {"login_title", "login_tips", "login_login", "login_auto", "login_pass_c", "login_get_code",
                             "login_code_btn", "login_pass_btn"}) {
        LocalizeTextPlain(Find(name));
    }
    // Links: the underline comes from the style sheet.
    LocalizeTextPlain(Find("login_reg"));
    LocalizeTextPlain(Find("login_forget"));
    setHint(m_phone, "TQ_UI_LOGINVIEW_REDIT_PHONE");
    setHint(m_pass, "TQ_UI_LOGINVIEW_EDIT_PASSWORD");
    setHint(Find("login_code"), "TQ_UI_LOGINVIEW_EDIT_INPUTVERIFYCODE");
    // The auto-login box mirrors the persisted Auto marker.
    if (m_auto) m_auto->setChecked(settings::MarkerPresent(settings::Marker::Auto));
    FillAreaList(m_area);
    showPasswordCover(true);
}

// Leaves the password empty, so the updateLoginButton call at the end always disables the button.
void LoginView::Reset()
{
    if (m_phone) m_phone->clear();
    if (m_pass) m_pass->clear();
    SetControlText(Find("login_err"), "");
    showPasswordCover(true);
    if (m_auto) m_auto->setChecked(false);
    updateLoginButton();
}

// Each activation re-selects the default calling code, +86 at row 25, discarding the user's last
// choice.
void LoginView::Activate(ui::WPARAM) { SelectDefaultArea(m_area); }

// The cover button and the password edit are shown one at a time.
void LoginView::showPasswordCover(bool cover)
{
    setVisible(m_passCover, cover);
    setVisible(m_pass, !cover);
}

void LoginView::updateLoginButton()
{
    if (m_login) {
        // The button is enabled at kAccountPasswordMin characters or more while no login runs. For
        // example, 7 characters keep it disabled, and 8 characters with m_running false enable it.
        const bool long_enough = m_pass && m_pass->text().size() >= kAccountPasswordMin;
        m_login->setEnabled(long_enough && !m_running);
    }
}

void LoginView::Notify(ui::TNotifyUI& msg)
{
    // Notifications are shared across views, so only senders inside this view's root are handled.
    if (!m_root || !m_root->isAncestorOf(msg.pSender)) {
        return;
    }
    const std::string& name = msg.sName;
    if (msg.sType == "click") {
        if (name == "login_close") {
            post(m_window, UM_APP_EXIT);
        } else if (name == "login_login") {
            startLogin();
        } else if (name == "login_small") {
            m_window->showMinimized();
        } else if (name == "login_reg") {
            post(m_window, UM_SHOW_REG1);
        } else if (name == "login_forget") {
            post(m_window, UM_SHOW_FORGET);
        } else if (name == "login_pass_c") {
            // Clicking the cover swaps in the real edit and focuses it, so typing lands there.
            showPasswordCover(false);
            if (m_pass) m_pass->setFocus();
        }
    } else if (msg.sType == "killfocus" && name == "login_pass") {
        // The cover shows while the password is empty and the edit has no focus.
        if (m_pass && m_pass->text().isEmpty()) showPasswordCover(true);
    } else if (msg.sType == "textchanged") {
        if (name == "login_pass") {
            updateLoginButton();
        } else if (name == "login_phone" && m_phone && m_phone->text().isEmpty()) {
            // Emptying the phone number clears a stale error.
            SetControlText(Find("login_err"), "");
        }
    } else if (msg.sType == "return") {
        // Enter uses the same gate as a click: the view must be visible and the button enabled.
        if (IsVisible() && m_login && m_login->isEnabled()) startLogin();
    }
}

void LoginView::startLogin()
{
    // Refuses re-entry: while a login runs, or while the button is disabled, nothing starts.
    if (m_running || !m_login || !m_login->isEnabled()) {
        return;
    }
    // The button and flag are set before the worker exists, so a click or Enter in between is
    // refused.
    m_login->setEnabled(false);
    m_running = true;
    // The previous worker has already posted its result, so this join only reaps it before
    // m_thread is reused.
    if (m_thread.joinable()) m_thread.join();
    // The inputs are copied on the window thread. The worker touches only these copies and the
    // window handle.
    const std::string phone = EditText(m_phone);
    const std::string password = EditText(m_pass);
    const std::string area = SelectedAreaCode(m_area).toStdString();
    const bool autoLogin = m_auto && m_auto->isChecked();
    m_thread = std::jthread([this, hwnd = m_window->Handle(), phone, password, area, autoLogin] {
        CEasyLog::LogInfoMsg("start login net" + area + ":" + phone);
        std::string errorText;
        const int rc = AccountLogin(area, phone, password, errorText);
        // The results go to the controls on the window's thread.
        PostToUi(hwnd, [this, hwnd, rc, errorText, autoLogin] {
            // m_running is cleared before updateLoginButton so the button can become enabled
            // again.
            m_running = false;
            // On success the Auto marker follows the check box, and the device scan view is
            // requested. A failure with empty text leaves the error label unchanged.
            if (rc == 0) {
                if (autoLogin) {
                    settings::SetMarker(settings::Marker::Auto);
                } else {
                    settings::ClearMarker(settings::Marker::Auto);
                }
                platform::PostMessage(hwnd, UM_SHOW_DEVICE_SCAN, 0, 0);
            } else if (!errorText.empty()) {
                SetControlText(Find("login_err"), errorText);
            }
            updateLoginButton();
        });
    });
}

// ---- the forms --------------------------------------------------------

QWidget* AccountFormView::part(const char* suffix) const
{
    // For example, prefix "reg1" and suffix "ok" give "reg1_ok".
    const std::string name = m_prefix + "_" + suffix;
    return Find(name.c_str());
}

std::string AccountFormView::text(const char* suffix) const { return EditText(part(suffix)); }

void AccountFormView::showError(const std::string& key)
{
    // An empty key clears the label. Any other key shows its language string in the label named by
    // m_errorName, for example "reg2_code_msg" for Reg2View.
    SetControlText(Find(m_errorName.c_str()), key.empty() ? std::string() : GetLangString(key));
}

void AccountFormView::clearFields()
{
    for (const char* suffix : {"phone", "pass", "pass_again", "code"}) {
        // Read-only edits keep their text. Only editable ones are cleared.
        if (auto* edit = qobject_cast<QLineEdit*>(part(suffix)); edit && !edit->isReadOnly()) edit->clear();
    }
    showError("");
}

void AccountFormView::initCommon(const char* titleKey)
{
    if (QWidget* title = part("title")) {
        // The key is written as the title's text first, because LocalizeTextPlain translates from
        // the text it finds.
        title->setProperty("text", QString::fromLatin1(titleKey));
        LocalizeTextPlain(title);
    }
    for (const char* suffix : {"ok", "back", "get_code", "chk_prop"}) {
        LocalizeTextPlain(part(suffix));
    }
    for (QLabel* label : m_root->findChildren<QLabel*>()) {
        // Any label in the view whose text starts with "TQ_" is taken as a language key and
        // translated.
        if (label->text().startsWith(QStringLiteral("TQ_"))) LocalizeTextPlain(label);
    }
    if (auto* phone = qobject_cast<QLineEdit*>(part("phone"))) phone->setMaxLength(kAccountPhoneMax);
    for (const char* suffix : {"pass", "pass_again"}) {
        if (auto* edit = qobject_cast<QLineEdit*>(part(suffix))) edit->setMaxLength(kAccountPasswordMax);
    }
    setHint(part("phone"), "TQ_UI_LOGINVIEW_REDIT_PHONE");
    setHint(part("code"), "TQ_UI_LOGINVIEW_EDIT_INPUTVERIFYCODE");
    FillAreaList(qobject_cast<QComboBox*>(part("area")));
}

// The default checks the typed phone number. Reg2View and LoginForget1View check the number held
// in m_record instead.
std::string AccountFormView::checkForCode() const { return CheckPhone(text("phone")); }

void AccountFormView::Notify(ui::TNotifyUI& msg)
{
    if (!m_root || !m_root->isAncestorOf(msg.pSender)) {
        return;
    }
    // Strips "<prefix>_" from the sender's name. For example, "reg2_get_code" with prefix "reg2"
    // gives "get_code". A name without the prefix gives "" and matches no branch.
    const std::string local = msg.sName.rfind(m_prefix + "_", 0) == 0 ? msg.sName.substr(m_prefix.size() + 1) : "";
    if (msg.sType == "click") {
        if (local == "close") {
            post(m_window, UM_APP_EXIT);
        } else if (local == "small") {
            m_window->showMinimized();
        } else if (local == "back") {
            goBack();
        } else if (local == "ok") {
            // Input faults first; good input meets the missing account service.
            const std::string key = check();
            // For example, input that passes makes check() return "", and the label then shows
            // kNoAccountServiceKey.
            showError(key.empty() ? kNoAccountServiceKey : key);
        } else if (local == "get_code") {
            const std::string key = checkForCode();
            showError(key.empty() ? kNoAccountServiceKey : key);
        } else if (local == "chk_prop") {
            onCheckChanged();
        }
    } else if (msg.sType == "selectchanged" && local == "chk_prop") {
        // The terms box is re-evaluated on both click and selectchanged.
        onCheckChanged();
    } else if (msg.sType == "textchanged" && local == "phone" && text("phone").empty()) {
        showError("");
    } else if (msg.sType == "return" && IsVisible()) {
        auto* ok = qobject_cast<QPushButton*>(part("ok"));
        // Enter presses ok only when it is enabled, so Reg1View's terms gate holds for Enter too.
        if (ok && ok->isEnabled()) ok->click();
    }
}

bool AccountFormView::OnMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam)
{
    if (msg == UM_ACCOUNT_PICTURE && m_takesPicture && IsVisible()) {
        // The posted string belongs to the receiver. unique_ptr deletes it once this branch
        // handles the message, even when there is no picture label.
        std::unique_ptr<std::string> path(reinterpret_cast<std::string*>(lParam));
        if (auto* picture = qobject_cast<QLabel*>(part("pic")); picture && path) {
            picture->setPixmap(QPixmap(QString::fromStdString(*path)));
            picture->show();
        }
        return true;
    }
    if (msg == ui::WM_TIMER && wParam == kCodeCountdownTimer && m_countsDown && IsVisible()) {
        auto* button = qobject_cast<QPushButton*>(part("get_code"));
        const int left = g_codeCountdown.load();
        // The button shows the seconds left and counts down once per tick. From 3 it shows "3",
        // "2" and "1", and on the tick at 0 it is re-enabled with the send-code text.
        if (button && left >= 1) {
            button->setEnabled(false);
            button->setText(QString::number(left));
            --g_codeCountdown;
        } else if (button) {
            button->setEnabled(true);
            button->setText(QString::fromStdString(GetLangString("TQ_UI_LOGINVIEW_MSG_SENDVCODE")));
        }
        return true;
    }
    return false;
}

// Reg1View: phone, the password twice and the code; the confirm button is
// usable once the terms are accepted.
void Reg1View::Init()
{
    // Marks Reg1View as a receiver of UM_ACCOUNT_PICTURE.
    m_takesPicture = true;
    initCommon("TQ_UI_REG_LBL_TITLE");
    setHint(part("pass"), "TQ_UI_LOGINVIEW_EDIT_SETPASSWORD1");
    setHint(part("pass_again"), "TQ_UI_LOGINVIEW_EDIT_SETPASSWORD2");
}

void Reg1View::Reset()
{
    clearFields();
    if (auto* accept = qobject_cast<QCheckBox*>(part("chk_prop"))) accept->setChecked(false);
    // Unchecking the terms box and then re-evaluating leaves ok disabled after every reset.
    onCheckChanged();
}

void Reg1View::Activate(ui::WPARAM)
{
    // Reset runs first, so each visit starts with empty fields and unchecked terms.
    Reset();
    SelectDefaultArea(qobject_cast<QComboBox*>(part("area")));
}

void Reg1View::onCheckChanged()
{
    auto* accept = qobject_cast<QCheckBox*>(part("chk_prop"));
    // ok is enabled only when the terms box exists, is visible and is checked. A missing or hidden
    // box keeps ok disabled.
    if (auto* ok = part("ok")) ok->setEnabled(accept && accept->isVisible() && accept->isChecked());
}

std::string Reg1View::check() const
{
    return CheckPasswordForm(text("phone"), text("pass"), text("pass_again"), text("code"));
}

void Reg1View::goBack() { showLoginView(m_window); }

// Reg2View: the code sent to the number given in Reg1View.
void Reg2View::Init()
{
    m_countsDown = true;
    initCommon("TQ_UI_REG_LBL_TITLE2");
}

void Reg2View::Reset() { clearFields(); }

void Reg2View::SetData(const std::any& record)
{
    // Only an AccountPhone record is taken. Any other type keeps the previous m_record.
    if (const auto* phone = std::any_cast<AccountPhone>(&record)) m_record = *phone;
    // Reset comes before area and phone are written, so clearFields cannot wipe the values just
    // set.
    Reset();
    SetControlText(part("area"), m_record.area);
    SetControlText(part("phone"), m_record.phone);
}

// The phone comes from the record passed to SetData, not from an edit.
std::string Reg2View::check() const { return CheckCodeForm(m_record.phone, text("code")); }

std::string Reg2View::checkForCode() const { return CheckPhone(m_record.phone); }

// Back goes to Reg1View through a window message, not through SwitchToView.
void Reg2View::goBack() { post(m_window, UM_SHOW_REG1); }

// LoginForgetView: the phone number and the code that proves it.
void LoginForgetView::Init()
{
    m_takesPicture = true;
    initCommon("TQ_UI_FORGET_LBL_TITLE");
}

void LoginForgetView::Reset() { clearFields(); }

void LoginForgetView::Activate(ui::WPARAM)
{
    Reset();
    SelectDefaultArea(qobject_cast<QComboBox*>(part("area")));
}

std::string LoginForgetView::check() const { return CheckCodeForm(text("phone"), text("code")); }

// Back goes to LoginView through SwitchToView.
void LoginForgetView::goBack() { showLoginView(m_window); }

// LoginForget1View: the new password for the number of LoginForgetView.
void LoginForget1View::Init()
{
    m_countsDown = true;
    initCommon("TQ_UI_FORGET_LBL_TITLE2");
    setHint(part("pass"), "TQ_UI_LOGINVIEW_EDIT_SETPASSWORD1");
    setHint(part("pass_again"), "TQ_UI_LOGINVIEW_EDIT_SETPASSWORD2");
}

void LoginForget1View::Reset() { clearFields(); }

void LoginForget1View::SetData(const std::any& record)
{
    if (const auto* phone = std::any_cast<AccountPhone>(&record)) m_record = *phone;
    Reset();
    SetControlText(part("area"), m_record.area);
    SetControlText(part("phone"), m_record.phone);
}

std::string LoginForget1View::check() const
{
    // The phone number is the one fixed in LoginForgetView and passed in through SetData.
    return CheckPasswordForm(m_record.phone, text("pass"), text("pass_again"), text("code"));
}

std::string LoginForget1View::checkForCode() const { return CheckPhone(m_record.phone); }

// Back returns to LoginForgetView through a window message.
void LoginForget1View::goBack() { post(m_window, UM_SHOW_FORGET); }
