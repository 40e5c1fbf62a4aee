#include "UIView/account_actions.h"

#include <QApplication>
#include <QLabel>
#include <QThread>
#include <thread>

#include "UIView/view_text.h"
#include "facade/update/update_check.h"
#include "shell/err_box.h"
#include "shell/lang_strings.h"

void CleanupBox::show()
{
    QMetaObject::invokeMethod(
        &m_context,
        [this] {
            if (m_closedEarly) return;  // the clean-up ended before the box came up
            auto* box = new DeleteProgressWnd(m_owner);
            if (!box->Create(QStringLiteral("Ombrix"))) {
                delete box;
                return;
            }
            box->onClosed = [this] {
                m_visible = false;
                // Closed by the user: the deletion goes on without the box.
                if (!m_finished) m_run = false;
            };
            box->SetText(LangQ("TQ_UI_MSG_CLEARCACHE_DEL_PROCESS").section(QLatin1Char('%'), 0, 0).trimmed());
            box->CenterWindow();
            box->setWindowModality(m_owner ? Qt::WindowModal : Qt::ApplicationModal);
            box->show();
            m_box = box;
            m_visible = true;
        },
        Qt::QueuedConnection);
}

void CleanupBox::progress(int deleted, const std::wstring& sizeText)
{
    const QString text = Utf8Q(FormatLang("TQ_UI_MSG_CLEARCACHE_DEL_PROCESS",
                                          {std::to_string(deleted), QString::fromStdWString(sizeText).toStdString()}));
    QMetaObject::invokeMethod(
        &m_context,
        [this, text] {
            if (m_box) m_box->SetText(text);
        },
        Qt::QueuedConnection);
}

void CleanupBox::setTotals(int, int64_t)
{
    m_finished = true;
}

void CleanupBox::close(int result)
{
    QMetaObject::invokeMethod(
        &m_context,
        [this, result] {
            m_closedEarly = true;
            if (m_box) m_box->Close(result);
        },
        Qt::QueuedConnection);
}

namespace {

// Runs `f` on the window thread and waits for it; the update thread is the
// only caller and no window ever waits for that thread.
template <typename F>
auto onWindowThread(F f)
{
    decltype(f()) result{};
    if (QThread::currentThread() == qApp->thread()) return f();
    QMetaObject::invokeMethod(
        qApp, [&] { result = f(); }, Qt::BlockingQueuedConnection);
    return result;
}

class BoxDialogs : public UpdateDialogs {
public:
    void inform(const char* key) override
    {
        const std::string text = GetLangString(key);
        onWindowThread([&] { return ShowErrBox(ui::FrontWindowObject(), text); });
    }
    bool ask(const char* key) override
    {
        const std::string text = GetLangString(key);
        return onWindowThread(
                   [&] { return ShowErrBoxEx(text, std::string(), "TQ_UI_BTN_OK", "TQ_UI_BTN_CANCEL", std::string()); }) ==
               ui::IDOK;
    }
};

struct UpdateRunner {
    std::mutex lock;
    BoxDialogs dialogs;
    std::thread thread;
    std::atomic<bool> running{false};
};

}  // namespace

bool StartUpdateFlow()
{
    // Lives as long as the process: the flow may still wait in a message
    // box while the windows go away, and nothing may join it then.
    static auto* runner = new UpdateRunner;
    std::lock_guard g(runner->lock);
    if (runner->running.exchange(true)) return false;
    if (runner->thread.joinable()) runner->thread.join();  // the last flow has ended
    runner->thread = std::thread([r = runner] {
        zel_runUpdateFlow(r->dialogs);
        r->running = false;
    });
    return true;
}
