// Window messages between the main window and its file views.
#pragma once

#include <cstdint>

#include "platform/window_messages.h"

namespace views {

using platform::WM_USER;

inline constexpr uint32_t WM_SIZE = 5;
inline constexpr uint32_t WM_KEYDOWN = 256;
inline constexpr uint32_t WM_KEYUP = 257;
inline constexpr uint32_t UM_LOGIN_AGAIN = WM_USER + 12;  // 1036 to the login window; lParam forget flag
inline constexpr uint32_t UM_USER_ICON_LOADED = WM_USER + 116;
inline constexpr uint32_t UM_FOLDER_REFRESH = WM_USER + 58;
inline constexpr uint32_t UM_FOLDER_RELOAD = WM_USER + 62;
inline constexpr uint32_t UM_FILE_DOWNLOAD = WM_USER + 64;
inline constexpr uint32_t UM_FILE_COPY = WM_USER + 65;
inline constexpr uint32_t UM_FILE_DELETE = WM_USER + 66;
inline constexpr uint32_t UM_FILE_MOVE = WM_USER + 128;
inline constexpr uint32_t UM_FILE_SHARE = WM_USER + 135;
inline constexpr uint32_t UM_RENAME_START = WM_USER + 160;
inline constexpr uint32_t UM_ITEM_SELECT = WM_USER + 165;
inline constexpr uint32_t UM_DELETE_FAILED = WM_USER + 10;

// UM_LOGOUT's wParam when the program itself ends the session (the box
// could not be reached again): nobody is asked about running transfers.
inline constexpr uintptr_t kLogoutUnasked = 2;

// Timers of the main window.
inline constexpr uintptr_t kTimerCounter = 444;
inline constexpr uintptr_t kTimerTransfers = 555;

}  // namespace views
