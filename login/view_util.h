// Helpers shared by the login views: running a piece of work's result on
// the UI thread (posted to the view's window), and the thread that does the
// work. Threads never touch widgets.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "login/login_messages.h"
#include "platform/ui/ui_kit.h"

// Posts `fn` to `window`; the window's view runs it on the UI thread.
// Dropped (and freed) when the window is gone.
void PostToUi(ui::HWND window, std::function<void()> fn);
// Runs a UM_VIEW_CALL message's function; true when it was one.
bool RunViewCall(uint32_t msg, ui::LPARAM lParam);

std::string EditText(QWidget* edit);
