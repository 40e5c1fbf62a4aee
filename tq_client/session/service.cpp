// Device-link service: start and stop of the resident threads, the status
// listener and the handling of pushed status messages.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "base/easy_log.h"
#include "base/settings.h"
#include "tq_client/codec/codec.h"
#include "tq_client/discovery_task/discovery.h"
#include "tq_client/file_task/list_prefs.h"
#include "tq_client/session/session.h"
#include "tq_client/tq_errors.h"
#include "tq_client/transport/transport.h"

namespace {

std::mutex g_serviceLock;  // start/stop against each other
router_task* g_task = nullptr;
std::atomic<int> g_listenerPort{0};
// The status listener's socket, kept here rather than by its thread so the
// stop can wake the thread's wait and close it only after the join.
tqmsg::Socket g_listenerSocket;

// Updates the tasks that a copy (112) or search (114) push names.
void applyTaskPush(router_task& task, client_info& c)
{
    if (c.status < 0) return;
    std::lock_guard<std::mutex> g(task.lock);
    for (tq_task* t : task.taskList) {
        if (static_cast<int32_t>(t->seq) != c.taskSeq) continue;
        t->state = c.status;
        if (c.cmd == 112) {
            if (c.status == 1 && !c.curName.empty()) t->curName = c.curName.substr(0, 511);
            if (c.totalSize) t->totalSize = c.totalSize;
            if (c.fileCount) t->fileCount = c.fileCount;
            if (c.curProgress) t->curProgress = c.curProgress;
            t->curCount = c.curCount;
        } else if (c.status == 1 && !c.fileList.entries.empty()) {
            t->results = c.fileList;
            t->hasResults = true;
        }
        if (t->callback) t->callback(t);
    }
}

void applyStatusPush(router_task& task, const client_info& c)
{
    int kind = c.status;
    {
        std::lock_guard<std::mutex> g(task.lock);
        switch (kind) {
        case 1:
        case 2:
        case 4:
        case 8:
        case 16:
        case 32:
            task.lastStatusKind = kind;
            break;
        default:
            // An unknown kind changes nothing, not even the last kind.
            TQ_LOG_E("unknow status");
            return;
        }
        switch (kind) {
        case 1:
            task.power = c.router.power;
            task.powerStatus = c.router.power_status;
            break;
        case 2:
            task.diskDir = c.diskDir;
            task.disks = c.disks;
            task.diskInitStatus = c.diskInitStatus;
            task.diskRepairStatus = c.diskRepairStatus;
            break;
        case 8:
            task.databaseSign = c.dataBaseSeq;
            return;
        case 32:
            task.scanStatus = c.scanStatus;
            break;
        default:
            break;
        }
    }
    if (task.statusHook) task.statusHook(kind, c);
}

// Reads one push; builds the reply into c.retstr when one is due.
// Returns 0 when handled, 1 when the sender is not the current box, or the
// reader's negative code.
int udp_handle_client_json_req(router_task& task, client_info& c, const std::string& sender)
{
    int rc = api_parse(c);
    if (rc < 0) return rc;
    if (sender != tqBoxState().ip) return 1;
    if (rc != 0) {
        // The header carries the box's error: the reader took nothing else,
        // so no task or status changes, but 18 and 114 are still answered.
        return c.cmd == 18 || c.cmd == 114 ? api_push_reply(c) : 0;
    }
    switch (c.cmd) {
    case 18:
        applyStatusPush(task, c);
        return api_push_reply(c);
    case 112:
        applyTaskPush(task, c);
        return 0;
    case 114:
        applyTaskPush(task, c);
        return api_push_reply(c);
    default:
        return 0;
    }
}

void server_heart_beat_task(std::stop_token st, router_task* task, int fd)
{
    TQ_LOG_M("g_socket = %d", fd);
    while (!st.stop_requested() && task->stop.load() == 0) {
        std::string text;
        sockaddr_in from{};
        int rc = tqmsg::TQ_MsgUdpReceive(fd, text, tqmsg::kTimeoutListener, &from);
        if (rc <= 0) continue;  // nothing, or the stop's wake-up
        client_info c;
        c.recv_buf = std::move(text);
        std::string sender = tqmsg::AddressText(from);
        std::memcpy(c.ip, sender.c_str(), std::min(sender.size(), sizeof c.ip - 1));
        rc = udp_handle_client_json_req(*task, c, sender);
        if (rc == 1) continue;  // not our box: no reply
        if (rc != 0) {
            TQ_LOG_E("udp_handle_client_json_req failed!");
            continue;
        }
        if (c.cmd == 112) continue;
        if (c.retstr.empty() || tqmsg::TQ_MsgUdpSend(fd, c.retstr.data(), c.retstr.size(), from) != 0) {
            TQ_LOG_E("send_result_to_udp_client failed!");
        }
    }
    TQ_LOG_M("_udp_listen_clients stop");
    TQ_LOG_M("server_heart_beat_task quit!");
    task->listenerRunning = false;
}

}  // namespace

router_task* tqRouterTask()
{
    std::lock_guard<std::mutex> g(g_serviceLock);
    return g_task;
}

int tqListenerPort() { return g_listenerPort.load(); }

int tqStartService(router_task* task)
{
    if (!task) return TQ_ERR_ARGUMENT;
    std::lock_guard<std::mutex> g(g_serviceLock);
    if (g_task) return TQ_ERR_ARGUMENT;  // one service per process
    filetask::LoadListPrefs(task->configDir);
    std::string token;
    if (tqLoadSessionFile(task->configDir, token) == 0) tqSetBoxToken(token);
    TQ_LOG_M("session_id = %s", tqMaskedToken(token.c_str()));

    int port = task->listenPort != 0 ? task->listenPort : settings::GetInt("status_listener_port", kTqDefaultListenerPort);
    task->listenPort = port;
    TQ_LOG_M("start tq udp client");
    task->stop = 0;

    bool discoveryStarted = task->discoveryEnabled;
    if (discoveryStarted) {
        discovery::DiscoveryOptions opts;
        opts.broadcastAddress = task->broadcastAddress;
        opts.port = task->discoveryPort;
        opts.modelCodes = task->supportedTypes;
        opts.onFound = task->deviceFound;
        opts.onLost = task->deviceLost;
        int rc = discovery::startDiscovery(opts);
        if (rc == -1) {
            // No broadcast socket: the box can still be reached by address or tunnel.
            TQ_LOG_E("discovery is off: no broadcast socket");
            discoveryStarted = false;
        } else if (rc != 0) {
            TQ_LOG_E("Create tq_discovery_v1_send_task thread failed!");
            return -1;
        }
    }

    tqmsg::Socket sock;
    const char* bindAddr = task->listenAddress.empty() ? nullptr : task->listenAddress.c_str();
    if (tqmsg::TQ_MsgUdpListenSocket(port, sock, bindAddr) != 0) {
        // Without a listener the service still serves requests; only the
        // box's pushes are lost, so the start goes on.
        TQ_LOG_E("status listener cannot bind port %d; pushes are not received", port);
        g_listenerPort = 0;
        g_task = task;
        TQ_LOG_M("msg server main task quit!");
        return 0;
    }
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (getsockname(sock.get(), reinterpret_cast<sockaddr*>(&local), &len) == 0) port = ntohs(local.sin_port);
    g_listenerPort = port;
    try {
        task->listenerRunning = true;
        g_listenerSocket = std::move(sock);
        task->listenerThread = std::jthread(server_heart_beat_task, task, g_listenerSocket.get());
    } catch (...) {
        g_listenerSocket.reset();
        task->listenerRunning = false;
        TQ_LOG_E("Create client_listen_task failed!");
        if (discoveryStarted) discovery::stopDiscovery();
        return -1;
    }
    g_task = task;
    TQ_LOG_M("msg server main task quit!");
    return 0;
}

int tqStopService4()
{
    TQ_LOG_M("tqStopService4");
    return 0;
}

void tqStopServiceThreads()
{
    router_task* task;
    tqmsg::Socket listener;
    {
        std::lock_guard<std::mutex> g(g_serviceLock);
        task = g_task;
        g_task = nullptr;
        listener = std::move(g_listenerSocket);
    }
    if (!task) return;
    task->stop = 1;
    if (task->listenerThread.joinable()) {
        task->listenerThread.request_stop();
        // Ends the listener's wait for a datagram now instead of at its
        // time-out (an unconnected UDP socket is woken all the same).
        if (listener.valid()) ::shutdown(listener.get(), SHUT_RD);
        task->listenerThread.join();
    }
    if (task->discoveryEnabled) discovery::stopDiscovery();
    g_listenerPort = 0;
}
