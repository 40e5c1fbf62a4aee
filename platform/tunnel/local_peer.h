// Checks on connections to the tunnel's local ports: only the user who runs
// the agent may use its tunnel, and web ports answer only requests meant
// for 127.0.0.1 or localhost (a page on another name that resolves to
// 127.0.0.1 must not reach the box). Internal to platform/tunnel.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace platform::tunnelwire {

// The uid owning the peer socket of an accepted TCP connection on
// loopback, looked up in /proc/net/tcp by the peer's address and port.
// False when no such socket is listed.
bool peerUid(int fd, uid_t& uid);

// Reads an HTTP request head (up to the blank line, at most 16 KiB) within
// timeoutMs. False when the peer ends, sends too much, or is too slow.
bool readHttpHead(int fd, int timeoutMs, std::string& head);

// True when the head's Host header names 127.0.0.1 or localhost, with no
// port or with localPort.
bool hostIsLocal(const std::string& head, uint16_t localPort);

// A web port carries one request per connection, so the Host check above
// covers every request that reaches the box. From `received` (a whole head
// and whatever followed it) builds what goes to the box: the head with
// "Connection: close" in place of its own connection headers, and the body
// bytes already read; bodyLeft is the rest of the body still to come.
// 0, or the HTTP status to refuse with: 400 (a head that two parsers might
// read differently: bare CR or LF, folded lines, NULs, conflicting
// lengths; or bytes past the body, a second request), 403 (Host not
// local), 411 (a body without a length).
int prepareWebRequest(const std::string& received, uint16_t localPort, std::string& forward, uint64_t& bodyLeft);
// The whole answer for a refusal status of prepareWebRequest.
std::string webRefusal(int status);

}  // namespace platform::tunnelwire
