// PlayUI: the player view (title, play/pause, volume, enlarge, close, seek
// bar, time label around the video control). It lives in the player window
// (PlayView) or as an overlay in another window; the host builds it from
// "layout/play_custom_view.xml" and runs Init and ApplyStringTable.
#pragma once

#include <QPointer>
#include <QRect>
#include <QString>
#include <memory>
#include <string>

#include "platform/ui/ui_kit.h"

class QLabel;
class QPushButton;
class QSlider;
class VideoUI;
class PlayView;

// The kit's control-creation callback of a layout builder.
class IDialogBuilderCallback {
public:
    virtual ~IDialogBuilderCallback() = default;
    // A new control for a class name of the layout, or null.
    virtual QWidget* CreateControl(const QString& className) = 0;
};

inline constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
inline constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;

class PlayUI : public ui::CustomBaseView, public IDialogBuilderCallback {
public:
    PlayUI();
    ~PlayUI() override;

    // "IDialogBuilderCallback" hands out the view's builder callback.
    void* GetInterface(const std::string& name);
    QWidget* CreateControl(const QString& className) override;

    void Init() override;
    void ApplyStringTable() override;
    void Notify(ui::TNotifyUI& msg) override;
    bool OnMessage(uint32_t msg, WPARAM wParam, LPARAM lParam) override;
    // The player's own messages, visible or not.
    bool PlayerMessage(uint32_t msg, WPARAM wParam, LPARAM lParam);

    // The view lives in this player window (null: another host).
    void SetPlayView(PlayView* view) { m_playView = view; }
    void SetMedia(const std::string& url);
    void Start();
    // Stops the stream and hides the player (its window or the view).
    void ClosePlayer();
    void RefreshVolumeIcon();
    void TogglePlay();
    void ToggleEnlarge();
    void OpenVolumeMenu();
    // The seek bar moved by the user to `value`.
    void SeekTo(int value);
    // Timer 777: seek bar and time label.
    void UpdateProgress();

    VideoUI* Video() const { return m_video; }
    const std::string& Url() const { return m_url; }
    bool Enlarged() const { return m_enlarged; }
    QString PauseImage() const { return m_pauseImage; }
    QString VolumeImage() const { return m_volumeImage; }
    QString BigImage() const { return m_bigImage; }

private:
    void setImage(QPushButton* button, const char* image, QString& kept);
    void showHolders(bool show);
    ui::WindowImplBase* hostWindow() const;

    class InputFilter;
    std::unique_ptr<InputFilter> m_filter;
    VideoUI* m_video = nullptr;
    QLabel* m_name = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_volume = nullptr;
    QPushButton* m_big = nullptr;
    QSlider* m_progress = nullptr;
    QLabel* m_time = nullptr;
    PlayView* m_playView = nullptr;
    std::string m_url;
    bool m_enlarged = false;
    QRect m_saved;
    QString m_pauseImage, m_volumeImage, m_bigImage;
};
