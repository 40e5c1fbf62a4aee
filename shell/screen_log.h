// For tests that drive the real program from outside: with
// OMBRIX_TEST_SCREEN_LOG naming a file, the program appends to it what its
// windows show (windows shown and hidden with their texts, and each text
// of a label or button when it is painted with a new value). Off unless
// that variable is set.
#pragma once

// Installs the recorder on the running QApplication when the variable is
// set; does nothing otherwise.
void InstallScreenLog();
