// Cloud messaging: one MQTT connection over TLS to the vendor's broker that
// routes messages on subscribed topics to listeners and publishes the replies
// of request/response listeners. The caller of TqMsgs::create owns the client.
//
// Settings read here:
//   "mqtt_user"              broker user name (default "devices")
//   "mqtt_password"          broker password (no default; the install writes it)
//   "mqtt_cert_bundle_file"  PEM file whose text is copied to "tq_sert.pem",
//                            the trust store the broker's certificate is checked against
//   "mqtt_wait_ms"           bound of the waits for connect and subscribe (default 40000)
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct TqMsgsRequest {
    std::string fromId;
    int64_t msgId = 0;
    std::string services;
    int errorCode = 0;
    std::string errorMsg;
};

struct TqMsgsResponse {
    int errorCode = 0;
    std::string errorMsg;
    std::string services;
};

// Request/response handler: fills the response and returns true, or returns
// false for "no answer" (replied with code 0). Runs on the library's thread.
using TqMsgsHandler = bool (*)(const char* topic, const TqMsgsRequest& request, TqMsgsResponse& response,
                               void* context);
// Plain listener: gets the request's "services" text. Runs on the library's thread.
using TqMsgsCallback = void (*)(const char* topic, const char* services, void* context);

class TqMsgs {
public:
    // Writes the certificate file, connects and waits (bounded) for the first
    // attempt to finish. Null when the file or the client cannot be made.
    static std::unique_ptr<TqMsgs> create(const std::string& certDir, const std::string& brokerAddress,
                                          void* context);
    ~TqMsgs();
    TqMsgs(const TqMsgs&) = delete;
    TqMsgs& operator=(const TqMsgs&) = delete;

    // 0 once subscribed; -1 when disconnected (the topic is subscribed by the
    // next connect) or when the subscription fails or does not finish in time.
    int addRequestListener(const std::string& topic, TqMsgsHandler handler);
    int addPlainListener(const std::string& topic, TqMsgsCallback callback);

    bool connected() const;
    int lastConnectResult() const;
    const std::string& clientId() const { return m_clientId; }

private:
    struct Listener {
        std::string topic;
        int kind = 0;  // 0 plain, 1 request/response
        TqMsgsCallback callback = nullptr;
        TqMsgsHandler handler = nullptr;
    };
    struct Impl;

    TqMsgs();
    int addListener(Listener listener);
    void onConnected();
    void onMessage(const std::string& topic, const std::string& payload);
    void handleRequest(const Listener& l, const std::string& topic, const std::string& payload);
    int subscribeLocked(const std::string& topic, std::unique_lock<std::mutex>& lock);
    void publish(const std::string& topic, const std::string& payload);

    friend struct TqMsgsCallbacks;

    std::unique_ptr<Impl> m_impl;
    std::string m_clientId;
    std::string m_certPath;
    std::string m_user;
    std::string m_password;
    void* m_context = nullptr;

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::mutex m_addMutex;  // one subscription wait at a time
    int m_state = 0;        // 0 disconnected, 2 connected or attempt finished
    int m_connectResult = -1;
    bool m_isConnected = false;
    int m_subState = 0;
    int m_subResult = 0;
    int m_disconnected = 0;
    std::vector<Listener> m_listeners;
};

// Helpers of the message formats, shared with the cloud emulator.
// Name of the certificate file inside the folder.
std::string tqmsgsCertPath(const std::string& certDir);
// Writes the bundle unless the file already holds it: 0 written, 1 unchanged, -1 failure.
int tqmsgsWriteCertFile(const std::string& path, const std::string& bundle);
// This client's id on a topic: after its last "@", else after its last "/".
std::string tqmsgsTopicOwnId(const std::string& topic);
// The topic cut after its last "@" (else "/") followed by the requester's id.
std::string tqmsgsReplyTopic(const std::string& topic, const std::string& fromId);
// Reply message text; empty on failure.
std::string tqmsgsBuildReply(const std::string& fromId, int fromType, int64_t msgId, const TqMsgsResponse& response);
// Reads a request message; false when "fromId", "msgId" or "services" is missing.
bool tqmsgsParseRequest(const std::string& payload, TqMsgsRequest& request);
