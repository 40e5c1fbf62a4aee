// Box calls that a window starts. Each job runs on a thread of its own and
// reports by posting a message to the window's handle (dropped when the
// window is gone), so the window's thread never waits on the box.
//
// A window never joins its jobs: a box command may take tens of seconds and
// cannot be interrupted. Every job belongs to the process-wide owner below,
// which outlives the windows, joins each job once it has ended and, when the
// program ends, waits a short bound for the rest (see WaitForWindowJobs).
#pragma once

#include <chrono>
#include <functional>

#include "platform/ui/ui_kit.h"

// Starts `job` on a thread of its own. `name` names the thread.
void RunWindowJob(const char* name, std::function<void()> job);

// Runs `fn` on the window thread after the events queued before it, when the
// window behind `window` still lives then; safe to call from any thread. A
// job's result travels in what `fn` captured.
void PostToWindow(ui::HWND window, std::function<void()> fn);

// Jobs started and not yet ended.
int RunningWindowJobs();

// Waits up to `bound` for the running jobs to end and joins those that did.
// Returns true when none is left. The program ends without the others: they
// only wait on the box and hold nothing that must be written back.
bool WaitForWindowJobs(std::chrono::milliseconds bound);
