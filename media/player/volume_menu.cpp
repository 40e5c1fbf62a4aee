/*
 * Shows the player view's volume popup as a horizontal slider of 0..1000 and turns each slider
 * move into a volume change on the view's video control, then refreshes the view's volume icon.
 * SetSlider places a value without sending the slider's signals.
 */
#include "media/player/volume_menu.h"

#include <QSignalBlocker>
#include <QSlider>
#include <algorithm>

#include "media/player/play_ui.h"
#include "media/player/player_messages.h"
#include "media/player/video_ui.h"

VolumeMenu::VolumeMenu(int x, int y, PlayUI* view) : ToastView(x, y, 0, 0, QStringLiteral("volumemenu")), m_view(view)
{
    setWindowFlag(Qt::WindowStaysOnTopHint);
}

void VolumeMenu::InitWindow()
{
    m_slider = Find<QSlider>("player_volume_menu");
    if (m_slider) {
        m_slider->setOrientation(Qt::Horizontal);
        m_slider->setMaximum(1000);
    }
    // The popup takes its size from the layout's root widget, loaded before InitWindow runs.
    SetPlacement(m_x, m_y, Root()->width(), Root()->height());
    ResizeTo(Root()->width(), Root()->height());
}

void VolumeMenu::SetSlider(int value)
{
    if (!m_slider) return;
    // The blocker holds back the slider's Qt signals only while a value set from outside is
    // placed.
    const QSignalBlocker quiet(m_slider);
    m_slider->setValue(value);
}

void VolumeMenu::Notify(ui::TNotifyUI& msg)
{
    if (msg.sType != "valuechanged" || msg.pSender != m_slider || !m_view) return;
    // Scales the slider to the volume range and truncates: 500 of 1000 gives half of
    // kVolumeMenuMax, rounded down.
    const int w = int(double(m_slider->value()) / 1000.0 * double(kVolumeMenuMax));
    if (w >= 0 && m_view->Video()) m_view->Video()->SetVolume(std::min(w, kVolumeMenuMax));
    m_view->RefreshVolumeIcon();
}
