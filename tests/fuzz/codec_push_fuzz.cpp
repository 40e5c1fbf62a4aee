// Feeds arbitrary datagrams to the status-push reader and builds the reply to
// whatever it read, as the status listener does.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tq_client/codec/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    client_info c;
    c.recv_buf.assign(reinterpret_cast<const char*>(data), size);
    if (api_parse(c) == 0 && (c.cmd == 18 || c.cmd == 112 || c.cmd == 114)) api_push_reply(c);
    return 0;
}
