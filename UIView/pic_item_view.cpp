/*
 * Drives the picture window's thumbnail strip and its large picture label. FitPictureTarget keeps
 * a decoded image and rescales it to its QLabel on each Refit, and stores the shown image name and
 * the requested path as label properties. PicItemView queues one thumbnail per record with the
 * shared loader under a fresh stamp, then accepts loader results through TakeResult and queues
 * failures again. PicAdapterBase builds rows from a layout template and owns one PicItemView per
 * row widget. PicStrip asks the adapter for rows only for the indices in view, parks rows that
 * scroll out in a spare pool, and reuses them as it scrolls.
 */
#include "UIView/pic_item_view.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QVariant>
#include <QWheelEvent>
#include <algorithm>

#include "UIView/row_template.h"
#include "base/easy_log.h"
#include "media/picture_hub.h"
#include "media/picture_loader.h"
#include "platform/tick.h"

namespace {

// Dynamic properties on the label: the name of what it shows and the path last requested, both
// stored as byte arrays.
constexpr const char* kImageProperty = "bkimage";
constexpr const char* kPathProperty = "picpaht";
// A failed request is queued again while its retry count is below this, so retries 0, 1 and 2 are
// re-queued and a failure with retry 3 is final.
constexpr uint32_t kMaxRetries = 3;

// Empty when the label is gone or the property was never set, because an invalid QVariant converts
// to an empty byte array.
std::string labelProperty(const QLabel* label, const char* name)
{
    return label ? label->property(name).toByteArray().toStdString() : std::string();
}

}  // namespace

uint64_t NextPictureStamp()
{
    static uint64_t last = 0;
    // Strictly increasing: when two calls land in the same tick, the second gets last + 1. For
    // example, ticks 500 and 500 give stamps 500 and 501.
    last = std::max<uint64_t>(platform::GetTickCount64(), last + 1);
    return last;
}

// ---- FitPictureTarget ------------------------------------------------------

std::string FitPictureTarget::BackgroundImage() const { return labelProperty(m_label, kImageProperty); }

std::string FitPictureTarget::PicturePath() const { return labelProperty(m_label, kPathProperty); }

void FitPictureTarget::SetPicturePath(const std::string& path)
{
    if (m_label) m_label->setProperty(kPathProperty, QByteArray::fromStdString(path));
}

void FitPictureTarget::SetBackgroundImage(const std::string& image)
{
    if (!m_label) return;
    m_label->setProperty(kImageProperty, QByteArray::fromStdString(image));
    // Dropped so that a later Refit, after a resize, cannot bring back the previous picture.
    m_image = QImage();
    // An empty name clears the label.
    if (image.empty()) {
        m_label->clear();
        return;
    }
    const QString text = QString::fromStdString(image);
    // Skin images are shown at their own size and are never kept in m_image, so Refit leaves them
    // alone.
    if (text.startsWith(QStringLiteral("drawable/"))) {
        m_label->setPixmap(ui::SkinPixmap(text));
        return;
    }
    // Only small files come here (thumbnails, reduced copies); the whole
    // picture is decoded off the window's thread and given to ShowImage.
    ShowImage(QImage(text), image);
}

// The name property is set before the image is kept, so BackgroundImage reports `name` even though
// the pixels were decoded elsewhere.
void FitPictureTarget::ShowImage(const QImage& image, const std::string& name)
{
    if (!m_label) return;
    m_label->setProperty(kImageProperty, QByteArray::fromStdString(name));
    m_image = image;
    Refit();
}

void FitPictureTarget::Refit()
{
    // There is nothing to fit for a skin image or a cleared label. An empty box, on a label not
    // laid out yet, is skipped and a later Refit does the work.
    if (!m_label || m_image.isNull()) return;
    const QSize box = m_label->size();
    if (box.isEmpty()) return;
    QSize size = m_image.size();
    // Never enlarged beyond twice its size: a small thumbnail stays a sharp
    // stand-in until the whole picture comes.
    size.scale(box.boundedTo(m_image.size() * 2), Qt::KeepAspectRatio);
    // For example, a 100x80 thumbnail in a 600x400 label is bounded to 200x160 and grows to
    // 200x160. A 4000x3000 picture in the same label shrinks to 533x400.
    m_label->setPixmap(QPixmap::fromImage(m_image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

// ---- PicItemView -----------------------------------------------------------

PicItemView::PicItemView(QWidget* tree, ui::HWND owner)
    : m_owner(owner), m_target(ui::FindControl<QLabel>(tree, "pic_item_content"))
{
    // m_root belongs to the base view, so it is assigned in the body rather than in the
    // initializer list.
    m_root = tree;
}

void PicItemView::SetData(const ZelFilePtr& file, uint32_t ownerTag)
{
    // The same path with the same tag means the earlier request or picture still stands, so a row
    // refilled with its own record keeps both. A different tag reloads even the same path.
    if (m_file && file && m_file->path == file->path && m_tag == ownerTag) return;
    m_file = file;
    m_tag = ownerTag;
    m_shown = false;
    // A new stamp makes every earlier result for this target stale. m_shown stays false until
    // Apply accepts a result.
    m_stamp = NextPictureStamp();
    // A null record (an index outside the list) queues nothing.
    if (!file) return;
    if (PictureLoader* loader = SharedPictureLoader()) {
        loader->Enqueue(&m_target, m_owner, m_stamp, ownerTag, file->path, 0, 2, kHolder, true);
    } else {
        // Without a loader, the row shows the holder image and never gets its picture.
        m_target.SetBackgroundImage(kHolder);
    }
}

void PicItemView::SetSelected(bool selected)
{
    // An unchanged state returns before restyling. The unpolish/polish pair makes style sheets
    // re-read the dynamic "selected" property, which Qt does not do on setProperty alone.
    if (!m_root || m_root->property("selected").toBool() == selected) return;
    m_root->setProperty("selected", selected);
    m_root->style()->unpolish(m_root);
    m_root->style()->polish(m_root);
}

void PicItemView::Release()
{
    m_target.SetPicturePath({});
    m_target.SetBackgroundImage({});
    // With m_file reset, the next SetData for the same record is no longer skipped by its early
    // return.
    m_file.reset();
    m_shown = false;
}

bool PicItemView::TakeResult(uint32_t msg, const PictureResult& result)
{
    // Results are matched by target address, so the owner can offer a result to each item in turn
    // until one claims it.
    if (result.target != &m_target) return false;
    if (msg == UM_PICTURE_READY) {
        // m_shown turns true only when Apply accepts the result against the current stamp.
        if (m_target.Apply(result, m_stamp)) m_shown = true;
    } else if (msg == UM_PICTURE_FAILED && result.stamp == m_stamp && result.path == m_target.PicturePath()) {
        TQ_LOG_M("getPicErr ");
        PictureLoader* loader = SharedPictureLoader();
        // Retries keep the original stamp, so their results stay current, and they carry the
        // icon_pic placeholder instead of the holder.
        if (loader && result.retry < kMaxRetries)
            loader->Enqueue(&m_target, m_owner, result.stamp, result.ownerTag, result.path, result.kind, 2,
                            "drawable/icon_pic.png", true, result.retry + 1);
        else if (!result.placeholder.empty())
            m_target.SetBackgroundImage(result.placeholder);
    }
    // Returns true even for a stale or unhandled result, because it belonged to this item and the
    // caller can stop looking.
    return true;
}

// ---- adapters --------------------------------------------------------------

QWidget* PicAdapterBase::GetView(QWidget* recycled, int index, QWidget* list)
{
    if (!recycled) {
        // The row template is parsed once per process (function-local static), and each new row is
        // built into the list widget.
        static RowTemplate tmpl(QStringLiteral("layout/pic_item_view.xml"));
        recycled = tmpl.Build(list);
        if (!recycled) return nullptr;
        // Lets the row paint its style-sheet background, which SetSelected restyles.
        recycled->setAttribute(Qt::WA_StyledBackground);
        // The adapter owns the item view, keyed by its row widget, so a recycled row finds its
        // existing item.
        m_items[recycled] = std::make_unique<PicItemView>(recycled, m_owner);
    }
    PicItemView* item = m_items[recycled].get();
    // An index outside the list gives the row a null record.
    const bool inRange = m_files && index >= 0 && size_t(index) < m_files->size();
    item->SetData(inRange ? (*m_files)[size_t(index)] : nullptr, m_tag);
    item->SetSelected(index == m_selected);
    return recycled;
}

PicItemView* PicAdapterBase::ItemOf(QWidget* row) const
{
    auto it = m_items.find(row);
    return it == m_items.end() ? nullptr : it->second.get();
}

std::vector<PicItemView*> PicAdapterBase::Items() const
{
    std::vector<PicItemView*> out;
    // Returns every item built so far, whether visible or parked, in the map's key order.
    for (const auto& [w, item] : m_items) out.push_back(item.get());
    return out;
}

// ---- PicStrip --------------------------------------------------------------

PicStrip::PicStrip(QWidget* parent) : QAbstractScrollArea(parent)
{
    setObjectName(QStringLiteral("pic_list"));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Scrolled by the arrows, the wheel and selection; no bar under the
    // thumbnails.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    // One scroll step is a third of a thumbnail: 60 / 3 = 20 pixels.
    horizontalScrollBar()->setSingleStep(kPitch / 3);
}

void PicStrip::SetAdapter(PicAdapterBase* adapter)
{
    m_adapter = adapter;
    NotifyDataChanged();
}

void PicStrip::NotifyDataChanged()
{
    // The range is set first, so the bar clamps its value to the new content before rows are
    // placed.
    updateRange();
    // Items in view are refilled in place: one whose record stayed keeps
    // its picture and its request.
    if (m_adapter)
        for (auto& [index, w] : m_live) m_adapter->GetView(w, index, viewport());
    layoutItems();
}

void PicStrip::updateRange()
{
    const int count = m_adapter ? m_adapter->GetCount() : 0;
    // For example, 25 records are 1500 pixels wide, so a 400-pixel viewport gives a range of
    // 0..1100. Five records (300 pixels) give 0..0, which ScrollBarShown reports as no bar.
    const int content = count * kPitch;
    QScrollBar* bar = horizontalScrollBar();
    bar->setPageStep(viewport()->width());
    bar->setRange(0, std::max(0, content - viewport()->width()));
}

void PicStrip::layoutItems()
{
    if (!m_adapter) return;
    const int count = m_adapter->GetCount();
    const int x0 = horizontalScrollBar()->value();
    const int first = std::max(0, x0 / kPitch);
    // These are the indices touching the viewport. With x0 = 130 and width 400, first = 2 and last
    // = 530 / 60 = 8, clamped to count - 1. With no records, last is -1, so every live row is
    // parked.
    const int last = std::min(count - 1, (x0 + viewport()->width()) / kPitch);
    // Rows that scrolled out are hidden and parked before new rows are needed, so this same pass
    // can reuse them.
    for (auto it = m_live.begin(); it != m_live.end();) {
        if (it->first < first || it->first > last) {
            it->second->hide();
            m_spare.push_back(it->second);
            it = m_live.erase(it);
        } else {
            ++it;
        }
    }
    // Rows are kPitch - 4 = 56 pixels square, centred vertically, with a 2-pixel gap on either
    // side.
    const int y = std::max(0, (viewport()->height() - (kPitch - 4)) / 2);
    for (int i = first; i <= last; ++i) {
        QWidget* w = nullptr;
        auto found = m_live.find(i);
        if (found != m_live.end()) {
            w = found->second;
            // A row already placed keeps its data; only its selected look is refreshed.
            if (PicItemView* item = m_adapter->ItemOf(w)) item->SetSelected(i == m_adapter->Selected());
        } else {
            QWidget* recycled = nullptr;
            if (!m_spare.empty()) {
                recycled = m_spare.back();
                m_spare.pop_back();
            }
            // A new index reuses a spare row when one exists. GetView returns null if the template
            // fails to build, and that index is then skipped.
            w = m_adapter->GetView(recycled, i, viewport());
            if (!w) continue;
            m_live[i] = w;
        }
        w->setGeometry(i * kPitch - x0 + 2, y, kPitch - 4, kPitch - 4);
        w->show();
    }
    // Spares that were not reused stay hidden.
    for (QWidget* w : m_spare) w->hide();
}

void PicStrip::Select(int index, bool force)
{
    if (!m_adapter || index < 0 || index >= m_adapter->GetCount()) return;
    // Read before the adapter changes, so onSelect fires only on a real change unless `force` is
    // set.
    const bool changed = index != m_adapter->Selected();
    m_adapter->SetSelected(index);
    // Only live rows are restyled here; other rows get their state from GetView or layoutItems
    // when they come into view.
    for (auto& [i, w] : m_live)
        if (PicItemView* item = m_adapter->ItemOf(w)) item->SetSelected(i == index);
    ScrollToSelected();
    if ((changed || force) && onSelect) onSelect(index);
}

void PicStrip::ScrollToSelected()
{
    if (!m_adapter || m_adapter->Selected() < 0) return;
    // The selected thumbnail in the middle, its neighbours either side
    // (the bar keeps the value within the strip's ends).
    const int left = m_adapter->Selected() * kPitch;
    // For example, index 10 in a 400-pixel viewport gives 600 + 30 - 200 = 430. Index 0 gives
    // -170, which the bar clamps to 0.
    horizontalScrollBar()->setValue(left + kPitch / 2 - viewport()->width() / 2);
}

void PicStrip::ScrollBy(int dx) { horizontalScrollBar()->setValue(horizontalScrollBar()->value() + dx); }

bool PicStrip::ScrollBarShown() const { return horizontalScrollBar()->maximum() > 0; }

PicItemView* PicStrip::ItemAt(int index) const
{
    auto it = m_live.find(index);
    return it == m_live.end() || !m_adapter ? nullptr : m_adapter->ItemOf(it->second);
}

// QAbstractScrollArea calls this whenever the bar's value changes, so ScrollBy, the wheel and
// ScrollToSelected all relayout through here.
void PicStrip::scrollContentsBy(int, int)
{
    layoutItems();
    if (onScroll) onScroll();
}

void PicStrip::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The range comes first, then the view recentres on the selection, then rows are laid out for
    // the new width.
    updateRange();
    ScrollToSelected();
    layoutItems();
}

void PicStrip::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    // Viewport x plus the scroll offset gives the content x. A click at 50 with the bar at 130 is
    // 180, index 3. Clicks past the last record fail Select's range check.
    const int x = int(event->position().x()) + horizontalScrollBar()->value();
    Select(x / kPitch);
}

void PicStrip::wheelEvent(QWheelEvent* event)
{
    // The wheel scrolls the strip sideways.
    const QPoint delta = event->angleDelta();
    // Vertical wheel motion is used when present, otherwise horizontal. One notch (120) moves 60
    // pixels, and rolling down moves toward later thumbnails.
    ScrollBy(-(delta.y() != 0 ? delta.y() : delta.x()) / 2);
    // Accepted so the wheel event does not reach the parent.
    event->accept();
}
