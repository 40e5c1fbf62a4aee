// The picture window: one folder's pictures, a large picture with previous
// and next, and a strip of thumbnails that asks the box for further pages of
// the folder as it scrolls towards its end. One at a time: opening another
// closes the one open. It deletes itself once closed; callers keep no
// pointer (CurrentPictureWindow finds the open one).
//
// Pictures come through the shared picture loader: the large picture as the
// Exif thumbnail or reduced copy first, then the whole file, decoded off the
// window's thread. A failed picture is asked for again up to 3 times, then
// the window says it could not be loaded.
#pragma once

#include <QImage>
#include <memory>
#include <string>

#include "UIView/pic_item_view.h"
#include "shell/window_base.h"
#include "transfers/bgops/bg_ops.h"

// Where the window's records came from, so it can ask for more pages of the
// same listing. nextPage 0: the opener had every record (the vault, a
// search), no more pages are asked for.
struct PictureWindowPaging {
    std::string folder;
    int nextPage = 0;   // 1-based page of the folder listing to ask next
    int sortCode = 0;   // the listing's sort, handed back unchanged
    int64_t seen = 0;   // records of the folder the opener had (all types)
    int64_t total = 0;  // the folder's record count the listing reported
};

class PicWnd : public ToastView {
public:
    static constexpr int kPageSize = 400;

    PicWnd();
    ~PicWnd() override;
    QString GetSkinFile() const override { return QStringLiteral("layout/pic_custom_view.xml"); }

    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;
    ui::LRESULT HandleMessage(uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;

    // The pictures (records of type 7, in list order), the one to show,
    // the owner tag and the listing to page through.
    void SetData(const ZelFileList& pictures, int index, uint32_t ownerTag, const PictureWindowPaging& paging);
    void Select(int index);
    void ToggleBig();
    // Stops the large loads, lets the strip go and closes with 1.
    void CloseViewer();

    // State for the opener and tests.
    int SelectedIndex() const { return m_index; }
    int Count() const { return int(m_files.size()); }
    const ZelFileList& Files() const { return m_files; }
    // The file shown in pic_content ("" while none).
    const std::string& CurrentFile() const { return m_currentFile; }
    // True once the whole picture (not only its thumbnail) is shown.
    bool WholeShown() const { return m_wholeShown; }
    bool FailureShown() const;
    bool LastPageReached() const { return m_lastPage; }
    int PagesAsked() const { return m_pagesAsked; }
    PicStrip* Strip() const { return m_strip; }
    QLabel* Content() const { return m_content.label(); }

protected:
    void OnEscape() override { CloseViewer(); }
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void OnCaptionDoubleClick() override { ToggleBig(); }

private:
    void takeResult(uint32_t msg, const PictureResult& result);
    void showFile(const std::string& file, bool whole, uint64_t stamp);
    void showFailure(bool show);
    void onStripScroll();
    void applyPage(uint32_t msg, std::shared_ptr<ZelFileList> list, uint64_t stamp, int total);
    void updateTexts();
    void updateBigIcon();

    std::unique_ptr<PicWndListAdapter> m_adapter;
    ZelFileList m_files;
    int m_index = -1;
    uint32_t m_tag = 0;
    PictureWindowPaging m_paging;
    uint64_t m_stamp = 0;      // the large picture's request
    uint64_t m_listStamp = 0;  // the page request
    std::string m_currentFile;
    bool m_wholeShown = false;
    bool m_loadingMore = false;
    bool m_lastPage = true;
    int m_pagesAsked = 0;
    bool m_closing = false;

    PicStrip* m_strip = nullptr;
    FitPictureTarget m_content{nullptr};
    std::shared_ptr<bgops::BgRunner> m_runner = std::make_shared<bgops::BgRunner>();
};

// Opens the picture window for `pictures` (box files; any that are not
// pictures are left out) at `index`, closing one already open, maximised.
// A non-empty vault token becomes the loader's token. Null when no picture
// is left or the window cannot be built.
PicWnd* OpenPictureWindow(const ZelFileList& pictures, int index, const std::string& token = {},
                          const PictureWindowPaging& paging = {}, uint32_t ownerTag = 0);
// The open picture window, or null.
PicWnd* CurrentPictureWindow();
