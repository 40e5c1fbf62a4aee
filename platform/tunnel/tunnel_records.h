// The tunnel's record layer: after the handshake every byte between agent
// and box end travels in AEAD records (AES-256-GCM), one key per direction
// derived with HKDF-SHA256 from the session's secret and both nonces, the
// record's sequence number as its nonce, and a cap on the record size.
// A record that fails its check ends the channel; so does a connection that
// closes without the sender's end record (a cut stream is not an end).
// Internal to platform/tunnel.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

namespace platform::tunnelwire {

constexpr size_t kKeyLen = 32;
constexpr size_t kTagLen = 16;
constexpr size_t kRecordHeaderLen = 2;
constexpr size_t kMaxRecordPlain = 16384;

using Key = std::array<uint8_t, kKeyLen>;

// HKDF-SHA256 (extract and expand). False when the library refuses.
bool hkdf(const std::string& secret, const std::string& salt, const std::string& info, uint8_t* out, size_t len);

struct ChannelKeys {
    Key agentToBox{};
    Key boxToAgent{};
};

// Both direction keys of one channel; `label` keeps the control channel's
// keys apart from a stream's.
bool deriveChannelKeys(const std::string& secret, const std::string& salt, const std::string& label, ChannelKeys& out);

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Seals one direction: [u16 plaintext length][ciphertext][16-byte tag], the
// header as associated data. An empty plaintext is the end record.
class RecordSealer {
public:
    explicit RecordSealer(const Key& key);
    // Appends the record for len (≤ kMaxRecordPlain) bytes to out.
    bool seal(const char* data, size_t len, std::string& out);

private:
    Key m_key;
    uint64_t m_seq = 0;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> m_ctx;
};

// Opens one direction from bytes fed in as they arrive.
class RecordOpener {
public:
    explicit RecordOpener(const Key& key);
    void feed(const char* data, size_t len);
    // 1 a record's plaintext in out (empty: the end record), 0 more bytes
    // needed, -1 broken (bad length, failed check, or data past the end).
    int next(std::string& out);
    bool ended() const { return m_ended; }
    size_t buffered() const { return m_buf.size() - m_pos; }

private:
    Key m_key;
    uint64_t m_seq = 0;
    bool m_ended = false;
    bool m_broken = false;
    std::string m_buf;
    size_t m_pos = 0;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> m_ctx;
};

// A socket with records both ways.
class SecureChannel {
public:
    SecureChannel(int fd, const Key& sendKey, const Key& recvKey, const std::string& alreadyRead);
    int fd() const { return m_fd; }
    // Sends data in records of at most kMaxRecordPlain bytes; len 0 sends
    // the end record.
    bool send(const char* data, size_t len, int timeoutMs, std::stop_token stop = {});
    // 1 record in out, 0 time-out, -1 broken or closed.
    int receive(std::string& out, int timeoutMs);
    // Reads what the socket holds (without waiting) into the opener; false
    // when the socket is closed or broken.
    bool pump();
    RecordOpener& opener() { return m_rx; }

    // Control frames: [type][payload] in one record.
    bool sendFrame(uint8_t type, const std::string& payload, int timeoutMs);
    int receiveFrame(uint8_t& type, std::string& payload, int timeoutMs);

private:
    int m_fd;
    RecordSealer m_tx;
    RecordOpener m_rx;
    bool m_closed = false;
};

constexpr uint64_t kNoSpliceLimit = UINT64_MAX;

// Copies bytes both ways between a plain socket and a secure channel until
// both directions ended, a record fails, nothing moved for idleMs, or stop.
// At most plainLimit bytes are taken from the plain side; once they went
// and the channel ended, the splice is over. Unless the channel delivered
// its end record (a cut, broken, idle or stopped stream), or the plain side
// sent past its limit, the plain socket is set to close with a reset: its
// reader must not take a cut stream for a complete one.
void secureSplice(int plainFd, SecureChannel& channel, int idleMs, std::stop_token stop,
                  uint64_t plainLimit = kNoSpliceLimit);

}  // namespace platform::tunnelwire
