// Start and stop of the emulator's server, for main.
#pragma once

#include <string>

#include "tools/boxsim/boxsim.h"

namespace boxsim {

Box& serverBox();
Registry& serverRegistry();
// Binds the configured address and port, starts accepting and the module
// services, prints the "listening" line. 0, or -1 with `error`.
int serverStart(std::string& error);
// Stops accepting, ends the services and every connection, joins all threads.
void serverStop();

}  // namespace boxsim
