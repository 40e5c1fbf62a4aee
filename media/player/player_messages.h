// Window messages, timer and states of the video player.
#pragma once

#include <cstdint>

#include "platform/window_messages.h"

// Posted to the window that hosts the video control.
inline constexpr uint32_t UM_PLAYER_VOLUME = platform::WM_USER + 86;  // refresh the volume icon
inline constexpr uint32_t UM_PLAYER_STATE = platform::WM_USER + 87;   // wParam 1 playing, 0 paused

// The host window's timer for the seek bar and the time label.
inline constexpr uintptr_t kTimerPlayer = 777;
inline constexpr int kTimerPlayerMs = 1000;

// States of the video control; only these two drive the play/pause button.
inline constexpr int kPlayerPaused = 3;
inline constexpr int kPlayerPlaying = 5;

// Volume: the popup sets 0..100, the wheel moves in steps of 10 up to 1000.
inline constexpr int kVolumeStep = 10;
inline constexpr int kVolumeWheelMax = 1000;
inline constexpr int kVolumeMenuMax = 100;
