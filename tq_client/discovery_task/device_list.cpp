/*
 * Keeps the discovery device list as a vector of heap-allocated nodes, each holding a tq_device
 * record, its shared probe socket and a count of describe requests, all guarded by one mutex. Each
 * public method holds the lock for its whole body, and findLocked relies on that. A record is
 * noted with online 0, becomes online through describe, loses life through age and regains some
 * through refresh, and is removed by drop, by clear or by eviction in note. Callers only ever
 * receive copies, and the copies have the list links and socket handle cleared.
 */
#include "tq_client/discovery_task/device_list.h"

#include <algorithm>

namespace discovery {

// Linear search by IP text; the caller must hold m_lock, and the pointer is only valid until the
// node is erased.
DeviceList::Node* DeviceList::findLocked(const std::string& ip)
{
    for (auto& n : m_nodes)
        if (ip == n->record.ip)
            return n.get();
    return nullptr;
}

tq_device DeviceList::withoutSocket(const tq_device& rec)
{
    // The list links and socket handle are cleared, so a copy handed out never refers to list
    // nodes or to a socket the list owns; unicastAddr is kept.
    tq_device copy = rec;
    copy.prev = nullptr;
    copy.next = nullptr;
    copy.unicastSocket = 0;
    return copy;
}

int DeviceList::note(const std::string& ip)
{
    std::lock_guard lock(m_lock);
    if (findLocked(ip))
        return 1;
    if (m_nodes.size() >= kMaxListed) {
        // Nodes are appended at the end, so the first match in vector order is the oldest offline
        // record already asked to describe itself. Online records and records never asked are
        // never evicted; when all 64 are such, nothing is added.
        auto asked = std::find_if(m_nodes.begin(), m_nodes.end(),
                                  [](const std::unique_ptr<Node>& n) { return n->record.online != 1 && n->asks > 0; });
        if (asked == m_nodes.end()) return -1;
        m_nodes.erase(asked);
    }
    auto node = std::make_unique<Node>();
    copyField(node->record.ip, ip);
    m_nodes.push_back(std::move(node));
    return 0;
}

int DeviceList::drop(const std::string& ip)
{
    std::lock_guard lock(m_lock);
    std::erase_if(m_nodes, [&](const std::unique_ptr<Node>& n) { return ip == n->record.ip; });
    return 0;
}

int DeviceList::ask(const std::string& ip)
{
    std::lock_guard lock(m_lock);
    Node* n = findLocked(ip);
    if (!n || n->record.online == 1) return 0;
    // The counter rises on every call. With kDescribeTries 3, calls one to three return 0 and a
    // describe request follows each; the fourth returns 1 and the caller drops the record.
    return ++n->asks > kDescribeTries ? 1 : 0;
}

int DeviceList::age(const std::string& ip)
{
    std::lock_guard lock(m_lock);
    Node* n = findLocked(ip);
    if (!n || n->record.online != 1)
        return 0;
    // Life 40 from describe allows forty calls that return 0; a record with life 1 goes to 0 and
    // still returns 0, and the next call returns 1.
    if (n->record.life > 0) {
        --n->record.life;
        return 0;
    }
    return 1;
}

int DeviceList::refresh(const std::string& ip)
{
    std::lock_guard lock(m_lock);
    Node* n = findLocked(ip);
    // A record whose life has already reached 0 is not revived, so the next age reports it lost
    // even if a keep-alive answer arrived.
    if (n && n->record.online == 1 && n->record.life > 0)
        n->record.life = kLifeRefreshed;
    return 0;
}

int DeviceList::describe(const tq_device& answer, bool& newlyOnline)
{
    newlyOnline = false;
    std::lock_guard lock(m_lock);
    Node* n = findLocked(answer.ip);
    // Only the first description counts: an online record is left alone, so newlyOnline is set
    // once per listing of an IP.
    if (!n || n->record.online == 1)
        return 0;
    tq_device& r = n->record;
    // ip is the key and stays as noted; fw_device_type is not copied from the answer.
    std::copy(std::begin(answer.mac), std::end(answer.mac), r.mac);
    std::copy(std::begin(answer.device_id), std::end(answer.device_id), r.device_id);
    std::copy(std::begin(answer.device_name), std::end(answer.device_name), r.device_name);
    std::copy(std::begin(answer.p2pUuid), std::end(answer.p2pUuid), r.p2pUuid);
    std::copy(std::begin(answer.miscellaneous), std::end(answer.miscellaneous), r.miscellaneous);
    std::copy(std::begin(answer.model), std::end(answer.model), r.model);
    r.port = answer.port;
    r.suppServ = answer.suppServ;
    r.life = kLifeDescribed;
    r.online = 1;
    newlyOnline = true;
    return 0;
}

std::vector<DeviceList::Entry> DeviceList::snapshot() const
{
    std::lock_guard lock(m_lock);
    std::vector<Entry> out;
    out.reserve(m_nodes.size());
    for (const auto& n : m_nodes)
        out.push_back(Entry{n->record.ip, n->record.online == 1, n->probe});
    return out;
}

void DeviceList::setProbe(const std::string& ip, std::shared_ptr<ProbeSocket> probe)
{
    std::lock_guard lock(m_lock);
    if (Node* n = findLocked(ip)) {
        // The record mirrors the socket descriptor and address; a null probe zeroes both.
        n->record.unicastSocket = probe ? probe->socket.get() : 0;
        n->record.unicastAddr = probe ? probe->address : sockaddr_in{};
        n->probe = std::move(probe);
    }
}

std::vector<tq_device> DeviceList::online() const
{
    std::lock_guard lock(m_lock);
    std::vector<tq_device> out;
    for (const auto& n : m_nodes)
        if (n->record.online == 1)
            out.push_back(withoutSocket(n->record));
    return out;
}

bool DeviceList::find(const std::string& ip, tq_device& out) const
{
    std::lock_guard lock(m_lock);
    for (const auto& n : m_nodes) {
        if (ip == n->record.ip) {
            out = withoutSocket(n->record);
            return true;
        }
    }
    return false;
}

size_t DeviceList::size() const
{
    std::lock_guard lock(m_lock);
    return m_nodes.size();
}

void DeviceList::clear()
{
    std::lock_guard lock(m_lock);
    m_nodes.clear();
}

tq_device recordFromAnswer(const std::string& ip, const DiscoveryAnswer& answer)
{
    tq_device rec;
    const BoxDescription& d = answer.description;
    copyField(rec.ip, ip);
    // Each field is cut to the given count and never past its array; a deviceName of 100
    // characters keeps its first 63.
    copyField(rec.fw_device_type, answer.fwDeviceType, 63);
    copyField(rec.mac, d.mac, 31);
    copyField(rec.device_id, d.deviceId, 47);
    copyField(rec.p2pUuid, d.p2pUuid, 31);
    copyField(rec.device_name, d.deviceName, 63);
    copyField(rec.miscellaneous, d.miscellaneous, 31);
    copyField(rec.model, d.model, 63);
    rec.port = d.port;
    rec.suppServ = d.suppServ;
    return rec;
}

}  // namespace discovery
