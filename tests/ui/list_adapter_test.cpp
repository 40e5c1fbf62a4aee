// Virtual lists build row widgets only for the rows in view and reuse them.
#include <gtest/gtest.h>

#include <QLabel>
#include <algorithm>
#include <string>
#include <vector>
#include <QScrollBar>
#include <QTest>

#include "platform/ui/ui_kit.h"
#include "tests/ui/ui_test_app.h"

namespace {

class NumberAdapter : public ui::ListAdapter {
public:
    explicit NumberAdapter(int count) : m_count(count) {}
    int GetCount() const override { return m_count; }
    QWidget* GetView(QWidget* recycled, int index, QWidget* list) override
    {
        auto* label = qobject_cast<QLabel*>(recycled);
        if (!label) {
            label = new QLabel(list);
            ++created;
        }
        label->setText(QString::number(index));
        return label;
    }
    int created = 0;

private:
    int m_count;
};

TEST(ListAdapter, RowsExistOnlyForVisiblePositions)
{
    ombrix_test::EnsureApp();
    NumberAdapter adapter(100000);
    ui::AdapterListView list;
    list.resize(300, 200);
    list.SetAdapter(&adapter, 40);
    list.show();
    QTRY_VERIFY_WITH_TIMEOUT(list.LiveRowWidgets() > 0, 10000);
    EXPECT_LE(list.LiveRowWidgets(), 7);
    list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    EXPECT_LE(list.LiveRowWidgets(), 7);
    EXPECT_LE(adapter.created, 14);  // widgets were recycled, not made per row
    // The last row is in view and shows its own data.
    bool sawLast = false;
    for (QLabel* label : list.viewport()->findChildren<QLabel*>()) {
        if (label->isVisible() && label->text() == QStringLiteral("99999")) {
            sawLast = true;
        }
    }
    EXPECT_TRUE(sawLast);
}

// Tiles come in rows of three; a row's text is how many items it holds, so a
// row filled by a later page must be refilled.
class GrowingAdapter : public ui::ListAdapter {
public:
    int GetCount() const override { return (items + 2) / 3; }
    QWidget* GetView(QWidget* recycled, int index, QWidget* list) override
    {
        auto* label = qobject_cast<QLabel*>(recycled);
        if (!label) label = new QLabel(list);
        ++binds;
        label->setText(QStringLiteral("%1:%2").arg(index).arg(std::min(3, items - index * 3)));
        return label;
    }
    int items = 0;
    int binds = 0;
};

using Texts = std::vector<std::string>;

Texts shownTexts(ui::AdapterListView& list)
{
    Texts out;
    for (QLabel* label : list.viewport()->findChildren<QLabel*>()) {
        if (label->isVisible()) out.push_back(label->text().toStdString());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Fault: each page re-bound every row in view (a stall per page), or an
// appended page left a partly filled last row stale, or rows past the old
// end never appeared.
TEST(ListAdapter, AppendedRowsLeaveRowsInViewAloneAndRefillTheLastOne)
{
    ombrix_test::EnsureApp();
    GrowingAdapter adapter;
    adapter.items = 4;  // rows "0:3" and "1:1"
    ui::AdapterListView list;
    list.resize(300, 200);
    list.SetAdapter(&adapter, 40);
    list.show();
    QTRY_COMPARE_WITH_TIMEOUT(shownTexts(list), (Texts{"0:3", "1:1"}), 10000);

    adapter.items = 3000;
    adapter.binds = 0;
    list.NotifyRowsAppended();
    QCoreApplication::processEvents();
    // Row 1 was refilled, the new rows in view were built, row 0 kept.
    EXPECT_EQ(shownTexts(list), (Texts{"0:3", "1:3", "2:3", "3:3", "4:3"}));
    EXPECT_EQ(adapter.binds, 4);
    EXPECT_EQ(list.verticalScrollBar()->maximum(), 1000 * 40 - list.viewport()->height());

    // Nothing in view changes when the new rows lie below it.
    adapter.items = 3001;
    adapter.binds = 0;
    list.NotifyRowsAppended();
    QCoreApplication::processEvents();
    EXPECT_EQ(adapter.binds, 0);
    list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    const Texts atEnd = shownTexts(list);
    EXPECT_NE(std::find(atEnd.begin(), atEnd.end(), "1000:1"), atEnd.end());

    // A count that did not grow is a change of data: everything is rebuilt.
    adapter.items = 7;
    list.NotifyRowsAppended();
    QCoreApplication::processEvents();
    EXPECT_EQ(list.verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(shownTexts(list), (Texts{"0:3", "1:3", "2:1"}));
}

}  // namespace
