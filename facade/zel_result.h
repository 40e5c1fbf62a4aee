// The facade's result convention: failed calls are logged with the calling
// function's name, and a relogin-marked call whose result says the box lost
// the session posts UM_LOGOUT to the main window once and returns 160.
#pragma once

#include <string>

#include "platform/window_messages.h"

namespace zel {

// Logs "%s ret = %d" when rc != 0; returns rc.
int checked(const char* function, int rc);
// As checked(); 10223 posts UM_LOGOUT (0, 0) to the main window once and
// becomes 160 (TQ_CANCELLED).
int checkedRelogin(const char* function, int rc);

// The longest prefix of at most maxBytes that ends on a character boundary.
std::string cutText(const std::string& text, size_t maxBytes);

}  // namespace zel

// Target of UM_LOGOUT and of the transfer managers' messages; also handed to
// the tunnel so a lost tunnel session reaches the same window.
void zel_setMainWindow(platform::HWND hwnd);
platform::HWND zel_mainWindow();
