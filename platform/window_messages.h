// Window messages for a core that has no UI of its own.
//
// The core posts UM_ messages to an opaque window handle. The GUI installs a
// sink that turns them into Qt events; until then (and in tests) the default
// sink records them. A record passed in wParam belongs to the receiver.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {

using HWND = void*;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

constexpr uint32_t WM_USER = 1024;

struct PostedMessage {
    HWND hwnd;
    uint32_t msg;
    WPARAM wParam;
    LPARAM lParam;
};

// What the GUI installs: post queues the message and returns at once; send
// delivers it and waits for the receiver's answer.
struct MessageSink {
    std::function<bool(HWND, uint32_t, WPARAM, LPARAM)> post;
    std::function<LRESULT(HWND, uint32_t, WPARAM, LPARAM)> send;
};

// Installs the sink; an empty sink restores the recording one.
void SetMessageSink(MessageSink sink);

bool PostMessage(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessage(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam);

// The recording sink: what was posted or sent while no GUI sink is installed.
// It frees nothing: a record posted in wParam then belongs to whoever reads
// the recording (the test), as it would belong to the receiving window.
std::vector<PostedMessage> RecordedMessages();
void ClearRecordedMessages();

}  // namespace platform

// Messages shared by the core and the windows.
enum : uint32_t {
    UM_APP_EXIT = 1025,
    UM_LOGOUT = 1035,
    UM_LOGOUT_KEEP = 1040,
    UM_UPLOAD_CHANGED = 1092,
    UM_DOWNLOAD_CHANGED = 1093,
    UM_DOWNLOAD_DONE = 1098,
    UM_UPLOAD_DONE = 1099,
    UM_UPLOAD_LOADING = 1131,
    UM_UPLOAD_LOADED = 1132,
    UM_DOWNLOAD_LOADING = 1133,
    UM_DOWNLOAD_LOADED = 1134,
    UM_RECONNECT = 1135,
    UM_RECONNECT_DONE = 1136,
    UM_OPEN_FOLDER = 1186,
    UM_SHOW_FOLDER_TAB = 1187,
    UM_LOGIN_DONE = 1228,
    UM_UPLOAD_ENABLE = 1230,
    UM_UPLOAD_DISABLE = 1231,
    UM_UPLOAD_FILES = 1232,
    UM_UPLOAD_FOLDER = 1233,
    // A task was skipped because its target exists (no record in wParam).
    UM_UPLOAD_SKIPPED = 1250,
    UM_DOWNLOAD_SKIPPED = 1251,
};

// UM_LOGOUT's wParam when the box went out of reach (out of sight on the
// LAN, or its tunnel lost) rather than ending the session itself: the main
// window says so and looks for the box again instead of closing.
inline constexpr platform::WPARAM kLogoutBoxLost = 1;
