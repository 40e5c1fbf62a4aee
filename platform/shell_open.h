// Opening a local file with the desktop's default program ("xdg-open", or
// whatever program the caller's settings name). The program is started
// directly, never through a shell, with the file's path as its one
// argument, so no character of a file name can become part of a command.
#pragma once

#include <string>

namespace platform {

// The setting that names the opener, and its default.
constexpr const char* kKeyOpenCommand = "open_command";
constexpr const char* kDefaultOpenCommand = "xdg-open";

// Starts `program` on `path` and returns at once; the program is not left
// behind as a zombie. False when it could not be started.
bool ShellOpen(const std::string& program, const std::string& path);

// Starts `program` on `path` for a caller that watches it: its process id,
// or -1. The caller reaps it with ShellExited.
int ShellSpawn(const std::string& program, const std::string& path);
// True once the program has exited (its status in *status, -1 after a
// signal); false while it runs.
bool ShellExited(int pid, int* status);

// Starts `program` on `path` and waits until it exits. Its exit status, or
// -1 when it could not be started or ended by a signal.
int ShellOpenAndWait(const std::string& program, const std::string& path);

}  // namespace platform
