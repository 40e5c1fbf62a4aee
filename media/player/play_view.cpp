#include "media/player/play_view.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>

#include "facade/tunnel/web_link.h"
#include "facade/zel_session.h"
#include "media/player/player_messages.h"
#include "media/player/video_ui.h"

namespace {

// Made on the first open, kept (hidden between uses) until the program ends.
PlayView* g_playView = nullptr;

}  // namespace

PlayView::PlayView() : ui::WindowImplBase(nullptr, Qt::Window | Qt::FramelessWindowHint)
{
    SetHostedViews({{QStringLiteral("PlayUI"), QStringLiteral("layout/play_custom_view.xml"), &m_play}});
}

PlayView* PlayView::Instance() { return g_playView; }

void PlayView::InitWindow()
{
    // Init and ApplyStringTable ran with the hosted views; the view learns
    // that it lives here and shows.
    m_play.SetPlayView(this);
    m_play.Show();
    setMinimumSize(Root()->property("minW").toInt(), Root()->property("minH").toInt());
    setWindowIcon(ui::SkinIcon(QStringLiteral("drawable/logo.svg")));
}

ui::LRESULT PlayView::HandleMessage(uint32_t msg, WPARAM wParam, LPARAM lParam, bool& handled)
{
    // The view answers its messages while hidden too.
    handled = m_play.PlayerMessage(msg, wParam, lParam);
    return 0;
}

void PlayView::ToggleFullScreen()
{
    if (!m_fullScreen) {
        m_savedMaximized = isMaximized();
        m_savedGeometry = m_savedMaximized ? normalGeometry() : geometry();
        showFullScreen();
        // Without a window manager that knows full screen the window stays
        // where it was: then the place is ours to give, the whole screen.
        QTimer::singleShot(300, this, [this] {
            QScreen* s = screen();
            if (m_fullScreen && s && geometry() != s->geometry()) setGeometry(s->geometry());
        });
    } else if (m_savedMaximized) {
        showMaximized();
    } else {
        showNormal();
        setGeometry(m_savedGeometry);
        // Some platforms put back their own idea of the normal place after
        // the state change; ours wins.
        QTimer::singleShot(0, this, [this, place = m_savedGeometry] {
            if (!m_fullScreen) setGeometry(place);
        });
    }
    m_fullScreen = !m_fullScreen;
    raise();
    activateWindow();
}

void PlayView::OnEscape()
{
    if (m_fullScreen) {
        m_play.ToggleEnlarge();
        return;
    }
    m_play.ClosePlayer();
}

void PlayView::keyPressEvent(QKeyEvent* event)
{
    // From the keyboard as with the mouse: Space plays and pauses, the arrow
    // keys up and down turn the volume as the wheel does.
    switch (event->key()) {
        case Qt::Key_Space:
            m_play.TogglePlay();
            return;
        case Qt::Key_Up:
        case Qt::Key_Down:
            m_play.OnMessage(WM_MOUSEWHEEL, WPARAM(uint16_t(int16_t(event->key() == Qt::Key_Up ? 120 : -120))) << 16,
                             0);
            return;
        default:
            ui::WindowImplBase::keyPressEvent(event);
    }
}

void PlayView::closeEvent(QCloseEvent* event)
{
    // A close from the desktop stops the stream; the window stays for the
    // next open.
    event->ignore();
    m_play.ClosePlayer();
}

std::string PlayerLinkOf(const std::string& boxPath, const std::string& token)
{
    const ZelDevice device = zel_currentDevice();
    const int port = zel_webPort();
    // The port is left out only where the box answers on 80.
    const bool withPort = device.connectionMode == kZelModeTunnel || port != 80;
    return MakeWebLink(device.host, withPort, port, boxPath, token);
}

void OpenPlayer(const std::string& boxPath, const std::string& token) { OpenPlayerUrl(PlayerLinkOf(boxPath, token)); }

void OpenPlayerUrl(const std::string& url)
{
    if (!g_playView) {
        g_playView = new PlayView();
        if (!g_playView->Create(QStringLiteral("Ombrix"))) {
            delete g_playView;
            g_playView = nullptr;
            return;
        }
        g_playView->CenterWindow();
        // mpv stops with the program, before the application goes.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
            delete g_playView;
            g_playView = nullptr;
        });
    }
    PlayUI& view = g_playView->View();
    view.SetMedia(url);
    g_playView->show();
    g_playView->raise();
    g_playView->activateWindow();
    view.Start();
    view.RefreshVolumeIcon();
}

void StopPlayer()
{
    if (g_playView && (g_playView->isVisible() || g_playView->HasTimer(kTimerPlayer))) g_playView->View().ClosePlayer();
}
