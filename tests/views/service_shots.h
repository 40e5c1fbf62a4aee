// Pictures for scripts/screenshots-services.sh: with OMBRIX_SERVICE_SHOTS
// naming a folder and a real X screen, Shot saves the whole screen as
// <folder>/<name>_<lang>.png (OMBRIX_SHOT_LANG, default en_us); otherwise
// it does nothing. ShotLanguageFile names the strings for that language.
#pragma once

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdlib>
#include <string>

namespace viewstest {

inline std::string ShotLanguage()
{
    const char* lang = std::getenv("OMBRIX_SHOT_LANG");
    return lang && *lang ? lang : "en_us";
}

inline std::string ShotLanguageFile() { return "values_bsd/strings_" + ShotLanguage() + ".xml"; }

inline void Shot(const std::string& name)
{
    const char* dir = std::getenv("OMBRIX_SERVICE_SHOTS");
    if (!dir || !*dir || QGuiApplication::platformName() != QStringLiteral("xcb")) return;
    const std::string path = std::string(dir) + "/" + name + "_" + ShotLanguage() + ".png";
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(path));
}

}  // namespace viewstest
