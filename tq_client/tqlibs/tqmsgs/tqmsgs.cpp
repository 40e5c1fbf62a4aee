/*
 * Connects one Paho MQTT async client over TLS, keeps a list of topic listeners, and answers
 * request messages by publishing a reply on a topic built from the request's topic and sender id.
 * create writes the trust-store file, starts the client and blocks, up to the "mqtt_wait_ms"
 * bound, until a connect callback sets m_state to 2. The static callbacks in TqMsgsCallbacks run
 * on the library's thread and change the shared state fields under m_mutex, waking m_cv so that
 * create, addListener, subscribeLocked and the destructor stop waiting. Incoming messages pass
 * from messageArrived to onMessage, which gives each listener registered for that exact topic
 * either the "services" text or, for request listeners, the parse-handle-reply path of
 * handleRequest. The free helpers hold the message and topic formats and touch no client state.
 */
#include "tq_client/tqlibs/tqmsgs/tqmsgs.h"

#include "base/easy_log.h"
#include "base/settings.h"
#include "tq_client/codec/json_util.h"

#include <MQTTAsync.h>
#include <fcntl.h>
#include <json-c/json.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

namespace {

// Sent as "fromType" in every reply this client publishes.
constexpr int kClientType = 1;
// Used when the "mqtt_wait_ms" setting is absent; it bounds the connect wait in create and both
// waits of addListener/subscribeLocked.
constexpr int kDefaultWaitMs = 40000;

// The setting is read on each call, so a change takes effect at the next wait.
std::chrono::milliseconds waitBound()
{
    return std::chrono::milliseconds(settings::GetInt("mqtt_wait_ms", kDefaultWaitMs));
}

// Wall-clock milliseconds since the epoch, stamped as "msgDate" on replies.
int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Index where the trailing id of a topic starts: after the last "@", or after the last "/" when
// there is no "@", or 0 when there is neither. For "dev/box@cli1", "@" is at 7, so the id starts
// at 8 ("cli1"); for "dev/cli1" it starts at 4; for "cli1" it starts at 0, so the whole topic is
// the id.
size_t ownIdStart(const std::string& topic)
{
    size_t at = topic.rfind('@');
    if (at == std::string::npos) {
        at = topic.rfind('/');
    }
    return at == std::string::npos ? 0 : at + 1;
}

// A requester id ends up in a topic name; one that could leave the topic's
// level or carry wildcards would send the reply somewhere else.
bool validFromId(const std::string& id)
{
    return !id.empty() && id.find_first_of("/+#") == std::string::npos;
}

}  // namespace

// For "certs" the result is "certs/tq_sert.pem"; for "certs/" and for an empty folder text no
// separator is added, so empty gives the relative name "tq_sert.pem".
std::string tqmsgsCertPath(const std::string& certDir)
{
    // Only a folder text that already ends in "/" goes without one: a short
    // name such as "." still names a folder.
    if (certDir.empty() || certDir.back() == '/') {
        return certDir + "tq_sert.pem";
    }
    return certDir + "/tq_sert.pem";
}

int tqmsgsWriteCertFile(const std::string& path, const std::string& bundle)
{
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        // The size is compared first so the old file is read only when it could be equal.
        if (static_cast<size_t>(st.st_size) == bundle.size()) {
            std::ifstream in(path, std::ios::binary);
            std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (old == bundle) {
                TQ_LOG_M("check is same, don't need update");
                return 1;
            }
        }
        TQ_LOG_M("file need update");
    } else {
        TQ_LOG_M("file not exist");
    }
    // The bundle may hold a private key: readable by this user only.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        TQ_LOG_E("fw create failed, errno = %d\r\n", errno);
        return -1;
    }
    // write may accept fewer bytes than asked: the loop resumes from the offset already written
    // and retries after a signal interruption (EINTR).
    size_t done = 0;
    while (done < bundle.size()) {
        ssize_t n = write(fd, bundle.data() + done, bundle.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A zero-byte write would loop forever, so it is treated as a failure like any error.
        if (n <= 0) {
            TQ_LOG_E("fw create failed, errno = %d\r\n", errno);
            close(fd);
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    return 0;
}

std::string tqmsgsTopicOwnId(const std::string& topic)
{
    return topic.substr(ownIdStart(topic));
}

std::string tqmsgsReplyTopic(const std::string& topic, const std::string& fromId)
{
    return topic.substr(0, ownIdStart(topic)) + fromId;
}

// Builds a "getResp" object with the caller's ids, the current time and the response's three
// fields.
std::string tqmsgsBuildReply(const std::string& fromId, int fromType, int64_t msgId, const TqMsgsResponse& r)
{
    tqjson::Ptr o(json_object_new_object());
    if (!o) {
        return {};
    }
    json_object_object_add(o.get(), "msgType", json_object_new_string("getResp"));
    json_object_object_add(o.get(), "fromId", json_object_new_string(fromId.c_str()));
    json_object_object_add(o.get(), "fromType", json_object_new_int(fromType));
    json_object_object_add(o.get(), "msgId", json_object_new_int64(msgId));
    json_object_object_add(o.get(), "msgDate", json_object_new_int64(nowMs()));
    json_object_object_add(o.get(), "error_code", json_object_new_int(r.errorCode));
    json_object_object_add(o.get(), "error_msg", json_object_new_string(r.errorMsg.c_str()));
    json_object_object_add(o.get(), "services", json_object_new_string(r.services.c_str()));
    // The printed text belongs to the json object, so it is copied into the returned string before
    // o is freed at scope end.
    const char* text = json_object_to_json_string_ext(o.get(), JSON_C_TO_STRING_PLAIN);
    return text ? text : std::string();
}

bool tqmsgsParseRequest(const std::string& payload, TqMsgsRequest& req)
{
    // A payload that is not JSON, or JSON that is not an object, leaves all three pointers null
    // and so fails the check below.
    tqjson::Ptr root(json_tokener_parse(payload.c_str()));
    json_object* from = nullptr;
    json_object* msgId = nullptr;
    json_object* services = nullptr;
    if (root && json_object_is_type(root.get(), json_type_object)) {
        json_object_object_get_ex(root.get(), "fromId", &from);
        json_object_object_get_ex(root.get(), "msgId", &msgId);
        json_object_object_get_ex(root.get(), "services", &services);
    }
    if (from == nullptr || msgId == nullptr || services == nullptr) {
        TQ_LOG_E("json header(%p)/msgid(%p)/data(%p) is null", static_cast<void*>(from), static_cast<void*>(msgId),
                 static_cast<void*>(services));
        return false;
    }
    req.fromId = json_object_get_string(from);
    req.msgId = json_object_get_int64(msgId);
    // "services" may be a JSON string (taken as-is) or any other JSON value (serialised to plain
    // text). The text is copied into req before root is freed.
    req.services = json_object_is_type(services, json_type_string)
                       ? json_object_get_string(services)
                       : json_object_to_json_string_ext(services, JSON_C_TO_STRING_PLAIN);
    json_object* v = nullptr;
    // "error_code" and "error_msg" are optional; when absent the fields keep whatever req already
    // holds.
    if (json_object_object_get_ex(root.get(), "error_code", &v)) {
        req.errorCode = json_object_get_int(v);
    }
    if (json_object_object_get_ex(root.get(), "error_msg", &v)) {
        req.errorMsg = json_object_get_string(v);
    }
    return true;
}

// Holds the library handle only; null when creation failed, which the destructor checks.
struct TqMsgs::Impl {
    MQTTAsync client = nullptr;
};

// The library's C callbacks, forwarding to the client object.
struct TqMsgsCallbacks {
    static void connectSuccess(void* ctx, MQTTAsync_successData*)
    {
        TQ_LOG_M("MyConnectSuccess Successful\r\n");
        // ctx is the TqMsgs pointer registered in create. onConnected marks the connection up and
        // restores subscriptions.
        static_cast<TqMsgs*>(ctx)->onConnected();
    }
    // This library reports automatic reconnects here, not through the
    // connect's own success callback.
    static void reconnected(void* ctx, char*)
    {
        TQ_LOG_M("MyConnectSuccess Successful\r\n");
        static_cast<TqMsgs*>(ctx)->onConnected();
    }
    // Sets m_state to 2 as success does, so create's wait ends on either outcome; m_connectResult
    // -1 tells the caller that the first attempt failed.
    static void connectFailure(void* ctx, MQTTAsync_failureData* resp)
    {
        TQ_LOG_E("MyConnectFailed Failed    \r\n");
        auto* self = static_cast<TqMsgs*>(ctx);
        std::lock_guard lock(self->m_mutex);
        (void)resp;
        self->m_state = 2;
        self->m_connectResult = -1;
        self->m_cv.notify_all();
    }
    // Clearing m_state to 0 makes addListener return -1 at once instead of waiting. The library's
    // automatic reconnect later calls reconnected.
    static void connectionLost(void* ctx, char*)
    {
        TQ_LOG_E("my_connlost, Connection lost, errno: %d,and reconnect\r\n", errno);
        TQ_LOG_E("windows my_connlost, Connection lost, errno: %d,and reconnect\r\n", errno);
        TQ_LOG_E("MyConnectLost");
        auto* self = static_cast<TqMsgs*>(ctx);
        std::lock_guard lock(self->m_mutex);
        self->m_state = 0;
        self->m_isConnected = false;
        self->m_cv.notify_all();
    }
    // A topicLen of 0 means the topic is a plain NUL-terminated string. Topic and payload are
    // copied before the library's buffers are freed, and returning 1 tells the library the message
    // was taken.
    static int messageArrived(void* ctx, char* topicName, int topicLen, MQTTAsync_message* message)
    {
        std::string topic = topicLen > 0 ? std::string(topicName, static_cast<size_t>(topicLen)) : std::string(topicName);
        std::string payload(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
        MQTTAsync_freeMessage(&message);
        MQTTAsync_free(topicName);
        static_cast<TqMsgs*>(ctx)->onMessage(topic, payload);
        return 1;
    }
    static void deliveryComplete(void*, MQTTAsync_token) {}
    // Completes the single pending subscribeLocked wait; m_addMutex ensures only one is pending.
    static void subscribeSuccess(void* ctx, MQTTAsync_successData*)
    {
        TQ_LOG_M("Subscribe succeeded\r\n");
        auto* self = static_cast<TqMsgs*>(ctx);
        std::lock_guard lock(self->m_mutex);
        self->m_subState = 2;
        self->m_subResult = 0;
        self->m_cv.notify_all();
    }
    static void subscribeFailure(void* ctx, MQTTAsync_failureData* resp)
    {
        TQ_LOG_E("Subscribe failed, rc %d\r\n", resp ? resp->code : 0);
        auto* self = static_cast<TqMsgs*>(ctx);
        std::lock_guard lock(self->m_mutex);
        self->m_subState = 2;
        self->m_subResult = -1;
        self->m_cv.notify_all();
    }
    // Used for the resubscriptions in onConnected, which does not wait, so these only log.
    static void resubscribeSuccess(void*, MQTTAsync_successData*) { TQ_LOG_M("Subscribe succeeded\r\n"); }
    static void resubscribeFailure(void*, MQTTAsync_failureData* resp)
    {
        TQ_LOG_E("Subscribe failed, rc %d\r\n", resp ? resp->code : 0);
    }
    static void publishSuccess(void*, MQTTAsync_successData* resp)
    {
        TQ_LOG_M("publish Successful\r\n");
        TQ_LOG_M("status = %d", resp ? resp->token : 0);
    }
    static void publishFailure(void*, MQTTAsync_failureData* resp)
    {
        TQ_LOG_E("publish Failed,errno = %d,code = %d,message = %s\r\n", errno, resp ? resp->code : 0,
                 (resp && resp->message) ? resp->message : "");
    }
    // Releases the destructor's wait.
    static void disconnected(void* ctx, MQTTAsync_successData*)
    {
        auto* self = static_cast<TqMsgs*>(ctx);
        std::lock_guard lock(self->m_mutex);
        self->m_disconnected = 1;
        self->m_cv.notify_all();
    }
    // A failed disconnect also ends the destructor's wait, which then destroys the client anyway.
    static void disconnectFailed(void* ctx, MQTTAsync_failureData*) { disconnected(ctx, nullptr); }
};

TqMsgs::TqMsgs() : m_impl(std::make_unique<Impl>()) {}

std::unique_ptr<TqMsgs> TqMsgs::create(const std::string& certDir, const std::string& brokerAddress, void* context)
{
    if (certDir.empty()) {
        TQ_LOG_E("cert_dir is null\r\n");
        return nullptr;
    }
    // The constructor is private, so create is the only way to get an instance.
    std::unique_ptr<TqMsgs> self(new TqMsgs());
    self->m_context = context;
    self->m_certPath = tqmsgsCertPath(certDir);
    std::string bundleFile = settings::Get("mqtt_cert_bundle_file");
    std::ifstream in(bundleFile, std::ios::binary);
    std::string bundle((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // No bundle path set, an unreadable or empty bundle, or a failed certificate write all give
    // null before any client exists.
    if (bundleFile.empty() || !in.good() || bundle.empty() || tqmsgsWriteCertFile(self->m_certPath, bundle) < 0) {
        TQ_LOG_E("create_cert_file_force failed\r\n");
        return nullptr;
    }

    // The client id is "tq_" followed by the low 32 bits of the current seconds, the thread id and
    // the process id, so two clients started at the same second in different threads or processes
    // get different ids.
    char id[96];
    std::snprintf(id, sizeof id, "tq_%u_%u_%d", static_cast<unsigned>(std::time(nullptr) & 0xffffffffu),
                  static_cast<unsigned>(syscall(SYS_gettid)), static_cast<int>(getpid()));
    self->m_clientId = id;
    TQ_LOG_M("clientid = %s\n", id);
    self->m_user = settings::Get("mqtt_user", "devices");
    self->m_password = settings::Get("mqtt_password");

    MQTTAsync_createOptions createOpts = MQTTAsync_createOptions_initializer;
    // No persistence: in-flight messages are not kept on disk across restarts.
    int rc = MQTTAsync_createWithOptions(&self->m_impl->client, brokerAddress.c_str(), id, MQTTCLIENT_PERSISTENCE_NONE,
                                         nullptr, &createOpts);
    if (rc != MQTTASYNC_SUCCESS) {
        self->m_impl->client = nullptr;
        TQ_LOG_E("mqtt_connect failed\r\n");
        return nullptr;
    }
    MQTTAsync client = self->m_impl->client;
    TqMsgs* raw = self.get();
    MQTTAsync_setCallbacks(client, raw, &TqMsgsCallbacks::connectionLost, &TqMsgsCallbacks::messageArrived,
                           &TqMsgsCallbacks::deliveryComplete);
    // Automatic reconnects report through this one; onConnected ignores the
    // duplicate when the connect's own success callback fires as well.
    MQTTAsync_setConnected(client, raw, &TqMsgsCallbacks::reconnected);

    MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
    // These pointers refer to members of the object, which outlives the connection because the
    // destructor disconnects first.
    ssl.trustStore = self->m_certPath.c_str();
    ssl.enableServerCertAuth = 1;
    ssl.verify = 1;
    MQTTAsync_connectOptions opts = MQTTAsync_connectOptions_initializer;
    opts.keepAliveInterval = 120;
    opts.cleansession = 1;
    opts.maxInflight = 10;
    opts.username = self->m_user.c_str();
    // An empty password setting sends no password at all rather than an empty one.
    opts.password = self->m_password.empty() ? nullptr : self->m_password.c_str();
    opts.connectTimeout = 30;
    opts.retryInterval = 1;
    opts.ssl = &ssl;
    opts.automaticReconnect = 1;
    opts.minRetryInterval = 1;
    opts.maxRetryInterval = 60;
    opts.onSuccess = &TqMsgsCallbacks::connectSuccess;
    opts.onFailure = &TqMsgsCallbacks::connectFailure;
    opts.context = raw;
    // On a start failure self is released on return and its destructor disconnects and destroys
    // the handle.
    rc = MQTTAsync_connect(client, &opts);
    if (rc != MQTTASYNC_SUCCESS) {
        TQ_LOG_E("mqtt_connect failed....\r\n");
        TQ_LOG_E("mqtt_connect failed\r\n");
        return nullptr;
    }
    std::unique_lock lock(raw->m_mutex);
    // The result of the bounded wait is not checked: the client is returned even when the first
    // attempt has not finished, and connected() and lastConnectResult() show the outcome.
    raw->m_cv.wait_for(lock, waitBound(), [raw] { return raw->m_state == 2; });
    lock.unlock();
    return self;
}

TqMsgs::~TqMsgs()
{
    if (m_impl->client == nullptr) {
        return;
    }
    MQTTAsync_disconnectOptions opts = MQTTAsync_disconnectOptions_initializer;
    // Gives the library 1000 ms to finish outstanding work; the wait below allows up to 3 s for
    // the callback to report.
    opts.timeout = 1000;
    opts.onSuccess = &TqMsgsCallbacks::disconnected;
    opts.onFailure = &TqMsgsCallbacks::disconnectFailed;
    opts.context = this;
    if (MQTTAsync_disconnect(m_impl->client, &opts) == MQTTASYNC_SUCCESS) {
        std::unique_lock lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::seconds(3), [this] { return m_disconnected != 0; });
    }
    MQTTAsync_destroy(&m_impl->client);
}

bool TqMsgs::connected() const
{
    std::lock_guard lock(m_mutex);
    return m_isConnected;
}

int TqMsgs::lastConnectResult() const
{
    std::lock_guard lock(m_mutex);
    return m_connectResult;
}

// Called from both connect callbacks. Every call updates the state and wakes waiters, but
// subscriptions are restored only on the transition from disconnected to connected.
void TqMsgs::onConnected()
{
    std::vector<std::string> topics;
    {
        std::lock_guard lock(m_mutex);
        bool again = m_isConnected;
        m_state = 2;
        m_connectResult = 0;
        m_isConnected = true;
        m_cv.notify_all();
        if (again) {
            return;
        }
        // The topic list is copied under the lock so the subscribe calls below run without it.
        for (const Listener& l : m_listeners) {
            topics.push_back(l.topic);
        }
    }
    // A clean session forgets subscriptions: restore every topic of the list.
    // No waiting here: this runs on the library's thread.
    for (const std::string& topic : topics) {
        TQ_LOG_M("reSubsribe topic :%s", topic.c_str());
        MQTTAsync_responseOptions opts = MQTTAsync_responseOptions_initializer;
        opts.onSuccess = &TqMsgsCallbacks::resubscribeSuccess;
        opts.onFailure = &TqMsgsCallbacks::resubscribeFailure;
        opts.context = this;
        int rc = MQTTAsync_subscribe(m_impl->client, topic.c_str(), 1, &opts);
        if (rc != MQTTASYNC_SUCCESS) {
            TQ_LOG_E("subscribe error:%d", rc);
            // After the first refused subscription the remaining topics are not attempted.
            break;
        }
    }
}

// Requires lock to hold m_mutex on entry; it holds it again on return.
int TqMsgs::subscribeLocked(const std::string& topic, std::unique_lock<std::mutex>& lock)
{
    MQTTAsync_responseOptions opts = MQTTAsync_responseOptions_initializer;
    opts.onSuccess = &TqMsgsCallbacks::subscribeSuccess;
    opts.onFailure = &TqMsgsCallbacks::subscribeFailure;
    opts.context = this;
    // Reset before unlocking so a 2 left by an earlier subscription cannot satisfy this wait.
    m_subState = 0;
    // The library takes its own lock; never call it while holding ours.
    lock.unlock();
    int rc = MQTTAsync_subscribe(m_impl->client, topic.c_str(), 1, &opts);
    lock.lock();
    if (rc != MQTTASYNC_SUCCESS) {
        TQ_LOG_E("msgs_subscribe_topic start failed\r\n");
        TQ_LOG_E("subscribe error:%d", rc);
        return -1;
    }
    // Fails when the callback has not arrived within the bound or reported failure.
    if (!m_cv.wait_for(lock, waitBound(), [this] { return m_subState == 2; }) || m_subResult != 0) {
        TQ_LOG_E("subscribe error:%d", m_subResult);
        return -1;
    }
    return 0;
}

// m_addMutex serialises callers because m_subState and m_subResult have room for only one pending
// subscription.
int TqMsgs::addListener(Listener listener)
{
    std::lock_guard addLock(m_addMutex);
    std::unique_lock lock(m_mutex);
    std::string topic = listener.topic;
    // The listener is added before any check, so even on a -1 return it stays registered and
    // onConnected subscribes its topic at the next connect.
    m_listeners.push_back(std::move(listener));
    if (m_state == 0) {
        TQ_LOG_E("connect lost");
        return -1;
    }
    // Covers the case where m_state is 2 because the first attempt failed: waits for an automatic
    // reconnect up to the bound.
    if (!m_cv.wait_for(lock, waitBound(), [this] { return m_isConnected; })) {
        TQ_LOG_E("connect lost");
        return -1;
    }
    return subscribeLocked(topic, lock);
}

int TqMsgs::addRequestListener(const std::string& topic, TqMsgsHandler handler)
{
    return addListener(Listener{topic, 1, nullptr, handler});
}

int TqMsgs::addPlainListener(const std::string& topic, TqMsgsCallback callback)
{
    return addListener(Listener{topic, 0, callback, nullptr});
}

void TqMsgs::onMessage(const std::string& topic, const std::string& payload)
{
    // The payload may carry an authorisation code: only its size is logged.
    TQ_LOG_M("recv data :(%zu bytes),topicName:%s", payload.size(), topic.c_str());
    // Matching is by exact topic text, and several listeners on one topic are each called. They
    // are copied so the callbacks run without m_mutex held.
    std::vector<Listener> matching;
    {
        std::lock_guard lock(m_mutex);
        for (const Listener& l : m_listeners) {
            if (l.topic == topic) {
                matching.push_back(l);
            }
        }
    }
    for (const Listener& l : matching) {
        if (l.kind == 0) {
            // Each plain listener parses the payload itself. A payload that is not JSON or has no
            // "services" member is dropped without calling the callback.
            tqjson::Ptr root(json_tokener_parse(payload.c_str()));
            json_object* services = nullptr;
            if (root && json_object_object_get_ex(root.get(), "services", &services) && l.callback) {
                std::string text = json_object_is_type(services, json_type_string)
                                       ? json_object_get_string(services)
                                       : json_object_to_json_string_ext(services, JSON_C_TO_STRING_PLAIN);
                l.callback(topic.c_str(), text.c_str(), m_context);
            }
        } else {
            handleRequest(l, topic, payload);
        }
    }
}

// Parses the request, asks the handler for a response and publishes the reply.
void TqMsgs::handleRequest(const Listener& l, const std::string& topic, const std::string& payload)
{
    TqMsgsRequest req;
    if (!tqmsgsParseRequest(payload, req)) {
        TQ_LOG_E("parse json error");
        return;
    }
    // A reply id containing "/", "+" or "#", or an empty one, drops the request with no reply.
    if (!validFromId(req.fromId)) {
        TQ_LOG_E("parse json error");
        return;
    }
    TqMsgsResponse resp;
    if (l.handler == nullptr || !l.handler(topic.c_str(), req, resp, m_context)) {
        // A missing handler or a false return still gets a reply, with error code 0 and a fixed
        // message.
        resp = TqMsgsResponse{0, "p2p message handler return NULL", ""};
    }
    TQ_LOG_M("respond error_code = %d, error_msg = %s, data: %s\n", resp.errorCode, resp.errorMsg.c_str(),
             resp.services.c_str());
    // The reply names this client by the topic's own id. For topic "dev/box@cli1" and fromId
    // "app7", the reply has fromId "cli1" and goes to "dev/box@app7".
    std::string reply = tqmsgsBuildReply(tqmsgsTopicOwnId(topic), kClientType, req.msgId, resp);
    if (reply.empty()) {
        TQ_LOG_E("make json error");
        return;
    }
    std::string replyTopic = tqmsgsReplyTopic(topic, req.fromId);
    TQ_LOG_M("response_topic = %s", replyTopic.c_str());
    publish(replyTopic, reply);
}

// Publishes with QoS 1, not retained. A refused send is only logged; delivery outcomes arrive at
// publishSuccess/publishFailure, which only log.
void TqMsgs::publish(const std::string& topic, const std::string& payload)
{
    MQTTAsync_message msg = MQTTAsync_message_initializer;
    msg.payload = const_cast<char*>(payload.data());
    msg.payloadlen = static_cast<int>(payload.size());
    msg.qos = 1;
    msg.retained = 0;
    MQTTAsync_responseOptions opts = MQTTAsync_responseOptions_initializer;
    opts.onSuccess = &TqMsgsCallbacks::publishSuccess;
    opts.onFailure = &TqMsgsCallbacks::publishFailure;
    opts.context = this;
    int rc = MQTTAsync_sendMessage(m_impl->client, topic.c_str(), &msg, &opts);
    if (rc != MQTTASYNC_SUCCESS) {
        TQ_LOG_E("Failed to publish, return code %d,errno:%d\n", rc, errno);
    }
}
