// CBindView: the start view. The user types a 16-character bind code (or
// picks a remembered one), or scans the QR code with the phone app; the view
// looks the box up in the cloud, remembers the code and hands over to the
// remote-access view (UM_SHOW_TUTK). Cloud work runs on the view's threads;
// their results come back as posted calls.
#pragma once

#include <QPointer>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "login/user_list_view.h"
#include "platform/ui/ui_kit.h"
#include "transfers/db/db_manager.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CBindView : public ui::CustomBaseView {
public:
    CBindView();
    ~CBindView() override;

    void Init() override;
    void Notify(ui::TNotifyUI& msg) override;
    void Show() override;
    bool OnMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam) override;
    void Reset() override;

    void ShowQrLogin();
    void ShowCodeLogin();
    bool IsQrLogin() const { return m_qrLogin; }
    void StartCodeLogin();
    void StartQrThread();
    bool IsCodeListOpen() const { return !m_userList.isNull(); }
    CUserListView* CodeList() const { return m_userList; }
    void ToggleCodeList();
    void CloseCodeList();
    // The countdown of the QR code shown (seconds).
    static int QrCountdown();
    // Drops the pending cloud authorisation (after a login).
    static void ReleasePendingAuth();

private:
    void bindThread(std::string code);
    void qrThread(std::stop_token stop);
    void refreshRememberedNames();
    void deletePendingCode();
    void onAuthAnswer();
    void onQrTimer();
    void setBindCode(const std::string& code);
    std::string newestCode();
    void joinThreads();

    QLineEdit* m_bc = nullptr;
    QPushButton* m_login = nullptr;
    QPushButton* m_pulldown = nullptr;
    QCheckBox* m_auto = nullptr;
    QLabel* m_qrcode = nullptr;
    QPushButton* m_qrFresh = nullptr;
    QWidget* m_qrRefreshTip = nullptr;
    std::string m_hint;
    DBManager m_db;
    DbUser m_pendingDelete;
    QPointer<CUserListView> m_userList;
    bool m_qrLogin = true;
    std::atomic<bool> m_qrFetching{false};
    std::atomic<bool> m_qrThreadRunning{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_qrGeneration{0};
    std::jthread m_qrThread;
    std::atomic<bool> m_bindEnded{true};
    std::jthread m_bindThread;
};
