// SettingMenu: the account menu under the account picture of the main
// window. Shows the account name and the box's storage figures and offers
// the update check, the cache clean-up, log-out and quit. A new menu is
// made for each opening; it deletes itself once closed (the main window
// keeps only a QPointer to it).
#pragma once

#include <QPointer>
#include <cstdint>

#include "shell/window_base.h"

class MainView;

// The box's storage figures in KiB, kept for the whole process once read.
struct BoxSpace {
    int64_t total = 0;
    int64_t available = 0;
    int64_t used = 0;
};
BoxSpace CurrentBoxSpace();
void SetCurrentBoxSpace(const BoxSpace& space);
// The bar value: used / total * 100 in single precision, truncated; 0 for
// an empty total.
int SpacePercent(const BoxSpace& space);

class SettingMenu : public ToastView {
public:
    SettingMenu(int x, int y, MainView* main);
    QString GetSkinFile() const override { return QStringLiteral("layout/setting_menu.xml"); }
    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;
    // Name and storage figures; figures not read yet are asked for on a
    // worker thread and shown when they arrive.
    void Fill();
    void ShowSpace(const BoxSpace& space);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPointer<MainView> m_main;
};
