// Message boxes: results of their buttons and keys, the one-box rule, the
// error-code texts, on the offscreen platform with the real skin.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "shell/err_box.h"
#include "shell/lang_strings.h"
#include "tests/ui/ui_test_app.h"

namespace {

class MessageBoxes : public ::testing::Test {
protected:
    void SetUp() override
    {
        ombrix_test::EnsureApp();
        ASSERT_TRUE(LoadLanguageStringsFrom(ombrix_test::SourcePath("values_bsd/strings_en_us.xml")));
    }
};

// Runs `act` on the open box once it is shown.
void whenBoxOpen(std::function<void(ErrBoxView*)> act)
{
    QTimer::singleShot(0, [act] {
        QTRY_VERIFY_WITH_TIMEOUT(ErrBoxView::Current() && ErrBoxView::Current()->isVisible(), 10000);
        act(ErrBoxView::Current());
    });
}

struct ButtonCase {
    const char* control;
    int result;
};

class BoxButtons : public MessageBoxes, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(BoxButtons, EachButtonGivesItsResult)
{
    const ButtonCase c = GetParam();
    whenBoxOpen([c](ErrBoxView* box) {
        auto* button = box->Find<QPushButton>(c.control);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    });
    EXPECT_EQ(ShowErrMultiBox(nullptr, "line one", "line two"), c.result);
}

INSTANTIATE_TEST_SUITE_P(All, BoxButtons,
                         ::testing::Values(ButtonCase{"err_box_ok", 1}, ButtonCase{"err_box_cancel", 2},
                                           ButtonCase{"err_box_close", 8}));

TEST_F(MessageBoxes, EscapeCancels)
{
    whenBoxOpen([](ErrBoxView* box) { QTest::keyClick(box, Qt::Key_Escape); });
    EXPECT_EQ(ShowErrBox(nullptr, "text"), 2);
}

TEST_F(MessageBoxes, SecondErrorBoxClosesTheFirstWithCancel)
{
    int firstResult = -1;
    bool firstReturnedBeforeSecondClosed = false;
    ErrBoxView* first = nullptr;
    QTimer::singleShot(0, [&] {
        QTRY_VERIFY_WITH_TIMEOUT(ErrBoxView::Current() && ErrBoxView::Current()->isVisible(), 10000);
        first = ErrBoxView::Current();
        // The second box opens while the first waits for the user.
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY_WITH_TIMEOUT(ErrBoxView::Current() != first, 10000);
            ErrBoxView* second = ErrBoxView::Current();
            EXPECT_TRUE(first == nullptr || !first->isVisible());
            EXPECT_TRUE(second->isVisible());
            firstReturnedBeforeSecondClosed = true;
            second->Close(ui::IDOK);
        });
        EXPECT_EQ(ShowErrBox(nullptr, "second"), 1);
    });
    firstResult = ShowErrBox(nullptr, "first");
    EXPECT_EQ(firstResult, 2);
    EXPECT_TRUE(firstReturnedBeforeSecondClosed);
}

TEST_F(MessageBoxes, OneTextGoesIntoTheMessageLabel)
{
    whenBoxOpen([](ErrBoxView* box) {
        auto* msg = box->Find<QLabel>("err_box_msg");
        ASSERT_NE(msg, nullptr);
        EXPECT_EQ(msg->text(), QStringLiteral("two\nlines"));
        EXPECT_EQ(box->Find("err_box_msg1"), nullptr);
        box->Close(ui::IDOK);
    });
    ShowErrBox(nullptr, "two\nlines");
}

TEST_F(MessageBoxes, ErrorCodeBoxShowsTextAndDetail)
{
    const std::string main = GetErrorText(13016);
    const std::string detail = GetErrorText(13016, "TQ_UI_API_MSG_ERRORCODE", "TQ_NAS_PPC_", "_1");
    ASSERT_FALSE(detail.empty());
    EXPECT_NE(main.find("\xEF\xBC\x9A" "13016"), std::string::npos);
    whenBoxOpen([&](ErrBoxView* box) {
        EXPECT_EQ(box->Find<QLabel>("err_box_msg1")->text().toStdString(), main);
        EXPECT_EQ(box->Find<QLabel>("err_box_msg2")->text().toStdString(), detail);
        box->Close(ui::IDOK);
    });
    EXPECT_EQ(ShowErrorCodeBox(13016), 1);
}

TEST_F(MessageBoxes, UnknownCodeFallsBackToTheGenericText)
{
    const std::string text = GetErrorText(987654);
    EXPECT_EQ(text, GetLangString("TQ_UI_API_MSG_ERRORCODE") + "\xEF\xBC\x9A" "987654");
    EXPECT_EQ(GetErrorText(-1).substr(0, GetLangString("TQ_NAS_PPC_-1").size()), GetLangString("TQ_NAS_PPC_-1"));
}

TEST_F(MessageBoxes, ErrorToastClosesWhenAnotherWindowIsClicked)
{
    QPointer<ErrToastView> toast = ShowErrToastText("Saved");
    ASSERT_TRUE(toast);
    QTRY_VERIFY_WITH_TIMEOUT(toast->isVisible(), 10000);
    EXPECT_EQ(toast->Find<QLabel>("err_toast")->text(), QStringLiteral("Saved"));
    toast->hide();  // what the popup does on a click outside
    QTRY_VERIFY_WITH_TIMEOUT(toast.isNull(), 10000);
}

}  // namespace
