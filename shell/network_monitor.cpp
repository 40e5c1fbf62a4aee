/*
 * Turns the desktop's reachability, as reported by Qt, into the connectivity flag word and tells
 * the front window when that word changes. Start loads a Qt backend and routes each
 * reachabilityChanged signal through flagsOf into ConnectivityChanged. That method logs a branch
 * code, runs the internet probe for tunnel sessions, and posts through the hooks only when the
 * flags differ from m_lastFlags. ProbeInternet is the default probe hook; its result is only
 * logged.
 */
#include "shell/network_monitor.h"

#include <curl/curl.h>

#include <QNetworkInformation>
#include <cstdio>

#include "base/easy_log.h"
#include "base/settings.h"
#include "facade/zel_session.h"
#include "platform/ui/ui_kit.h"

namespace {

// Each reachability level maps to one IPv4 bit, and Disconnected sets both no-traffic bits.
// Unknown falls to the default and gives 0, which ConnectivityChanged logs as code 1.
uint32_t flagsOf(QNetworkInformation::Reachability reachability)
{
    switch (reachability) {
    case QNetworkInformation::Reachability::Disconnected:
        return kNetIpv4NoTraffic | kNetIpv6NoTraffic;
    case QNetworkInformation::Reachability::Local:
        return kNetIpv4LocalNetwork;
    case QNetworkInformation::Reachability::Site:
        return kNetIpv4Subnet;
    case QNetworkInformation::Reachability::Online:
        return kNetIpv4Internet;
    default:
        return 0;
    }
}

// Reports the whole chunk as consumed so curl keeps the transfer going. The response body itself
// is dropped.
size_t discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

}  // namespace

// Success means curl finished the request. An HTTP error status still counts as success, because
// CURLOPT_FAILONERROR is not set.
bool ProbeInternet()
{
    const std::string url = settings::Get("internet_probe_url");
    if (url.empty()) {
        return false;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        return false;
    }
    const std::string cookies = settings::AppDataFolder() + "/cookie.txt";
    curl_slist* headers = curl_slist_append(nullptr, "Accept: */*");
    headers = curl_slist_append(headers, "charset:utf-8");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 3L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 3L);
    // Keeps curl from using signals for its time-outs, which would disturb other threads in this
    // process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    // The same file is read before the request and written at cleanup, so cookies carry over from
    // one probe to the next.
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, cookies.c_str());
    curl_easy_setopt(curl, CURLOPT_COOKIEJAR, cookies.c_str());
    const CURLcode rc = curl_easy_perform(curl);
    // The header list must outlive the transfer, so it is freed only after curl_easy_perform has
    // returned.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return rc == CURLE_OK;
}

// The default hooks read the live session and post to whichever window is in front at the moment
// of the change.
NetworkMonitor::NetworkMonitor()
    : NetworkMonitor(Hooks{
          [] { return !zel_currentDevice().deviceId.empty(); },
          [] { return zel_currentDevice().connectionMode == kZelModeTunnel; },
          ProbeInternet,
          [] { platform::PostMessage(ui::FrontWindow(), UM_NETWORK_CHANGED, 0, 0); },
      })
{
}

NetworkMonitor::NetworkMonitor(Hooks hooks) : m_hooks(std::move(hooks)) {}

bool NetworkMonitor::Start()
{
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        CEasyLog::LogInfoMsg("QueryInterface fail", 0);
        return false;
    }
    QNetworkInformation* info = QNetworkInformation::instance();
    CEasyLog::LogInfoMsg("Advise", 0);
    // The connection uses info as its context, so it ends with the backend. The lambda captures
    // this, so the monitor must live as long as the signal can fire.
    QObject::connect(info, &QNetworkInformation::reachabilityChanged, info,
                     [this](QNetworkInformation::Reachability r) { ConnectivityChanged(flagsOf(r)); });
    // The starting state is only printed and is not passed to ConnectivityChanged, so m_lastFlags
    // stays 0 until the first change.
    std::printf("IsConnect Result %s\n",
                info->reachability() == QNetworkInformation::Reachability::Online ? "TRUE" : "FALSE");
    return true;
}

void NetworkMonitor::ConnectivityChanged(uint32_t flags)
{
    CEasyLog::LogInfoMsg("ConnectivityChanged ：", int(flags));
    if (flags != 0) {
        // With no box selected, the flags are recorded but nothing is posted. A later event with
        // the same flags therefore posts nothing either.
        if (!m_hooks.boxSelected()) {
            CEasyLog::LogInfoMsg("ConnectivityChanged ：", 2);
            m_lastFlags = flags;
            return;
        }
        if (m_hooks.remoteSession()) {
            if (flags & (kNetIpv4Internet | kNetIpv6Internet)) {
                CEasyLog::LogInfoMsg("cc branch ：", 8);
                // A failed probe is only logged; it does not stop the post below.
                if (!m_hooks.probeInternet()) {
                    CEasyLog::LogInfoMsg("cc branch ：", 4);
                }
            } else {
                CEasyLog::LogInfoMsg("cc branch ：", 3);
            }
        } else if ((flags & kNetIpv4NoTraffic) && (flags & kNetIpv6NoTraffic)) {
            CEasyLog::LogInfoMsg("cc branch ：", 5);
        } else {
            CEasyLog::LogInfoMsg("cc branch ：", 6);
        }
    } else {
        CEasyLog::LogInfoMsg("ConnectivityChanged ：", 1);
    }
    // Example: 0x40 arriving after 0x40 posts nothing, while 0x40 arriving after 0x3 posts and is
    // stored. Because m_lastFlags starts at 0, a first event with flags 0 posts nothing.
    if (flags == m_lastFlags) {
        return;
    }
    m_hooks.postChanged();
    CEasyLog::LogInfoMsg("ConnectivityChanged ：", 7);
    m_lastFlags = flags;
}
