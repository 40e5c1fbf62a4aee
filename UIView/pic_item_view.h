// The thumbnail strip of the picture window: PicItemView (one thumbnail,
// from "layout/pic_item_view.xml"), the adapters over the picture records
// and PicStrip, a horizontal list that keeps item widgets only for the
// thumbnails in view and recycles them while it scrolls.
//
// Items queue their thumbnails with the shared picture loader; the window
// that owns the strip receives the results and hands them to TakeResult.
// Everything here runs on the UI thread.
#pragma once

#include <QAbstractScrollArea>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "facade/zel_records.h"
#include "media/label_picture_target.h"
#include "platform/ui/ui_kit.h"

// A label that shows a picture whole inside its box (aspect kept), or a skin
// image at its own size: the large picture of the picture window.
class FitPictureTarget : public PictureTarget {
public:
    explicit FitPictureTarget(QLabel* label) : m_label(label) {}
    std::string BackgroundImage() const override;
    void SetBackgroundImage(const std::string& image) override;
    std::string PicturePath() const override;
    void SetPicturePath(const std::string& path) override;
    // A decoded picture (already bounded in size): kept, and shown scaled
    // to the label; again after each resize (Refit).
    void ShowImage(const QImage& image, const std::string& name);
    void Refit();
    QLabel* label() const { return m_label; }

private:
    QPointer<QLabel> m_label;
    QImage m_image;
};

// Next stamp for a request: a tick count, but never the same twice, so a
// result of an older request is always older.
uint64_t NextPictureStamp();

class PicItemView : public ui::CustomBaseView {
public:
    static constexpr const char* kHolder = "drawable/pic_holder.png";

    PicItemView(QWidget* tree, ui::HWND owner);
    // Queues the thumbnail unless this record is already shown.
    void SetData(const ZelFilePtr& file, uint32_t ownerTag);
    void SetSelected(bool selected);
    // Forgets the picture (the window closes): late results are ignored.
    void Release();
    // A result for this item's control: applied when current (READY), or
    // queued again up to 3 times (FAILED). False when it is not this item's.
    bool TakeResult(uint32_t msg, const PictureResult& result);

    const ZelFilePtr& File() const { return m_file; }
    uint64_t Stamp() const { return m_stamp; }
    PictureTarget* Target() { return &m_target; }
    bool ShowsPicture() const { return m_shown; }

private:
    ui::HWND m_owner;
    LabelPictureTarget m_target;
    ZelFilePtr m_file;
    uint32_t m_tag = 0;
    uint64_t m_stamp = 0;
    bool m_shown = false;
};

// The list-adapter contract over the picture records: a new row gets a
// PicItemView, marked selected when it is the selected index.
class PicAdapterBase : public ui::ListAdapter {
public:
    explicit PicAdapterBase(ui::HWND owner) : m_owner(owner) {}
    void SetData(const ZelFileList* files, uint32_t ownerTag)
    {
        m_files = files;
        m_tag = ownerTag;
    }
    void SetSelected(int index) { m_selected = index; }
    int Selected() const { return m_selected; }
    int GetCount() const override { return m_files ? int(m_files->size()) : 0; }
    QWidget* GetView(QWidget* recycled, int index, QWidget* list) override;
    PicItemView* ItemOf(QWidget* row) const;
    std::vector<PicItemView*> Items() const;

private:
    ui::HWND m_owner;
    const ZelFileList* m_files = nullptr;
    uint32_t m_tag = 0;
    int m_selected = -1;
    std::map<QWidget*, std::unique_ptr<PicItemView>> m_items;
};

// The strip of the picture window.
class PicWndListAdapter : public PicAdapterBase {
    using PicAdapterBase::PicAdapterBase;
};
// The strip of the main window's picture overlay.
class PicListAdapter : public PicAdapterBase {
    using PicAdapterBase::PicAdapterBase;
};

class PicStrip : public QAbstractScrollArea {
public:
    static constexpr int kPitch = 60;  // one thumbnail and its gap

    explicit PicStrip(QWidget* parent = nullptr);
    void SetAdapter(PicAdapterBase* adapter);
    // After the records changed (or were appended).
    void NotifyDataChanged();
    // Selects `index` and tells `onSelect` when it changed (or `force`).
    void Select(int index, bool force = false);
    int Selected() const { return m_adapter ? m_adapter->Selected() : -1; }
    void ScrollToSelected();
    void ScrollBy(int dx);
    bool ScrollBarShown() const;
    int LiveItems() const { return int(m_live.size()); }
    PicItemView* ItemAt(int index) const;

    std::function<void(int)> onSelect;
    std::function<void()> onScroll;

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void updateRange();
    void layoutItems();

    PicAdapterBase* m_adapter = nullptr;
    std::map<int, QWidget*> m_live;  // index -> row widget
    std::vector<QWidget*> m_spare;
};
