// A main window logged in to a zelvik-boxsim of the test's own, on the
// offscreen platform, with the English texts; the box's folders are made by
// the test before SetUp runs the box. BoxDriver answers the modal boxes
// a flow opens.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include "UIView/file_op_windows.h"
#include "UIView/main_view.h"
#include "shell/err_box.h"
#include "shell/lang_strings.h"
#include "tests/facade/facade_box.h"
#include "tests/ui/ui_test_app.h"
#include "tests/views/views_test_support.h"

namespace viewstest {

// Answers the boxes and windows that come up while a flow runs modally: each
// error or message box is noted and answered with `answer`; `onProgress`
// sees every progress window while it is open.
class BoxDriver {
public:
    explicit BoxDriver(int answer = ui::IDOK) : m_answer(answer)
    {
        ProgressWndBase::SetOpenHook([this](ProgressWndBase* w) { m_window = w; });
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { step(); });
        m_timer.start(10);
    }
    ~BoxDriver() { ProgressWndBase::SetOpenHook(nullptr); }
    std::function<void(ProgressWndBase*)> onProgress;
    std::vector<std::string> boxes;

private:
    static ErrBoxView* openBox()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = dynamic_cast<ErrBoxView*>(w);
            if (box && box->isVisible() && box->IsModalRunning()) return box;
        }
        return nullptr;
    }

    void step()
    {
        if (ErrBoxView* box = openBox()) {
            // One-line boxes write err_box_msg, two-line ones err_box_msg1.
            std::string text;
            for (const char* name : {"err_box_msg", "err_box_msg1"}) {
                auto* l = box->Find<QLabel>(name);
                if (text.empty() && l) text = l->text().toStdString();
            }
            boxes.push_back(text);
            box->Close(m_answer);
            return;
        }
        if (m_window && onProgress) onProgress(m_window);
    }

    int m_answer;
    QTimer m_timer;
    QPointer<ProgressWndBase> m_window;
};

class MainWindowBox : public facadetest::FacadeBox {
protected:
    // Fills the box's folder before it starts.
    virtual void fillBox() {}
    // False for a box reached through the tunnel only.
    virtual bool onLan() const { return true; }

    void SetUp() override
    {
        ombrix_test::EnsureApp();
        ASSERT_TRUE(LoadLanguageStringsFrom(ombrix_test::SourcePath("values_bsd/strings_en_us.xml")));
        fillBox();
        FacadeBox::SetUp();
        if (onLan()) {
            ASSERT_TRUE(sighted()) << m_box.output();
        }
        ASSERT_TRUE(zel_connectStrategy()) << m_box.output();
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
