// The account views of the login window: LoginView (phone number and
// password), Reg1View and Reg2View (registration), LoginForgetView and
// LoginForget1View (password reset). No account service exists: the login
// fails with the account service's (empty) text, and the forms check their
// input and then say that accounts are not available.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "platform/ui/ui_kit.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

// What Reg2View and LoginForget1View are given (SetData).
struct AccountPhone {
    std::string area;  // "+86"
    std::string phone;
};

// Window message carrying a picture path for Reg1View and LoginForgetView;
// lParam: std::string* (UTF-8), taken by the receiver.
inline constexpr uint32_t UM_ACCOUNT_PICTURE = 1074;
// Timer of the send-code countdown.
inline constexpr ui::WPARAM kCodeCountdownTimer = 333;
// Seconds left before a code may be sent again (process-wide).
void SetCodeCountdown(int seconds);
int CodeCountdown();

class LoginView : public ui::CustomBaseView {
public:
    LoginView();
    ~LoginView() override;
    void Init() override;
    void Notify(ui::TNotifyUI& msg) override;
    void Reset() override;
    void Activate(ui::WPARAM param) override;
    bool IsLoggingIn() const { return m_running; }

private:
    void startLogin();
    void showPasswordCover(bool cover);
    void updateLoginButton();

    QLineEdit* m_phone = nullptr;
    QLineEdit* m_pass = nullptr;
    QPushButton* m_passCover = nullptr;
    QPushButton* m_login = nullptr;
    QCheckBox* m_auto = nullptr;
    QComboBox* m_area = nullptr;
    std::atomic<bool> m_running{false};
    std::jthread m_thread;
};

// The common part of the four forms: controls named "<prefix>_...", the
// area list or label, the error label, and the buttons that move on.
class AccountFormView : public ui::CustomBaseView {
public:
    void Notify(ui::TNotifyUI& msg) override;
    bool OnMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam) override;

protected:
    AccountFormView(std::string prefix, std::string errorName)
        : m_prefix(std::move(prefix)), m_errorName(std::move(errorName))
    {
    }
    QWidget* part(const char* suffix) const;
    std::string text(const char* suffix) const;
    void showError(const std::string& key);
    void clearFields();
    void initCommon(const char* titleKey);
    // The key of the first fault of the form, "" when fine.
    virtual std::string check() const = 0;
    virtual std::string checkForCode() const;
    virtual void goBack() = 0;
    virtual void onCheckChanged() {}
    // Reg2View and LoginForget1View count down their send-code button.
    bool m_countsDown = false;
    // Reg1View and LoginForgetView take a picture message.
    bool m_takesPicture = false;
    std::string m_prefix;
    std::string m_errorName;
    AccountPhone m_record;
};

class Reg1View : public AccountFormView {
public:
    Reg1View() : AccountFormView("reg1", "reg1_lbl_err") {}
    void Init() override;
    void Reset() override;
    void Activate(ui::WPARAM param) override;

protected:
    std::string check() const override;
    void goBack() override;
    void onCheckChanged() override;
};

class Reg2View : public AccountFormView {
public:
    Reg2View() : AccountFormView("reg2", "reg2_code_msg") {}
    void Init() override;
    void Reset() override;
    void SetData(const std::any& record) override;

protected:
    std::string check() const override;
    std::string checkForCode() const override;
    void goBack() override;
};

class LoginForgetView : public AccountFormView {
public:
    LoginForgetView() : AccountFormView("forget", "forget_msg") {}
    void Init() override;
    void Reset() override;
    void Activate(ui::WPARAM param) override;

protected:
    std::string check() const override;
    void goBack() override;
};

class LoginForget1View : public AccountFormView {
public:
    LoginForget1View() : AccountFormView("forget1", "forget1_lbl_err") {}
    void Init() override;
    void Reset() override;
    void SetData(const std::any& record) override;

protected:
    std::string check() const override;
    std::string checkForCode() const override;
    void goBack() override;
};
