// The picture overlay of the main window: the picture browsing of the
// picture window (PicViewer) over the window's content. pic_big enlarges it
// to the whole window and back; pic_view_close hides it.
#pragma once

#include <memory>
#include <string>

#include "UIView/pic_viewer.h"
#include "platform/ui/ui_kit.h"

class PicView : public ui::CustomBaseView {
public:
    PicView();
    ~PicView() override;

    void Init() override;
    void Notify(ui::TNotifyUI& msg) override;
    bool OnMessage(uint32_t msg, WPARAM wParam, LPARAM lParam) override;

    // Shows `pictures` (only the pictures among them) at `index`; false
    // when none is a picture.
    bool ShowPictures(const ZelFileList& pictures, int index, const PictureWindowPaging& paging = {},
                      uint32_t ownerTag = 0);
    void ToggleBig();
    // Stops the large loads, lets the pictures go and hides the view.
    void CloseView();
    // The host's size for the view while not enlarged.
    void Place(const QRect& normal);
    bool Enlarged() const { return m_enlarged; }
    PicViewer* Viewer() const { return m_viewer.get(); }

private:
    std::unique_ptr<PicViewer> m_viewer;
    bool m_enlarged = false;
    QRect m_saved;
};

// Builds `view` from `layout` into a hidden container named `className`
// over `window`'s whole tree, outside its layouts, and hosts it there (its
// notifications and window messages reach it). Null when the layout fails.
QWidget* HostOverlayView(ui::WindowImplBase* window, ui::CustomBaseView& view, const QString& className,
                         const QString& layout);
// Places an overlay (it lies outside the layouts, nothing else sizes it).
void PlaceOverlay(QWidget* overlay, const QRect& rect);
