// The start view: the bind code field and the automatic login, against the
// real skin with cloud services pointed at a closed loopback port.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "base/app_files.h"
#include "facade/zel_session.h"
#include "login/login_window.h"
#include "login/user_list_view.h"
#include "shell/lang_strings.h"
#include "tests/ui/login_env.h"
#include "tests/ui/ui_test_app.h"
#include "transfers/db/db_manager.h"

namespace {

// The fixture creates no window. Each test builds its own CLoginWindowBase, so the remembered
// codes and marker it prepares are in place before Create runs.
class BindViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ombrix_test::EnsureApp();
        // Unlike the account fixture, this load is not asserted, so a missing file would only show
        // up as wrong texts.
        LoadLanguageStringsFrom(ombrix_test::SourcePath("values_bsd/strings_en_us.xml"));
    }
    void TearDown() override
    {
        // Clearing the Auto marker keeps a test that set it from starting an automatic login in
        // the windows of later tests.
        settings::ClearMarker(settings::Marker::Auto);
        zel_shutdownTQService();
    }
    ombrix_test::LoginEnv m_env;
};

TEST_F(BindViewTest, CodeFieldStopsAtSixteenAndEnablesLoginAtTheSixteenth)
{
    CLoginWindowBase window;
    ASSERT_TRUE(window.Create());
    window.show();
    auto* switchToCode = window.Find<QPushButton>("bind_loginSwitchBC");
    ASSERT_NE(switchToCode, nullptr);
    // The code field is hidden until this switch is clicked, and the ASSERT on visibility below
    // depends on that.
    QTest::mouseClick(switchToCode, Qt::LeftButton);
    auto* code = window.Find<QLineEdit>("bind_bc");
    auto* login = window.Find<QPushButton>("bind_login");
    ASSERT_TRUE(code && login);
    ASSERT_TRUE(code->isVisible());
    code->clear();
    code->setFocus();
    // Fifteen characters keep the login button disabled; the sixteenth enables it. The extra "XYZ"
    // is dropped by the field's limit, so the text stays at sixteen characters. A backspace back
    // to fifteen disables the button again.
    QTest::keyClicks(code, QStringLiteral("ABCD1234EFGH567"));
    EXPECT_EQ(code->text().size(), 15);
    EXPECT_FALSE(login->isEnabled());
    QTest::keyClicks(code, QStringLiteral("8"));
    EXPECT_TRUE(login->isEnabled());
    QTest::keyClicks(code, QStringLiteral("XYZ"));
    EXPECT_EQ(code->text(), QStringLiteral("ABCD1234EFGH5678"));
    QTest::keyClick(code, Qt::Key_Backspace);
    EXPECT_FALSE(login->isEnabled());
}

TEST_F(BindViewTest, WithoutRememberedCodesThePullDownOpensNoEmptyList)
{
    CLoginWindowBase window;
    ASSERT_TRUE(window.Create());
    window.show();
    // With no remembered codes, toggling the pull-down creates no list at all, so CodeList stays
    // null.
    window.BindView().ShowCodeLogin();
    window.BindView().ToggleCodeList();
    EXPECT_EQ(window.BindView().CodeList(), nullptr);
}

TEST_F(BindViewTest, AutoMarkerWithARememberedCodeStartsTheLoginWithoutAClick)
{
    const std::string code = "ZXCV0987ASDF1234";
    {
        DBManager db;
        ASSERT_TRUE(db.addUser(code, "", "", "Living room"));
    }
    ASSERT_TRUE(settings::SetMarker(settings::Marker::Auto));
    CLoginWindowBase window;
    ASSERT_TRUE(window.Create());
    window.show();
    // The field already holds the remembered code after Create, before any user input.
    EXPECT_EQ(window.Find<QLineEdit>("bind_bc")->text().toStdString(), code);
    // The lookup fails against the closed port; the login still moves on to
    // the remote-access view with the code as the user.
    QTRY_COMPARE_WITH_TIMEOUT(window.CurrentView(), 1, 30000);
    EXPECT_EQ(zel_currentUserName(), code);
    EXPECT_EQ(zel_currentDevice().servicePort, 13128);
}

TEST_F(BindViewTest, WithoutTheAutoMarkerTheViewWaits)
{
    {
        DBManager db;
        ASSERT_TRUE(db.addUser("QWER1234QWER1234", "", "", "Office"));
    }
    settings::ClearMarker(settings::Marker::Auto);
    CLoginWindowBase window;
    ASSERT_TRUE(window.Create());
    window.show();
    EXPECT_EQ(window.Find<QLineEdit>("bind_bc")->text(), QStringLiteral("QWER1234QWER1234"));
    // Waits 300 ms with events running and then checks that the view has not left 0.
    QTest::qWait(300);
    EXPECT_EQ(window.CurrentView(), 0);
}

// Remembers the codes (code, box name), shows the code login and opens its
// list; null when a step failed.
CUserListView* openCodeList(CLoginWindowBase& window, const std::vector<std::pair<std::string, std::string>>& codes)
{
    {
        DBManager db;
        for (const auto& [code, box] : codes) {
            // EXPECT is used instead of ASSERT because GoogleTest's ASSERT macros can only be used
            // in functions that return void.
            EXPECT_TRUE(db.addUser(code, "", "", box));
        }
    }
    if (!window.Create()) return nullptr;
    window.show();
    QTest::mouseClick(window.Find<QPushButton>("bind_loginSwitchBC"), Qt::LeftButton);
    window.BindView().ToggleCodeList();
    CUserListView* list = window.BindView().CodeList();
    if (!list) return nullptr;
    // The rows can arrive after the list opens, so this waits up to 10 seconds for one row per
    // remembered code. On a timeout it records a failure and returns null.
    const bool filled = QTest::qWaitFor([&] { return list->RowCount() == int(codes.size()); }, 10000);
    EXPECT_TRUE(filled);
    return filled ? list : nullptr;
}

TEST_F(BindViewTest, RememberedCodesListPicksACode)
{
    CLoginWindowBase window;
    CUserListView* list = openCodeList(window, {{"AAAA1111BBBB2222", "Study"}, {"CCCC3333DDDD4444", "Attic"}});
    ASSERT_NE(list, nullptr);
    // Clicking the second row fills the field and closes the list.
    ui::AdapterListView* rows = list->List();
    // The click goes to the centre of row 1's rectangle in the viewport, as a mouse user would
    // click.
    const QRect second = rows->visualRect(rows->model()->index(1, 0));
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, second.center());
    QTRY_VERIFY_WITH_TIMEOUT(!window.BindView().IsCodeListOpen(), 10000);
    const QString chosen = window.Find<QLineEdit>("bind_bc")->text();
    // Either code is accepted, because the test does not pin which remembered code lands in row 1.
    EXPECT_TRUE(chosen == QStringLiteral("AAAA1111BBBB2222") || chosen == QStringLiteral("CCCC3333DDDD4444"));
}

}  // namespace

namespace {

// A code whose box name is unknown is centred in its row; one with a name
// sits above the name.
TEST_F(BindViewTest, RememberedCodeWithoutABoxNameIsCentredInItsRow)
{
    CLoginWindowBase window;
    CUserListView* list = openCodeList(window, {{"EEEE5555FFFF6666", ""}, {"GGGG7777HHHH8888", "Garage"}});
    ASSERT_NE(list, nullptr);
    // Waits until both rows' name labels exist in the viewport before their positions are
    // measured.
    QTRY_COMPARE_WITH_TIMEOUT(list->List()->viewport()->findChildren<QLabel*>(QStringLiteral("user_list_item_name")).size(), 2, 10000);
    int checked = 0;
    for (QLabel* name : list->List()->viewport()->findChildren<QLabel*>(QStringLiteral("user_list_item_name"))) {
        auto* boxName = name->parentWidget()->findChild<QLabel*>(QStringLiteral("user_list_item_uname"));
        ASSERT_NE(boxName, nullptr);
        // Positions are measured within the row widget. Without a box name, the name's middle must
        // be within 1 pixel of the row's middle; for example, a 20-pixel name at y 20 in a
        // 60-pixel row has its middle at 30, the same as the row.
        const int rowMiddle = name->parentWidget()->height() / 2;
        const int nameMiddle = name->y() + name->height() / 2;
        if (name->text() == QStringLiteral("EEEE5555FFFF6666")) {
            EXPECT_LE(std::abs(nameMiddle - rowMiddle), 1);
        } else {
            EXPECT_EQ(boxName->text(), QStringLiteral("Garage"));
            // A named row puts the code above the box name: the code ends before the box name
            // does, and its middle lies more than 2 pixels above the row's middle.
            EXPECT_LT(name->y() + name->height(), boxName->y() + boxName->height());
            EXPECT_LT(nameMiddle, rowMiddle - 2);
        }
        ++checked;
    }
    EXPECT_EQ(checked, 2);
    window.BindView().CloseCodeList();
}

TEST_F(BindViewTest, DeletingTheShownCodeShowsTheNewestRemainingOne)
{
    {
        DBManager db;
        ASSERT_TRUE(db.addUser("OLDER00000000001", "", "", "Older"));
        ASSERT_TRUE(db.addUser("NEWER00000000002", "", "", "Newer"));
    }
    // The shown code's transfer databases go with it.
    const std::string dbFolder = m_env.appData() + "/db";
    // Each code gets a transfer database file, so the test can check that only the deleted code's
    // file is removed.
    std::filesystem::create_directories(dbFolder);
    std::ofstream(dbFolder + "/NEWER00000000002_box.db") << "x";
    std::ofstream(dbFolder + "/OLDER00000000001_box.db") << "x";
    CLoginWindowBase window;
    ASSERT_TRUE(window.Create());
    window.show();
    QTest::mouseClick(window.Find<QPushButton>("bind_loginSwitchBC"), Qt::LeftButton);
    auto* code = window.Find<QLineEdit>("bind_bc");
    const QString shown = code->text();
    ASSERT_FALSE(shown.isEmpty());
    // Whichever code is shown, the other one is the code expected to remain after the delete.
    const QString other = shown == QStringLiteral("NEWER00000000002") ? QStringLiteral("OLDER00000000001")
                                                                      : QStringLiteral("NEWER00000000002");
    // Posts message 1113 carrying the shown code as a heap-allocated string in lParam. The warning
    // view is expected to appear in response.
    platform::PostMessage(window.Handle(), 1113, 0, reinterpret_cast<ui::LPARAM>(new std::string(shown.toStdString())));
    QTRY_VERIFY_WITH_TIMEOUT(window.Find("bind_warn_view")->isVisible(), 10000);
    // Confirming the warning returns to the login view, which shows the remaining code.
    QTest::mouseClick(window.Find<QPushButton>("warn_box_ok"), Qt::LeftButton);
    EXPECT_TRUE(window.Find("bind_login_view")->isVisible());
    EXPECT_EQ(code->text(), other);
    EXPECT_FALSE(std::filesystem::exists(dbFolder + "/" + shown.toStdString() + "_box.db"));
    EXPECT_TRUE(std::filesystem::exists(dbFolder + "/" + other.toStdString() + "_box.db"));
    DBManager db;
    // After the delete, looking up the removed code returns a user with an empty name.
    EXPECT_TRUE(db.getUser(shown.toStdString()).name.empty());
}

}  // namespace
