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

}  // namespace platform::tunnelwire
