// Rows built by the row builder must be the rows of their layout files: a
// copy that drops a control, a hidden flag, a style class, a text or a
// margin would show a different row than the file describes.
#include <QBoxLayout>
#include <QLabel>
#include <QAbstractButton>
#include <QLineEdit>
#include <memory>

#include <gtest/gtest.h>

#include "UIView/row_template.h"
#include "tests/ui/ui_test_app.h"

namespace {

// One line per widget: path, class, hidden flag, texts, dynamic properties,
// size limits, and the box layout with its items; then, once laid out at the
// given size, every widget's place.
QString describe(QWidget* w, const QString& path, bool placed)
{
    QString out = path + QLatin1Char('/') + w->objectName() + QLatin1Char(' ') +
                  QString::fromLatin1(w->metaObject()->className());
    // The root's own flag belongs to whoever shows the row.
    out += !path.isEmpty() && w->isHidden() ? QStringLiteral(" hidden") : QString();
    if (auto* l = qobject_cast<QLabel*>(w)) out += QStringLiteral(" text=") + l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        out += QStringLiteral(" text=") + b->text() + QStringLiteral(" icon=") + QString::number(!b->icon().isNull());
    if (auto* e = qobject_cast<QLineEdit*>(w)) out += QStringLiteral(" edit=") + e->text();
    for (const QByteArray& name : w->dynamicPropertyNames()) {
        if (name.startsWith("_q_")) continue;
        out += QLatin1Char(' ') + QString::fromLatin1(name) + QLatin1Char('=') + w->property(name.constData()).toString();
    }
    out += QStringLiteral(" min=%1x%2 max=%3x%4 focus=%5")
               .arg(w->minimumWidth())
               .arg(w->minimumHeight())
               .arg(w->maximumWidth())
               .arg(w->maximumHeight())
               .arg(int(w->focusPolicy()));
    if (auto* box = qobject_cast<QBoxLayout*>(w->layout())) {
        const QMargins m = box->contentsMargins();
        out += QStringLiteral(" layout=%1 %2,%3,%4,%5 sp=%6 items=%7")
                   .arg(int(box->direction()))
                   .arg(m.left())
                   .arg(m.top())
                   .arg(m.right())
                   .arg(m.bottom())
                   .arg(box->spacing())
                   .arg(box->count());
    }
    if (placed && !w->isHidden()) {
        out += QStringLiteral(" at=%1,%2 %3x%4").arg(w->x()).arg(w->y()).arg(w->width()).arg(w->height());
    }
    out += QLatin1Char('\n');
    for (QObject* o : w->children()) {
        if (auto* child = qobject_cast<QWidget*>(o)) out += describe(child, path + QLatin1Char('/') + w->objectName(), placed);
    }
    return out;
}

struct RowCase {
    const char* layout;
    QSize size;
};

class RowTemplateTest : public ::testing::TestWithParam<RowCase> {
protected:
    void SetUp() override { ombrix_test::EnsureApp(); }
};

TEST_P(RowTemplateTest, CopyMatchesTheLayoutFile)
{
    const RowCase c = GetParam();
    const QString layout = QString::fromLatin1(c.layout);
    QWidget host;
    host.resize(1000, 400);
    std::unique_ptr<QWidget> loaded(ui::LoadLayout(layout, &host));
    ASSERT_TRUE(loaded);
    RowTemplate tpl(layout);
    // Several copies: the second and later ones come from the kept pattern.
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<QWidget> copy(tpl.Build(&host));
        ASSERT_TRUE(copy) << c.layout;
        // The style sheet sets sizes of its own once a widget is styled.
        loaded->ensurePolished();
        copy->ensurePolished();
        EXPECT_EQ(describe(loaded.get(), QString(), false).toStdString(), describe(copy.get(), QString(), false).toStdString());
        for (QWidget* w : {loaded.get(), copy.get()}) {
            w->setGeometry(QRect(QPoint(0, 0), c.size));
            w->show();
            if (w->layout()) w->layout()->activate();
        }
        EXPECT_EQ(describe(loaded.get(), QString(), true).toStdString(), describe(copy.get(), QString(), true).toStdString());
        loaded->hide();
    }
}

TEST_P(RowTemplateTest, CopiesAreIndependent)
{
    const RowCase c = GetParam();
    RowTemplate tpl(QString::fromLatin1(c.layout));
    QWidget host;
    std::unique_ptr<QWidget> a(tpl.Build(&host));
    std::unique_ptr<QWidget> b(tpl.Build(&host));
    ASSERT_TRUE(a && b);
    auto* label = a->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    label->setText(QStringLiteral("changed"));
    auto* other = b->findChild<QLabel*>(label->objectName());
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other->text(), QStringLiteral("changed"));
}

INSTANTIATE_TEST_SUITE_P(Rows, RowTemplateTest,
                         ::testing::Values(RowCase{"layout/folder_list_item.xml", QSize(800, 44)},
                                           RowCase{"layout/folderd_list_item.xml", QSize(800, 44)},
                                           RowCase{"layout/folder_tile_item.xml", QSize(132, 132)}));

TEST(RowTemplateMissing, UnreadableFileGivesNoRow)
{
    ombrix_test::EnsureApp();
    RowTemplate tpl(QStringLiteral("layout/no_such_row.xml"));
    QWidget host;
    EXPECT_EQ(tpl.Build(&host), nullptr);
    EXPECT_EQ(tpl.Build(&host), nullptr);
}

}  // namespace
