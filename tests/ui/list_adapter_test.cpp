// Virtual lists build row widgets only for the rows in view and reuse them.
#include <gtest/gtest.h>

#include <QLabel>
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

}  // namespace
