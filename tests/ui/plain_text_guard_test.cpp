// The window layer's plain-text default: labels from layout files and from
// code show outside text as it is, a label a layout file sets to rich text
// keeps it and outside text put on it is escaped, and a tooltip that looks
// like markup is shown as its text.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <filesystem>
#include <memory>

#include "platform/ui/ui_kit.h"
#include "shell/lang_strings.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_test_app.h"

namespace {

// Bold, image and link markup together: a label that interpreted any of it would paint something
// other than this exact string.
const QString kHostile = QStringLiteral("<b>big</b> <img src=x.png> <a href=x>link</a>");

// What a label paints, read as the user would.
QString shown(const QLabel& label)
{
    // Mirrors QLabel's own choice: RichText always, AutoText only when Qt::mightBeRichText says
    // so. Rich text is rendered through QTextDocument and read back as plain text, so
    // "<b>ours</b>" reads as "ours".
    const bool rich =
        label.textFormat() == Qt::RichText || (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
    if (!rich) return label.text();
    QTextDocument doc;
    doc.setHtml(label.text());
    return doc.toPlainText();
}

class TestWindow : public ui::WindowImplBase {
public:
    QString GetSkinFile() const override { return QStringLiteral("layout/labels.xml"); }
};

class PlainTextGuard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ombrix_test::EnsureApp();
        // EnsureApp points the skin folder at the source tree; the old value is kept so TearDown
        // can restore it for the next test.
        m_oldSkin = ui::SkinFolder();
        std::filesystem::create_directories(m_skin.file("layout"));
        // The plain label sets no text format, and the rich one sets Qt::RichText with its markup
        // escaped for XML.
        ASSERT_TRUE(testsupport::writeFile(m_skin.file("layout/labels.xml"), R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>labels</class>
  <widget class="QWidget" name="labels">
   <property name="geometry"><rect><x>0</x><y>0</y><width>400</width><height>200</height></rect></property>
   <widget class="QLabel" name="plain">
    <property name="geometry"><rect><x>0</x><y>0</y><width>400</width><height>40</height></rect></property>
   </widget>
   <widget class="QLabel" name="rich">
    <property name="geometry"><rect><x>0</x><y>50</y><width>400</width><height>40</height></rect></property>
    <property name="textFormat"><enum>Qt::RichText</enum></property>
    <property name="text"><string>&lt;b&gt;ours&lt;/b&gt;</string></property>
   </widget>
  </widget>
</ui>
)"));
        // The folder is switched before Create, so the window loads the labels.xml just written
        // rather than one from the source skin.
        ui::SetSkinFolder(QString::fromStdString(m_skin.path()));
        m_window = std::make_unique<TestWindow>();
        ASSERT_TRUE(m_window->Create());
    }
    void TearDown() override
    {
        // A tooltip left visible would be found by the next tooltip search, so it is hidden before
        // the window goes.
        QToolTip::hideText();
        m_window.reset();
        ui::SetSkinFolder(m_oldSkin);
    }

    testsupport::TempDir m_skin;
    QString m_oldSkin;
    std::unique_ptr<TestWindow> m_window;
};

TEST_F(PlainTextGuard, LabelsFromLayoutsAndCodeShowOutsideTextAsItIs)
{
    auto* plain = m_window->Find<QLabel>("plain");
    ASSERT_NE(plain, nullptr);
    // QLabel's own default is Qt::AutoText; a layout label that names no format must come out
    // plain.
    EXPECT_EQ(plain->textFormat(), Qt::PlainText);
    plain->setText(kHostile);
    // A label made by code the usual way, before and after it is shown.
    auto* early = new QLabel(m_window->Root());
    early->setText(kHostile);
    m_window->show();
    auto* late = new QLabel(m_window->Root());
    late->show();
    late->setText(kHostile);
    for (QLabel* label : {plain, early, late}) EXPECT_EQ(shown(*label), kHostile) << label->objectName().toStdString();
    auto* made = ui::NewLabel(m_window->Root());
    made->setText(kHostile);
    EXPECT_EQ(shown(*made), kHostile);
}

TEST_F(PlainTextGuard, RichLabelKeepsOurMarkupAndEscapesOutsideText)
{
    auto* rich = m_window->Find<QLabel>("rich");
    ASSERT_NE(rich, nullptr);
    m_window->show();
    EXPECT_EQ(rich->textFormat(), Qt::RichText);
    EXPECT_EQ(shown(*rich), QStringLiteral("ours"));
    // SetControlText keeps the rich format but escapes the text, so the raw text holds no tag and
    // the rendering gives back kHostile unchanged.
    SetControlText(rich, kHostile.toStdString());
    EXPECT_EQ(rich->textFormat(), Qt::RichText);
    EXPECT_FALSE(rich->text().contains(QStringLiteral("<b>")));
    EXPECT_EQ(shown(*rich), kHostile);
}

TEST_F(PlainTextGuard, ToolTipsShowTheirTextAsItIs)
{
    auto* plain = m_window->Find<QLabel>("plain");
    m_window->show();
    // A markup string, a plain file name, and a line with a stray "<b" before a newline and real
    // tags: each must show exactly as set.
    for (const QString& tip : {kHostile, QStringLiteral("holiday.jpg"), QStringLiteral("a <b\nsecond <b>line</b>")}) {
        plain->setToolTip(tip);
        // Hiding first makes the visible tooltip found below the one raised for this tip.
        QToolTip::hideText();
        const QPoint centre = plain->rect().center();
        QHelpEvent event(QEvent::ToolTip, centre, plain->mapToGlobal(centre));
        QApplication::sendEvent(plain, &event);
        QLabel* tipLabel = nullptr;
        // Any visible top-level QLabel of window type Qt::ToolTip counts; if there are several,
        // the last one listed wins.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* l = qobject_cast<QLabel*>(w);
            if (l && l->windowType() == Qt::ToolTip && l->isVisible()) tipLabel = l;
        }
        ASSERT_NE(tipLabel, nullptr) << tip.toStdString();
        EXPECT_EQ(shown(*tipLabel).toStdString(), tip.toStdString());
    }
}

}  // namespace
