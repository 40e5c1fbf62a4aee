#include "media/player/video_ui.h"

#include <mpv/client.h>
#include <mpv/render_gl.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWindow>
#include <QScreen>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <clocale>

#include "base/easy_log.h"
#include "media/player/player_messages.h"
#include "platform/ui/ui_kit.h"
#include "shell/lang_strings.h"

namespace {

std::string g_videoOutput = "libmpv";
std::string g_audioOutput;
VideoUI* g_latest = nullptr;

enum : uint64_t { kPropPause = 1, kPropDuration, kPropPosition };

void* procAddress(void*, const char* name)
{
    QOpenGLContext* ctx = QOpenGLContext::currentContext();
    return ctx ? reinterpret_cast<void*>(ctx->getProcAddress(QByteArray(name))) : nullptr;
}

// The black window over the whole screen that takes the video for its own
// full screen; made once, reused.
class FullScreenContainer : public QWidget {
public:
    FullScreenContainer() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    {
        setWindowTitle(QString());
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(QStringLiteral("background: #000000;"));
        setFocusPolicy(Qt::StrongFocus);
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        if (VideoUI* v = VideoUI::Latest()) v->LeaveFullScreen();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape) {
            if (VideoUI* v = VideoUI::Latest()) v->LeaveFullScreen();
            return;
        }
        QWidget::keyPressEvent(event);
    }
};

FullScreenContainer* container(bool make)
{
    static QPointer<FullScreenContainer> c;
    if (!c && make) c = new FullScreenContainer();
    return c;
}

// OpenGL as the platform offers it; without it (the offscreen platform, a
// display without GL) the control stays black.
bool platformHasOpenGL()
{
    static const bool has = [] {
        QOpenGLContext probe;
        return probe.create();
    }();
    return has;
}

}  // namespace

// The OpenGL window mpv draws into, embedded in the control. A window of its
// own keeps its OpenGL context when the control moves to another window
// (the video's full screen), where a QOpenGLWidget would get a new one and
// mpv would lose its video output in the middle of a file.
class VideoSurface : public QOpenGLWindow {
public:
    VideoSurface(VideoUI* owner, mpv_handle* mpv) : m_owner(owner), m_mpv(mpv) {}
    ~VideoSurface() override
    {
        if (!m_render) return;
        makeCurrent();
        mpv_render_context_set_update_callback(m_render, nullptr, nullptr);
        mpv_render_context_free(m_render);
        m_render = nullptr;
        doneCurrent();
    }
    int frames() const { return m_frames; }

protected:
    void initializeGL() override
    {
        if (m_render) return;
        // Whatever comes of it, a file waiting for the video output goes on.
        struct Ready {
            VideoUI* owner;
            ~Ready() { owner->surfaceReady(); }
        } ready{m_owner};
        mpv_opengl_init_params gl{&procAddress, nullptr};
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
            {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        if (mpv_render_context_create(&m_render, m_mpv, params) < 0) {
            TQ_LOG_M("player: no render context");
            m_render = nullptr;
            return;
        }
        mpv_render_context_set_update_callback(m_render, &VideoSurface::onRenderUpdate, this);
    }

    void paintGL() override
    {
        if (!m_render) {
            context()->functions()->glClearColor(0, 0, 0, 1);
            context()->functions()->glClear(GL_COLOR_BUFFER_BIT);
            return;
        }
        const qreal ratio = devicePixelRatio();
        mpv_opengl_fbo fbo{static_cast<int>(defaultFramebufferObject()), static_cast<int>(width() * ratio),
                           static_cast<int>(height() * ratio), 0};
        int flip = 1;
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
            {MPV_RENDER_PARAM_FLIP_Y, &flip},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        mpv_render_context_render(m_render, params);
        ++m_frames;
    }

    // The control's mouse and keys: the window takes them first.
    void mouseReleaseEvent(QMouseEvent* event) override { QCoreApplication::sendEvent(m_owner, event); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { QCoreApplication::sendEvent(m_owner, event); }
    void wheelEvent(QWheelEvent* event) override { QCoreApplication::sendEvent(m_owner, event); }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape && m_owner->InFullScreen()) {
            m_owner->LeaveFullScreen();
            return;
        }
        if (QWidget* top = m_owner->window()) QCoreApplication::sendEvent(top, event);
    }

private:
    // From mpv's thread: only a queued repaint.
    static void onRenderUpdate(void* self)
    {
        auto* s = static_cast<VideoSurface*>(self);
        QMetaObject::invokeMethod(
            s, [s] { s->update(); }, Qt::QueuedConnection);
    }

    VideoUI* m_owner;
    mpv_handle* m_mpv;
    mpv_render_context* m_render = nullptr;
    int m_frames = 0;
};

void VideoUI::SetOutputs(const std::string& videoOutput, const std::string& audioOutput)
{
    g_videoOutput = videoOutput;
    g_audioOutput = audioOutput;
}

VideoUI* VideoUI::Latest() { return g_latest; }

VideoUI::VideoUI(QWidget* parent) : QWidget(parent)
{
    g_latest = this;
    setObjectName(QStringLiteral("player_content"));
    setMouseTracking(false);
    setFocusPolicy(Qt::NoFocus);
    // mpv reads numbers with the C library; a desktop locale must not change
    // what "0.5" means to it.
    std::setlocale(LC_NUMERIC, "C");
    m_mpv = mpv_create();
    if (!m_mpv) {
        TQ_LOG_M("player: mpv_create failed");
        return;
    }
    const std::string vo = g_videoOutput;
    const std::pair<const char*, std::string> options[] = {
        {"vo", vo},
        {"hwdec", "no"},
        {"terminal", "no"},
        {"config", "no"},
        {"load-scripts", "no"},
        {"ytdl", "no"},
        {"osc", "no"},
        {"input-default-bindings", "no"},
        {"input-vo-keyboard", "no"},
        {"idle", "yes"},
        {"keep-open", "no"},
        {"volume-max", std::to_string(kVolumeWheelMax)},
        {"volume", std::to_string(m_volume)},
        // A box that stops answering ends the stream instead of holding it.
        {"network-timeout", "20"},
    };
    for (const auto& [name, value] : options) mpv_set_option_string(m_mpv, name, value.c_str());
    if (!g_audioOutput.empty()) mpv_set_option_string(m_mpv, "ao", g_audioOutput.c_str());
    if (mpv_initialize(m_mpv) < 0) {
        TQ_LOG_M("player: mpv_initialize failed");
        mpv_terminate_destroy(m_mpv);
        m_mpv = nullptr;
        return;
    }
    mpv_observe_property(m_mpv, kPropPause, "pause", MPV_FORMAT_FLAG);
    mpv_observe_property(m_mpv, kPropDuration, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(m_mpv, kPropPosition, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_set_wakeup_callback(m_mpv, &VideoUI::onWakeup, this);
    // A stream that cannot play says so where the picture would be (the
    // video window would cover a label beside it, so they take turns).
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    m_message = ui::NewLabel(this);
    m_message->setObjectName(QStringLiteral("player_message"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setProperty("cls", QStringLiteral("playmessage"));
    m_message->hide();
    box->addWidget(m_message);
    if (vo == "libmpv" && platformHasOpenGL()) {
        m_surface = new VideoSurface(this, m_mpv);
        m_surfaceHolder = QWidget::createWindowContainer(m_surface, this);
        m_surfaceHolder->setFocusPolicy(Qt::NoFocus);
        box->addWidget(m_surfaceHolder);
    }
}

int VideoUI::FramesDrawn() const { return m_surface ? m_surface->frames() : 0; }

VideoUI::~VideoUI()
{
    if (g_latest == this) g_latest = nullptr;
    if (m_mpv) {
        // No callback runs into this object once these return.
        mpv_set_wakeup_callback(m_mpv, nullptr, nullptr);
        Close();
    }
    // mpv's render context goes before mpv itself (the container would
    // delete the window later).
    delete m_surface;
    m_surface = nullptr;
    if (m_mpv) mpv_terminate_destroy(m_mpv);
}

void VideoUI::onWakeup(void* self)
{
    auto* v = static_cast<VideoUI*>(self);
    // One queued read at a time: mpv may wake us for every event.
    if (v->m_drainQueued.exchange(true)) return;
    QMetaObject::invokeMethod(
        v, [v] { v->drainEvents(); }, Qt::QueuedConnection);
}

void VideoUI::drainEvents()
{
    m_drainQueued = false;
    if (!m_mpv) return;
    for (;;) {
        mpv_event* e = mpv_wait_event(m_mpv, 0);
        if (e->event_id == MPV_EVENT_NONE) break;
        switch (e->event_id) {
            case MPV_EVENT_START_FILE:
                m_opening = true;
                m_loaded = false;
                setState(1);
                break;
            case MPV_EVENT_FILE_LOADED:
                m_opening = false;
                m_loaded = true;
                m_ended = false;
                setState(m_paused ? kPlayerPaused : kPlayerPlaying);
                break;
            case MPV_EVENT_END_FILE: {
                auto* end = static_cast<mpv_event_end_file*>(e->data);
                // A file replaced by the next one or stopped by Close ends
                // without a word; one that played out or failed shows "play".
                if (end->reason == MPV_END_FILE_REASON_EOF || end->reason == MPV_END_FILE_REASON_ERROR) {
                    if (end->reason == MPV_END_FILE_REASON_ERROR) {
                        TQ_LOG_M("player: stream ended with error %d (%s)", end->error, mpv_error_string(end->error));
                        showMessage(true);
                    }
                    m_opening = false;
                    m_loaded = false;
                    m_ended = true;
                    m_position = 0;
                    setState(0);
                    postToHost(UM_PLAYER_STATE, 0);
                }
                break;
            }
            case MPV_EVENT_PROPERTY_CHANGE: {
                auto* p = static_cast<mpv_event_property*>(e->data);
                if (e->reply_userdata == kPropPause && p->format == MPV_FORMAT_FLAG) {
                    m_paused = *static_cast<int*>(p->data) != 0;
                    if (m_loaded) setState(m_paused ? kPlayerPaused : kPlayerPlaying);
                } else if (e->reply_userdata == kPropDuration) {
                    m_duration = p->format == MPV_FORMAT_DOUBLE ? *static_cast<double*>(p->data) : 0;
                } else if (e->reply_userdata == kPropPosition) {
                    m_position = p->format == MPV_FORMAT_DOUBLE ? *static_cast<double*>(p->data) : 0;
                }
                break;
            }
            default:
                break;
        }
    }
}

void VideoUI::setState(int state)
{
    if (state == m_state) return;
    m_state = state;
    // The state event: only paused and playing reach the host.
    if (state == kPlayerPaused) postToHost(UM_PLAYER_STATE, 0);
    if (state == kPlayerPlaying) postToHost(UM_PLAYER_STATE, 1);
}

void VideoUI::postToHost(uint32_t msg, uintptr_t wParam)
{
    if (m_host) platform::PostMessage(m_host->Handle(), msg, wParam, 0);
}

void VideoUI::command(const char* const* args)
{
    if (m_mpv) mpv_command_async(m_mpv, 0, const_cast<const char**>(args));
}

void VideoUI::setFlag(const char* name, bool value)
{
    if (!m_mpv) return;
    int flag = value ? 1 : 0;
    mpv_set_property_async(m_mpv, 0, name, MPV_FORMAT_FLAG, &flag);
}

void VideoUI::setDouble(const char* name, double value)
{
    if (m_mpv) mpv_set_property_async(m_mpv, 0, name, MPV_FORMAT_DOUBLE, &value);
}

int VideoUI::Open(const std::string& url)
{
    m_url = url;
    if (!m_mpv) return -1;
    setFlag("pause", false);
    // Not playing the new media until mpv has loaded it.
    setState(1);
    showMessage(false);
    m_loaded = false;
    m_opening = true;
    m_ended = false;
    m_duration = 0;
    m_position = 0;
    // mpv needs the render context before the video starts; it comes with
    // the surface's first showing.
    m_waitingForSurface = m_surface && !m_surfaceReady;
    if (m_waitingForSurface) return 0;
    return load();
}

void VideoUI::showMessage(bool failed)
{
    if (!m_message) return;
    if (failed) m_message->setText(QString::fromStdString(GetLangString("TQ_UI_PLAYER_MSG_FAILED")));
    m_message->setVisible(failed);
    if (m_surfaceHolder) m_surfaceHolder->setVisible(!failed);
}

bool VideoUI::ShowsFailure() const { return m_message && !m_message->isHidden(); }

int VideoUI::load()
{
    const char* args[] = {"loadfile", m_url.c_str(), "replace", nullptr};
    return mpv_command_async(m_mpv, 0, args) < 0 ? -1 : 0;
}

void VideoUI::surfaceReady()
{
    m_surfaceReady = true;
    if (!m_waitingForSurface) return;
    m_waitingForSurface = false;
    load();
}

void VideoUI::Close()
{
    if (!m_mpv) return;
    const char* args[] = {"stop", nullptr};
    command(args);
    m_waitingForSurface = false;
    m_opening = false;
    m_loaded = false;
    m_duration = 0;
    m_position = 0;
    m_state = 0;
    if (InFullScreen()) LeaveFullScreen();
}

void VideoUI::Play()
{
    if (!m_mpv) return;
    // After the end the same media starts again.
    if (m_ended && !m_opening && !m_url.empty()) {
        Open(m_url);
        return;
    }
    setFlag("pause", false);
}

void VideoUI::Pause() { setFlag("pause", true); }

void VideoUI::TogglePlay()
{
    if (State() == kPlayerPlaying) {
        Pause();
    } else {
        Play();
    }
}

int VideoUI::State() const { return m_mpv ? m_state : 0; }

int64_t VideoUI::Duration() const { return m_mpv && m_duration > 0 ? static_cast<int64_t>(m_duration * 1000.0) : 0; }

int64_t VideoUI::Position() const { return m_mpv && m_position > 0 ? static_cast<int64_t>(m_position * 1000.0) : 0; }

int VideoUI::Seek(int64_t milliseconds)
{
    if (!m_mpv || !m_loaded) return -1;
    const std::string to = std::to_string(double(milliseconds) / 1000.0);
    const char* args[] = {"seek", to.c_str(), "absolute", nullptr};
    command(args);
    // The label follows at once; mpv confirms with the next position.
    m_position = double(milliseconds) / 1000.0;
    return 0;
}

int VideoUI::Volume() const { return m_mpv ? m_volume : 0; }

int VideoUI::SetVolume(int volume)
{
    if (!m_mpv) return -1;
    m_volume = std::clamp(volume, 0, kVolumeWheelMax);
    setDouble("volume", m_volume);
    return 0;
}

bool VideoUI::InFullScreen() const
{
    FullScreenContainer* c = container(false);
    return c && c->isVisible();
}

void VideoUI::EnterFullScreen()
{
    if (InFullScreen()) return;
    FullScreenContainer* c = container(true);
    m_homeParent = parentWidget();
    QScreen* screen = window() && window()->screen() ? window()->screen() : QGuiApplication::primaryScreen();
    if (screen) c->setGeometry(screen->geometry());
    c->show();
    c->layout()->addWidget(this);
    show();
    c->raise();
    c->activateWindow();
    c->setFocus();
}

void VideoUI::LeaveFullScreen()
{
    FullScreenContainer* c = container(false);
    if (!c || !c->isVisible()) return;
    if (m_homeParent) {
        m_homeParent->layout() ? m_homeParent->layout()->addWidget(this) : setParent(m_homeParent);
        show();
    }
    c->hide();
    if (m_host) m_host->activateWindow();
}

void VideoUI::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        TogglePlay();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void VideoUI::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    if (InFullScreen()) {
        LeaveFullScreen();
    } else {
        EnterFullScreen();
    }
}

void VideoUI::wheelEvent(QWheelEvent* event)
{
    // Outside full screen the view around handles the wheel.
    if (!InFullScreen()) {
        event->ignore();
        return;
    }
    const int v = Volume();
    SetVolume(event->angleDelta().y() < 0 ? std::max(v - kVolumeStep, 0) : std::min(v + kVolumeStep, kVolumeWheelMax));
    postToHost(UM_PLAYER_VOLUME, 0);
}
