// ombrix: the desktop program. One instance per user; the login window first.
#include <QApplication>
#include <QIcon>
#include <cstdlib>
#include <thread>

#include "base/easy_log.h"
#include "base/settings.h"
#include "facade/zel_session.h"
#include "UIView/main_view.h"
#include "login/login_window.h"
#include "shell/lang_strings.h"
#include "shell/network_monitor.h"
#include "shell/startup.h"
#include "shell/test_hooks.h"
#include "shell/window_jobs.h"

int main(int argc, char** argv)
{
    SingleInstance instance;
    if (!instance.Acquire()) {
        return 0;  // a second copy shows nothing
    }
    // The sync tab's embedded web view shares the window's GL contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ombrix"));
    QApplication::setDesktopFileName(QStringLiteral("ombrix"));
    InstallQuitSignals();
    InstallTestHooks();

    const std::string folder = settings::AppDataFolder();
    TrimLogFiles(folder);
    CEasyLog::Init(folder + "/lib_log.txt", folder + "/app_log.txt");
    InstallCrashReport();

    CLoginWindowBase::SetMainWindowFactory([](CLoginWindowBase* login) -> QWidget* { return ShowMainWindow(login); });
    auto window = std::make_unique<CLoginWindowBase>();
    if (!LoadLanguageStrings(true)) {
        LoadLanguageStrings(false);
    }
    ui::ApplySkinStyle();
    QApplication::setWindowIcon(ui::SkinIcon(QStringLiteral("drawable/logo.svg")));
    if (!window->Create(QStringLiteral("Ombrix"))) {
        CEasyLog::LogErrMsg("login window layout missing in " + ui::SkinFolder().toStdString());
        return 1;
    }
    window->CenterWindow();
    window->show();

    CEasyLog::LogInfoMsg("InternetMonitor", 0);
    NetworkMonitor monitor;
    if (monitor.Start()) {
        CEasyLog::LogInfoMsg("Loop Message", 0);
        app.exec();
        CEasyLog::LogInfoMsg("Loop Message", 1);
    } else {
        CEasyLog::LogInfoMsg("Loop Message1 ", 0);
        app.exec();
        CEasyLog::LogInfoMsg("Loop Message1 ", 1);
    }
    // Jobs still waiting on a late box do not hold the end of the program.
    if (!WaitForWindowJobs(std::chrono::milliseconds(1500))) {
        CEasyLog::LogInfoMsg("close end", 2);
        std::_Exit(0);
    }
    // Nor do the login window's own threads: its QR page may still wait for
    // the cloud's broker, and closing the window joins that thread.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        CEasyLog::LogInfoMsg("close end", 3);
        std::_Exit(0);
    }).detach();
    window.reset();
    zel_shutdownTQService();
    CEasyLog::LogInfoMsg("close end", 0);
    return 0;
}
