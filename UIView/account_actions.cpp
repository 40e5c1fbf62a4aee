#include "UIView/account_actions.h"

#include <QApplication>
#include <QLabel>
#include <QThread>
#include <thread>

#include "UIView/view_text.h"
#include "base/display_text.h"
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

void CleanupBox::setTotals(int count, int64_t bytes)
{
    // Said once the work is done, also when the person closed the busy box.
    const std::string text =
        FormatLang("TQ_UI_MSG_CLEARCACHE_DONE",
                   {std::to_string(count), QString::fromStdWString(base::CompactSizeText(bytes)).toStdString()});
    QMetaObject::invokeMethod(
        &m_context, [text] { ShowErrToastText(text); }, Qt::QueuedConnection);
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
    void release(const std::string& version, const std::string& notes) override
    {
        m_version = version;
        m_notes = notes;
    }
    void inform(const char* key) override
    {
        const UpdateMessage m = UpdateMessageFor(key, m_version, m_notes);
        onWindowThread([&] { return ShowUpdateMessage(m, false); });
    }
    bool ask(const char* key) override
    {
        const UpdateMessage m = UpdateMessageFor(key, m_version, m_notes);
        return onWindowThread([&] { return ShowUpdateMessage(m, true); }) == ui::IDOK;
    }

private:
    std::string m_version;
    std::string m_notes;
};

}  // namespace

UpdateMessage UpdateMessageFor(const std::string& key, const std::string& version, const std::string& notes)
{
    const auto is = [&](std::initializer_list<int> numbers) {
        for (int n : numbers)
            if (key == "TQ_UI_UPDATE_MESSAGE" + std::to_string(n)) return true;
        return false;
    };
    UpdateMessage m;
    m.text = GetLangString(key);
    if (const size_t at = m.text.find("%s"); at != std::string::npos) m.text.replace(at, 2, version);
    // The offers of a version carry its notes; 4, 7 and 9 are failures.
    if (is({1, 2, 3})) m.notes = notes;
    m.failure = is({4, 7, 9});
    return m;
}

int ShowUpdateMessage(const UpdateMessage& m, bool question)
{
    if (question) return ShowErrBoxEx(m.text, m.notes, "TQ_UI_BTN_OK", "TQ_UI_BTN_CANCEL", "drawable/info.svg");
    return m.failure ? ShowErrBox(ui::FrontWindowObject(), m.text)
                     : ShowInfoBox(ui::FrontWindowObject(), m.text, m.notes);
}

namespace {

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
