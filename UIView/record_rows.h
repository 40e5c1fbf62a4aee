// Rows of the record lists (shares, recycle-bin entries): an adapter over the
// view's list that makes a row view only when the list has no recycled one
// and re-binds the row to the record at its index, the hover filter that
// shows a row's buttons, and the loading overlay of a list tab.
#pragma once

#include <QEvent>
#include <QLayout>
#include <QObject>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "UIView/row_template.h"
#include "platform/ui/ui_kit.h"

// Item: Bind(const std::shared_ptr<Record>&, int index) (null hides the row)
// and Index().
template <typename Record, typename Item>
class RecordListAdapter : public ui::ListAdapter {
public:
    using RecordPtr = std::shared_ptr<Record>;
    // Makes the view of a new row tree; the view belongs to the adapter.
    using MakeItem = std::function<std::unique_ptr<Item>(QWidget* row)>;

    RecordListAdapter(const QString& layout, MakeItem make) : m_template(layout), m_make(std::move(make)) {}
    // The owner's list, not a copy; it must outlive the adapter's use.
    void SetData(const std::vector<RecordPtr>& records) { m_records = &records; }
    int GetCount() const override { return m_records ? int(m_records->size()) : 0; }
    QWidget* GetView(QWidget* recycled, int index, QWidget* list) override
    {
        if (!recycled) {
            recycled = m_template.Build(list);
            if (!recycled) return nullptr;
            recycled->setAttribute(Qt::WA_StyledBackground);
            m_items[recycled] = m_make(recycled);
        }
        const bool inRange = m_records && index >= 0 && size_t(index) < m_records->size();
        m_items[recycled]->Bind(inRange ? (*m_records)[size_t(index)] : nullptr, index);
        return recycled;
    }
    // The shown row of `index`, else null.
    Item* ItemAt(int index) const
    {
        for (const auto& [row, item] : m_items) {
            if (item->Index() == index && row->isVisible()) return item.get();
        }
        return nullptr;
    }
    int RowsMade() const { return int(m_items.size()); }

private:
    RowTemplate m_template;
    MakeItem m_make;
    const std::vector<RecordPtr>* m_records = nullptr;
    std::map<QWidget*, std::unique_ptr<Item>> m_items;
};

// Calls `hover` with true on enter and false on leave of the watched row.
class RowHoverFilter : public QObject {
public:
    RowHoverFilter(std::function<void(bool)> hover, QWidget* row) : QObject(row), m_hover(std::move(hover))
    {
        row->setAttribute(Qt::WA_Hover);
        row->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Enter) m_hover(true);
        if (event->type() == QEvent::Leave) m_hover(false);
        return false;
    }

private:
    std::function<void(bool)> m_hover;
};

// Takes the loading overlay `name` out of its layout so it floats over
// `root`, hidden; null when the tree has none.
inline QWidget* FloatOverlay(QWidget* root, const char* name)
{
    QWidget* overlay = ui::FindControl<QWidget>(root, name);
    if (!overlay) return nullptr;
    if (QWidget* parent = overlay->parentWidget(); parent && parent->layout()) parent->layout()->removeWidget(overlay);
    overlay->setParent(root);
    overlay->hide();
    return overlay;
}

// Shows the overlay in the middle of `root`, above the rows, or hides it.
inline void ShowOverlay(QWidget* overlay, QWidget* root, bool show)
{
    if (!overlay || !root) return;
    if (!show) {
        overlay->hide();
        return;
    }
    overlay->move((root->width() - overlay->width()) / 2, (root->height() - overlay->height()) / 2);
    overlay->raise();
    overlay->show();
}

// Records carry their own selected flag; these read and set it over a list.
template <typename Ptr>
int SelectedCountOf(const std::vector<Ptr>& records)
{
    int n = 0;
    for (const Ptr& r : records) n += r->selected ? 1 : 0;
    return n;
}

template <typename Ptr>
std::vector<Ptr> SelectedOf(const std::vector<Ptr>& records)
{
    std::vector<Ptr> out;
    for (const Ptr& r : records) {
        if (r->selected) out.push_back(r);
    }
    return out;
}

// Every record when `index` is -1, else the one at `index` (if any).
template <typename Ptr>
void SetSelected(const std::vector<Ptr>& records, int index, bool selected)
{
    for (size_t i = 0; i < records.size(); ++i) {
        if (index < 0 || size_t(index) == i) records[i]->selected = selected;
    }
}
