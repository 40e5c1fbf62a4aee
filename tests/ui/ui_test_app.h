// One QApplication for a widget test binary, on the offscreen platform unless
// the caller chose another, with the build tree's skin and strings.
#pragma once

#include <QApplication>
#include <QDir>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/ui/ui_kit.h"

namespace ombrix_test {

inline std::string SourcePath(const std::string& rel) { return std::string(OMBRIX_TEST_SOURCE_DIR) + "/" + rel; }

inline QApplication* EnsureApp()
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return app;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static int argc = 1;
    static char name[] = "ombrix-ui-test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's devices cannot be torn down after main returns.
    static QApplication* app = new QApplication(argc, argv);
    ui::SetSkinFolder(QString::fromLocal8Bit(SourcePath("skin")));
    qputenv("OMBRIX_VALUES_DIR", SourcePath("values_bsd").c_str());
    ui::ApplySkinStyle();
    return app;
}

// Runs the event loop until `pred` holds or `limit` passes.
inline bool Pump(const std::function<bool()>& pred, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    QCoreApplication::processEvents();
    return pred();
}

}  // namespace ombrix_test
