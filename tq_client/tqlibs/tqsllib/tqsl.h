// Cloud authorisation service: asks the authorisation web service for an
// authorisation URL and id, subscribes to the id's messaging topic and hands
// the code that the phone sends there to the authorisation listener.
// One service per process; the texts returned are copies owned by the caller.
//
// Settings read here:
//   "tqsl_base_url"  base URL of the authorisation web service (default "https://127.0.0.1:8445")
//   "mqtt_host"      broker host (default "127.0.0.1")
//   "mqtt_port"      broker port (default "61614")
// and those of http_request.h and tqmsgs.h.
#pragma once

#include <string>

// Result codes of the service.
enum TqslResult : int {
    TQSL_OK = 0,
    TQSL_ERR_ARGUMENT = -10000,
    TQSL_ERR_MEMORY = -10001,
    TQSL_ERR_MSGS = -10009,
    TQSL_ERR_SERVER = -10010,
    TQSL_ERR_DEVICE = 10103,
    TQSL_ERR_LOCAL = 11000,
    TQSL_ERR_SIGN = 13106,
    TQSL_ERR_APP = 13108,
    TQSL_ERR_AUTH_1 = 13109,
    TQSL_ERR_AUTH_2 = 13110,
    TQSL_ERR_AUTH_3 = 13111,
    TQSL_ERR_AUTH_4 = 13112,
};

// Called on the messaging library's thread with the received code and the
// text "callback tqsl auth listener".
using TqslAuthListener = void (*)(const char* authCode, const char* text);

int tqslInit(const char* appId, const char* appKey);
int tqslTQSLRACreate(const char* certDir);
int tqslRequestAuthStart(std::string& authUrl, std::string& authId, int& expiry);
int tqslTQSLRASetAuthListener(TqslAuthListener listener);
// Closes the messaging connection and forgets the service's state.
void tqslTQSLRADestroy();

// Web commands 102 to 104 (built, not issued by the program): confirm the
// phone's URL (102), send the user's name and picture (103), send the
// authorisation code (104). The URL must contain "code=".
struct TqslConfirmArgs {
    std::string url;
    std::string nickName;
    std::string userImage;
    std::string authCode;
};
struct TqslConfirmResult {
    int platformType = 0;
    int os = 0;
};
int tqslRunConfirmCommand(int cmd, const TqslConfirmArgs& args, TqslConfirmResult& result);

// "error_code" of a web answer to the service's result code.
int tqslMapErrorCode(int errorCode);
// Handles the "services" text of a message on the authorisation topic and
// returns the reply code and text (0 "success", 101 "argument error", ...).
int tqslHandleTopicServices(const std::string& services, std::string& replyText);
// The last authorisation code received, empty when none.
std::string tqslLastAuthCode();
