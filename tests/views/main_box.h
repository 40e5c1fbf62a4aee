// A main window logged in to a zelvik-boxsim of the test's own, on the
// offscreen platform, with the English texts; the box's folders are made by
// the test before SetUp runs the box.
#pragma once

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>

#include "UIView/main_view.h"
#include "shell/lang_strings.h"
#include "tests/facade/facade_box.h"
#include "tests/ui/ui_test_app.h"
#include "tests/views/views_test_support.h"

namespace viewstest {

class MainWindowBox : public facadetest::FacadeBox {
protected:
    // Fills the box's folder before it starts.
    virtual void fillBox() {}

    void SetUp() override
    {
        ombrix_test::EnsureApp();
        ASSERT_TRUE(LoadLanguageStringsFrom(ombrix_test::SourcePath("values_bsd/strings_en_us.xml")));
        fillBox();
        FacadeBox::SetUp();
        ASSERT_TRUE(sighted()) << m_box.output();
        ASSERT_TRUE(zel_connectStrategy());
        zel_setCurrentUserName("admin");
        m_login = new LoginStandIn();
        ASSERT_TRUE(m_login->Create());
        m_main = ShowMainWindow(m_login);
        ASSERT_NE(m_main, nullptr);
        m_main->SetQuitOnDestroy(false);
    }

    void TearDown() override
    {
        closeWindows(m_main.data(), m_login.data());
        FacadeBox::TearDown();
    }

    QString text(const char* name)
    {
        auto* l = m_main->Find<QLabel>(name);
        return l ? l->text() : QStringLiteral("<missing>");
    }

    size_t countLog(const std::string& needle) const
    {
        const std::string log = m_box.output();
        size_t n = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
        return n;
    }

    QPointer<MainView> m_main;
    QPointer<LoginStandIn> m_login;
};

}  // namespace viewstest
