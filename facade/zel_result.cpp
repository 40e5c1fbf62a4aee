/*
 * Logs nonzero results under the caller's name and returns them unchanged. For a relogin-marked
 * call, an expired session posts UM_LOGOUT to the main window and becomes TQ_CANCELLED. The main
 * window is also passed to the tunnel.
 */
#include "facade/zel_result.h"

#include <atomic>
#include <cstdio>

#include "base/easy_log.h"
#include "base/text_util.h"
#include "facade/tunnel/tunnel.h"
#include "tq_client/tq_errors.h"

namespace {
std::atomic<platform::HWND> g_mainWindow{nullptr};
}

namespace zel {

int checked(const char* function, int rc)
{
    if (rc != 0) {
        char line[100];
        // The 100-byte buffer truncates very long function names in the log line.
        std::snprintf(line, sizeof line, "%s ret = %d\n", function, rc);
        TQ_LOG_E("%s", line);
    }
    return rc;
}

int checkedRelogin(const char* function, int rc)
{
    // Each expired result posts its own logout message.
    if (checked(function, rc) != TQ_SESSION_EXPIRED) {
        return rc;
    }
    platform::PostMessage(g_mainWindow.load(), UM_LOGOUT, 0, 0);
    return TQ_CANCELLED;
}

std::string cutText(const std::string& text, size_t maxBytes)
{
    return text.substr(0, base::Utf8CutLength(text.data(), text.size(), maxBytes));
}

}  // namespace zel

void zel_setMainWindow(platform::HWND hwnd)
{
    g_mainWindow = hwnd;
    zel_setTunnelLogoutWindow(hwnd);
}

platform::HWND zel_mainWindow() { return g_mainWindow.load(); }
