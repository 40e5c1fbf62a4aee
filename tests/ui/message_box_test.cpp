// Message boxes: results of their buttons and keys, the one-box rule, the
// error-code texts, on the offscreen platform with the real skin.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "shell/err_box.h"
#include "shell/lang_strings.h"
#include "tests/ui/ui_test_app.h"

namespace {

// Each test starts the shared application and loads the English strings first; the ASSERT stops
// the test if they fail to load, since every text compared below is looked up from them.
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
    // The zero-delay timer lets the caller go on into the blocking Show call; that call's own
    // event loop then runs this lambda, whose QTRY keeps processing events for up to 10 s until a
    // current box is visible. So whenBoxOpen must be called before the Show call, not after it.
    QTimer::singleShot(0, [act] {
        QTRY_VERIFY_WITH_TIMEOUT(ErrBoxView::Current() && ErrBoxView::Current()->isVisible(), 10000);
        act(ErrBoxView::Current());
    });
}

// control is the button's object name in the skin; result is what the Show call returns once that
// button closes the box.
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
    // Blocks until the queued click closes the box, then yields 1 for OK, 2 for cancel or 8 for
    // close.
    EXPECT_EQ(ShowErrMultiBox(nullptr, "line one", "line two"), c.result);
}

INSTANTIATE_TEST_SUITE_P(All, BoxButtons,
                         ::testing::Values(ButtonCase{"err_box_ok", 1}, ButtonCase{"err_box_cancel", 2},
                                           ButtonCase{"err_box_close", 8}));

TEST_F(MessageBoxes, EscapeCancels)
{
    // Escape gives the same 2 as the cancel button.
    whenBoxOpen([](ErrBoxView* box) { QTest::keyClick(box, Qt::Key_Escape); });
    EXPECT_EQ(ShowErrBox(nullptr, "text"), 2);
}

TEST_F(MessageBoxes, SecondErrorBoxClosesTheFirstWithCancel)
{
    int firstResult = -1;
    bool firstReturnedBeforeSecondClosed = false;
    ErrBoxView* first = nullptr;
    // Nested loops: ShowErrBox("first") runs this lambda, which opens a second box whose own loop
    // runs the inner lambda. The inner lambda closes the second box with IDOK, so the inner call
    // gives 1; the first call then returns 2, because opening the second box cancelled the first.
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
        // With one text, the whole string, newline included, goes into err_box_msg, and the skin
        // has no err_box_msg1 label.
        EXPECT_EQ(box->Find("err_box_msg1"), nullptr);
        box->Close(ui::IDOK);
    });
    ShowErrBox(nullptr, "two\nlines");
}

// The open bind-code box (never registered as the current error box).
ErrBoxView* openBcBox()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = dynamic_cast<ErrBoxView*>(w);
        // Matching on the skin file tells the bind-code box apart from error boxes, which are the
        // same ErrBoxView type.
        if (box && box->isVisible() && box->GetSkinFile() == QStringLiteral("layout/bc_box.xml")) {
            return box;
        }
    }
    return nullptr;
}

void whenBcBoxOpen(std::function<void(ErrBoxView*)> act)
{
    QTimer::singleShot(0, [act] {
        QTRY_VERIFY_WITH_TIMEOUT(openBcBox() != nullptr, 10000);
        act(openBcBox());
    });
}

// language picks strings_<language>.xml to load; answer acts on the open box; result is what
// ShowBcBox must return.
struct BcCase {
    const char* language;
    std::function<void(ErrBoxView*)> answer;
    int result;
};

class BcBox : public MessageBoxes, public ::testing::WithParamInterface<BcCase> {};

// The box shows its layout's texts in the user's language and answers with
// the button or key used.
TEST_P(BcBox, ShowsItsTextsAndGivesTheResultOfTheAnswer)
{
    const BcCase& c = GetParam();
    ASSERT_TRUE(LoadLanguageStringsFrom(ombrix_test::SourcePath(std::string("values_bsd/strings_") + c.language + ".xml")));
    bool seen = false;
    whenBcBoxOpen([&](ErrBoxView* box) {
        seen = true;
        EXPECT_EQ(box->Find<QLabel>("err_box_title")->text().toStdString(), GetLangString("TQ_UI_BCBOX_LBL_TITLE"));
        EXPECT_EQ(box->Find<QLabel>("err_box_msg")->text().toStdString(), GetLangString("TQ_UI_BCBOX_LBL_TEXT"));
        EXPECT_EQ(box->Find<QPushButton>("err_box_ok")->text().toStdString(), GetLangString("TQ_UI_BTN_OK"));
        // The text must differ from its key, so the equalities above cannot pass with both sides
        // showing the bare key.
        EXPECT_NE(GetLangString("TQ_UI_BCBOX_LBL_TEXT"), "TQ_UI_BCBOX_LBL_TEXT");
        // Showing the bind-code box does not make it the current error box.
        EXPECT_EQ(ErrBoxView::Current(), nullptr);
        c.answer(box);
    });
    EXPECT_EQ(ShowBcBox(nullptr), c.result);
    EXPECT_TRUE(seen);
}

const auto clickOk = [](ErrBoxView* box) { QTest::mouseClick(box->Find<QPushButton>("err_box_ok"), Qt::LeftButton); };
const auto clickClose = [](ErrBoxView* box) {
    QTest::mouseClick(box->Find<QPushButton>("err_box_close"), Qt::LeftButton);
};
// The OK button has the focus, so Enter confirms.
const auto pressEnter = [](ErrBoxView* box) {
    QWidget* focused = box->focusWidget();
    EXPECT_EQ(focused, box->Find("err_box_ok"));
    // Falls back to the box itself when nothing has focus, so a missing focus fails the EXPECT
    // above instead of the key going nowhere.
    QTest::keyClick(focused ? focused : box, Qt::Key_Return);
};
const auto pressEscape = [](ErrBoxView* box) { QTest::keyClick(box, Qt::Key_Escape); };

// en_us OK gives 1, zh_cn close gives 8, zh_tw Escape gives 2, en_us Enter gives 1.
INSTANTIATE_TEST_SUITE_P(All, BcBox,
                         ::testing::Values(BcCase{"en_us", clickOk, 1}, BcCase{"zh_cn", clickClose, 8},
                                           BcCase{"zh_tw", pressEscape, 2}, BcCase{"en_us", pressEnter, 1}));

// Unlike the error boxes, the bind-code box leaves an open error box alone.
TEST_F(MessageBoxes, BcBoxLeavesAnOpenErrorBoxOpen)
{
    int errResult = -1;
    // The bind-code box opens inside the error box's loop and is closed with IDOK (1). The error
    // box stays visible and current throughout, and is then closed with IDCANCEL, so ShowErrBox
    // returns 2.
    QTimer::singleShot(0, [&] {
        QTRY_VERIFY_WITH_TIMEOUT(ErrBoxView::Current() && ErrBoxView::Current()->isVisible(), 10000);
        ErrBoxView* err = ErrBoxView::Current();
        whenBcBoxOpen([err](ErrBoxView* bc) {
            EXPECT_TRUE(err->isVisible());
            EXPECT_EQ(ErrBoxView::Current(), err);
            bc->Close(ui::IDOK);
        });
        EXPECT_EQ(ShowBcBox(nullptr), 1);
        EXPECT_TRUE(err->isVisible());
        err->Close(ui::IDCANCEL);
    });
    errResult = ShowErrBox(nullptr, "still here");
    EXPECT_EQ(errResult, 2);
}

TEST_F(MessageBoxes, ErrorCodeBoxShowsTextAndDetail)
{
    const std::string main = GetErrorText(13016);
    // The detail text is looked up from the same code with the TQ_NAS_PPC_ prefix and the _1
    // suffix.
    const std::string detail = GetErrorText(13016, "TQ_UI_API_MSG_ERRORCODE", "TQ_NAS_PPC_", "_1");
    ASSERT_FALSE(detail.empty());
    // The main text must hold the code after the same separator bytes that the generic text uses
    // below.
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
    // For -1, the text begins with the TQ_NAS_PPC_-1 string, so known codes are looked up by that
    // prefix plus the number.
    EXPECT_EQ(GetErrorText(-1).substr(0, GetLangString("TQ_NAS_PPC_-1").size()), GetLangString("TQ_NAS_PPC_-1"));
}

TEST_F(MessageBoxes, ErrorToastClosesWhenAnotherWindowIsClicked)
{
    // The QPointer goes null when the toast is destroyed, so the last QTRY shows that hiding the
    // toast also deletes it.
    QPointer<ErrToastView> toast = ShowErrToastText("Saved");
    ASSERT_TRUE(toast);
    QTRY_VERIFY_WITH_TIMEOUT(toast->isVisible(), 10000);
    EXPECT_EQ(toast->Find<QLabel>("err_toast")->text(), QStringLiteral("Saved"));
    toast->hide();  // what the popup does on a click outside
    QTRY_VERIFY_WITH_TIMEOUT(toast.isNull(), 10000);
}

// Guards against a toast that cuts its text: two counts on two lines, each
// long enough to wrap, are shown whole (the toast grows downwards).
TEST_F(MessageBoxes, ErrorToastShowsEveryLineOfALongText)
{
    QPointer<ErrToastView> toast = ShowErrToastText(
        "Already on the box, not uploaded: 3 files\nAlready in the download folder, not downloaded: "
        "1 file");
    ASSERT_TRUE(toast);
    QTRY_VERIFY_WITH_TIMEOUT(toast->isVisible(), 10000);
    auto* label = toast->Find<QLabel>("err_toast");
    ASSERT_TRUE(label);
    // The height the wrapped text needs at the label's width must not exceed the height it was
    // given, and the label's bottom-right corner must lie inside the toast.
    EXPECT_LE(label->heightForWidth(label->width()), label->height());
    EXPECT_TRUE(toast->rect().contains(label->mapTo(toast.data(), label->rect().bottomRight())));
    toast->hide();
    QTRY_VERIFY_WITH_TIMEOUT(toast.isNull(), 10000);
}

}  // namespace
