// The account menu of the main window on the offscreen platform against
// zelvik-boxsim: where it opens, that each opening makes a new one, that a
// mouse leaving it closes it, what log-out, quit and the cache clean-up
// leave behind, and the storage bar's figure.
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "UIView/account_actions.h"
#include "UIView/main_view.h"
#include "UIView/setting_menu.h"
#include "UIView/view_messages.h"
#include "base/app_files.h"
#include "base/display_text.h"
#include "base/settings.h"
#include "shell/lang_strings.h"
#include "tests/facade/facade_box.h"
#include "tests/tq_client/file_box.h"
#include "tests/ui/ui_test_app.h"
#include "tests/views/views_test_support.h"
#include "transfers/managers/transfer_session.h"

using namespace std::chrono_literals;
using facadetest::FacadeBox;
using viewstest::LoginStandIn;
using viewstest::pump;
namespace fs = std::filesystem;

namespace {

class AccountMenuBox : public FacadeBox {
protected:
    const char* boxAddress() override { return "127.0.0.155"; }

    void SetUp() override
    {
        ombrix_test::EnsureApp();
        LoadLanguageStringsFrom(ombrix_test::SourcePath("values_bsd/strings_en_us.xml"));
        filetest::makeDir(real("/disk1"));
        filetest::makeDir(real("/disk1/docs"));
        FacadeBox::SetUp();
        ASSERT_TRUE(sighted()) << m_box.output();
        ASSERT_TRUE(zel_connectStrategy());
        zel_setCurrentUserName("admin");
        m_login = new LoginStandIn();
        ASSERT_TRUE(m_login->Create());
        m_main = ShowMainWindow(m_login);
        ASSERT_NE(m_main, nullptr);
        m_main->SetQuitOnDestroy(false);
        m_main->move(40, 30);
        ASSERT_TRUE(pump([&] { return !m_main->Folder().Files().empty() && !m_main->Folder().Loading(); }))
            << m_box.output();
    }

    void TearDown() override
    {
        viewstest::closeWindows(m_main.data(), m_login.data());
        FacadeBox::TearDown();
    }

    SettingMenu* hoverOpen(const char* control)
    {
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(m_main->Find(control), &enter);
        SettingMenu* menu = nullptr;
        pump([&] { return (menu = m_main->AccountMenu()) != nullptr; }, 5s);
        return menu;
    }

    void click(SettingMenu* menu, const char* entry)
    {
        auto* b = menu->Find<QPushButton>(entry);
        ASSERT_NE(b, nullptr) << entry;
        QTest::mouseClick(b, Qt::LeftButton);
    }

    QPoint expectedCorner()
    {
        QWidget* icon = m_main->Find("main_user_icon");
        const QPoint window = m_main->mapToGlobal(QPoint(0, 0));
        const QPoint at = icon->mapTo(m_main.data(), QPoint(0, 0));
        return {window.x() + at.x() - 50, window.y() + at.y() + icon->height() + 15};
    }

    static void makeFile(const std::string& path)
    {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "cached";
    }

    testsupport::ScopedAppData m_data;
    QPointer<MainView> m_main;
    QPointer<LoginStandIn> m_login;
};

TEST_F(AccountMenuBox, OpensUnderThePictureAndEachOpeningMakesANewMenu)
{
    SettingMenu* first = hoverOpen("main_user_name");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->pos(), expectedCorner());
    EXPECT_EQ(first->Find<QLabel>("st_name")->text(), QStringLiteral("admin"));
    EXPECT_TRUE(first->Find("st_upload")->isHidden());
    EXPECT_TRUE(first->Find("st_devname")->isHidden());
    EXPECT_FALSE(first->Find("st_download")->isHidden());
    // Feedback shows only with an address to send it to.
    EXPECT_TRUE(first->Find("st_feedback")->isHidden());
    // The storage figures arrive from the box.
    EXPECT_TRUE(pump([&] { return CurrentBoxSpace().total > 0; }, 10s)) << m_box.output();

    // A click on the account controls opens a fresh menu in the old one's place.
    setEnv("OMBRIX_FEEDBACK_URL", "http://127.0.0.1:9/feedback");
    QPointer<SettingMenu> old(first);
    m_main->OpenAccountMenu();
    SettingMenu* second = m_main->AccountMenu();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, old.data());
    EXPECT_TRUE(!old || old->isHidden());
    EXPECT_EQ(second->pos(), expectedCorner());
    EXPECT_FALSE(second->Find("st_feedback")->isHidden());
    const BoxSpace space = CurrentBoxSpace();
    EXPECT_EQ(second->Find<QLabel>("st_size")->text(),
              QStringLiteral("Total: ") + QString::fromStdWString(base::CompactSizeText(space.total * 1024)));
    EXPECT_EQ(second->Find<QLabel>("st_size_me")->text(),
              QStringLiteral("Free: ") + QString::fromStdWString(base::CompactSizeText(space.available * 1024)));
    EXPECT_EQ(second->Find<QProgressBar>("st_pro")->value(), SpacePercent(space));

    // A click on the picture (a label) opens one too.
    second->Close(ui::IDCANCEL);
    QTest::mouseClick(m_main->Find("main_user_icon"), Qt::LeftButton);
    EXPECT_TRUE(pump([&] { return m_main->AccountMenu() != nullptr; }, 5s));
}

TEST_F(AccountMenuBox, MouseLeavingTheMenuOverTheWindowClosesIt)
{
    SettingMenu* menu = hoverOpen("main_user_drop");
    ASSERT_NE(menu, nullptr);
    // While the menu is open it holds the mouse: the window system hands it
    // every move, also those outside it. The offscreen platform has no
    // pointer, so the moves are handed to it here.
    auto moveTo = [menu](const QPoint& global) {
        QMouseEvent move(QEvent::MouseMove, QPointF(menu->mapFromGlobal(global)), QPointF(global), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(menu, &move);
    };
    const QRect r = menu->frameGeometry();
    // Inside the menu, over the account controls and on the way down from
    // them, the menu stays.
    moveTo(r.center());
    QWidget* name = m_main->Find("main_user_name");
    const QPoint overName = name->mapToGlobal(QPoint(name->width() / 2, name->height() / 2));
    moveTo(overName);
    moveTo(QPoint(overName.x(), r.top() - 5));
    pump([] { return false; }, 100ms);
    ASSERT_EQ(m_main->AccountMenu(), menu);
    // Hovering the account controls again keeps this menu.
    EXPECT_EQ(hoverOpen("main_user_icon"), menu);
    // Over the folder list, away from the menu: it goes.
    moveTo(m_main->mapToGlobal(QPoint(m_main->width() / 2, m_main->height() - 60)));
    EXPECT_TRUE(pump([&] { return m_main->AccountMenu() == nullptr; }, 5s));
}

TEST_F(AccountMenuBox, TheMenuGoesWithTheWindowAndClosesOnceThePointerLeavesIt)
{
    SettingMenu* menu = hoverOpen("main_user_name");
    ASSERT_NE(menu, nullptr);
    // The window moves while the menu is open: the menu goes along.
    const QPoint before = m_main->pos();
    m_main->move(before + QPoint(120, 80));
    ASSERT_TRUE(pump([&] { return m_main->pos() != before; }, 5s));
    viewstest::pumpFor(100ms);
    EXPECT_EQ(menu->pos(), expectedCorner());
    // The pointer leaves the menu and the window altogether: the menu goes.
    const QPoint away = m_main->frameGeometry().bottomRight() + QPoint(60, 60);
    QMouseEvent move(QEvent::MouseMove, QPointF(menu->mapFromGlobal(away)), QPointF(away), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(menu, &move);
    EXPECT_TRUE(pump([&] { return m_main->AccountMenu() == nullptr; }, 5s));
    // Opened again after another move: under the picture where it is now.
    m_main->move(before);
    ASSERT_TRUE(pump([&] { return m_main->pos() == before; }, 5s));
    SettingMenu* again = hoverOpen("main_user_icon");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->pos(), expectedCorner());
}

TEST_F(AccountMenuBox, LogOutForgetsTheAutomaticLoginAndReturnsToTheLoginWindow)
{
    ASSERT_TRUE(settings::SetMarker(settings::Marker::Auto));
    ASSERT_TRUE(settings::SetMarker(settings::Marker::Pass));
    ASSERT_TRUE(settings::WriteDeviceMarker("dev-1"));
    SettingMenu* menu = hoverOpen("main_user_name");
    ASSERT_NE(menu, nullptr);
    click(menu, "st_change");
    EXPECT_TRUE(pump([&] { return m_login->loginAgain == 1; })) << m_box.output();
    EXPECT_EQ(m_login->lastForget, 1);
    EXPECT_EQ(m_main->AccountMenu(), nullptr);
    EXPECT_FALSE(settings::MarkerPresent(settings::Marker::Auto));
    // A password the person asked to remember stays remembered.
    EXPECT_TRUE(settings::MarkerPresent(settings::Marker::Pass));
    EXPECT_EQ(settings::ReadDeviceMarker(), "");
    EXPECT_TRUE(pump([&] { return !m_main || m_main->isHidden(); }, 5s));
}

TEST_F(AccountMenuBox, QuitClosesBothWindowsAndKeepsTheAutomaticLogin)
{
    ASSERT_TRUE(settings::SetMarker(settings::Marker::Auto));
    ASSERT_TRUE(settings::WriteDeviceMarker("dev-1"));
    m_login->show();
    SettingMenu* menu = hoverOpen("main_user_name");
    ASSERT_NE(menu, nullptr);
    click(menu, "st_close");
    EXPECT_TRUE(pump([&] { return (!m_main || m_main->isHidden()) && m_login->isHidden(); })) << m_box.output();
    EXPECT_EQ(m_login->Result(), ui::IDCLOSE);
    EXPECT_EQ(m_login->loginAgain, 0);
    EXPECT_TRUE(settings::MarkerPresent(settings::Marker::Auto));
    EXPECT_EQ(settings::ReadDeviceMarker(), "dev-1");
}

TEST_F(AccountMenuBox, CacheCleanUpDeletesEveryCachedFileAndKeepsTheFolders)
{
    const std::string cache = settings::AppDataSubFolder(settings::kFolderCache);
    ASSERT_FALSE(cache.empty());
    for (int i = 0; i < 30; ++i) makeFile(cache + "/pictures/p" + std::to_string(i) + ".jpg");
    makeFile(cache + "/edit/doc/report.docx");
    ASSERT_TRUE(settings::SetMarker(settings::Marker::Auto));
    SettingMenu* menu = hoverOpen("main_user_name");
    ASSERT_NE(menu, nullptr);
    click(menu, "st_clearcache");
    ASSERT_NE(m_main->CacheCleanup(), nullptr);
    // A second click while it runs starts nothing new.
    CacheCleanupRun* run = m_main->CacheCleanup();
    m_main->StartCacheCleanup();
    EXPECT_TRUE(m_main->CacheCleanup() == run);
    EXPECT_TRUE(pump([&] { return run->finished(); }));
    run->join();
    // The busy box goes by itself at the end.
    EXPECT_TRUE(pump([&] { DeleteProgressWnd* box = run->Box().Window(); return !box || box->isHidden(); }, 5s));
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(cache)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 0u);
    EXPECT_TRUE(fs::is_directory(cache + "/pictures"));
    EXPECT_TRUE(fs::is_directory(cache + "/edit/doc"));
    EXPECT_FALSE(settings::MarkerPresent(settings::Marker::Auto));
    // The end is said, with what was cleared.
    EXPECT_TRUE(pump(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* text = w->isVisible() ? w->findChild<QLabel*>(QStringLiteral("err_toast")) : nullptr;
                if (text && text->text().startsWith(QStringLiteral("Cache cleared: "))) return true;
            }
            return false;
        },
        5s));
}

struct SpaceCase {
    int64_t total;
    int64_t available;
    int percent;
};

class SpaceBar : public ::testing::TestWithParam<SpaceCase> {};

TEST_P(SpaceBar, UsedShareIsTruncated)
{
    const SpaceCase c = GetParam();
    EXPECT_EQ(SpacePercent({c.total, c.available, c.total - c.available}), c.percent);
}

INSTANTIATE_TEST_SUITE_P(Figures, SpaceBar,
                         ::testing::Values(SpaceCase{1000000, 250000, 75}, SpaceCase{0, 0, 0}, SpaceCase{3, 1, 66},
                                           SpaceCase{1000, 1000, 0}, SpaceCase{1000, 0, 100},
                                           SpaceCase{4000000000LL, 1000000000LL, 75}));

}  // namespace
