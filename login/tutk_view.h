// CBTutkView: reaches the box chosen by the start view (on the LAN, else
// through the tunnel), logs in (asking for the box password with the password
// box when the box has one), reads the firmware version and posts
// UM_LOGIN_DONE; failures show its failure panel. The login runs on the
// view's thread; the password box is asked for by a sent message.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "platform/ui/ui_kit.h"
#include "transfers/db/db_manager.h"

// What the login thread asks the UI thread for (UM_ASK_PASSWORD).
struct PasswordRequest {
    std::string boxName;
    std::string errorText;  // shown under the field when not empty
    bool remember = false;  // in: the current choice; out: the user's
    std::string password;   // out
};

class CBTutkView : public ui::CustomBaseView {
public:
    CBTutkView();
    ~CBTutkView() override;

    void Init() override;
    void Notify(ui::TNotifyUI& msg) override;
    void Reset() override;
    bool OnMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam) override;

    void StartLogin();
    bool IsRunning() const { return m_running; }
    // The login reached the box: the success state with the box's name.
    void ShowLoggedIn();
    static bool CancelRequested();

private:
    void loginThread();
    bool loginRounds();
    void failureDisplay();
    void cancel();

    std::atomic<bool> m_running{false};
    // Why the last login rounds ended without a session.
    enum class Failure { None, PasswordCancelled, Refused };
    std::atomic<Failure> m_failure{Failure::None};
    std::atomic<bool> m_threadEnded{true};
    bool m_restartPending = false;
    std::jthread m_thread;
    DBManager m_db;
};

// The password box: 1 with the password when confirmed, 2 or 8 without.
int ShowPasswordBox(QWidget* parent, PasswordRequest& request);
