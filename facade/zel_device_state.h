// What a box reports of its disks before the person works with it: the
// local login reads it to choose between the disk set-up views and the main
// window. Runs one storage exchange on the caller's thread (a worker).
#pragma once

#include <cstdint>

// State of the current box.
struct ZelDeviceState {
    int diskCount = 0;       // storages the box lists
    bool diskReady = false;  // at least one storage with a size
};

// 0 with the state filled, else the box's or the library's code. A box that
// lists no storage, or one of size 0 (code 10305, the disk is not set up),
// answers 0 with diskReady false.
int zel_getDeviceState(ZelDeviceState& state);
