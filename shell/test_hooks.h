// Hooks for tests that drive the real program from outside. Each is off
// unless its environment variable names a file:
// - OMBRIX_TEST_SCREEN_LOG: the program appends what its windows show
//   (windows shown and hidden with their texts, and each text of a label,
//   button or entry when it is painted with a new value, with the
//   control's centre on the screen).
// - OMBRIX_TEST_DROP: a line "X Y PATH..." (tab-separated paths) written
//   to that file drops those local files at screen point X,Y, through the
//   window's own drag-enter and drop handlers, for screens where no drag
//   between programs can be made.
#pragma once

// Installs the hooks whose variables are set on the running QApplication.
void InstallTestHooks();
