// CEncryptLoginView: the modal box that unlocks the box's vault. The unlock
// runs on the box's thread; its results come back as posted calls.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "shell/window_base.h"

class CEncryptLoginView : public BaseWindowView {
public:
    explicit CEncryptLoginView(QWidget* parent);
    ~CEncryptLoginView() override;
    QString GetSkinFile() const override { return QStringLiteral("layout/encrypt_login_box.xml"); }
    QString GetWindowClassName() const override { return QStringLiteral("EncryptLoginView"); }
    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT HandleMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;

    // The vault path as the program uses it: without a leading "/tmp/mnt/".
    static std::string VaultPathOf(const std::string& boxPath);
    static std::string LastVaultPath();
    static std::string LastUnlockAnswer();

private:
    void startUnlock();
    // A window job: it keeps only the window's handle and the busy flag,
    // so the box closes without waiting for the box's answer.
    static void unlockThread(ui::HWND hwnd, std::string password, std::shared_ptr<std::atomic<bool>> busy);
    void showHint();
    std::string m_hint;
    std::string m_password;
    std::shared_ptr<std::atomic<bool>> m_busy = std::make_shared<std::atomic<bool>>(false);
};

// Closes an open vault box (2), runs a new one; 1 when unlocked, with the
// vault path and the unlock answer.
int OpenVaultLogin(QWidget* parent, std::string& path, std::string& answer);
