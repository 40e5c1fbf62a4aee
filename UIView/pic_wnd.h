// The picture window: one folder's pictures (see PicViewer) in a window of
// its own. One at a time: opening another closes the one open. It deletes
// itself once closed; callers keep no pointer (CurrentPictureWindow finds
// the open one).
#pragma once

#include <string>

#include "UIView/pic_viewer.h"
#include "shell/window_base.h"

class PicWnd : public ToastView {
public:
    static constexpr int kPageSize = PicViewer::kPageSize;

    PicWnd();
    ~PicWnd() override;
    QString GetSkinFile() const override { return QStringLiteral("layout/pic_custom_view.xml"); }

    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT HandleMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;

    // The pictures (records of type 7, in list order), the one to show,
    // the owner tag and the listing to page through.
    void SetData(const ZelFileList& pictures, int index, uint32_t ownerTag, const PictureWindowPaging& paging);
    void Select(int index) { m_viewer.Select(index); }
    void ToggleBig();
    // Stops the large loads, lets the strip go and closes with 1.
    void CloseViewer();

    // State for the opener and tests.
    int SelectedIndex() const { return m_viewer.SelectedIndex(); }
    int Count() const { return m_viewer.Count(); }
    const ZelFileList& Files() const { return m_viewer.Files(); }
    // The file shown in pic_content ("" while none).
    const std::string& CurrentFile() const { return m_viewer.CurrentFile(); }
    // True once the whole picture (not only its thumbnail) is shown.
    bool WholeShown() const { return m_viewer.WholeShown(); }
    bool FailureShown() const { return m_viewer.FailureShown(); }
    bool LastPageReached() const { return m_viewer.LastPageReached(); }
    int PagesAsked() const { return m_viewer.PagesAsked(); }
    PicStrip* Strip() const { return m_viewer.Strip(); }
    QLabel* Content() const { return m_viewer.Content(); }

protected:
    void OnEscape() override { CloseViewer(); }
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void OnCaptionDoubleClick() override { ToggleBig(); }

private:
    void updateBigIcon();

    PicViewer m_viewer{Handle()};
    bool m_closing = false;
};

// Opens the picture window for `pictures` (box files; any that are not
// pictures are left out) at `index`, closing one already open, maximised.
// A non-empty vault token becomes the loader's token. Null when no picture
// is left or the window cannot be built.
PicWnd* OpenPictureWindow(const ZelFileList& pictures, int index, const std::string& token = {},
                          const PictureWindowPaging& paging = {}, uint32_t ownerTag = 0);
// The open picture window, or null.
PicWnd* CurrentPictureWindow();
