// Downloads from the folder browser against zelvik-boxsim: the local file
// takes the name its row shows. A box may list an entry whose "path" ends in
// another name than its "name"; the download used the path, so a row shown
// as holiday.jpg was saved as .bash_profile.
#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

#include "UIView/main_view.h"
#include "base/file_chooser.h"
#include "shell/err_box.h"
#include "tests/facade/facade_box.h"
#include "tests/tq_client/file_box.h"
#include "tests/ui/ui_test_app.h"
#include "tests/views/views_test_support.h"

using namespace std::chrono_literals;
using viewstest::pump;

namespace {

class MismatchBox : public facadetest::FacadeBox {
protected:
    const char* boxAddress() override { return "127.0.0.164"; }
    std::vector<std::string> boxArgs() override
    {
        return {"--listing-path", "holiday.jpg=/disk1/secret/.bash_profile"};
    }

    void SetUp() override
    {
        ombrix_test::EnsureApp();
        filetest::makeDir(real("/disk1"));
        filetest::makeDir(real("/disk1/pics"));
        filetest::makeFile(real("/disk1/pics/holiday.jpg"), "holiday bytes");
        filetest::makeDir(real("/disk1/secret"));
        filetest::makeFile(real("/disk1/secret/.bash_profile"), "profile bytes");
        // As long as the row's file: the listing's size stands for the file's.
        filetest::makeFile(real("/disk1/secret/holiday.jpg"), "secret-photo!");
        filetest::makeDir(real("/disk1/odd"));
        filetest::makeFile(real("/disk1/odd/good.txt"), "good");
        filetest::makeFile(real("/disk1/odd/back\\slash.txt"), "no local name");
        FacadeBox::SetUp();
        ASSERT_TRUE(sighted()) << m_box.output();
        ASSERT_TRUE(zel_connectStrategy());
        zel_setCurrentUserName("admin");
        m_login = new viewstest::LoginStandIn();
        ASSERT_TRUE(m_login->Create());
        m_main = ShowMainWindow(m_login);
        ASSERT_NE(m_main, nullptr);
        m_main->SetQuitOnDestroy(false);
        ASSERT_TRUE(pump([&] { return !folder().Files().empty() && !folder().Loading(); })) << m_box.output();
    }

    void TearDown() override
    {
        base::SetFileChooser(nullptr);
        viewstest::closeWindows(m_main.data(), m_login.data());
        FacadeBox::TearDown();
    }

    FolderTabView& folder() { return m_main->Folder(); }

    ZelFilePtr row(const std::string& name)
    {
        for (const ZelFilePtr& f : folder().Files()) {
            if (f->name == name) return f;
        }
        return nullptr;
    }

    // Downloads `file` into a new local folder `into`.
    void download(const ZelFilePtr& file, const std::string& into)
    {
        filetest::makeDir(m_local.file(into));
        base::SetFileChooser(std::make_shared<viewstest::FixedChooser>(m_local.file(into)));
        folder().Download({file});
    }

    QPointer<MainView> m_main;
    QPointer<viewstest::LoginStandIn> m_login;
    testsupport::TempDir m_local;
};

TEST_F(MismatchBox, ARowIsSavedUnderTheNameItShowsAloneAndInsideItsFolder)
{
    ASSERT_TRUE(viewstest::openAndWait(m_main, "/disk1/pics")) << m_box.output();
    const ZelFilePtr holiday = row("holiday.jpg");
    ASSERT_NE(holiday, nullptr);
    ASSERT_EQ(holiday->path, "/disk1/secret/.bash_profile");  // the box's claim arrived as it is

    download(holiday, "alone");
    EXPECT_TRUE(pump([&] { return testsupport::readFile(m_local.file("alone/holiday.jpg")) == "holiday bytes"; }, 30s))
        << m_box.output();
    EXPECT_FALSE(filetest::exists(m_local.file("alone/.bash_profile")));

    ASSERT_TRUE(viewstest::openAndWait(m_main, "/disk1")) << m_box.output();
    const ZelFilePtr pics = row("pics");
    ASSERT_NE(pics, nullptr);
    download(pics, "tree");
    EXPECT_TRUE(
        pump([&] { return testsupport::readFile(m_local.file("tree/pics/holiday.jpg")) == "holiday bytes"; }, 30s))
        << m_box.output();
    EXPECT_FALSE(filetest::exists(m_local.file("tree/pics/.bash_profile")));
}

// A search result has no listed folder: it is asked for in the folder of its
// own path, still under its name.
TEST_F(MismatchBox, ASearchResultIsSavedUnderTheNameItShows)
{
    ASSERT_TRUE(viewstest::openAndWait(m_main, "/disk1/pics")) << m_box.output();
    folder().Search("holiday");
    ASSERT_TRUE(pump([&] { return folder().InSearch() && row("holiday.jpg") != nullptr; }, 20s)) << m_box.output();
    const ZelFilePtr found = row("holiday.jpg");
    ASSERT_EQ(found->path, "/disk1/secret/.bash_profile");
    download(found, "found");
    EXPECT_TRUE(pump([&] { return testsupport::readFile(m_local.file("found/holiday.jpg")) == "secret-photo!"; }, 30s))
        << m_box.output();
    EXPECT_FALSE(filetest::exists(m_local.file("found/.bash_profile")));
}

// A folder whose entries cannot all become local files is downloaded as far
// as it can be, and the person is told that some were left out.
TEST_F(MismatchBox, AFolderWithAnEntryLeftOutSaysSo)
{
    ASSERT_TRUE(viewstest::openAndWait(m_main, "/disk1")) << m_box.output();
    const ZelFilePtr odd = row("odd");
    ASSERT_NE(odd, nullptr);
    download(odd, "partly");
    EXPECT_TRUE(pump([&] { return testsupport::readFile(m_local.file("partly/odd/good.txt")) == "good"; }, 30s))
        << m_box.output();
    EXPECT_TRUE(pump(
        [] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->isVisible() && dynamic_cast<ErrToastView*>(w)) return true;
            }
            return false;
        },
        30s));
}

}  // namespace
