// Device session: current box state, login/logout, function mask, listener
// registration and the connect/disconnect sequences.
#include "tq_client/session/session.h"

#include <cstring>
#include <mutex>

#include "base/easy_log.h"
#include "base/settings.h"
#include "tq_client/codec/codec.h"
#include "tq_client/router_task/router_ops.h"
#include "tq_client/tq_errors.h"
#include "tq_client/tqlibs/tqota/tqota.h"
#include "tq_client/transport/transport.h"

namespace {

// Guards g_box. Every reader copies from it, and every writer changes it, only while holding this
// lock.
std::mutex g_boxLock;
tq_box_state g_box;

// Copies at most size - 1 bytes and always ends dst with NUL. A size of 0 writes nothing, and a
// null src gives an empty text. For example, size 4 and "abcdef" give "abc".
void copyText(char* dst, size_t size, const char* src)
{
    if (!size) return;
    if (!src) src = "";
    size_t n = strnlen(src, size - 1);
    std::memmove(dst, src, n);
    dst[n] = '\0';
}

// strnlen is bounded by each array's size, so fields of the device that fill their array without a
// NUL are still read safely. The record is filled from the box state first, because that step
// clears it.
void fillLogin(client_info& c, const tq_device& dev)
{
    tqFillClientInfo(c, TqPort::Session);
    c.cmd = 2;
    c.username.assign(dev.username, strnlen(dev.username, sizeof dev.username));
    c.password.assign(dev.password, strnlen(dev.password, sizeof dev.password));
    c.deviceType = 0;
    c.deviceUuid.assign(dev.device_id, strnlen(dev.device_id, sizeof dev.device_id));
    c.deviceName.assign(dev.device_name, strnlen(dev.device_name, sizeof dev.device_name));
}

// What the session reader read from a login answer becomes the current box's.
void adoptLogin(const client_info& c)
{
    std::lock_guard<std::mutex> g(g_boxLock);
    // The token is replaced only when the reader marked it updated. The flags and database sign
    // are taken only together with a non-empty version.
    if (c.sessionUpdated) copyText(g_box.session, sizeof g_box.session, c.session);
    if (!c.version.empty()) {
        copyText(g_box.version, sizeof g_box.version, c.version.c_str());
        g_box.statusFlags = static_cast<uint8_t>(c.statusFlag);
        g_box.funcFlags = static_cast<uint8_t>(c.funcListFlag);
        g_box.databaseSign = c.databaseSign;
    }
}

std::string currentToken()
{
    std::lock_guard<std::mutex> g(g_boxLock);
    return std::string(g_box.session, strnlen(g_box.session, sizeof g_box.session));
}

}  // namespace

tq_box_state tqBoxState()
{
    std::lock_guard<std::mutex> g(g_boxLock);
    return g_box;
}

void tqSetBoxToken(const std::string& token)
{
    std::lock_guard<std::mutex> g(g_boxLock);
    copyText(g_box.session, sizeof g_box.session, token.c_str());
}

void tqFillClientInfo(client_info& c, TqPort port)
{
    c.reset();
    std::lock_guard<std::mutex> g(g_boxLock);
    std::memcpy(c.ip, g_box.ip, sizeof c.ip);
    // Connect sets all three ports to the same value, so the kind matters only if they are later
    // set apart.
    c.port = port == TqPort::Session ? g_box.sessionPort : port == TqPort::Router ? g_box.routerPort : g_box.filePort;
    std::memcpy(c.session, g_box.session, sizeof c.session);
    c.funcMask = static_cast<int32_t>(g_box.funcMask);
}

uint32_t tqFuncMask()
{
    std::lock_guard<std::mutex> g(g_boxLock);
    return g_box.funcMask;
}

// Returns one of two fixed texts and never any part of the token.
const char* tqMaskedToken(const char* token) { return (token && *token) ? "********" : "(none)"; }

int tqLogin(const tq_device* dev)
{
    if (!dev) return TQ_ERR_ARGUMENT;
    client_info c;
    fillLogin(c, *dev);
    // adoptLogin runs whatever the result, so anything the reader took from a failed answer is
    // still kept. The session file is then written with the current token on both outcomes.
    int rc = tq_client_prcs_task(&c);
    adoptLogin(c);
    if (rc != 0) TQ_LOG_E("login error");
    std::string token = currentToken();
    TQ_LOG_M("session_id = %s", tqMaskedToken(token.c_str()));
    router_task* task = tqRouterTask();
    if (task) {
        tqSaveSessionFile(task->configDir, token);
        // task->lock is held while tqBoxState takes g_boxLock, so here the router task's lock
        // comes before the box lock.
        std::lock_guard<std::mutex> g(task->lock);
        task->databaseSign = tqBoxState().databaseSign;
        if (!c.deviceId.empty()) {
            task->deviceId = c.deviceId;
            TQ_LOG_M("rTaskObj->device_id = %s", task->deviceId.c_str());
        }
    }
    return rc;
}

int TQ_GetToken(const tq_device* dev, char* token, size_t size)
{
    if (!dev || !token || size == 0) return TQ_ERR_ARGUMENT;
    client_info c;
    fillLogin(c, *dev);
    int rc = tq_client_prcs_task(&c);
    // Unlike tqLogin, nothing is adopted on failure. Neither the session file nor the device id is
    // touched on either outcome.
    if (rc != 0) {
        TQ_LOG_E("login error");
        return rc;
    }
    adoptLogin(c);
    std::string t = currentToken();
    TQ_LOG_M("TQ_GetToken session_id = %s", tqMaskedToken(t.c_str()));
    copyText(token, size, t.c_str());
    return 0;
}

int tqLogout()
{
    client_info c;
    tqFillClientInfo(c, TqPort::Session);
    c.cmd = 3;
    return tq_client_prcs_task(&c);
}

int tqRGetFuncList()
{
    client_info c;
    tqFillClientInfo(c, TqPort::Session);
    c.cmd = 15;
    int rc = tq_client_prcs_task(&c);
    // A failed read keeps the previous mask.
    if (rc == 0) {
        std::lock_guard<std::mutex> g(g_boxLock);
        g_box.funcMask = static_cast<uint32_t>(c.funcMask);
    }
    return rc;
}

int TQ_SetStatusChangedListener()
{
    TQ_LOG_M("start tq udp client");
    TQ_LOG_M("TQ_SetStatusUdpListener initiation!");
    client_info c;
    tqFillClientInfo(c, TqPort::File);
    c.cmd = 17;
    c.listenPort = tqListenerPort();
    router_task* task = tqRouterTask();
    // With no running service, the connected mask (31) is sent.
    c.statusFlag = task ? task->listenerStatusMask.load() : kTqListenerMaskConnected;
    return tq_client_prcs_task(&c);
}

int tqConnectDevice(const tq_device* dev)
{
    if (!dev) return TQ_ERR_ARGUMENT;
    // The task lists and their lock are left as they are: each task is removed
    // by the operation that added it, and a cancel must still find it.
    router_task* task = tqRouterTask();
    {
        std::lock_guard<std::mutex> g(g_boxLock);
        // The whole address array is zeroed first, so no bytes of the previous address remain past
        // the new text.
        std::memset(g_box.ip, 0, sizeof g_box.ip);
        copyText(g_box.ip, sizeof g_box.ip, dev->ip);
        // A loginPort of 0 means 13111. The session, administration and file exchanges all use
        // that one port.
        int port = dev->loginPort != 0 ? dev->loginPort : kTqDefaultBoxPort;
        g_box.sessionPort = g_box.routerPort = g_box.filePort = port;
        g_box.viaTunnel = dev->viaTunnel != 0;
    }
    // The login result is not checked here.
    tqLogin(dev);  // a failed login shows in the function-mask read that follows
    int rc = tqRGetFuncList();
    // A positive code (the box's error) is only logged and the connect goes on. A negative
    // device-link code ends it.
    if (rc != 0) {
        TQ_LOG_E("get lumo list error");
        if (rc < 0) {
            TQ_LOG_E("get functionlist error");
            return rc;
        }
    }
    TQ_LOG_M("functionlist = %d", static_cast<int>(tqFuncMask()));

    ota_identity ota;
    rc = tqRGetOtaInfo(&ota);
    if (rc != 0) {
        TQ_LOG_E("tq get ota info error");
        return rc;
    }
    FWInfo info;
    // Each value is cut to fit its FWInfo array.
    copyText(info.name, sizeof info.name, ota.customCode);
    copyText(info.version, sizeof info.version, ota.versionCode);
    info.versionFlag = ota.version_flag;
    TQ_LOG_M("pFWInfo.name = %s,pFWInfo.version = %s,pFWInfo.versionFlag = %d", info.name, info.version, info.versionFlag);
    if (task) {
        std::string path = task->configDir + "/json.txt";
        if (tqotaSaveFWInfo(&info, path.c_str()) != 0) TQ_LOG_E("tq save ota info error");
    }

    // Switched to 31 before registration so that TQ_SetStatusChangedListener sends the connected
    // mask.
    if (task) task->listenerStatusMask = kTqListenerMaskConnected;
    // Without a running listener (its port was taken) there is nothing to
    // register: the box's pushes would go to whoever holds that port.
    if (tqListenerPort() == 0) {
        TQ_LOG_E("no status listener: the box's pushes are not received");
        return 0;
    }
    rc = TQ_SetStatusChangedListener();
    if (rc != 0) {
        TQ_LOG_E("TQ_SetStatusChangedListener error");
        return rc;
    }
    return 0;
}

int tqDisconnectDevice()
{
    // If the logout fails, the box state stays as it was.
    int rc = tqLogout();
    if (rc != 0) {
        TQ_LOG_E("logout error");
        return rc;
    }
    // The token, ports, function mask and database sign are kept, so later requests still carry
    // the old token.
    std::lock_guard<std::mutex> g(g_boxLock);
    std::memset(g_box.version, 0, sizeof g_box.version);
    std::memset(g_box.ip, 0, sizeof g_box.ip);
    g_box.statusFlags = 0;
    g_box.funcFlags = 0;
    return 0;
}
