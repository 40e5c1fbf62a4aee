// Messages of the login window and its views.
#pragma once

#include <cstdint>

#include "platform/window_messages.h"

enum : uint32_t {
    UM_SHOW_REG1 = 1026,
    UM_SHOW_FORGET = 1027,
    UM_SHOW_START = 1028,
    UM_SHOW_REG2 = 1029,
    UM_SHOW_DEVICE_SCAN = 1030,
    UM_LOGIN_DONE_LOCAL = 1031,  // sent with the device record
    UM_SHOW_FORGET1 = 1032,
    UM_BACK_TO_START = 1036,
    UM_BACK_TO_START_2 = 1038,
    UM_SHOW_TUTK = 1039,
    UM_CODE_CHOSEN = 1082,   // lParam: const char* code, owned by the sender
    UM_CODE_DELETE = 1113,   // lParam: const char* code, owned by the sender
    UM_AUTH_ANSWER = 1141,
    UM_SHOW_DISK_INIT = 1185,
    UM_SHOW_DISK_SYNC = 1186,
    UM_TUTK_CANCELLED = 1226,
    UM_TUTK_FAILED = 1227,
    // Private to the views: work results marshalled to the UI thread.
    UM_VIEW_CALL = 1600,      // lParam: std::function<void()>* taken by the receiver
    UM_ASK_PASSWORD = 1601,   // sent; lParam: PasswordRequest*
};

constexpr uint32_t kQrTimerId = 778;
