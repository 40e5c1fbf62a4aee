// The discovery device list: the boxes that answered, keyed by IP text, with
// one lock. The list owns its records and their probe sockets; callers get
// copies, so a record dropped by the discovery thread can never be read
// after it is gone.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tq_client/discovery_task/discovery_message.h"
#include "tq_client/tq_device.h"
#include "tq_client/transport/transport.h"

namespace discovery {

// Credit given when a box is described, and on each keep-alive answer.
constexpr int kLifeDescribed = 40;
constexpr int kLifeRefreshed = 8;
// Anyone on the network can answer a search from any address, so the list,
// and with it the probe sockets (one per record), has a bound; a record that
// never describes itself goes after this many describe requests.
constexpr size_t kMaxListed = 64;
constexpr int kDescribeTries = 3;

// One probe socket, shared between the list and a listening step in flight.
struct ProbeSocket {
    tqmsg::Socket socket;
    sockaddr_in address{};
};

class DeviceList {
public:
    // Adds a record for `ip` (online 0) unless listed. 1 when already listed.
    // A full list first gives up its oldest record that was asked to
    // describe itself and has not; -1 when there is none (nothing added).
    int note(const std::string& ip);
    // Record not yet online: counts one describe request. 0 while it may be
    // asked, 1 when it was asked kDescribeTries times in vain (the caller
    // drops it). 0 for an online or unknown IP.
    int ask(const std::string& ip);
    // Removes every record with `ip`. 0.
    int drop(const std::string& ip);
    // Online record: decrements a positive life. 0 while life was above 0,
    // 1 when it had run out (also 0 for an unknown or offline IP).
    int age(const std::string& ip);
    // Online record with life above 0: life back to 8. 0.
    int refresh(const std::string& ip);
    // Record of `answer.ip` not yet online: copies the description, life 40,
    // online 1. Sets `newlyOnline` when it did. 0.
    int describe(const tq_device& answer, bool& newlyOnline);

    struct Entry {
        std::string ip;
        bool online = false;
        std::shared_ptr<ProbeSocket> probe;  // null when none
    };
    // Under the lock: IP, online flag and probe socket of every record.
    std::vector<Entry> snapshot() const;
    // Stores (or clears, with null) the probe socket of `ip`.
    void setProbe(const std::string& ip, std::shared_ptr<ProbeSocket> probe);
    // Copies of the online records, without their sockets.
    std::vector<tq_device> online() const;
    // Copy of the record of `ip`, without its socket; false when not listed.
    bool find(const std::string& ip, tq_device& out) const;
    size_t size() const;
    void clear();

private:
    struct Node {
        tq_device record;
        std::shared_ptr<ProbeSocket> probe;
        int asks = 0;  // describe requests sent while not online
    };
    Node* findLocked(const std::string& ip);
    static tq_device withoutSocket(const tq_device& rec);

    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<Node>> m_nodes;
};

// Copies `text` into a fixed field, keeping at most `maxChars` characters and
// never more than the field holds.
template <size_t N>
void copyField(char (&field)[N], const std::string& text, size_t maxChars = N - 1)
{
    size_t n = text.size();
    if (n > maxChars)
        n = maxChars;
    if (n > N - 1)
        n = N - 1;
    text.copy(field, n);
    field[n] = '\0';
}

// Fills a device record from an answer: sender IP, fw_device_type and the
// description, each cut to the size the record keeps.
tq_device recordFromAnswer(const std::string& ip, const DiscoveryAnswer& answer);

}  // namespace discovery
