// The disk views of the login window, for a box whose disks are not ready:
// CDiskInitView binds (initialises) the one or two disks the box offers and
// sets the administrator password; CDiskSyncView chooses between mirroring
// the two disks, joining them into one storage, or keeping them apart. The
// box work runs on the view's thread; results come back as posted calls.
// Both hand over to the scan view (UM_SHOW_DEVICE_SCAN, wParam 3) when done
// and return to the start view (UM_SHOW_START) on their back and failure
// paths. They work on the current device; a box without a session is
// logged in to first with the device's password.
#pragma once

#include <QString>
#include <any>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "facade/zel_box.h"
#include "facade/zel_records.h"
#include "platform/ui/ui_kit.h"

class QTimer;

// Shared by the two views: one panel and one button row visible at a time.
class DiskViewBase : public ui::CustomBaseView {
public:
    ~DiskViewBase() override;
    void Notify(ui::TNotifyUI& msg) override;
    bool OnMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam) override;
    const std::string& ShownPanel() const { return m_shownPanel; }
    const std::string& ShownRow() const { return m_shownRow; }
    bool IsWorking() const { return m_working; }

    // Shows `panel` and `row` (either may be empty); of the row's buttons
    // only `buttons` show when given.
    void showPanel(const std::string& panel, const std::string& row, std::vector<std::string> buttons = {});

protected:
    explicit DiskViewBase(std::string prefix) : m_prefix(std::move(prefix)) {}
    void collectPanels();
    // Runs `work` on the view's thread; `done` gets its result on the UI thread.
    void run(std::function<int()> work, std::function<void(int)> done);
    void postToLogin(uint32_t msg, ui::WPARAM wParam = 0);
    void setText(const char* name, const std::string& text);
    virtual void onClick(const std::string& name) = 0;
    virtual void onSelect(const std::string&) {}

    std::string m_prefix;
    ZelDevice m_box;
    std::string m_shownPanel;
    std::string m_shownRow;
    bool m_working = false;
    std::jthread m_thread;

private:
    std::vector<QWidget*> m_panels;
    std::vector<QWidget*> m_rows;
};

// Logs in to `box` unless a session is held. 0 or a code.
int EnsureBoxSession(const ZelDevice& box);
// A session, then the disk binding. 0 or a code.
int ReadDiskBinding(const ZelDevice& box, ZelDiskBinding& binding);
// "931.5 GB" for the box's megabytes.
std::string DiskSizeText(int64_t megabytes);

class CDiskInitView : public DiskViewBase {
public:
    CDiskInitView() : DiskViewBase("disk") {}
    void Init() override;
    void Reset() override;
    // Non-zero: start on the current device; 0: back to the first panel.
    void Activate(ui::WPARAM param) override;
    int DiskCount() const { return int(m_binding.disks.size()); }

protected:
    void onClick(const std::string& name) override;
    void onSelect(const std::string& name) override;

private:
    void onBinding(int rc);
    void startInit();
    void onInitDone(int rc);
    void confirmPassword();
    void toggleEye(int which);
    void updateCovers();
    ZelDiskBinding m_binding;
};

class CDiskSyncView : public DiskViewBase {
public:
    CDiskSyncView();
    ~CDiskSyncView() override;
    void Init() override;
    void Reset() override;
    void Activate(ui::WPARAM param) override;
    // "%02d:%02d:%02d" of a number of seconds.
    static std::string ClockText(int seconds);
    int ElapsedSeconds() const { return m_elapsed; }

protected:
    void onClick(const std::string& name) override;
    void onSelect(const std::string& name) override;

private:
    void onBinding(int rc);
    void next();
    void start();
    void onDone(int rc, bool extend);
    void tick();
    ZelDiskBinding m_binding;
    std::unique_ptr<QTimer> m_clock;
    int m_elapsed = 0;
};
