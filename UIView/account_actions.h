// What the account menu starts and the main window keeps running after the
// menu is gone: the cache clean-up with its busy box, and the update check
// with its message boxes. Both report to the window thread only by queued
// calls, so none of their threads ever waits for a window.
#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "UIView/file_op_windows.h"
#include "shell/window_base.h"
#include "transfers/logout/logout.h"

// The clean-up's view of its busy box; every call is safe from any thread.
class CleanupBox : public transfers::CleanupBusyBox {
public:
    explicit CleanupBox(QWidget* owner) : m_owner(owner) {}
    void show() override;
    bool visible() override { return m_visible; }
    bool runFlag() override { return m_run; }
    void progress(int deleted, const std::wstring& sizeText) override;
    void setTotals(int count, int64_t bytes) override;
    void close(int result) override;
    bool finished() const { return m_finished; }
    DeleteProgressWnd* Window() const { return m_box; }

private:
    QObject m_context;  // queued calls die with this object
    QPointer<QWidget> m_owner;
    QPointer<DeleteProgressWnd> m_box;
    std::atomic<bool> m_visible{false};
    std::atomic<bool> m_run{true};
    std::atomic<bool> m_finished{false};
    bool m_closedEarly = false;  // window thread only
};

class CacheCleanupRun {
public:
    explicit CacheCleanupRun(QWidget* owner) : m_box(owner), m_run(&m_box) {}
    bool finished() const { return m_box.finished(); }
    CleanupBox& Box() { return m_box; }
    void join() { m_run.join(); }

private:
    CleanupBox m_box;
    transfers::CacheCleanup m_run;
};

// What a message of the update check shows: its text with the version in
// place of "%s", the release notes below where the message offers that
// version, and whether it reports a failure (error picture) or not.
struct UpdateMessage {
    std::string text;
    std::string notes;
    bool failure = false;
};
UpdateMessage UpdateMessageFor(const std::string& key, const std::string& version, const std::string& notes);
// Shows `m` modally on the window thread: a question (OK and Cancel) or a
// notice; the information picture unless it reports a failure.
int ShowUpdateMessage(const UpdateMessage& m, bool question);

// Starts the update check on its own thread unless one runs; its
// questions are the window layer's message boxes. False when one runs.
bool StartUpdateFlow();
