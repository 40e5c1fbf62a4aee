/*
 * Drives the player view. Init finds the layout's buttons, seek bar and labels, builds the video
 * control inside the content holder, and installs a filter that turns wheel and double-click
 * events into OnMessage calls. Clicks arrive through Notify and go to close, play/pause, the
 * volume menu or enlarge. The host's timer reaches OnMessage, which redraws the bar and time label
 * from the video's duration and position, while messages posted by the video control refresh the
 * icons through PlayerMessage. SetMedia must run before Start, because Start opens the stored URL
 * and starts the timer; ClosePlayer stops both and leaves enlarged mode before hiding.
 */
#include "media/player/play_ui.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

#include "media/player/play_view.h"
#include "media/player/player_messages.h"
#include "media/player/player_text.h"
#include "media/player/video_ui.h"
#include "media/player/volume_menu.h"
#include "shell/lang_strings.h"

namespace {

constexpr int kBarMax = 1000;

// Packs x into the low 16 bits and y into the high 16 bits, the layout that paramPoint reads back.
ui::LPARAM pointParam(const QPoint& p) { return ui::LPARAM((p.x() & 0xFFFF) | ((p.y() & 0xFFFF) << 16)); }

// Sign-extends each half, so a negative coordinate survives the trip. For example, -5 is stored as
// 0xFFFB and read back as -5.
QPoint paramPoint(ui::LPARAM l) { return {int(int16_t(l & 0xFFFF)), int(int16_t((l >> 16) & 0xFFFF))}; }

}  // namespace

// Turns the view's wheel turns and double clicks into the window messages
// the view answers.
class PlayUI::InputFilter : public QObject {
public:
    explicit InputFilter(PlayUI* view) : m_view(view) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Wheel) {
            const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
            // The delta goes into the high word, as OnMessage expects. Returning true swallows the
            // event, so the filtered seek bar never scrolls and the wheel sets the volume instead.
            m_view->OnMessage(WM_MOUSEWHEEL, WPARAM(uint16_t(int16_t(delta))) << 16, 0);
            return true;
        }
        // Only double clicks on the view's root count. The point is mapped into host-window
        // coordinates, the same frame OnMessage uses for its hit test.
        if (event->type() == QEvent::MouseButtonDblClick && watched == m_view->root()) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (ui::WindowImplBase* host = m_view->window()) {
                const QPoint at = host->mapFromGlobal(mouse->globalPosition().toPoint());
                return m_view->OnMessage(WM_LBUTTONDBLCLK, 0, pointParam(at));
            }
        }
        return false;
    }

private:
    PlayUI* m_view;
};

// The filter is owned here but does nothing until Init installs it on the seek bar and the root.
PlayUI::PlayUI() : m_filter(std::make_unique<InputFilter>(this)) {}

PlayUI::~PlayUI() = default;

void* PlayUI::GetInterface(const std::string& name)
{
    return name == "IDialogBuilderCallback" ? static_cast<IDialogBuilderCallback*>(this) : nullptr;
}

QWidget* PlayUI::CreateControl(const QString& className)
{
    // The match ignores case. Any other class name yields null, which leaves m_video null.
    if (className.compare(QLatin1String("VideoUI"), Qt::CaseInsensitive) == 0) return new VideoUI();
    return nullptr;
}

void PlayUI::Init()
{
    m_name = Find<QLabel>("player_name");
    m_close = Find<QPushButton>("player_close");
    m_pause = Find<QPushButton>("player_pause");
    m_volume = Find<QPushButton>("player_volume");
    m_big = Find<QPushButton>("player_big");
    m_progress = Find<QSlider>("player_progress");
    m_time = Find<QLabel>("player_time");
    // The layout marks where the video control goes; the view makes it.
    if (QWidget* holder = Find("player_content")) {
        const QString cls = holder->property("controlClass").toString();
        // A holder without a controlClass property gets a VideoUI.
        if (QWidget* control = CreateControl(cls.isEmpty() ? QStringLiteral("VideoUI") : cls)) {
            // The new VideoUI names itself "player_content", so the holder gives up that name.
            holder->setObjectName(QStringLiteral("player_content_holder"));
            auto* box = new QVBoxLayout(holder);
            box->setContentsMargins(0, 0, 0, 0);
            box->addWidget(control);
            m_video = dynamic_cast<VideoUI*>(control);
        }
    }
    // The video control posts its volume and state messages to this window.
    if (m_video) m_video->SetHost(m_window);
    if (m_progress) {
        m_progress->setOrientation(Qt::Horizontal);
        m_progress->setMaximum(kBarMax);
        // The bar seeks where the user lets it go, not on every step of a drag.
        m_progress->setTracking(false);
        m_progress->installEventFilter(m_filter.get());
    }
    if (m_name) m_name->setTextFormat(Qt::PlainText);
    if (m_root) m_root->installEventFilter(m_filter.get());
    m_pauseImage = QStringLiteral("drawable/pause.png");
    m_bigImage = QStringLiteral("drawable/play_big.png");
    RefreshVolumeIcon();
}

void PlayUI::ApplyStringTable()
{
    for (QPushButton* b : {m_close, m_pause, m_volume, m_big}) LocalizeToolTip(b);
}

void PlayUI::Notify(ui::TNotifyUI& msg)
{
    // Notifications from controls outside this view are ignored, because a host window can carry
    // other views.
    if (!m_root || !msg.pSender || !m_root->isAncestorOf(msg.pSender)) return;
    if (msg.sType == "click") {
        if (msg.pSender == m_close) {
            ClosePlayer();
        } else if (msg.pSender == m_pause) {
            TogglePlay();
        } else if (msg.pSender == m_volume) {
            OpenVolumeMenu();
        } else if (msg.pSender == m_big) {
            ToggleEnlarge();
        }
    } else if (msg.sType == "valuechanged" && msg.pSender == m_progress) {
        // wParam carries the bar's new value, in the range 0..kBarMax.
        SeekTo(int(msg.wParam));
    }
}

bool PlayUI::OnMessage(uint32_t msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
        case ui::WM_TIMER:
            // Other timers are reported as unhandled, so the host still sees them.
            if (wParam != kTimerPlayer) return false;
            UpdateProgress();
            return true;
        case WM_MOUSEWHEEL: {
            if (!m_video) return true;
            const int delta = int16_t((wParam >> 16) & 0xFFFF);
            const int v = m_video->Volume();
            // The step is a fixed 10 whatever the size of the delta. A volume of 95 goes to 105 on
            // a turn up, and 5 drops to 0 on a turn down; the result stays within 0..1000.
            m_video->SetVolume(delta > 0 ? std::min(v + kVolumeStep, kVolumeWheelMax) : std::max(v - kVolumeStep, 0));
            RefreshVolumeIcon();
            return true;
        }
        case WM_LBUTTONDBLCLK: {
            if (!m_video || !m_window) return false;
            const QRect area(m_video->mapTo(m_window, QPoint(0, 0)), m_video->size());
            const QPoint at = paramPoint(lParam);
            // The hit test compares against the video's rectangle, mapped into the same window
            // frame as the click.
            if (at.x() > area.left() && at.x() < area.right() && at.y() > area.top() && at.y() < area.bottom()) {
                ToggleEnlarge();
                return true;
            }
            return false;
        }
        default:
            return PlayerMessage(msg, wParam, lParam);
    }
}

bool PlayUI::PlayerMessage(uint32_t msg, WPARAM wParam, LPARAM)
{
    if (msg == UM_PLAYER_VOLUME) {
        RefreshVolumeIcon();
        return true;
    }
    if (msg == UM_PLAYER_STATE) {
        // A nonzero wParam means the video is playing, so the button offers pause.
        setImage(m_pause, wParam != 0 ? "drawable/pause.png" : "drawable/play.png", m_pauseImage);
        return true;
    }
    return false;
}

void PlayUI::setImage(QPushButton* button, const char* image, QString& kept)
{
    // The name is kept even when the button is missing, so the image getters still report the
    // current picture.
    kept = QString::fromLatin1(image);
    if (button) button->setIcon(ui::SkinIcon(kept));
}

void PlayUI::SetMedia(const std::string& url)
{
    m_url = url;
    // New media starts with the pause picture because Start opens it playing.
    setImage(m_pause, "drawable/pause.png", m_pauseImage);
    if (m_name) {
        const QString title = QString::fromUtf8(PlayerTitleOfUrl(url));
        m_name->setText(title);
        m_name->setToolTip(title);
    }
    if (m_time) m_time->setText(QString::fromStdString(PlayerTimeText(0, 0)));
    if (m_progress) {
        // The blocker stops the reset from emitting valuechanged, which would otherwise seek.
        const QSignalBlocker quiet(m_progress);
        m_progress->setValue(0);
    }
}

ui::WindowImplBase* PlayUI::hostWindow() const { return m_window; }

void PlayUI::Start()
{
    if (m_video) m_video->Open(m_url);
    // From here the timer calls UpdateProgress every kTimerPlayerMs.
    if (ui::WindowImplBase* host = hostWindow()) host->SetTimer(kTimerPlayer, kTimerPlayerMs);
}

void PlayUI::ClosePlayer()
{
    // The timer goes first so that no update reads a closed video.
    if (ui::WindowImplBase* host = hostWindow()) host->KillTimer(kTimerPlayer);
    if (m_video) m_video->Close();
    if (m_playView) {
        if (m_playView->FullScreen()) ToggleEnlarge();
        m_playView->hide();
    } else {
        if (m_enlarged) ToggleEnlarge();
        Hide();
    }
}

void PlayUI::RefreshVolumeIcon()
{
    // With no video the volume counts as 0, which selects the silent icon.
    const int v = m_video ? m_video->Volume() : 0;
    setImage(m_volume, PlayerVolumeIcon(v, m_video && m_video->HasPlayer()), m_volumeImage);
}

void PlayUI::TogglePlay()
{
    if (!m_video) return;
    // Only the playing state pauses. Any other state, such as opening, paused or ended, calls
    // Play.
    if (m_video->State() == kPlayerPlaying) {
        m_video->Pause();
        setImage(m_pause, "drawable/play.png", m_pauseImage);
    } else {
        m_video->Play();
        setImage(m_pause, "drawable/pause.png", m_pauseImage);
    }
}

void PlayUI::showHolders(bool show)
{
    for (const char* name : {"play_holder1", "play_holder2", "play_holder3", "play_holder4"}) {
        if (QWidget* w = Find(name)) w->setVisible(show);
    }
}

void PlayUI::ToggleEnlarge()
{
    if (m_playView) {
        m_playView->ToggleFullScreen();
        m_enlarged = m_playView->FullScreen();
    } else if (m_root && m_window) {
        // In an overlay host the root grows to cover the whole host window, and the geometry saved
        // here is restored on the way back.
        if (!m_enlarged) {
            m_saved = m_root->geometry();
            m_root->setGeometry(0, 0, m_window->width(), m_window->height());
            m_root->raise();
        } else {
            m_root->setGeometry(m_saved);
        }
        m_enlarged = !m_enlarged;
    }
    // The holders hide while enlarged and come back afterwards.
    showHolders(!m_enlarged);
    setImage(m_big, m_enlarged ? "drawable/play_small.png" : "drawable/play_big.png", m_bigImage);
}

void PlayUI::OpenVolumeMenu()
{
    if (!m_volume || !m_window) return;
    const QPoint at = m_volume->mapTo(m_window, QPoint(0, 0));
    const QRect frame = m_window->frameGeometry();
    auto* menu = new VolumeMenu(frame.left() + at.x() - 105, frame.top() + at.y() - 23, this);
    menu->CreateAndShow();
    const int v = m_video ? m_video->Volume() : 0;
    // The volume's 0..100 range is scaled onto the slider, so a volume of 40 gives 400.
    menu->SetSlider(int(double(v) / double(kVolumeMenuMax) * 1000.0));
}

void PlayUI::SeekTo(int value)
{
    if (!m_video || !m_progress) return;
    // Duration comes in milliseconds and is cut to whole seconds.
    const int d = int(m_video->Duration() / 1000);
    // While the duration is unknown, the bar snaps back to 0 without emitting a seek.
    if (d <= 0) {
        const QSignalBlocker quiet(m_progress);
        m_progress->setValue(0);
        return;
    }
    // For example, value 500 on a 1000 bar of a 120 s video gives target 60 and Seek(60000). Seeks
    // always land on whole seconds.
    const int target = int(double(value) / double(m_progress->maximum()) * double(d));
    m_video->Seek(int64_t(target) * 1000);
}

void PlayUI::UpdateProgress()
{
    if (!m_video) return;
    const int d = int(m_video->Duration() / 1000);
    const int p = int(m_video->Position() / 1000);
    // The bar is left alone while the user holds it, so the timer does not pull it out of their
    // hand.
    if (m_progress && !m_progress->isSliderDown()) {
        const QSignalBlocker quiet(m_progress);
        m_progress->setValue(PlayerBarValue(p, d, m_progress->maximum()));
    }
    if (m_time) m_time->setText(QString::fromStdString(PlayerTimeText(p, d)));
}
