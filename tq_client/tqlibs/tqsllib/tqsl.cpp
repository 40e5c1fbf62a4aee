/*
 * Keeps the process-wide authorisation state: app credentials, the messaging connection, the last
 * code, user details and the listener. tqslInit and tqslTQSLRACreate come first.
 * tqslTQSLRASetAuthListener refuses to run without a connection, and tqslRequestAuthStart runs web
 * command 100 and subscribes to the id's topic. Messages on that topic reach handleServices on the
 * messaging thread, which stores the code and calls the listener. The mutex is held only while
 * copying, never across web requests or callbacks.
 */
#include "tq_client/tqlibs/tqsllib/tqsl.h"

#include "base/easy_log.h"
#include "base/settings.h"
#include "tq_client/codec/json_util.h"
#include "tq_client/tqlibs/tqmsgs/tqmsgs.h"
#include "tq_client/tqlibs/tqsllib/tqsl_web.h"

#include <json-c/json.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

constexpr size_t kMaxAuthCode = 1023;
constexpr size_t kMaxNickName = 63;
constexpr size_t kMaxUserImage = 1023;
constexpr const char* kTopicPrefix = "tqsl/p2p/";
constexpr const char* kConsumerPrefix = "consumerId@@@";

// listener is atomic so the messaging thread can read it without taking the mutex.
struct Service {
    std::mutex mutex;  // guards everything below but the listener
    std::string appId;
    std::string appKey;
    std::unique_ptr<TqMsgs> msgs;
    std::string authCode;
    std::string nickName;
    std::string userImage;
    int platformType = 0;
    int os = 0;
    std::atomic<TqslAuthListener> listener{nullptr};
};

// A function-local static is built once, on first use, even when the first calls come from several
// threads at the same time.
Service& service()
{
    static Service s;
    return s;
}

// Reads a required text member; null when missing.
const char* member(json_object* obj, const char* name)
{
    json_object* v = nullptr;
    if (obj == nullptr || !json_object_object_get_ex(obj, name, &v) || !json_object_is_type(v, json_type_string)) {
        return nullptr;
    }
    return json_object_get_string(v);
}

// Returns 0 after handing a code to the listener and 101 for unparsable text or a missing member.
// It returns 102 when a code arrives with no listener set, though the code is still stored, and
// 103 after storing user information. "tqmsg_sl_auth" is checked first, so a text holding both
// members is treated as a code.
int handleServices(const std::string& services)
{
    tqjson::Ptr root(json_tokener_parse(services.c_str()));
    if (!root || !json_object_is_type(root.get(), json_type_object)) {
        TQ_LOG_E("access NULL");
        return 101;
    }
    Service& s = service();
    json_object* body = nullptr;
    if (json_object_object_get_ex(root.get(), "tqmsg_sl_auth", &body)) {
        const char* code = member(body, "auth_code");
        if (code == nullptr) {
            TQ_LOG_E("access auth code null");
            return 101;
        }
        // Codes longer than 1023 bytes are cut, and the listener receives the same cut copy that
        // is stored.
        std::string stored = std::string(code).substr(0, kMaxAuthCode);
        {
            std::lock_guard lock(s.mutex);
            s.authCode = stored;
        }
        TqslAuthListener listener = s.listener.load();
        if (listener == nullptr) {
            return 102;
        }
        // The listener is called without the mutex held, so it may call back into this service,
        // e.g. tqslLastAuthCode.
        listener(stored.c_str(), "callback tqsl auth listener");
        return 0;
    }
    if (json_object_object_get_ex(root.get(), "tqmsg_sl_user_info", &body)) {
        const char* nick = member(body, "nick_name");
        if (nick == nullptr) {
            TQ_LOG_E("access nick name null");
            return 101;
        }
        const char* image = member(body, "user_image");
        if (image == nullptr) {
            TQ_LOG_E("access user_image null");
            return 101;
        }
        {
            std::lock_guard lock(s.mutex);
            s.nickName = std::string(nick).substr(0, kMaxNickName);
            s.userImage = std::string(image).substr(0, kMaxUserImage);
        }
        // No user-information listener is installed in this program.
        TQ_LOG_E("tqsl user info listener callback fail");
        return 103;
    }
    TQ_LOG_E("unknow cmd: %d", 0);
    return 101;
}

// The reply carries only the code and text; its services field is emptied.
bool authTopicHandler(const char*, const TqMsgsRequest& request, TqMsgsResponse& response, void*)
{
    response.errorCode = tqslHandleTopicServices(request.services, response.errorMsg);
    response.services.clear();
    return true;
}

}  // namespace

int tqslHandleTopicServices(const std::string& services, std::string& replyText)
{
    // 103 has no case of its own, so it is reported as 100, "unknow error".
    switch (handleServices(services)) {
    case 0:
        replyText = "success";
        return 0;
    case 101:
        replyText = "argument error";
        return 101;
    case 102:
        replyText = "auth listener error";
        return 102;
    default:
        replyText = "unknow error";
        return 100;
    }
}

std::string tqslLastAuthCode()
{
    Service& s = service();
    std::lock_guard lock(s.mutex);
    return s.authCode;
}

int tqslInit(const char* appId, const char* appKey)
{
    if (appId == nullptr || appKey == nullptr || *appId == '\0' || *appKey == '\0') {
        TQ_LOG_E("access null");
        return TQSL_ERR_ARGUMENT;
    }
    Service& s = service();
    std::lock_guard lock(s.mutex);
    // Both values are cut to 64 bytes, which keeps the confirm query in tqsl_web.cpp within its
    // buffer.
    s.appId = std::string(appId).substr(0, 64);
    s.appKey = std::string(appKey).substr(0, 64);
    return 0;
}

int tqslTQSLRACreate(const char* certDir)
{
    if (certDir == nullptr || *certDir == '\0') {
        TQ_LOG_E("access null");
        return TQSL_ERR_ARGUMENT;
    }
    std::string address =
        "ssl://" + settings::Get("mqtt_host", "127.0.0.1") + ":" + settings::Get("mqtt_port", "61614");
    std::unique_ptr<TqMsgs> msgs = TqMsgs::create(certDir, address, nullptr);
    if (!msgs) {
        return TQSL_ERR_MSGS;
    }
    Service& s = service();
    // The previous connection is moved out under the lock and destroyed when old leaves scope
    // after the lock is released, so its teardown never runs with the mutex held.
    std::unique_ptr<TqMsgs> old;
    {
        std::lock_guard lock(s.mutex);
        old = std::move(s.msgs);
        s.msgs = std::move(msgs);
    }
    return 0;
}

int tqslTQSLRASetAuthListener(TqslAuthListener listener)
{
    if (listener == nullptr) {
        TQ_LOG_E("access null");
        return TQSL_ERR_ARGUMENT;
    }
    Service& s = service();
    {
        std::lock_guard lock(s.mutex);
        if (!s.msgs) {
            TQ_LOG_E("msgs no init");
            return TQSL_ERR_MSGS;
        }
    }
    // Until this store, an arriving code finds the previous listener; with none set, the reply is
    // 102.
    s.listener = listener;
    return 0;
}

// The configuration is copied under the lock and the web request runs without it. authUrl, authId
// and expiry are written before subscribing, so they stay filled even when this returns -1.
int tqslRequestAuthStart(std::string& authUrl, std::string& authId, int& expiry)
{
    Service& s = service();
    auto ctx = std::make_unique<TqslContext>();
    TqMsgs* msgs = nullptr;
    {
        std::lock_guard lock(s.mutex);
        ctx->appId = s.appId;
        ctx->appKey = s.appKey;
        ctx->platformType = s.platformType;
        ctx->os = s.os;
        msgs = s.msgs.get();
    }
    ctx->cmd = 100;
    int rc = tqslRunCommand(*ctx);
    if (rc != 0) {
        return rc;
    }
    authUrl = ctx->authUrl;
    authId = ctx->authId;
    expiry = ctx->expiry;
    // E.g. authId "a1" gives the topic "tqsl/p2p/consumerId@@@a1".
    std::string topic = std::string(kTopicPrefix) + kConsumerPrefix + ctx->authId;
    if (msgs == nullptr || msgs->addRequestListener(topic, &authTopicHandler) != 0) {
        TQ_LOG_E("add p2p listener fail, topic: %s", topic.c_str());
        TQ_LOG_E("subcribe topic error");
        return -1;
    }
    return 0;
}

int tqslRunConfirmCommand(int cmd, const TqslConfirmArgs& args, TqslConfirmResult& result)
{
    Service& s = service();
    auto ctx = std::make_unique<TqslContext>();
    {
        std::lock_guard lock(s.mutex);
        ctx->appId = s.appId;
        ctx->appKey = s.appKey;
    }
    ctx->cmd = cmd;
    ctx->confirm = args;
    int rc = tqslRunCommand(*ctx);
    // Only a successful 102 updates platformType and os, which the next command 100 sends in its
    // body; otherwise result is left untouched.
    if (rc == 0 && cmd == 102) {
        std::lock_guard lock(s.mutex);
        s.platformType = ctx->platformType;
        s.os = ctx->os;
        result.platformType = ctx->platformType;
        result.os = ctx->os;
    }
    return rc;
}

void tqslTQSLRADestroy()
{
    Service& s = service();
    // Drops the connection as tqslTQSLRACreate does; nickName, userImage, platformType and os are
    // kept.
    std::unique_ptr<TqMsgs> old;
    {
        std::lock_guard lock(s.mutex);
        old = std::move(s.msgs);
        s.authCode.clear();
        s.appId.clear();
        s.appKey.clear();
    }
    s.listener = nullptr;
}
