// The main window's word for a box that went out of reach (switched off,
// cable pulled): a banner above the files says so, the box is looked for
// again in the background, and when it answers the banner goes and the
// window reloads the folder it shows. Nothing closes meanwhile. Owned by
// the main window; its worker ends before it does.
#pragma once

#include <QLabel>
#include <QPointer>
#include <atomic>
#include <functional>
#include <thread>

#include "platform/ui/ui_kit.h"

class BoxLostBanner {
public:
    // `root` is the window's root (the banner goes below its first row);
    // `back` runs on the UI thread once the box answers again.
    BoxLostBanner() = default;
    ~BoxLostBanner();
    void Attach(ui::HWND window, QWidget* root, std::function<void()> back);

    // Takes the messages that belong to the banner: the box-lost UM_LOGOUT
    // and the worker's reports. True when the message was one of them.
    bool OnMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam);
    // Stops looking for the box (a log-out or quit takes over).
    void Stop();
    bool Active() const { return m_active; }
    QLabel* Label() const { return m_label; }

private:
    void start();
    void lookForBox();

    ui::HWND m_window = nullptr;
    QPointer<QLabel> m_label;
    std::function<void()> m_back;
    std::jthread m_worker;
    std::atomic<bool> m_stop{false};
    bool m_active = false;
};
