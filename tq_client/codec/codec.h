// The device link's message codecs: request builders and answer readers for
// the session commands (api_*), the file commands (file_*) and the
// administration commands (router_*), the status-push reader and reply, and the
// version gate. All work on a client_info the caller owns; builders leave the
// request text in its retstr, readers take the answer from its recv_buf.
// No function throws; results are the codes of tq_client/tq_errors.h.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tq_client/client_info.h"

// Session codec. Builds the request for c.cmd into c.retstr.
// 0, TQ_ERR_JSON, or TQ_ERR_UNKNOWN_CMD (retstr then holds kUnknownCmdText).
int api_process(client_info& c);
// Reads a session answer or a pushed status message (cmd 18, 112, 114) from
// c.recv_buf. Adopts the header "cmd"; returns a non-zero header "error"
// unchanged, TQ_ERR_JSON for a malformed answer, the version gate's result for
// a login answer carrying "tqc_ver", else 0. A login that carries "session"
// leaves it in c.session with c.sessionUpdated set; the caller makes it the
// current token.
int api_parse(client_info& c);
// Builds the client's reply to a push read by api_parse into c.retstr
// (cmd 19 for 18, 114 for 114, 112 as itself). 0 or TQ_ERR_JSON.
int api_push_reply(client_info& c);

// File codec. Builds the request for c.cmd into c.retstr.
int file_process(client_info& c);
// Reads a file answer from c.recv_buf: the header (a non-zero "error" is
// returned without reading further), then the row reader of c.cmd (header
// "cmd" 115 or 139 is adopted). 0, the box's error, TQ_ERR_JSON,
// TQ_DISK_SIZE_INVALID (command 100) or TQ_ERR_UNKNOWN_CMD.
int file_parse(client_info& c);

// Administration codec. Builds the request for c.cmd into c.retstr.
int router_process(client_info& c);
// Reads an administration answer from c.recv_buf; the header "cmd" is always
// adopted. 0, the box's error, TQ_ERR_JSON or TQ_ERR_UNKNOWN_CMD.
int router_parse(client_info& c);

// The command numbers of each codec table, one per row, in table order.
std::vector<int> api_commands();
std::vector<int> file_commands();
std::vector<int> router_commands();

// Version gate: compares the box's "tqc_ver" with the client's "1.0.0".
// 0 equal, TQ_ERR_VERSION when the box is newer, else the positive difference
// of the first differing part.
int tq_version_check(std::string_view boxVersion);

// 64-bit members: a negative value is the box's 32-bit unsigned value.
inline constexpr int64_t tqFix64(int64_t v) { return v < 0 ? static_cast<int64_t>(static_cast<uint32_t>(v)) : v; }
