// Feeds arbitrary answers to the router codec reader, for every row of its table:
// the first byte picks the command, the rest is the answer text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tq_client/codec/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<int> cmds = router_commands();
    if (size < 1) return 0;
    client_info c;
    c.cmd = cmds[data[0] % cmds.size()];
    c.hidePref = data[0] & 1;
    c.recv_buf.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    router_parse(c);
    return 0;
}
