// The vault login box's input rules and the vault path it returns.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "login/encrypt_login_view.h"
#include "shell/lang_strings.h"
#include "tests/ui/ui_test_app.h"

namespace {

TEST(VaultLogin, SevenCharactersKeepOkDisabledEightEnableIt)
{
    ombrix_test::EnsureApp();
    LoadLanguageStringsFrom(ombrix_test::SourcePath("values_bsd/strings_en_us.xml"));
    auto* box = new CEncryptLoginView(nullptr);
    ASSERT_TRUE(box->Create());
    box->show();
    auto* pwd = box->Find<QLineEdit>("device_pwd");
    auto* ok = box->Find<QPushButton>("err_box_ok");
    ASSERT_TRUE(pwd && ok);
    EXPECT_EQ(pwd->maxLength(), 32);
    QTest::keyClicks(pwd, QStringLiteral("1234567"));
    EXPECT_FALSE(ok->isEnabled());
    QTest::keyClicks(pwd, QStringLiteral("8"));
    EXPECT_TRUE(ok->isEnabled());
    box->Close(ui::IDCANCEL);
}

struct PathCase {
    const char* box;
    const char* expected;
};

class VaultPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(VaultPath, LeadingMountFolderIsDropped)
{
    EXPECT_EQ(CEncryptLoginView::VaultPathOf(GetParam().box), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(All, VaultPath,
                         ::testing::Values(PathCase{"/tmp/mnt/disk1/.vault", "disk1/.vault"},
                                           PathCase{"/disk1/.vault", "/disk1/.vault"},
                                           PathCase{"", ""}));

}  // namespace
