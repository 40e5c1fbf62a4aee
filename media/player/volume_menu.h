// VolumeMenu: the volume popup of the player view, a slider of 0..1000 for
// the volume 0..100. Made for each opening; it closes itself when it loses
// the focus and then deletes itself.
#pragma once

#include "shell/window_base.h"

class PlayUI;
class QSlider;

class VolumeMenu : public ToastView {
public:
    VolumeMenu(int x, int y, PlayUI* view);
    QString GetSkinFile() const override { return QStringLiteral("layout/volume_menu.xml"); }
    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;
    void SetSlider(int value);
    QSlider* Slider() const { return m_slider; }

private:
    PlayUI* m_view;
    QSlider* m_slider = nullptr;
};
