// What the probes share: the skin and strings of the source tree
// (OMBRIX_SOURCE_DIR) in a language, and the box: the facade started, the box with `mac` waited for on the
// LAN (20 s) and connected with the password in `passwordFile`.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <fstream>
#include <string>

#include "facade/zel_facade.h"
#include "platform/ui/ui_kit.h"
#include "shell/lang_strings.h"

inline void UseProbeSkin(const std::string& lang)
{
    const QByteArray source = qgetenv("OMBRIX_SOURCE_DIR");
    if (!source.isEmpty()) ui::SetSkinFolder(QString::fromLocal8Bit(source) + QStringLiteral("/skin"));
    const std::string values = source.isEmpty() ? std::string("values_bsd") : source.toStdString() + "/values_bsd";
    LoadLanguageStringsFrom(values + "/strings_" + lang + ".xml");
    ui::ApplySkinStyle();
    ui::InstallMessageSink();
}

inline bool ConnectProbeBox(const std::string& mac, const std::string& passwordFile)
{
    std::string password;
    std::ifstream(passwordFile) >> password;
    if (!zel_startTQService("")) return false;
    ZelDevice dev;
    dev.mac = mac;
    dev.name = "box";
    dev.password = password;
    dev.clientHostName = "probe-pc";
    dev.clientProcessorId = "0123456789ABCDEF";
    zel_setCurrentDevice(dev);
    zel_setCurrentUserName("admin");
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        for (const auto& d : zel_lanDevices()) {
            if (d->mac != dev.mac) continue;
            dev.name = d->name;
            zel_setCurrentDevice(dev);
            return zel_connectStrategy();
        }
    }
    return false;
}
