/*
 * Runs discovery on a single background thread that repeats three steps until stopped: broadcast a
 * search when one is due, send a unicast describe or keep-alive to each listed box, then listen
 * for about a second on the broadcast socket and every probe socket. Search answers add an IP to
 * the shared DeviceList, describe answers bring it online and call onFound, and keep-alive answers
 * restore some of its life. Probing ages online records and calls onLost when their life runs out,
 * and drops records that never describe themselves. startDiscovery and stopDiscovery create and
 * tear down the single Runner under runLock, and each of them clears the list.
 */
#include "tq_client/discovery_task/discovery.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/easy_log.h"
#include "base/settings.h"
#include "tq_client/discovery_task/device_list.h"
#include "tq_client/discovery_task/discovery_message.h"
#include "tq_client/transport/transport.h"

namespace discovery {

namespace {

// pass counts 1 to 11 and then stays at 11: passes 1 to 9 search when more than kFastSearchUs has
// gone by, pass 10 skips searching, and from pass 11 on searches are kSlowSearchUs apart.
constexpr int kLastFastPass = 9;    // passes below 10 search about once a second
constexpr int kQuietPass = 10;      // never searches
constexpr int64_t kFastSearchUs = 833333;
constexpr int64_t kSlowSearchUs = 5000000;
constexpr int64_t kProbeCycleUs = 2500000;
constexpr int64_t kListenStepUs = 1000000;
constexpr int64_t kAfterSearchSleepUs = 100000;
constexpr int kWaitMs = tqmsg::kTimeoutDiscovery;

DeviceList& deviceList()
{
    static DeviceList list;
    return list;
}

class DiscoveryTask {
public:
    DiscoveryTask(const DiscoveryOptions& options, DiscoveryClock& clock, tqmsg::Socket broadcast,
                  const sockaddr_in& dest)
        : m_codes(effectiveModelCodes(options.modelCodes)),
          m_port(options.port),
          m_onFound(options.onFound),
          m_onLost(options.onLost),
          m_clock(clock),
          m_broadcast(std::move(broadcast)),
          m_dest(dest)
    {
    }

    void run(std::stop_token stop)
    {
        int pass = 0;
        while (!stop.stop_requested()) {
            if (pass <= kQuietPass)  // later passes all behave alike; the count stops there
                ++pass;
            searchIfDue(pass);
            probeIfDue(stop);
            listen(stop);
        }
        m_broadcast.reset();
        TQ_LOG_M("tq_discovery_v2_task quit!");
    }

private:
    void searchIfDue(int pass)
    {
        const int64_t now = m_clock.nowUs();
        // The very first pass always searches. Otherwise, for example, pass 5 with 900000 us since
        // the last search searches (above 833333), while pass 11 with 4 s since does not (not
        // above 5 s).
        bool due = !m_lastSearch;
        if (m_lastSearch) {
            const int64_t since = now - *m_lastSearch;
            due = (pass <= kLastFastPass && since > kFastSearchUs) ||
                  (pass > kQuietPass && since > kSlowSearchUs);
        }
        if (!due)
            return;
        std::string text;
        if (buildDiscoveryRequest(kCmdSearch, m_codes, text) != 0)
            TQ_LOG_E("discovery_data_request_process fail");
        else if (tqmsg::TQ_MsgUdpSend(m_broadcast.get(), text.data(), text.size(), m_dest) < 0)
            TQ_LOG_E("send broadcast fail");
        // The pause and the new timestamp also follow a failed build or send, so a failing search
        // waits out the same interval as a successful one.
        m_clock.sleepUs(kAfterSearchSleepUs);
        m_lastSearch = m_clock.nowUs();
    }

    void probeIfDue(std::stop_token& stop)
    {
        // Probing runs at most once per kProbeCycleUs; an empty optional means due now.
        if (m_lastProbe && m_clock.nowUs() - *m_lastProbe <= kProbeCycleUs)
            return;
        const auto entries = deviceList().snapshot();
        if (entries.empty()) {
            // Keeping no timestamp makes the very next pass take a fresh snapshot, so boxes noted
            // while listening are probed without waiting a full cycle.
            m_lastProbe.reset();  // try again on the next pass
            return;
        }
        for (const auto& e : entries) {
            if (stop.stop_requested())
                break;
            probe(e);
        }
        m_lastProbe = m_clock.nowUs();
    }

    std::shared_ptr<ProbeSocket> makeProbe(const std::string& ip)
    {
        // The target is the record's IP at the configured discovery port; IP text that inet_pton
        // rejects, or a failed socket(), gives null and nothing is stored.
        auto p = std::make_shared<ProbeSocket>();
        p->address.sin_family = AF_INET;
        p->address.sin_port = htons(static_cast<uint16_t>(m_port));
        if (inet_pton(AF_INET, ip.c_str(), &p->address.sin_addr) != 1)
            return nullptr;
        p->socket.reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!p->socket.valid())
            return nullptr;
        return p;
    }

    void probe(const DeviceList::Entry& e)
    {
        DeviceList& list = deviceList();
        // ask runs before any socket is made, so a box that never describes itself is dropped
        // after its tries without a socket being created for that last round.
        if (!e.online && list.ask(e.ip) == 1) {
            list.drop(e.ip);  // never described itself: found by no one, lost by no one
            return;
        }
        std::shared_ptr<ProbeSocket> p = e.probe;
        if (!p) {
            p = makeProbe(e.ip);
            if (!p) {
                TQ_LOG_E("discovery_udp_client_unicast_init fail !!!");
                return;
            }
            list.setProbe(e.ip, p);
        }
        int cmd = kCmdDescribe;
        if (e.online) {
            // An online record is aged before the send; when its life is spent it is removed and
            // reported instead of probed.
            if (list.age(e.ip) == 1) {
                list.setProbe(e.ip, nullptr);
                list.drop(e.ip);
                if (m_onLost) {
                    tq_device gone;
                    // The record passed to onLost carries only the IP; every other field keeps its
                    // default.
                    copyField(gone.ip, e.ip);
                    m_onLost(&gone);
                }
                return;
            }
            // Online boxes get keep-alives, boxes not yet online get describe requests.
            cmd = kCmdKeepAlive;
        }
        std::string text;
        if (buildDiscoveryRequest(cmd, m_codes, text) != 0) {
            TQ_LOG_E("discovery_data_request_process fail");
            // Clearing the probe after a failure makes the next cycle build a fresh socket for
            // this IP.
            list.setProbe(e.ip, nullptr);
            return;
        }
        if (tqmsg::TQ_MsgUdpSend(p->socket.get(), text.data(), text.size(), p->address) < 0) {
            TQ_LOG_E("send unicast fail");
            list.setProbe(e.ip, nullptr);
        }
    }

    // About one second of waiting for answers on the broadcast socket and
    // every probe socket.
    void listen(std::stop_token& stop)
    {
        const int64_t begin = m_clock.nowUs();
        while (!stop.stop_requested() && m_clock.nowUs() - begin < kListenStepUs) {
            // The snapshot is taken again for each poll round, so sockets created by probe are
            // watched; probes holds the shared pointers so each polled descriptor stays open until
            // the round ends.
            std::vector<std::shared_ptr<ProbeSocket>> probes;
            std::vector<pollfd> fds{{m_broadcast.get(), POLLIN, 0}};
            for (auto& e : deviceList().snapshot()) {
                if (e.probe && e.probe->socket.valid()) {
                    fds.push_back({e.probe->socket.get(), POLLIN, 0});
                    probes.push_back(std::move(e.probe));
                }
            }
            const int rc = poll(fds.data(), fds.size(), m_clock.realWaitMs(kWaitMs));
            if (rc < 0) {
                TQ_LOG_E("error!\n");
                m_clock.sleepUs(kAfterSearchSleepUs);
                continue;
            }
            if (rc == 0)
                continue;
            int fd = -1;
            // The broadcast socket wins when ready; among probe sockets the last ready one is
            // taken. Only one datagram is read per round, and other ready sockets are picked up by
            // the next poll.
            if (fds[0].revents != 0) {
                fd = fds[0].fd;
            } else {
                for (size_t i = 1; i < fds.size(); ++i)
                    if (fds[i].revents != 0)
                        fd = fds[i].fd;
            }
            if (fd < 0) {
                TQ_LOG_E("No mate fd!!!!");
                continue;
            }
            std::string text;
            sockaddr_in from{};
            // The sender's address, not the probe target, becomes the IP key used in the list.
            if (tqmsg::TQ_MsgUdpReceive(fd, text, m_clock.realWaitMs(kWaitMs), &from) < 0)
                continue;
            processAnswer(text, tqmsg::AddressText(from));
        }
    }

    void processAnswer(const std::string& text, const std::string& ip)
    {
        DiscoveryAnswer answer;
        if (parseDiscoveryAnswer(text, answer) != 0) {
            TQ_LOG_E("dis parse client header json error");
            return;
        }
        // Answers whose model codes do not match m_codes are ignored before the list is touched.
        if (!modelAccepted(m_codes, answer.fwDeviceType, answer.type)) {
            TQ_LOG_E("device type no match");
            return;
        }
        DeviceList& list = deviceList();
        switch (answer.cmd) {
        case kCmdSearch:
            list.note(ip);  // a full list ignores it; the next search asks again
            break;
        case kCmdKeepAlive:
            list.refresh(ip);
            break;
        case kCmdDescribe: {
            // describe only changes a record already noted by a search answer and not yet online.
            if (!answer.hasDescription)
                return;  // nothing to describe the box with
            tq_device rec = recordFromAnswer(ip, answer);
            bool newlyOnline = false;
            list.describe(rec, newlyOnline);
            if (newlyOnline && m_onFound) {
                // recordFromAnswer leaves online and life unset, so they are set here to match
                // what describe just stored before the record is handed to onFound.
                rec.online = 1;
                rec.life = kLifeDescribed;
                m_onFound(&rec);
            }
            break;
        }
        default:
            break;
        }
    }

    const std::vector<std::string> m_codes;
    const int m_port;
    const DeviceHook m_onFound;
    const DeviceHook m_onLost;
    DiscoveryClock& m_clock;
    tqmsg::Socket m_broadcast;
    const sockaddr_in m_dest;
    // An empty optional means no search or probe has run yet, so that step is due at once.
    std::optional<int64_t> m_lastSearch;
    std::optional<int64_t> m_lastProbe;
};

// Members are destroyed in reverse order, so the jthread is stopped and joined before the task it
// runs is freed.
struct Runner {
    std::unique_ptr<DiscoveryTask> task;
    std::jthread thread;
};

std::mutex& runLock()
{
    static std::mutex m;
    return m;
}

std::unique_ptr<Runner>& runner()
{
    static std::unique_ptr<Runner> r;
    return r;
}

}  // namespace

// Fails with TQ_ERR_ARGUMENT when discovery already runs or when the port, after defaults, is
// outside 1 to 65535; an options port of 0 takes "discovery_port" from settings, falling back to
// kDefaultDiscoveryPort.
int startDiscovery(const DiscoveryOptions& options)
{
    std::lock_guard lock(runLock());
    if (runner())
        return TQ_ERR_ARGUMENT;
    DiscoveryOptions opts = options;
    if (opts.broadcastAddress.empty())
        opts.broadcastAddress = settings::Get("discovery_broadcast", "0.0.0.0");
    if (opts.port <= 0)
        opts.port = settings::GetInt("discovery_port", kDefaultDiscoveryPort);
    if (opts.port <= 0 || opts.port > 65535)
        return TQ_ERR_ARGUMENT;

    // A missing broadcast socket leaves discovery off; the program goes on.
    tqmsg::Socket broadcast;
    sockaddr_in dest{};
    if (tqmsg::TQ_MsgUdpBroadcastSocket(opts.broadcastAddress.c_str(), opts.port, broadcast, dest) != 0) {
        TQ_LOG_E("discovery is off: no broadcast socket for %s", opts.broadcastAddress.c_str());
        return -1;
    }

    // Records left from an earlier run are removed before the new thread can read the list.
    deviceList().clear();
    auto r = std::make_unique<Runner>();
    DiscoveryClock& clock = opts.clock ? *opts.clock : defaultClock();
    r->task = std::make_unique<DiscoveryTask>(opts, clock, std::move(broadcast), dest);
    try {
        // The thread gets a raw task pointer; the Runner owns the task and keeps it alive until
        // the thread has been joined.
        r->thread = std::jthread([task = r->task.get()](std::stop_token st) { task->run(st); });
    } catch (const std::system_error&) {
        TQ_LOG_E("Create tq_discovery_v1_send_task thread failed!");
        return TQ_ERR_THREAD;
    }
    // runner() is set only once the thread exists; on thread failure r is destroyed with its task
    // and broadcast socket, and a later start may try again.
    runner() = std::move(r);
    return 0;
}

void stopDiscovery()
{
    std::lock_guard lock(runLock());
    if (!runner())
        return;
    // run checks the stop token between its steps and in listen, so join waits for the step in
    // progress to finish.
    runner()->thread.request_stop();
    runner()->thread.join();
    runner().reset();
    // Emptied after the join, so the thread cannot add records once the list is cleared.
    deviceList().clear();
}

// Counts every listed record, online or not, without taking runLock.
size_t listedDevices() { return deviceList().size(); }

bool discoveryRunning()
{
    std::lock_guard lock(runLock());
    return runner() != nullptr;
}

}  // namespace discovery

std::vector<tq_device> tqGetOnlineDevices()
{
    // Copies without sockets; after stopDiscovery the list is empty, so this returns nothing.
    std::vector<tq_device> out = discovery::deviceList().online();
    for (const auto& d : out)
        TQ_LOG_M("device_name = %s", d.device_name);
    return out;
}
