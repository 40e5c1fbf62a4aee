// The picture browsing both picture hosts share (the picture window and the
// main window's picture overlay): one folder's pictures, a large picture
// with previous and next, and a thumbnail strip that asks the box for
// further pages of the folder as it scrolls towards its end.
//
// Pictures come through the shared picture loader: the large picture as the
// Exif thumbnail or reduced copy first, then the whole file, decoded off the
// window's thread. A failed picture is asked for again up to 3 times, then
// the host says it could not be loaded.
#pragma once

#include <QImage>
#include <memory>
#include <string>

#include "UIView/pic_item_view.h"
#include "platform/ui/ui_kit.h"
#include "transfers/bgops/bg_ops.h"

// Where the records came from, so more pages of the same listing can be
// asked for. nextPage 0: the opener had every record (the vault, a search),
// no more pages are asked for.
struct PictureWindowPaging {
    std::string folder;
    int nextPage = 0;   // 1-based page of the folder listing to ask next
    int sortCode = 0;   // the listing's sort, handed back unchanged
    int64_t seen = 0;   // records of the folder the opener had (all types)
    int64_t total = 0;  // the folder's record count the listing reported
};

class PicViewer {
public:
    static constexpr int kPageSize = 400;

    // `window` receives the loader's and the listing's answers.
    explicit PicViewer(ui::HWND window);
    ~PicViewer();

    // Finds the controls under `root` and builds the strip in
    // "pic_list_holder".
    void Attach(QWidget* root);
    void SetData(const ZelFileList& pictures, int index, uint32_t ownerTag, const PictureWindowPaging& paging);
    void Select(int index);
    // A click on pic_before, pic_after, pic_list_before or pic_list_after;
    // false for any other control.
    bool Click(const std::string& name);
    // A loader result; false when it is for neither the large picture nor
    // a strip item.
    bool TakeResult(uint32_t msg, const PictureResult& result);
    // Stops the large loads and lets the strip and the picture go.
    void Release();
    void Refit() { m_content.Refit(); }

    int SelectedIndex() const { return m_index; }
    int Count() const { return int(m_files.size()); }
    const ZelFileList& Files() const { return m_files; }
    const std::string& CurrentFile() const { return m_currentFile; }
    bool WholeShown() const { return m_wholeShown; }
    bool FailureShown() const;
    bool LastPageReached() const { return m_lastPage; }
    int PagesAsked() const { return m_pagesAsked; }
    PicStrip* Strip() const { return m_strip; }
    QLabel* Content() const { return m_content.label(); }

private:
    template <typename T = QWidget>
    T* find(const char* name) const
    {
        return ui::FindControl<T>(m_root, name);
    }
    void selected(int index);
    void showFile(const std::string& file, bool whole, uint64_t stamp);
    void showFailure(bool show);
    void onStripScroll();
    void applyPage(uint32_t msg, std::shared_ptr<ZelFileList> list, uint64_t stamp, int total);
    void updateTexts();

    ui::HWND m_window;
    QWidget* m_root = nullptr;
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

    PicStrip* m_strip = nullptr;
    FitPictureTarget m_content{nullptr};
    std::shared_ptr<bgops::BgRunner> m_runner = std::make_shared<bgops::BgRunner>();
    // Answers posted back check this is still alive.
    std::shared_ptr<PicViewer*> m_alive = std::make_shared<PicViewer*>(this);
};

// Only the pictures of `files` (box files), copied, and where `index` falls
// among them.
ZelFileList PicturesOnly(const ZelFileList& files, int index, int* at);
