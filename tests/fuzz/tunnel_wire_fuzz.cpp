// Fuzzes what the tunnel reads from the network: the handshake frame reader,
// the record opener (with a fixed key: whatever an attacker sends, nothing
// but -1 or 0 may come of bytes not sealed with it), and the Host check of
// the web ports. Also checks that a sealed record opens to its plaintext and
// that one changed byte anywhere in it is refused.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/tunnel/local_peer.h"
#include "platform/tunnel/tunnel_records.h"
#include "platform/tunnel/tunnel_wire.h"

namespace tw = platform::tunnelwire;

namespace {

constexpr size_t kMaxInput = 64 * 1024;

void check(bool ok)
{
    if (!ok) abort();
}

tw::Key fixedKey()
{
    tw::Key k{};
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i * 7 + 1);
    return k;
}

void frames(const uint8_t* data, size_t size)
{
    tw::FrameReader reader;
    // Fed in two pieces, as the network may cut them.
    const size_t cut = size > 0 ? data[0] % (size + 1) : 0;
    reader.feed(reinterpret_cast<const char*>(data), cut);
    reader.feed(reinterpret_cast<const char*>(data) + cut, size - cut);
    uint8_t type = 0;
    std::string payload;
    size_t consumed = 0;
    int r;
    while ((r = reader.take(type, payload)) == 1) {
        check(payload.size() < tw::kMaxFrame);
        consumed += 5 + payload.size();
    }
    check(consumed <= size);
    if (r == 0) check(reader.takeLeftover().size() == size - consumed);
}

void records(const uint8_t* data, size_t size)
{
    tw::RecordOpener opener(fixedKey());
    opener.feed(reinterpret_cast<const char*>(data), size);
    std::string out;
    while (opener.next(out) == 1) {
        check(out.size() <= tw::kMaxRecordPlain);
    }
}

void roundTrip(const uint8_t* data, size_t size)
{
    const size_t len = size < tw::kMaxRecordPlain ? size : tw::kMaxRecordPlain;
    tw::RecordSealer sealer(fixedKey());
    std::string wire;
    check(sealer.seal(reinterpret_cast<const char*>(data), len, wire));
    check(wire.size() == tw::kRecordHeaderLen + len + tw::kTagLen);
    {
        tw::RecordOpener opener(fixedKey());
        opener.feed(wire.data(), wire.size());
        std::string out;
        check(opener.next(out) == 1);
        check(out.size() == len && std::memcmp(out.data(), data, len) == 0);
    }
    if (size >= 2) {
        std::string bad = wire;
        const size_t at = (static_cast<size_t>(data[0]) << 8 | data[1]) % bad.size();
        bad[at] = static_cast<char>(bad[at] ^ 0x01);
        tw::RecordOpener opener(fixedKey());
        opener.feed(bad.data(), bad.size());
        std::string out;
        check(opener.next(out) != 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) return 0;
    frames(data, size);
    records(data, size);
    roundTrip(data, size);
    tw::hostIsLocal(std::string(reinterpret_cast<const char*>(data), size), 13228);
    return 0;
}
