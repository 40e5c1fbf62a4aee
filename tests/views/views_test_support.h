// Helpers of the main-window tests: a bounded event-loop pump, a folder
// opened as a click would, a fixed folder chooser and a login window
// stand-in that counts the main window's 1036s.
#pragma once

#include <QApplication>
#include <QPointer>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "UIView/main_view.h"
#include "UIView/view_messages.h"
#include "base/file_chooser.h"
#include "platform/ui/ui_kit.h"
#include "tests/ui/ui_test_app.h"
#include "transfers/managers/transfer_session.h"

namespace viewstest {

using namespace std::chrono_literals;

// Runs the event loop until `pred` holds or `limit` passes.
inline bool pump(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s)
{
    return ombrix_test::Pump(pred, limit);
}

inline void pumpFor(std::chrono::milliseconds span)
{
    pump([] { return false; }, span);
}

// The login window as the main window sees it: the 1036s and the forget
// flag of the last one; it shows itself as the real one would.
class LoginStandIn : public ui::WindowImplBase {
public:
    QString GetSkinFile() const override { return QStringLiteral("layout/err_toast.xml"); }
    ui::LRESULT HandleMessage(uint32_t msg, ui::WPARAM, ui::LPARAM lParam, bool& handled) override
    {
        handled = msg == views::UM_LOGIN_AGAIN;
        if (handled) {
            ++loginAgain;
            lastForget = lParam;
            show();
        }
        return 0;
    }
    int loginAgain = 0;
    ui::LPARAM lastForget = -1;
};

// Opens a box folder in the main window's browser as a click would, and
// waits until its first page is shown.
inline bool openAndWait(MainView* main, const std::string& path)
{
    FolderTabView& folder = main->Folder();
    const int applied = folder.PagesApplied();
    auto* rec = new ZelFile;
    rec->path = path;
    rec->name = path.substr(path.rfind('/') + 1);
    rec->kind = kZelKindFolder;
    platform::PostMessage(main->Handle(), UM_OPEN_FOLDER, reinterpret_cast<ui::WPARAM>(rec), 0);
    return pump([&] { return folder.CurrentPath() == path && !folder.Loading() && folder.PagesApplied() > applied; });
}

// A folder chooser that always answers the same folder.
class FixedChooser : public base::FileChooser {
public:
    explicit FixedChooser(std::string folder) : m_folder(std::move(folder)) {}
    std::vector<std::string> PickFiles(const std::string&, const std::string&, const std::string&) override
    {
        return {};
    }
    std::string PickFolder(platform::HWND) override { return m_folder; }

private:
    std::string m_folder;
};

// Ends a test's windows now, not among the exit handlers: the main window
// (without ending the program), the login window, every toast or menu left
// open; then the transfer queues.
inline void closeWindows(MainView* main, QWidget* login)
{
    if (main) {
        main->SetQuitOnDestroy(false);
        delete main;
    }
    delete login;
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* w : QApplication::topLevelWidgets()) delete w;
    transfers::ShutdownTransfers();
}

}  // namespace viewstest
