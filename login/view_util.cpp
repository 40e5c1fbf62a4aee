/*
 * Carries a std::function from a worker thread to the UI thread as a heap pointer in a
 * UM_VIEW_CALL message. PostToUi allocates it, and RunViewCall, called from a view's OnMessage,
 * takes it over, runs it and frees it.
 */
#include "login/view_util.h"

#include <QLineEdit>
#include <memory>

void PostToUi(ui::HWND window, std::function<void()> fn)
{
    auto* call = new std::function<void()>(std::move(fn));
    // The receiver frees the record; when the post is refused nobody will.
    if (!platform::PostMessage(window, UM_VIEW_CALL, 0, reinterpret_cast<ui::LPARAM>(call))) {
        delete call;
    }
}

bool RunViewCall(uint32_t msg, ui::LPARAM lParam)
{
    if (msg != UM_VIEW_CALL) {
        return false;
    }
    std::unique_ptr<std::function<void()>> call(reinterpret_cast<std::function<void()>*>(lParam));
    if (call && *call) {
        (*call)();
    }
    return true;
}

std::string EditText(QWidget* edit)
{
    auto* line = qobject_cast<QLineEdit*>(edit);
    return line ? line->text().toStdString() : std::string();
}
