// VideoUI: the video control of the player, on libmpv. The picture is drawn
// through mpv's render API into an OpenGL widget inside it, so it composes
// with the window like any other widget (X11 and Wayland alike, and grabs
// show it). Where the platform has no OpenGL the control stays black and
// the sound still plays.
// mpv's events arrive on its own threads; they only wake the window thread,
// which reads them without waiting. Every call here is on the window thread
// and returns at once: mpv runs the commands in the background.
//
// The control offers what the player view relies on: open, close, play,
// pause, state (5 playing, 3 paused), duration and position in milliseconds,
// seek, volume. Without a player (mpv could not start) every call does
// nothing, the volume reads 0 and the state not playing.
#pragma once

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <string>

struct mpv_handle;
struct mpv_render_context;
class QLabel;
class QWidget;

namespace ui {
class WindowImplBase;
}

class VideoSurface;

class VideoUI : public QWidget {
public:
    explicit VideoUI(QWidget* parent = nullptr);
    ~VideoUI() override;

    // mpv's video and audio outputs for the controls made after the call
    // (tests: "null", "null"). The default draws into the widget and plays
    // through the desktop's sound.
    static void SetOutputs(const std::string& videoOutput, const std::string& audioOutput);
    // The most recently made control (the full-screen container works on it).
    static VideoUI* Latest();

    // The window that gets UM_PLAYER_STATE and UM_PLAYER_VOLUME.
    void SetHost(ui::WindowImplBase* host) { m_host = host; }
    ui::WindowImplBase* Host() const { return m_host; }

    bool HasPlayer() const { return m_mpv != nullptr; }
    // 0 when the player took the URL.
    int Open(const std::string& url);
    void Close();
    void Play();
    void Pause();
    void TogglePlay();
    int State() const;
    int64_t Duration() const;
    int64_t Position() const;
    int Seek(int64_t milliseconds);
    int Volume() const;
    int SetVolume(int volume);
    const std::string& Url() const { return m_url; }

    // Full screen of the video alone, in a black container over the screen.
    bool InFullScreen() const;
    void EnterFullScreen();
    void LeaveFullScreen();

    // The stream could not play: a message shows instead of the picture.
    bool ShowsFailure() const;

    // Frames drawn since the control was made.
    int FramesDrawn() const;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    friend class VideoSurface;
    void drainEvents();
    int load();
    void showMessage(bool failed);
    void surfaceReady();
    void setState(int state);
    void command(const char* const* args);
    void setFlag(const char* name, bool value);
    void setDouble(const char* name, double value);
    void postToHost(uint32_t msg, uintptr_t wParam);
    static void onWakeup(void* self);

    mpv_handle* m_mpv = nullptr;
    VideoSurface* m_surface = nullptr;
    QWidget* m_surfaceHolder = nullptr;
    QLabel* m_message = nullptr;
    std::atomic<bool> m_drainQueued{false};
    QPointer<ui::WindowImplBase> m_host;
    QPointer<QWidget> m_homeParent;  // where the control lives outside full screen
    std::string m_url;
    bool m_surfaceReady = false;
    bool m_waitingForSurface = false;
    bool m_opening = false;
    bool m_loaded = false;
    bool m_paused = false;
    bool m_ended = false;  // the last file played to its end or failed
    int m_state = 0;
    double m_duration = 0;
    double m_position = 0;
    int m_volume = 100;
};
