/*
 * Runs the modal vault-unlock box. The password field enables OK once it holds at least eight
 * characters that differ from the hint text. OK or Return starts a window job that waits for the
 * vault to report open, unlocks it for the current device, and stores the path and answer under a
 * mutex. The job keeps only the window handle, a copy of the password and a shared busy flag. It
 * reaches the box only through posted calls that look the window up by its handle. OpenVaultLogin
 * closes any earlier box, runs the new one modally and, on OK, reads the stored results back.
 */
#include "login/encrypt_login_view.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <chrono>
#include <mutex>

#include "base/easy_log.h"
#include "facade/zel_box.h"
#include "facade/zel_session.h"
#include "login/view_util.h"
#include "shell/lang_strings.h"
#include "shell/window_jobs.h"

namespace {

// Guards the two result strings below. The job thread writes them, and OpenVaultLogin reads them
// after the modal loop has returned.
std::mutex g_resultLock;
std::string g_vaultPath;
std::string g_unlockAnswer;
// The box last opened by OpenVaultLogin. The QPointer turns null once that box is destroyed, so a
// box that is already gone is not closed again.
QPointer<CEncryptLoginView> g_openBox;

// A seven-character entry keeps OK disabled; eight enables it.
constexpr int kMinVaultPassword = 8;

}  // namespace

CEncryptLoginView::CEncryptLoginView(QWidget* parent) : BaseWindowView(parent) {}

CEncryptLoginView::~CEncryptLoginView() = default;

std::string CEncryptLoginView::VaultPathOf(const std::string& boxPath)
{
    // Cuts everything up to and including the first "/tmp/mnt/", wherever it occurs.
    // "/tmp/mnt/sda1/vault" gives "sda1/vault", and a path without the prefix comes back
    // unchanged.
    const std::string prefix = "/tmp/mnt/";
    const size_t at = boxPath.find(prefix);
    return at == std::string::npos ? boxPath : boxPath.substr(at + prefix.size());
}

std::string CEncryptLoginView::LastVaultPath()
{
    std::lock_guard<std::mutex> guard(g_resultLock);
    return g_vaultPath;
}

std::string CEncryptLoginView::LastUnlockAnswer()
{
    std::lock_guard<std::mutex> guard(g_resultLock);
    return g_unlockAnswer;
}

void CEncryptLoginView::InitWindow()
{
    // The hint serves both as the placeholder and as a value that Notify refuses as a password.
    m_hint = GetLangString("TQ_UI_MSG_BIN_PWD");
    if (auto* pwd = Find<QLineEdit>("device_pwd")) {
        pwd->setMaxLength(32);
        pwd->setPlaceholderText(QString::fromStdString(m_hint));
        pwd->setFocus();
    }
    LocalizeText(Find("err_box_title"));
    LocalizeText(Find("err_box_ok"));
    LocalizeText(Find("err_box_cancel"));
    LocalizeTextPlain(Find("encrypt_text"));
    LocalizeTextPlain(Find("err_msgpwd"));
    LocalizeTextPlain(Find("err_forgetpwd"));
    if (auto* ok = Find<QPushButton>("err_box_ok")) {
        ok->setEnabled(false);
        ok->setDefault(true);
    }
}

void CEncryptLoginView::Notify(ui::TNotifyUI& msg)
{
    auto* ok = Find<QPushButton>("err_box_ok");
    if (msg.sType == "click") {
        if (msg.sName == "err_box_close") {
            Close(ui::IDCLOSE);
        } else if (msg.sName == "err_box_cancel") {
            Close(ui::IDCANCEL);
        } else if (msg.sName == "err_box_ok") {
            startUnlock();
        } else if (msg.sName == "err_msgpwd") {
            showHint();
        }
    } else if (msg.sType == "textchanged" && msg.sName == "device_pwd") {
        const std::string text = EditText(msg.pSender);
        // m_password keeps the last usable text. A shorter entry, or one equal to the hint, only
        // turns OK off, and Return checks the same enabled state.
        const bool usable = text.size() >= kMinVaultPassword && text != m_hint;
        if (usable) {
            m_password = text;
        }
        if (ok) ok->setEnabled(usable);
    } else if (msg.sType == "return") {
        if (ok && ok->isEnabled()) startUnlock();
    }
}

ui::LRESULT CEncryptLoginView::HandleMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled)
{
    handled = RunViewCall(msg, lParam);
    return handled ? 1 : 0;
}

void CEncryptLoginView::showHint()
{
    const ui::HWND hwnd = Handle();
    // Tries the tip lookup twice, 100 ms apart. If both tries fail, the value field is left as it
    // was.
    std::thread([hwnd] {
        std::string tips;
        for (int i = 0; i < 2; ++i) {
            if (zel_tqVaultGetTipsN(tips)) {
                PostToUi(hwnd, [hwnd, tips] {
                    if (auto* box = static_cast<CEncryptLoginView*>(ui::FromHandle(hwnd))) {
                        SetControlText(box->Find("err_pwdvalue"), tips);
                    }
                });
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }).detach();  // short and bounded; its result goes through the window's handle, checked on arrival
}

void CEncryptLoginView::startUnlock()
{
    // The busy flag is shared with the job, which clears it. Until then, a second OK or Return is
    // dropped.
    if (*m_busy) {
        return;
    }
    if (auto* ok = Find<QPushButton>("err_box_ok")) ok->setEnabled(false);
    // Clears the previous error text before a new attempt.
    SetControlText(Find("err_pwdvalue"), "");
    *m_busy = true;
    RunWindowJob("vault-unlock",
                 [hwnd = Handle(), password = m_password, busy = m_busy] { unlockThread(hwnd, password, busy); });
}

void CEncryptLoginView::unlockThread(ui::HWND hwnd, std::string password, std::shared_ptr<std::atomic<bool>> busy)
{
    // Each result reaches the box only while it is open (checked by handle).
    auto fail = [&](const std::string& key) {
        *busy = false;
        PostToUi(hwnd, [hwnd, key] {
            auto* box = static_cast<CEncryptLoginView*>(ui::FromHandle(hwnd));
            SetControlText(box->Find("err_pwdvalue"), GetLangString(key));
            if (auto* ok = box->Find<QPushButton>("err_box_ok")) ok->setEnabled(true);
        });
    };
    CEasyLog::LogInfoMsg("EncryptSpaceIsOpen");
    bool isSet = false;
    // At most three checks with 100 ms pauses between them, so about 200 ms of waiting in total.
    for (int i = 0; i < 3 && !isSet; ++i) {
        isSet = zel_tqVaultIsOpen();
        if (!isSet) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!isSet) {
        CEasyLog::LogInfoMsg("EncryptSpaceIsOpen status == 0");
        fail("TQ_Access_EncryptedSpace_Notset_Open");
        return;
    }
    CEasyLog::LogInfoMsg("EncryptSpaceIsOpen status == 1 EcncryptSpaceLoginN");
    std::string token;
    const int rc = zel_vaultUnlock(password, zel_currentDevice(), 2, token);
    // These two codes show the wrong-password text. Any other non-zero code shows the general
    // login failure.
    if (rc == 13106 || rc == 13016) {
        fail("TQ_UI_MSG_ERR_BINDPWD");
        return;
    }
    if (rc != 0) {
        fail("TQ_Operate_Options_Login_Fail");
        return;
    }
    CEasyLog::LogInfoMsg("EcncryptSpaceLoginN  success token:***");
    std::string path;
    if (!zel_tqVaultGetPath(path)) {
        fail("TQ_Operate_Options_Login_Fail");
        return;
    }
    CEasyLog::LogInfoMsg("EncryptSpacePath  success path" + path);
    {
        // The results are stored before the close is posted. OpenVaultLogin reads them once
        // ShowModal returns IDOK, so it sees this unlock's values.
        std::lock_guard<std::mutex> guard(g_resultLock);
        g_vaultPath = VaultPathOf(path);
        g_unlockAnswer = token;
    }
    *busy = false;
    PostToUi(hwnd, [hwnd] { ui::FromHandle(hwnd)->Close(ui::IDOK); });
}

int OpenVaultLogin(QWidget* parent, std::string& path, std::string& answer)
{
    // Only one box at a time: an earlier box still open is cancelled first.
    if (g_openBox) {
        g_openBox->Close(ui::IDCANCEL);
    }
    auto* box = new CEncryptLoginView(parent);
    g_openBox = box;
    // When Create fails, the box is deleted here and the caller sees a cancel.
    if (!box->Create(QStringLiteral("Ombrix"))) {
        delete box;
        return ui::IDCANCEL;
    }
    box->CenterWindow();
    const int result = box->ShowModal();
    // The outputs are written only on IDOK. On a cancel or close they keep what the caller passed
    // in.
    if (result == ui::IDOK) {
        path = CEncryptLoginView::LastVaultPath();
        answer = CEncryptLoginView::LastUnlockAnswer();
    }
    return result;
}
