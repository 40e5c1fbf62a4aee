// Window messages between threads, timers, hosted views and notifications,
// on the offscreen platform against real layout files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <thread>

#include "tests/ui/ui_test_app.h"
#include "platform/ui/ui_kit.h"
#include "platform/window_messages.h"

namespace {

using ui::HWND;
using ui::LPARAM;
using ui::LRESULT;
using ui::WPARAM;

// Message numbers private to these tests: kOrdered carries a sequence number and kAsk asks for an
// answer.
constexpr uint32_t kOrdered = 2000;
constexpr uint32_t kAsk = 2001;

class ProbeWindow : public ui::WindowImplBase {
public:
    QString GetSkinFile() const override { return QStringLiteral("layout/err_box.xml"); }
    // kOrdered records wParam, kAsk answers wParam*2+1 (20 gives 41, 3 gives 7, 1 gives 3),
    // WM_TIMER records the timer id, and anything else is left unhandled. The thread checks prove
    // delivery happens on the UI thread.
    LRESULT HandleMessage(uint32_t msg, WPARAM wParam, LPARAM lParam, bool& handled) override
    {
        handled = true;
        if (msg == kOrdered) {
            EXPECT_EQ(QThread::currentThread(), qApp->thread());
            received.push_back(int(wParam));
            return 0;
        }
        if (msg == kAsk) {
            EXPECT_EQ(QThread::currentThread(), qApp->thread());
            return LRESULT(wParam * 2 + 1);
        }
        if (msg == ui::WM_TIMER) {
            timerTicks.push_back(int(wParam));
            return 0;
        }
        handled = false;
        return 0;
    }
    // Each notification is kept as "type:name", such as "click:err_box_ok", before the base class
    // handles it.
    void Notify(ui::TNotifyUI& msg) override
    {
        notifications.push_back(msg.sType + ":" + msg.sName);
        ui::WindowImplBase::Notify(msg);
    }
    std::vector<int> received;
    std::vector<int> timerTicks;
    std::vector<std::string> notifications;
};

// Answers one message only while it is shown.
class CountingView : public ui::CustomBaseView {
public:
    // Returning true claims kAsk, and the dispatch then returns 1 instead of the window's answer.
    bool OnMessage(uint32_t msg, WPARAM, LPARAM) override
    {
        if (msg == kAsk) {
            ++taken;
            return true;
        }
        return false;
    }
    int taken = 0;
};

class WindowMessages : public ::testing::Test {
protected:
    void SetUp() override { ombrix_test::EnsureApp(); }
};

TEST_F(WindowMessages, PostsFromWorkerArriveInOrderOnUiThread)
{
    ProbeWindow window;
    ASSERT_TRUE(window.Create());
    const int count = 500;
    // All 500 posts are queued before the UI thread runs any event, since the worker is joined
    // first; the check then needs them in sending order.
    std::thread worker([hwnd = window.Handle()] {
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(platform::PostMessage(hwnd, kOrdered, WPARAM(i), 0));
        }
    });
    worker.join();
    QTRY_COMPARE_WITH_TIMEOUT(int(window.received.size()), count, 20000);
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(window.received[i], i);
    }
}

TEST_F(WindowMessages, SendFromWorkerReturnsTheWindowsAnswer)
{
    ProbeWindow window;
    ASSERT_TRUE(window.Create());
    std::atomic<LRESULT> answer{-1};
    std::atomic<bool> done{false};
    // The worker's SendMessage waits for the UI thread, so QTRY must pump events before the join;
    // joining first would block both threads.
    std::thread worker([&, hwnd = window.Handle()] {
        answer = platform::SendMessage(hwnd, kAsk, 20, 0);
        done = true;
    });
    // The worker blocks until the UI thread runs the handler.
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 20000);
    worker.join();
    EXPECT_EQ(answer.load(), 41);
    // From the UI thread it runs at once, without a deadlock.
    EXPECT_EQ(platform::SendMessage(window.Handle(), kAsk, 3, 0), 7);
}

TEST_F(WindowMessages, MessagesToAClosedWindowAreDropped)
{
    // The handle outlives its window, which is destroyed at the end of the block.
    HWND gone = nullptr;
    {
        ProbeWindow window;
        ASSERT_TRUE(window.Create());
        gone = window.Handle();
    }
    EXPECT_FALSE(platform::PostMessage(gone, kOrdered, 1, 0));
    std::atomic<LRESULT> answer{-1};
    std::thread worker([&] { answer = platform::SendMessage(gone, kAsk, 1, 0); });
    worker.join();
    EXPECT_EQ(answer.load(), 0);
}

TEST_F(WindowMessages, TimersDeliverWmTimerWithTheirId)
{
    ProbeWindow window;
    ASSERT_TRUE(window.Create());
    // Timer 778 fires every 10 ms; after KillTimer, 100 ms with no new tick shows it has stopped.
    window.SetTimer(778, 10);
    QTRY_VERIFY_WITH_TIMEOUT(window.timerTicks.size() >= 3, 20000);
    window.KillTimer(778);
    const size_t ticks = window.timerTicks.size();
    QTest::qWait(100);
    EXPECT_EQ(window.timerTicks.size(), ticks);
    EXPECT_EQ(window.timerTicks.front(), 778);
}

TEST_F(WindowMessages, VisibleHostedViewTakesTheMessageFirst)
{
    CountingView view;
    ProbeWindow window;
    // The box layout has no placeholder: host the view on its root by hand.
    ASSERT_TRUE(window.Create());
    // The view is registered and attached to the root by hand, and whether it sees messages
    // follows the root's visibility.
    window.SetHostedViews({{QStringLiteral("x"), QString(), &view}});
    view.Attach(window.Root(), &window);
    window.Root()->hide();
    // While the root is hidden the view is skipped and the window answers 1*2+1=3; once it is
    // shown, the view takes the message and dispatch returns 1.
    EXPECT_EQ(window.DispatchWindowMessage(kAsk, 1, 0), 3);  // window answered
    EXPECT_EQ(view.taken, 0);
    window.Root()->show();
    EXPECT_EQ(window.DispatchWindowMessage(kAsk, 1, 0), 1);  // view answered
    EXPECT_EQ(view.taken, 1);
}

TEST_F(WindowMessages, WidgetSignalsBecomeNamedNotifications)
{
    ProbeWindow window;
    ASSERT_TRUE(window.Create());
    window.show();
    auto* ok = window.Find<QPushButton>("err_box_ok");
    ASSERT_NE(ok, nullptr);
    // The click becomes a click notification under the button's object name, and the window's
    // start is recorded as windowinit under the root's name.
    QTest::mouseClick(ok, Qt::LeftButton);
    auto has = [&](const std::string& what) {
        return std::find(window.notifications.begin(), window.notifications.end(), what) != window.notifications.end();
    };
    EXPECT_TRUE(has("click:err_box_ok"));
    EXPECT_TRUE(has("windowinit:" + window.Root()->objectName().toStdString()));
}

TEST_F(WindowMessages, CaptionAreaDragsAndBordersHitTest)
{
    ProbeWindow window;
    ASSERT_TRUE(window.Create());
    const int w = window.width();
    const int h = window.height();
    // The root gets a caption of 40 px. Points on the border hit-test as edges and corners, y=20
    // in the middle is caption, the close button inside the caption stays client, and h-60 lies
    // below the caption.
    window.Root()->setProperty("caption", 40);
    EXPECT_EQ(window.HitTest(QPoint(0, h / 2)), ui::HTLEFT);
    EXPECT_EQ(window.HitTest(QPoint(w - 1, h - 1)), ui::HTBOTTOMRIGHT);
    EXPECT_EQ(window.HitTest(QPoint(w / 2, 20)), ui::HTCAPTION);
    // The close button in the caption stays a control.
    QWidget* close = window.Find("err_box_close");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(window.HitTest(close->geometry().center()), ui::HTCLIENT);
    EXPECT_EQ(window.HitTest(QPoint(w / 2, h - 60)), ui::HTCLIENT);
}

}  // namespace
