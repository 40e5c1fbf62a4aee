/*
 * Plays the phone side of an authorisation over MQTT. runPhone creates an asynchronous client,
 * connects over TLS, subscribes to its own reply topic, publishes one request on the client's
 * topic and waits for a single reply. The library's callbacks and the calling thread share a Phone
 * record: each callback sets its field under the mutex, and the condition variable wakes the
 * matching wait. Each step must succeed before the next one starts, and ClientGuard destroys the
 * client handle on every return path.
 */
#include "tools/cloudsim/phone_sim.h"

#include "tools/cloudsim/json_out.h"

#include <MQTTAsync.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>

namespace cloudsim {

namespace {

// Both topics are this prefix plus an id: the request goes to prefix + authId, and the reply is
// awaited on prefix + fromId.
constexpr const char* kTopicPrefix = "tqsl/p2p/consumerId@@@";

struct Phone {
    std::mutex mutex;
    std::condition_variable cv;
    int connected = 0;  // 0 pending, 1 yes, -1 failed
    // Uses the same encoding as connected, 0 pending, 1 yes and -1 failed; both stay 0 until a
    // callback sets them.
    int subscribed = 0;
    bool published = false;
    // Stays empty until the first message arrives; a later message overwrites it.
    std::string reply;

    // Writes under the lock before notifying, so a waiter checking its predicate cannot miss the
    // change.
    void set(int& field, int value)
    {
        std::lock_guard lock(mutex);
        field = value;
        cv.notify_all();
    }
    // True when pred held before ms elapsed. The predicate runs with the mutex held, so it may
    // read the fields directly.
    bool waitFor(const std::function<bool()>& pred, int ms)
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), pred);
    }
};

struct ClientGuard {
    MQTTAsync handle = nullptr;
    ~ClientGuard()
    {
        if (handle != nullptr) {
            MQTTAsync_destroy(&handle);
        }
    }
};

// Builds the request as plain JSON whose "services" member is itself JSON text. With the defaults
// it gives
// {"fromId":"phone1","msgId":1,"services":"{\"tqmsg_sl_auth\":{\"auth_code\":\"code-1234\"}}"}. A
// non-empty services option replaces the inner text as given, and omitCode leaves tqmsg_sl_auth as
// {}.
std::string requestText(const PhoneOptions& o)
{
    std::string services = o.services;
    if (services.empty()) {
        JsonPtr auth(json_object_new_object());
        if (!o.omitCode) {
            json_object_object_add(auth.get(), "auth_code", json_object_new_string(o.code.c_str()));
        }
        JsonPtr s(json_object_new_object());
        // json_object_get adds a reference because both auth and s drop one when they go out of
        // scope.
        json_object_object_add(s.get(), "tqmsg_sl_auth", json_object_get(auth.get()));
        services = json_object_to_json_string_ext(s.get(), JSON_C_TO_STRING_PLAIN);
    }
    JsonPtr req(json_object_new_object());
    json_object_object_add(req.get(), "fromId", json_object_new_string(o.fromId.c_str()));
    if (!o.omitMsgId) {
        json_object_object_add(req.get(), "msgId", json_object_new_int64(o.msgId));
    }
    json_object_object_add(req.get(), "services", json_object_new_string(services.c_str()));
    // The returned text belongs to req, so it is copied into the std::string result while req is
    // still alive.
    return json_object_to_json_string_ext(req.get(), JSON_C_TO_STRING_PLAIN);
}

}  // namespace

int runPhone(const PhoneOptions& o)
{
    if (o.broker.empty() || o.authId.empty()) {
        std::fprintf(stderr, "phone: --broker and --auth-id are needed\n");
        return 1;
    }
    Phone phone;
    ClientGuard guard;
    MQTTAsync* client = &guard.handle;
    // The process id gives each phone running at the same time its own client id on the broker.
    std::string clientId = "phone_" + std::to_string(getpid());
    if (MQTTAsync_create(client, o.broker.c_str(), clientId.c_str(), MQTTCLIENT_PERSISTENCE_NONE, nullptr) !=
        MQTTASYNC_SUCCESS) {
        std::fprintf(stderr, "phone: cannot create the client\n");
        return 1;
    }
    MQTTAsync_setCallbacks(
        *client, &phone, nullptr,
        [](void* ctx, char* topic, int, MQTTAsync_message* m) -> int {
            auto* p = static_cast<Phone*>(ctx);
            // The payload is copied before the message is freed; returning 1 tells the library the
            // message was handled.
            std::string text(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen));
            MQTTAsync_freeMessage(&m);
            MQTTAsync_free(topic);
            // Set under the lock so the reply wait sees it.
            std::lock_guard lock(p->mutex);
            p->reply = text;
            p->cv.notify_all();
            return 1;
        },
        nullptr);

    MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
    // Without a CA file no trust store is passed; server certificate checking stays on either way.
    ssl.trustStore = o.caFile.empty() ? nullptr : o.caFile.c_str();
    ssl.enableServerCertAuth = 1;
    ssl.verify = 1;
    MQTTAsync_connectOptions conn = MQTTAsync_connectOptions_initializer;
    conn.cleansession = 1;
    conn.username = o.user.empty() ? nullptr : o.user.c_str();
    conn.password = o.password.empty() ? nullptr : o.password.c_str();
    conn.connectTimeout = 10;
    conn.ssl = &ssl;
    conn.context = &phone;
    conn.onSuccess = [](void* ctx, MQTTAsync_successData*) { static_cast<Phone*>(ctx)->set(static_cast<Phone*>(ctx)->connected, 1); };
    conn.onFailure = [](void* ctx, MQTTAsync_failureData*) { static_cast<Phone*>(ctx)->set(static_cast<Phone*>(ctx)->connected, -1); };
    // Fails when the call is refused, when neither callback comes within 15 s, or when the failure
    // callback fires.
    if (MQTTAsync_connect(*client, &conn) != MQTTASYNC_SUCCESS ||
        !phone.waitFor([&] { return phone.connected != 0; }, 15000) || phone.connected != 1) {
        std::fprintf(stderr, "phone: cannot connect to %s\n", o.broker.c_str());
        return 1;
    }

    MQTTAsync_responseOptions sub = MQTTAsync_responseOptions_initializer;
    sub.context = &phone;
    sub.onSuccess = [](void* ctx, MQTTAsync_successData*) { static_cast<Phone*>(ctx)->set(static_cast<Phone*>(ctx)->subscribed, 1); };
    sub.onFailure = [](void* ctx, MQTTAsync_failureData*) { static_cast<Phone*>(ctx)->set(static_cast<Phone*>(ctx)->subscribed, -1); };
    // Subscribing before publishing keeps a fast reply from arriving before anyone listens for it;
    // the subscription uses QoS 1.
    std::string replyTopic = kTopicPrefix + o.fromId;
    if (MQTTAsync_subscribe(*client, replyTopic.c_str(), 1, &sub) != MQTTASYNC_SUCCESS ||
        !phone.waitFor([&] { return phone.subscribed != 0; }, 10000) || phone.subscribed != 1) {
        std::fprintf(stderr, "phone: cannot subscribe to %s\n", replyTopic.c_str());
        return 1;
    }

    std::string payload = requestText(o);
    std::string topic = kTopicPrefix + o.authId;
    MQTTAsync_message msg = MQTTAsync_message_initializer;
    msg.payload = payload.data();
    msg.payloadlen = static_cast<int>(payload.size());
    msg.qos = 1;
    // No response options are given, so only the call's own result is checked, not delivery.
    if (MQTTAsync_sendMessage(*client, topic.c_str(), &msg, nullptr) != MQTTASYNC_SUCCESS) {
        std::fprintf(stderr, "phone: cannot publish to %s\n", topic.c_str());
        return 1;
    }
    std::printf("phone: sent %s to %s\n", payload.c_str(), topic.c_str());
    std::fflush(stdout);

    // Waits up to timeoutMs, 10000 by default, for a non-empty reply.
    bool got = phone.waitFor([&] { return !phone.reply.empty(); }, o.timeoutMs);
    std::string reply;
    {
        std::lock_guard lock(phone.mutex);
        reply = phone.reply;
    }
    // Disconnects before judging the reply, allowing up to one second for work still in flight.
    MQTTAsync_disconnectOptions disc = MQTTAsync_disconnectOptions_initializer;
    disc.timeout = 1000;
    MQTTAsync_disconnect(*client, &disc);
    if (!got) {
        std::printf("no reply\n");
        return 2;
    }
    std::printf("reply: %s\n", reply.c_str());
    JsonPtr r(json_tokener_parse(reply.c_str()));
    json_object* from = nullptr;
    json_object* id = nullptr;
    // A matching reply echoes the authorisation id as fromId and the sent msgId, so with defaults
    // fromId equals authId and msgId is 1. Unparsable JSON or a missing member counts as a
    // mismatch.
    bool match = r && json_object_object_get_ex(r.get(), "fromId", &from) &&
                 json_object_object_get_ex(r.get(), "msgId", &id) &&
                 std::string(json_object_get_string(from)) == o.authId && json_object_get_int64(id) == o.msgId;
    if (!match) {
        std::printf("reply mismatch\n");
        return 3;
    }
    return 0;
}

}  // namespace cloudsim
