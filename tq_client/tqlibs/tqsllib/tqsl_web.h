// The authorisation web commands: one table row per command with its request
// builder and answer reader. Internal to the authorisation service.
#pragma once

#include "tq_client/tqlibs/tqsllib/http_request.h"
#include "tq_client/tqlibs/tqsllib/tqsl.h"

#include <string>

struct TqslContext {
    int cmd = 0;
    int result = 0;
    std::string appId;
    std::string appKey;
    http_data request;
    int platformType = 0;
    int os = 0;
    std::string authUrl;
    std::string authId;
    int expiry = 0;
    std::string errorMsg;
    TqslConfirmArgs confirm;
};

// Builds and sends the context's command and reads its answer: 0 or a result code.
int tqslRunCommand(TqslContext& ctx);
