// One QApplication for a widget test binary, on the offscreen platform unless
// the caller chose another, with the build tree's skin and strings.
#pragma once

#include <QApplication>
#include <QDir>

#include "platform/ui/ui_kit.h"

namespace ombrix_test {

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
    static QApplication app(argc, argv);
    const QByteArray source = qgetenv("OMBRIX_SOURCE_DIR");
    if (!source.isEmpty()) {
        ui::SetSkinFolder(QString::fromLocal8Bit(source) + QStringLiteral("/skin"));
        qputenv("OMBRIX_VALUES_DIR", source + "/values_bsd");
    }
    ui::ApplySkinStyle();
    return &app;
}

}  // namespace ombrix_test
