// The command handlers of ombrix-cli and the hooks through which posted
// window messages reach them. Every handler parses its own arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/window_messages.h"

namespace cli {

int cmdDiscover(Context& ctx, const std::vector<std::string>& args);
int cmdInfo(Context& ctx, const std::vector<std::string>& args);
int cmdDf(Context& ctx, const std::vector<std::string>& args);
int cmdLs(Context& ctx, const std::vector<std::string>& args);
int cmdStat(Context& ctx, const std::vector<std::string>& args);
int cmdMkdir(Context& ctx, const std::vector<std::string>& args);
int cmdMv(Context& ctx, const std::vector<std::string>& args);
int cmdCp(Context& ctx, const std::vector<std::string>& args);
int cmdRm(Context& ctx, const std::vector<std::string>& args);
int cmdFind(Context& ctx, const std::vector<std::string>& args);
int cmdGet(Context& ctx, const std::vector<std::string>& args);
int cmdPut(Context& ctx, const std::vector<std::string>& args);
int cmdQueue(Context& ctx, const std::vector<std::string>& args);
int cmdVault(Context& ctx, const std::vector<std::string>& args);
int cmdEdit(Context& ctx, const std::vector<std::string>& args);
int cmdLogout(Context& ctx, const std::vector<std::string>& args);
int cmdCache(Context& ctx, const std::vector<std::string>& args);

// Connects, opens the account's transfer queues on the box and waits until
// both managers have restored them.
int openTransferQueues(Context& ctx);

// Posted-message hooks, called from the message sink on the poster's thread.
void noteCopyProgress(uint32_t msg, platform::WPARAM w, platform::LPARAM l);
void noteQueueLoaded(uint32_t msg);

}  // namespace cli
