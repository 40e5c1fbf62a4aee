// Device session and service: starting the service threads, connecting to a
// box, logging in and out, the function mask and the status listener.
// All return 0 or a device-link code (tq_client/tq_errors.h) or the box's
// positive error. Connect and disconnect write the current box state and must
// not run while other requests are under way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tq_client/session/router_task.h"
#include "tq_client/tq_device.h"

// Loads the listing preferences and the session file from task->configDir,
// starts discovery (when enabled) and the status listener thread.
int tqStartService(router_task* task);
// Logs only; the threads keep running (tqStopServiceThreads ends them).
int tqStopService4();
// Sets the stop flag, joins the listener thread and stops discovery.
void tqStopServiceThreads();

// Address and port from `dev` (loginPort 0: 13111), login, function mask,
// update identity (saved to json.txt), status listener registration.
int tqConnectDevice(const tq_device* dev);
// Logout, then clears address, version and flags. Token and session file stay.
int tqDisconnectDevice();

// Command 2: keeps the new token, writes the session file, keeps the device id.
int tqLogin(const tq_device* dev);
// Command 2: hands the new token to the caller (`token`, `size` bytes with NUL).
int TQ_GetToken(const tq_device* dev, char* token, size_t size);
// Command 3 with the current token.
int tqLogout();
// Command 15: stores the function mask.
int tqRGetFuncList();
// Command 17 with the listener port and the listener status mask.
int TQ_SetStatusChangedListener();

// The port the status listener is bound to (after tqStartService).
int tqListenerPort();
// Function mask of the current box.
uint32_t tqFuncMask();

// The session file "session.json" in `configDir`: {"session": <sealed token>}.
int tqSaveSessionFile(const std::string& configDir, const std::string& token);
// 0 and `token` on success; -1 when the file is missing or unreadable.
int tqLoadSessionFile(const std::string& configDir, std::string& token);

// Replaces the current session token (restored from the session file).
void tqSetBoxToken(const std::string& token);

// Token text safe for log lines.
const char* tqMaskedToken(const char* token);
