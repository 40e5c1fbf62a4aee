// Administration operations the client issues: firmware version (52), update
// identity (54), administrator password state (68) and setting the
// administrator password (66). Each runs one
// administration exchange on the current box's administration port.
#pragma once

#include <cstddef>
#include <string>

#include "tq_client/client_info.h"

// Copies "fw_version" into `version` (`size` bytes with NUL). 0 or a code.
int tqRGetFwVersion(char* version, size_t size);
// Fills `ota` from command 54. 0 or a code.
int tqRGetOtaInfo(ota_identity* ota);
// The exchange's code when it failed, else the answer's "status" (1: set).
int tqRGetPasswordStatus();
// Sets the administrator password of a box that has none (66). 0 or a code.
int tqRSetAdminPassword(const std::string& password);
