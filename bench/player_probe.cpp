// The player window against a box's web link on a real display (Xvfb with
// Mesa's software OpenGL), for pictures: --url LINK --shots DIR --lang L.
// Writes player_playing_<L>.png (a decoded frame, the tooltip of the
// enlarge button), player_volume_<L>.png (the volume popup) and
// player_fullscreen_<L>.png (the window over the screen), then
// player_failed_<L>.png (a missing file: the message instead of the
// picture). Exits 1 when the video does not play or draws no frame.
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QToolTip>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "media/player/play_ui.h"
#include "media/player/play_view.h"
#include "media/player/player_messages.h"
#include "media/player/video_ui.h"
#include "shell/lang_strings.h"

namespace {

bool pump(const std::function<bool()>& pred, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (pred()) return true;
        QThread::msleep(5);
    }
    return pred();
}

bool shot(const QString& file, const QRect& area)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPixmap all = screen->grabWindow(0);
    const bool ok = all.copy(area.isValid() ? area : all.rect()).save(file);
    std::printf("shot %s %s\n", qPrintable(file), ok ? "ok" : "failed");
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::string url, lang = "en_us";
    QString out = QStringLiteral(".");
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--url")) url = argv[i + 1];
        if (!std::strcmp(argv[i], "--lang")) lang = argv[i + 1];
        if (!std::strcmp(argv[i], "--shots")) out = QString::fromLocal8Bit(argv[i + 1]);
    }
    LoadLanguageStringsFrom((ui::SkinFolder() + QStringLiteral("/../values_bsd/strings_") +
                             QString::fromStdString(lang) + QStringLiteral(".xml"))
                                .toStdString());
    ui::ApplySkinStyle();
    OpenPlayerUrl(url);
    PlayView* w = PlayView::Instance();
    if (!w) return 1;
    VideoUI* v = w->View().Video();
    if (!pump([v] { return v->State() == kPlayerPlaying && v->Position() >= 1500 && v->FramesDrawn() > 10; }, 30000)) {
        std::fprintf(stderr, "no playing video: state %d frames %d\n", v->State(), v->FramesDrawn());
        return 1;
    }
    pump([] { return false; }, 300);
    w->DispatchWindowMessage(ui::WM_TIMER, kTimerPlayer, 0);
    const QString suffix = QStringLiteral("_") + QString::fromStdString(lang) + QStringLiteral(".png");
    const QRect frame = w->frameGeometry().adjusted(-2, -2, 2, 2);

    // Playing, with the enlarge button's tooltip.
    if (auto* big = w->View().Find<QPushButton>("player_big")) {
        const QPoint at = big->mapToGlobal(big->rect().center());
        QCursor::setPos(at);
        pump([] { return false; }, 200);
        QToolTip::showText(at, big->toolTip(), big, {}, 10000);
    }
    pump([] { return QToolTip::isVisible(); }, 1000);
    pump([] { return false; }, 300);
    bool ok = shot(out + QStringLiteral("/player_playing") + suffix, frame.adjusted(0, 0, 90, 30));
    QToolTip::hideText();

    // The volume popup.
    w->View().Video()->SetVolume(60);
    w->View().OpenVolumeMenu();
    pump([] { return false; }, 600);
    ok = shot(out + QStringLiteral("/player_volume") + suffix, frame) && ok;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != w && top->isVisible() && top->windowFlags() & Qt::Popup) top->close();
    pump([] { return false; }, 200);

    // The window over the whole screen.
    w->View().ToggleEnlarge();
    pump([] { return false; }, 1200);
    ok = shot(out + QStringLiteral("/player_fullscreen") + suffix, {}) && ok;
    w->View().ToggleEnlarge();
    pump([] { return false; }, 600);

    // A file the box does not have: the message in the language.
    const std::string missing = url.substr(0, url.rfind('/') + 1) + "missing.mp4";
    OpenPlayerUrl(missing);
    if (!pump([v] { return v->ShowsFailure(); }, 20000)) {
        std::fprintf(stderr, "no failure message for %s\n", missing.c_str());
        return 1;
    }
    pump([] { return false; }, 300);
    ok = shot(out + QStringLiteral("/player_failed") + suffix, w->frameGeometry().adjusted(-2, -2, 2, 2)) && ok;
    StopPlayer();
    return ok ? 0 : 1;
}
