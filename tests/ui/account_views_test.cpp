// The account views of the login window on the offscreen platform: the
// calling-code lists, the login button's password rule, the input checks of
// the registration and reset forms, and the moves between the views.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <thread>

#include "facade/zel_session.h"
#include "login/area_list.h"
#include "login/login_messages.h"
#include "login/login_window.h"
#include "shell/lang_strings.h"
#include "tests/ui/login_env.h"
#include "tests/ui/pump_until.h"
#include "tests/ui/ui_test_app.h"

namespace {

using namespace std::chrono_literals;

// Fixture that gives each test its own login window, created and shown in SetUp, with the English
// string table loaded. Tests switch views, type into fields by object name and compare labels with
// lang(), which reads the same loaded table.
class AccountViews : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application object has to exist before any widget is built, so this runs before the
        // window is created.
        ombrix_test::EnsureApp();
        // The strings are loaded before Create so the views and lang() read one table. ASSERT here
        // ends the test if the file cannot be read.
        ASSERT_TRUE(LoadLanguageStringsFrom(ombrix_test::SourcePath("values_bsd/strings_en_us.xml")));
        m_owned = std::make_unique<CLoginWindowBase>();
        // The window is shown because QWidget::isVisible stays false for every child of a hidden
        // top-level, and the visibility checks below would then fail.
        ASSERT_TRUE(m_owned->Create());
        m_owned->show();
    }
    void TearDown() override
    {
        // The window is destroyed before the service is shut down, so the views are torn down
        // while the session still exists.
        m_owned.reset();
        zel_shutdownTQService();
    }

    // The second argument is passed through to SwitchToView unchanged and defaults to 0.
    void showView(int index, ui::WPARAM param = 0) { m_owned->SwitchToView(index, param); }
    template <typename T = QWidget>
    T* find(const char* name)
    {
        // A missing object name records a non-fatal failure that names the widget. The null
        // pointer is still returned to the caller.
        T* w = m_owned->Find<T>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void type(const char* name, const QString& text)
    {
        auto* edit = find<QLineEdit>(name);
        // The field is cleared first so the new text replaces the old. QTest::keyClicks sends real
        // key events, so maxLength, validators and change handlers run as they would for a user.
        // Empty text sends no keys and leaves the field empty.
        edit->clear();
        if (!text.isEmpty()) QTest::keyClicks(edit, text);
    }
    QString label(const char* name) { return find<QLabel>(name)->text(); }
    // fromStdString reads the stored string as UTF-8, so the non-Latin texts compare equal to the
    // labels.
    static QString lang(const std::string& key) { return QString::fromStdString(GetLangString(key)); }

    ombrix_test::LoginEnv m_env;
    // Held by pointer so TearDown can destroy the window at a chosen point, before the service
    // shutdown.
    std::unique_ptr<CLoginWindowBase> m_owned;
};

// The codes in the order the lists must show them.
const char* const kCodes[kAreaRows] = {
    "+27",   "+355", "+213", "+973", "+20",  "+964", "+962", "+965",  "+961", "+218", "+212",  "+968",  "+974", "+966",
    "+963",  "+216", "+971", "+967", "+374", "+994", "+994", "+375",  "+359", "+852", "+853",  "+86",   "+65",  "+886",
    "+385",  "+420", "+45",  "+960", "+32",  "+31",  "+61",  "+501",  "+1",   "+353", "+1876", "+64",   "+63",  "+27",
    "+1868", "+44",  "+1",   "+263", "+372", "+298", "+98",  "+358",  "+32",  "+1",   "+33",   "+352",  "+377", "+41",
    "+995",  "+43",  "+49",  "+423", "+352", "+41",  "+30",  "+972",  "+91",  "+36",  "+354",  "+62",   "+39",  "+41",
    "+81",   "+7",   "+82",  "+371", "+370", "+389", "+673", "+60",   "+976", "+47",  "+47",   "+48",   "+55",  "+351",
    "+40",   "+7",   "+381", "+381", "+421", "+386", "+54",  "+591",  "+56",  "+57",  "+506",  "+1767", "+593", "+503",
    "+502",  "+504", "+52",  "+505", "+507", "+595", "+51",  "+1787", "+34",  "+598", "+58",   "+254",  "+358", "+46",
    "+7",    "+66",  "+90",  "+380", "+92",  "+998", "+998", "+84"};

// One parameter row: the view index to show and the object name of that view's calling-code combo
// box.
struct AreaCase {
    int view;
    const char* list;
};

class AreaLists : public AccountViews, public ::testing::WithParamInterface<AreaCase> {};

TEST_P(AreaLists, HoldTheHundredAndTwentyCodesWithNamesAndShowTheChosenCode)
{
    showView(GetParam().view);
    auto* list = find<QComboBox>(GetParam().list);
    // ASSERT rather than EXPECT, so the loop below never reads rows past the end of a shorter
    // list.
    ASSERT_EQ(list->count(), kAreaRows);
    for (int i = 0; i < kAreaRows; ++i) {
        EXPECT_EQ(list->itemText(i), QString::fromLatin1(kCodes[i])) << i;
        // Column 1 of the combo's model holds the name, and every row must have one. Column 0 is
        // the code that itemText returns.
        EXPECT_FALSE(list->model()->index(i, 1).data().toString().isEmpty()) << i;
    }
    // Spot checks on the name column: row 1 is the "+355" row and row 25 the "+86" row, matching
    // kCodes[1] and kCodes[25].
    EXPECT_EQ(list->model()->index(1, 1).data().toString(), QStringLiteral("Shqipëri"));
    EXPECT_EQ(list->model()->index(25, 1).data().toString(), QStringLiteral("中国"));
    // Opened on "+86"; the closed list shows the chosen row's code.
    EXPECT_EQ(list->currentIndex(), 25);
    EXPECT_EQ(list->currentText(), QStringLiteral("+86"));
    // With row 1 chosen, both the combo's own text and SelectedAreaCode give "+355".
    list->setCurrentIndex(1);
    EXPECT_EQ(list->currentText(), QStringLiteral("+355"));
    EXPECT_EQ(SelectedAreaCode(list), QStringLiteral("+355"));
    // Coming back to the view selects "+86" again.
    showView(0);
    // Leaving for view 0 and showing the view again resets the choice made above back to row 25.
    showView(GetParam().view);
    EXPECT_EQ(list->currentText(), QStringLiteral("+86"));
}

// The three views that hold a code list, each with its own combo name: login (2), registration (3)
// and reset (5).
INSTANTIATE_TEST_SUITE_P(EachView, AreaLists,
                         ::testing::Values(AreaCase{2, "login_area"}, AreaCase{3, "reg1_area"},
                                           AreaCase{5, "forget_area"}));

TEST_F(AccountViews, LoginNeedsEightPasswordCharactersAndEnterBelowThatDoesNothing)
{
    showView(2);
    auto* login = find<QPushButton>("login_login");
    // The login view starts with a cover button in place of the password field, and the field
    // cannot be typed into until the cover is clicked.
    auto* cover = find<QPushButton>("login_pass_c");
    auto* pass = find<QLineEdit>("login_pass");
    EXPECT_FALSE(login->isEnabled());
    EXPECT_TRUE(cover->isVisible());
    EXPECT_FALSE(pass->isVisible());
    QTest::mouseClick(cover, Qt::LeftButton);
    EXPECT_TRUE(pass->isVisible());
    EXPECT_FALSE(cover->isVisible());
    type("login_phone", QStringLiteral("13800000000"));
    // Six characters: Return in the field must not start a login, so IsLoggingIn stays false.
    type("login_pass", QStringLiteral("123456"));
    QTest::keyClick(pass, Qt::Key_Return);
    EXPECT_FALSE(m_owned->AccountLoginView().IsLoggingIn());
    // The password rule, traced: 7 characters keep the button disabled, 8 enable it, and a
    // backspace back to 7 disables it again.
    QTest::keyClicks(pass, QStringLiteral("7"));
    EXPECT_FALSE(login->isEnabled());
    QTest::keyClicks(pass, QStringLiteral("8"));
    EXPECT_TRUE(login->isEnabled());
    QTest::keyClick(pass, Qt::Key_Backspace);
    EXPECT_FALSE(login->isEnabled());
    // The field limits are 32 characters for the password and 20 for the phone number.
    EXPECT_EQ(pass->maxLength(), 32);
    EXPECT_EQ(find<QLineEdit>("login_phone")->maxLength(), 20);
}

TEST_F(AccountViews, AFailedAccountLoginEnablesTheButtonAgainAndStaysOnTheView)
{
    showView(2);
    type("login_phone", QStringLiteral("13800000000"));
    QTest::mouseClick(find<QPushButton>("login_pass_c"), Qt::LeftButton);
    type("login_pass", QStringLiteral("password1"));
    auto* login = find<QPushButton>("login_login");
    ASSERT_TRUE(login->isEnabled());
    QTest::mouseClick(login, Qt::LeftButton);
    // The login runs on past the click, so the test pumps events until it ends. The button is then
    // checked to be usable again.
    ASSERT_TRUE(ombrix_test::PumpUntil([&] { return !m_owned->AccountLoginView().IsLoggingIn(); }));
    EXPECT_TRUE(login->isEnabled());
    // The account service gives no text, so none is shown.
    EXPECT_TRUE(label("login_err").isEmpty());
    EXPECT_EQ(m_owned->CurrentView(), 2);
}

// Each move is awaited with PumpUntil instead of being checked at once, so a switch that completes
// later in the event loop still passes.
TEST_F(AccountViews, LinksAndBackButtonsMoveBetweenTheViews)
{
    showView(2);
    QTest::mouseClick(find<QPushButton>("login_reg"), Qt::LeftButton);
    ASSERT_TRUE(ombrix_test::PumpUntil([&] { return m_owned->CurrentView() == 3; }));
    QTest::mouseClick(find<QPushButton>("reg1_back"), Qt::LeftButton);
    ASSERT_TRUE(ombrix_test::PumpUntil([&] { return m_owned->CurrentView() == 2; }));
    QTest::mouseClick(find<QPushButton>("login_forget"), Qt::LeftButton);
    ASSERT_TRUE(ombrix_test::PumpUntil([&] { return m_owned->CurrentView() == 5; }));
    QTest::mouseClick(find<QPushButton>("forget_back"), Qt::LeftButton);
    ASSERT_TRUE(ombrix_test::PumpUntil([&] { return m_owned->CurrentView() == 2; }));
}

// One form input. what names the case and becomes the test name. phone, pass, again and code are
// typed into the matching fields. key is the string key of the expected message.
struct FormCase {
    const char* what;
    const char* phone;
    const char* pass;
    const char* again;
    const char* code;
    const char* key;  // the message shown
};

// GoogleTest parameter names may hold only letters, digits and underscores, so spaces become
// underscores; for example "no phone" becomes "no_phone".
std::string caseName(const ::testing::TestParamInfo<FormCase>& info)
{
    std::string n = info.param.what;
    for (char& ch : n)
        if (ch == ' ') ch = '_';
    return n;
}

class Registration : public AccountViews, public ::testing::WithParamInterface<FormCase> {};

TEST_P(Registration, ConfirmShowsTheFirstFaultOrThatNoAccountServiceExists)
{
    const FormCase& c = GetParam();
    showView(3);
    auto* ok = find<QPushButton>("reg1_ok");
    EXPECT_FALSE(ok->isEnabled());
    // The confirm button stays disabled until the agreement box is ticked.
    QTest::mouseClick(find<QCheckBox>("reg1_chk_prop"), Qt::LeftButton);
    ASSERT_TRUE(ok->isEnabled());
    type("reg1_phone", QString::fromUtf8(c.phone));
    type("reg1_pass", QString::fromUtf8(c.pass));
    type("reg1_pass_again", QString::fromUtf8(c.again));
    type("reg1_code", QString::fromUtf8(c.code));
    // Each case breaks at most one field. "all fine" passes every check and reaches the service
    // call, which reports NOSERVICE.
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(label("reg1_lbl_err"), lang(c.key)) << c.what;
    // This guards against a key that is missing from the table, where both sides would be empty
    // and the comparison above would still pass.
    EXPECT_FALSE(label("reg1_lbl_err").isEmpty());
    // Activating again starts a clean form.
    showView(3);
    EXPECT_TRUE(label("reg1_lbl_err").isEmpty());
    EXPECT_TRUE(find<QLineEdit>("reg1_phone")->text().isEmpty());
    EXPECT_FALSE(ok->isEnabled());
}

// Phone checks: empty gives PHONEEMPTY, while letters and a four-digit number both give PHONEERR.
// A seven-character password gives PWDLENERR, one short of the eight the login button needs.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Registration,
    ::testing::Values(
        FormCase{"no phone", "", "password1", "password1", "1234", "TQ_UI_LOGINVIEW_MSG_PHONEEMPTY"},
        FormCase{"letters", "13800abc", "password1", "password1", "1234", "TQ_UI_LOGINVIEW_MSG_PHONEERR"},
        FormCase{"short number", "1380", "password1", "password1", "1234", "TQ_UI_LOGINVIEW_MSG_PHONEERR"},
        FormCase{"seven", "13800000000", "passwor", "passwor", "1234", "TQ_UI_LOGINVIEW_MSG_PWDLENERR"},
        FormCase{"differ", "13800000000", "password1", "password2", "1234", "TQ_UI_LOGINVIEW_MSG_PWDNOTEQUAL"},
        FormCase{"no code", "13800000000", "password1", "password1", "", "TQ_UI_LOGINVIEW_MSG_CODEEMPTY"},
        FormCase{"all fine", "13800000000", "password1", "password1", "1234", "TQ_UI_LOGINVIEW_MSG_NOSERVICE"}),
    caseName);

class PasswordReset : public AccountViews, public ::testing::WithParamInterface<FormCase> {};

// The reset form is driven through both of its views with the same case. The first view checks
// only the number and code, and the second checks the passwords and code.
TEST_P(PasswordReset, BothStepsShowTheFirstFaultOrThatNoAccountServiceExists)
{
    const FormCase& c = GetParam();
    // Step one: the number and its code.
    showView(5);
    type("forget_phone", QString::fromUtf8(c.phone));
    type("forget_code", QString::fromUtf8(c.code));
    QTest::mouseClick(find<QPushButton>("forget_ok"), Qt::LeftButton);
    // The first step has no password fields. Password cases therefore pass it and reach the
    // service call; for example, "seven" expects NOSERVICE in forget_msg.
    std::string first = std::string(c.key);
    if (first == "TQ_UI_LOGINVIEW_MSG_PWDLENERR" || first == "TQ_UI_LOGINVIEW_MSG_PWDNOTEQUAL") {
        first = "TQ_UI_LOGINVIEW_MSG_NOSERVICE";  // no passwords on this step
    }
    EXPECT_EQ(label("forget_msg"), lang(first)) << c.what;
    // Step two: the new password for the number given.
    m_owned->Forget1View().SetData(AccountPhone{"+86", c.phone});
    showView(6);
    // The second view only displays the number and area it was given and does not check them.
    EXPECT_EQ(label("forget1_phone"), QString::fromUtf8(c.phone));
    EXPECT_EQ(label("forget1_area"), QStringLiteral("+86"));
    type("forget1_pass", QString::fromUtf8(c.pass));
    type("forget1_pass_again", QString::fromUtf8(c.again));
    type("forget1_code", QString::fromUtf8(c.code));
    QTest::mouseClick(find<QPushButton>("forget1_ok"), Qt::LeftButton);
    EXPECT_EQ(label("forget1_lbl_err"), lang(c.key)) << c.what;
}

// "dashes" shows that separators count as a bad number. "differ" differs only in the case of one
// letter, so the password comparison is case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Inputs, PasswordReset,
    ::testing::Values(
        FormCase{"no phone", "", "password1", "password1", "1234", "TQ_UI_LOGINVIEW_MSG_PHONEEMPTY"},
        FormCase{"dashes", "138-0000-0000", "password1", "password1", "1234", "TQ_UI_LOGINVIEW_MSG_PHONEERR"},
        FormCase{"seven", "13800000000", "1234567", "1234567", "1234", "TQ_UI_LOGINVIEW_MSG_PWDLENERR"},
        FormCase{"differ", "13800000000", "password1", "Password1", "1234", "TQ_UI_LOGINVIEW_MSG_PWDNOTEQUAL"},
        FormCase{"no code", "13800000000", "password1", "password1", "", "TQ_UI_LOGINVIEW_MSG_CODEEMPTY"},
        FormCase{"all fine", "13800000000", "password1", "password1", "1234", "TQ_UI_LOGINVIEW_MSG_NOSERVICE"}),
    caseName);

TEST_F(AccountViews, TheCodeStepOfRegistrationShowsTheNumberAndChecksTheCode)
{
    // SetData is called before the view is shown, and the view's labels are expected to show
    // exactly this area and number.
    m_owned->Register2View().SetData(AccountPhone{"+44", "7700900123"});
    showView(4);
    EXPECT_EQ(label("reg2_area"), QStringLiteral("+44"));
    EXPECT_EQ(label("reg2_phone"), QStringLiteral("7700900123"));
    // Confirming with no code gives CODEEMPTY. After a six-digit code is entered, the same button
    // reaches the service call and gives NOSERVICE.
    QTest::mouseClick(find<QPushButton>("reg2_ok"), Qt::LeftButton);
    EXPECT_EQ(label("reg2_code_msg"), lang("TQ_UI_LOGINVIEW_MSG_CODEEMPTY"));
    type("reg2_code", QStringLiteral("123456"));
    QTest::mouseClick(find<QPushButton>("reg2_ok"), Qt::LeftButton);
    EXPECT_EQ(label("reg2_code_msg"), lang("TQ_UI_LOGINVIEW_MSG_NOSERVICE"));
    QTest::mouseClick(find<QPushButton>("reg2_back"), Qt::LeftButton);
    ASSERT_TRUE(ombrix_test::PumpUntil([&] { return m_owned->CurrentView() == 3; }));
}

TEST_F(AccountViews, TheSendCodeButtonCountsDownOnItsTimerAndComesBack)
{
    m_owned->Register2View().SetData(AccountPhone{"+86", "13800000000"});
    showView(4);
    auto* send = find<QPushButton>("reg2_get_code");
    // The countdown is seeded at 2, and each WM_TIMER dispatched with kCodeCountdownTimer counts
    // as one tick without waiting on a real timer. Traced: the first tick shows "2" with the
    // button disabled, the second shows "1", and the third restores the button and its send text.
    SetCodeCountdown(2);
    m_owned->DispatchWindowMessage(ui::WM_TIMER, kCodeCountdownTimer, 0);
    EXPECT_EQ(send->text(), QStringLiteral("2"));
    EXPECT_FALSE(send->isEnabled());
    m_owned->DispatchWindowMessage(ui::WM_TIMER, kCodeCountdownTimer, 0);
    EXPECT_EQ(send->text(), QStringLiteral("1"));
    m_owned->DispatchWindowMessage(ui::WM_TIMER, kCodeCountdownTimer, 0);
    EXPECT_TRUE(send->isEnabled());
    EXPECT_EQ(send->text(), lang("TQ_UI_LOGINVIEW_MSG_SENDVCODE"));
}

}  // namespace
