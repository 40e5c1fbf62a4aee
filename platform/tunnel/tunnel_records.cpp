/*
 * Implements the encrypted record layer used after the tunnel handshake. HKDF-SHA256 turns a
 * session secret and the two nonces into one AES-256-GCM key per direction. RecordSealer and
 * RecordOpener turn bytes into length-prefixed records and back, and SecureChannel ties them to a
 * socket. Each record is a 2-byte big-endian length, the ciphertext and a tag; the length is
 * authenticated, and the IV comes from a per-direction counter, so a dropped, reordered or
 * replayed record fails its tag. An empty record ends a direction. secureSplice relays between a
 * plain socket and a channel.
 */
#include "platform/tunnel/tunnel_records.h"

#include <openssl/kdf.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/tunnel/tunnel_wire.h"

namespace platform::tunnelwire {

namespace {

using Clock = std::chrono::steady_clock;
// GCM's standard 12-byte IV; a write on either side of a splice may wait at most 30 s.
constexpr size_t kIvLen = 12;
constexpr int kWriteTimeoutMs = 30000;

// The IV is four zero bytes, then the sequence number big-endian: seq 1 gives eleven zero bytes
// and a final 1. Each key serves one direction only, so the counter alone keeps every IV unique
// under its key.
void ivFor(uint64_t seq, uint8_t iv[kIvLen])
{
    for (size_t i = 0; i < 4; ++i) {
        iv[i] = 0;
    }
    for (size_t i = 0; i < 8; ++i) {
        iv[4 + i] = static_cast<uint8_t>(seq >> (56 - 8 * i));
    }
}

// Sets only the cipher and key; each record supplies its IV by a later init call, so one context
// serves the whole channel.
EVP_CIPHER_CTX* newGcm(const Key& key, bool encrypt)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) {
        return nullptr;
    }
    const int ok = encrypt ? EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nullptr)
                           : EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
    if (ok != 1) {
        EVP_CIPHER_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

// Clamps to 0 so an expired deadline makes poll return at once; a negative timeout would make poll
// wait without limit.
int remainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

// Fails unless every step succeeds and exactly len bytes come out; the context is freed on every
// path.
bool hkdf(const std::string& secret, const std::string& salt, const std::string& info, uint8_t* out, size_t len)
{
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    if (pctx == nullptr) {
        return false;
    }
    auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    size_t outLen = len;
    const bool ok = EVP_PKEY_derive_init(pctx) == 1 && EVP_PKEY_CTX_set_hkdf_md(pctx, EVP_sha256()) == 1 &&
                    EVP_PKEY_CTX_set1_hkdf_salt(pctx, u(salt), static_cast<int>(salt.size())) == 1 &&
                    EVP_PKEY_CTX_set1_hkdf_key(pctx, u(secret), static_cast<int>(secret.size())) == 1 &&
                    EVP_PKEY_CTX_add1_hkdf_info(pctx, u(info), static_cast<int>(info.size())) == 1 &&
                    EVP_PKEY_derive(pctx, out, &outLen) == 1 && outLen == len;
    EVP_PKEY_CTX_free(pctx);
    return ok;
}

bool deriveChannelKeys(const std::string& secret, const std::string& salt, const std::string& label, ChannelKeys& out)
{
    // The label keeps control-channel keys apart from stream keys drawn from the same secret, and
    // the a2b and b2a suffixes give each direction its own key.
    return hkdf(secret, salt, "ombrix tunnel " + label + " a2b", out.agentToBox.data(), kKeyLen) &&
           hkdf(secret, salt, "ombrix tunnel " + label + " b2a", out.boxToAgent.data(), kKeyLen);
}

RecordSealer::RecordSealer(const Key& key) : m_key(key), m_ctx(newGcm(key, true)) {}

bool RecordSealer::seal(const char* data, size_t len, std::string& out)
{
    // Refuses oversized records and stops before the counter would wrap, so no IV repeats.
    if (!m_ctx || len > kMaxRecordPlain || m_seq == UINT64_MAX) {
        return false;
    }
    uint8_t iv[kIvLen];
    ivFor(m_seq, iv);
    const size_t at = out.size();
    out.resize(at + kRecordHeaderLen + len + kTagLen);
    auto* rec = reinterpret_cast<unsigned char*>(out.data() + at);
    // Example: a 300-byte record gets header bytes 0x01 0x2C. The header is fed as associated data
    // (null output), so a changed length fails the tag.
    rec[0] = static_cast<unsigned char>(len >> 8);
    rec[1] = static_cast<unsigned char>(len & 0xff);
    int n = 0;
    int fin = 0;
    EVP_CIPHER_CTX* c = m_ctx.get();
    if (EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, iv) != 1 ||
        EVP_EncryptUpdate(c, nullptr, &n, rec, kRecordHeaderLen) != 1 ||
        (len > 0 && EVP_EncryptUpdate(c, rec + kRecordHeaderLen, &n, reinterpret_cast<const unsigned char*>(data),
                                      static_cast<int>(len)) != 1) ||
        EVP_EncryptFinal_ex(c, rec + kRecordHeaderLen + len, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, kTagLen, rec + kRecordHeaderLen + len) != 1) {
        // Trims the output back on failure, so records sealed earlier into the same buffer stay
        // intact.
        out.resize(at);
        return false;
    }
    ++m_seq;
    return true;
}

RecordOpener::RecordOpener(const Key& key) : m_key(key), m_ctx(newGcm(key, false)) {}

void RecordOpener::feed(const char* data, size_t len)
{
    // Drops what was opened; what stays is at most a part of one record.
    if (m_pos > 0) {
        m_buf.erase(0, m_pos);
        m_pos = 0;
    }
    m_buf.append(data, len);
}

// Returns 1 with one opened record in out, 0 while a whole record has not arrived, and -1 once the
// stream is broken; -1 then repeats on every call.
int RecordOpener::next(std::string& out)
{
    if (m_broken) {
        return -1;
    }
    const size_t avail = m_buf.size() - m_pos;
    if (avail == 0) {
        return 0;
    }
    if (m_ended || !m_ctx) {
        m_broken = true;  // nothing may follow the end record
        return -1;
    }
    if (avail < kRecordHeaderLen) {
        return 0;
    }
    const auto* rec = reinterpret_cast<const unsigned char*>(m_buf.data() + m_pos);
    const size_t len = (static_cast<size_t>(rec[0]) << 8) | rec[1];
    // The length is checked before waiting for the body, so a forged header cannot make the buffer
    // wait for more than one maximum record.
    if (len > kMaxRecordPlain) {
        m_broken = true;
        return -1;
    }
    if (avail < kRecordHeaderLen + len + kTagLen) {
        return 0;
    }
    uint8_t iv[kIvLen];
    ivFor(m_seq, iv);
    out.resize(len);
    int n = 0;
    int fin = 0;
    EVP_CIPHER_CTX* c = m_ctx.get();
    unsigned char tag[kTagLen];
    std::copy(rec + kRecordHeaderLen + len, rec + kRecordHeaderLen + len + kTagLen, tag);
    // The sequence only advances on success; a record that fails its tag breaks the opener for
    // good instead of letting it resync.
    if (EVP_DecryptInit_ex(c, nullptr, nullptr, nullptr, iv) != 1 ||
        EVP_DecryptUpdate(c, nullptr, &n, rec, kRecordHeaderLen) != 1 ||
        (len > 0 && EVP_DecryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &n, rec + kRecordHeaderLen,
                                      static_cast<int>(len)) != 1) ||
        EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, kTagLen, tag) != 1 ||
        EVP_DecryptFinal_ex(c, reinterpret_cast<unsigned char*>(out.data()) + len, &fin) != 1 ||
        m_seq == UINT64_MAX) {
        out.clear();
        m_broken = true;
        return -1;
    }
    ++m_seq;
    m_pos += kRecordHeaderLen + len + kTagLen;
    // An empty record is the peer's end of this direction; any byte after it breaks the opener on
    // the next call.
    if (len == 0) {
        m_ended = true;
    }
    return 1;
}

// alreadyRead holds bytes the handshake reader took past its last frame; feeding them first keeps
// the record stream whole.
SecureChannel::SecureChannel(int fd, const Key& sendKey, const Key& recvKey, const std::string& alreadyRead)
    : m_fd(fd), m_tx(sendKey), m_rx(recvKey)
{
    m_rx.feed(alreadyRead.data(), alreadyRead.size());
}

// An empty send seals the end record. Longer data is cut into records of at most kMaxRecordPlain
// bytes, all sealed into one buffer and written by one sendAll; data 2.5 times the limit becomes
// three records.
bool SecureChannel::send(const char* data, size_t len, int timeoutMs, std::stop_token stop)
{
    std::string wire;
    if (len == 0) {
        return m_tx.seal(nullptr, 0, wire) && sendAll(m_fd, wire.data(), wire.size(), timeoutMs, stop);
    }
    while (len > 0) {
        const size_t n = len < kMaxRecordPlain ? len : kMaxRecordPlain;
        if (!m_tx.seal(data, n, wire)) {
            return false;
        }
        data += n;
        len -= n;
    }
    return sendAll(m_fd, wire.data(), wire.size(), timeoutMs, stop);
}

bool SecureChannel::pump()
{
    // One read at a time, so the records are opened while they are still in
    // the cache and the buffer never grows beyond a read and one record.
    char buf[65536];
    for (;;) {
        // Returns true when data arrived or none was waiting, and false with m_closed set on end
        // of stream or error; EINTR retries.
        ssize_t r = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (r > 0) {
            m_rx.feed(buf, static_cast<size_t>(r));
            return true;
        }
        if (r == 0) {
            m_closed = true;
            return false;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return true;
        }
        m_closed = true;
        return false;
    }
}

// Returns 1 with a record, 0 if timeoutMs passed without a whole one, and -1 when broken or
// closed. Records already buffered are returned even after the socket closed; one deadline covers
// all the waits.
int SecureChannel::receive(std::string& out, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int r = m_rx.next(out);
        if (r != 0) {
            return r;
        }
        if (m_closed) {
            return -1;
        }
        pollfd p{m_fd, POLLIN, 0};
        int n = ::poll(&p, 1, remainingMs(deadline));
        if (n == 0) {
            return 0;
        }
        if (n < 0 && errno != EINTR) {
            return -1;
        }
        if (n > 0) {
            pump();
        }
    }
}

bool SecureChannel::sendFrame(uint8_t type, const std::string& payload, int timeoutMs)
{
    std::string plain(1, static_cast<char>(type));
    plain += payload;
    // The type byte and payload must fit one record, so a frame is never split across records.
    return plain.size() <= kMaxRecordPlain && send(plain.data(), plain.size(), timeoutMs);
}

int SecureChannel::receiveFrame(uint8_t& type, std::string& payload, int timeoutMs)
{
    std::string rec;
    int r = receive(rec, timeoutMs);
    if (r != 1) {
        return r;
    }
    if (rec.empty()) {
        return -1;  // the peer ended the channel
    }
    type = static_cast<uint8_t>(rec[0]);
    payload.assign(rec, 1);
    return 1;
}

namespace {

// How a splice ended, for the decision whether the plain side is reset.
struct SpliceEnd {
    bool inEnded = false;  // the channel delivered its end record
    bool excess = false;   // the plain side sent more than it may
};

// plainLimit caps the bytes taken from the plain side; kNoSpliceLimit leaves them uncounted.
void spliceLoop(int plainFd, SecureChannel& channel, int idleMs, std::stop_token stop, uint64_t plainLimit,
                SpliceEnd& end)
{
    bool outOpen = true;  // plain -> channel
    bool inOpen = true;   // channel -> plain
    uint64_t plainLeft = plainLimit;
    // lastMove is reset by any poll event in either direction; idleMs of silence on both ends ends
    // the splice.
    auto lastMove = Clock::now();
    std::string buf(65536, '\0');
    std::string rec;
    bool secureClosed = false;
    while ((outOpen || inOpen) && !stop.stop_requested()) {
        // Hand on every whole record first, including those read with the handshake.
        for (int r; inOpen && (r = channel.opener().next(rec)) != 0;) {
            if (r < 0) {
                return;
            }
            if (rec.empty()) {
                ::shutdown(plainFd, SHUT_WR);
                inOpen = false;
                end.inEnded = true;
            } else if (!sendAll(plainFd, rec.data(), rec.size(), kWriteTimeoutMs, stop)) {
                return;
            }
        }
        if (secureClosed && inOpen) {
            return;  // closed without its end record: a cut stream
        }
        if (!inOpen && plainLeft == 0) {
            return;  // answered, and the plain side may send nothing more
        }
        pollfd p[2];
        nfds_t n = 0;
        int plainAt = -1;
        int secureAt = -1;
        if (outOpen) {
            plainAt = static_cast<int>(n);
            p[n++] = pollfd{plainFd, POLLIN, 0};
        }
        if (inOpen) {
            secureAt = static_cast<int>(n);
            p[n++] = pollfd{channel.fd(), POLLIN, 0};
        }
        if (n == 0) {
            break;
        }
        int r = ::poll(p, n, 200);
        if (r < 0 && errno != EINTR) {
            return;
        }
        if (r <= 0) {
            if (Clock::now() - lastMove > std::chrono::milliseconds(idleMs)) {
                return;  // idle stream
            }
            continue;
        }
        lastMove = Clock::now();
        if (plainAt >= 0 && p[plainAt].revents != 0) {
            // With nothing left to take, one byte tells an end from an excess.
            const size_t want = plainLeft == 0 ? 1 : static_cast<size_t>(std::min<uint64_t>(buf.size(), plainLeft));
            ssize_t got = ::recv(plainFd, buf.data(), want, MSG_DONTWAIT);
            if (got > 0) {
                // Example: with plainLimit 100, plainLeft reaches 0 after 100 bytes, and the next
                // readable event reads a single byte. A result of 0 is a close, sent on as the end
                // record; 1 means the plain side sent too much, and the splice ends with excess
                // set.
                if (plainLeft == 0) {
                    end.excess = true;
                    return;
                }
                if (plainLeft != kNoSpliceLimit) {
                    plainLeft -= static_cast<uint64_t>(got);
                }
                if (!channel.send(buf.data(), static_cast<size_t>(got), kWriteTimeoutMs, stop)) {
                    return;
                }
            } else if (got == 0) {
                // The plain side's close becomes the empty end record; the loop keeps running for
                // the other direction.
                if (!channel.send(nullptr, 0, kWriteTimeoutMs, stop)) {
                    return;
                }
                outOpen = false;
            } else if (errno != EAGAIN && errno != EINTR) {
                return;
            }
        }
        // A closed or failed socket is only noted here; records already buffered are handed on in
        // the next turn before the cut ends the splice.
        if (secureAt >= 0 && p[secureAt].revents != 0 && !channel.pump()) {
            secureClosed = true;
        }
    }
}

}  // namespace

void secureSplice(int plainFd, SecureChannel& channel, int idleMs, std::stop_token stop, uint64_t plainLimit)
{
    SpliceEnd end;
    spliceLoop(plainFd, channel, idleMs, stop, plainLimit, end);
    // Calls abortOnClose on the plain socket unless the channel delivered its end record and the
    // plain side kept within its limit. This covers cut, broken, idle-ended and over-long streams.
    if (!end.inEnded || end.excess) {
        abortOnClose(plainFd);
    }
}

}  // namespace platform::tunnelwire
