// TLS towards clients: the server context made once in the listener from the settings (its
// certificate, key and optional client CA, TLS 1.2 at least), and TlsChannel, the channel of a
// connection process over one TLS session, whose handshake runs in that process after the fork.
#ifndef DBFERRY_SERVER_TLS_CHANNEL_H
#define DBFERRY_SERVER_TLS_CHANNEL_H

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "channel.h"
#include "settings.h"

namespace dbferry::gateway {

struct FreeSslContext {
    void operator()(SSL_CTX *context) const { SSL_CTX_free(context); }
};
struct FreeSsl {
    void operator()(SSL *ssl) const { SSL_free(ssl); }
};

// The keys that seal and open session tickets: the current one seals, it and the one before
// open (each for at most two lifetimes from its making). Wiped when dropped.
struct TicketKeys {
    struct Key {
        unsigned char name[16];
        unsigned char cipher[32];  // AES-256-CBC
        unsigned char mac[32];     // HMAC-SHA256
        std::chrono::steady_clock::time_point made;
        bool Make();
        void Wipe();
    };
    Key current{}, previous{};
    std::chrono::seconds lifetime{0};

    TicketKeys() = default;
    TicketKeys(const TicketKeys &) = delete;
    TicketKeys &operator=(const TicketKeys &) = delete;
    ~TicketKeys();
    void RotateIfDue();
    // The key of that name that may still open tickets, or null.
    const Key *Find(const unsigned char name[16]) const;
};

// The server side of TLS, shared by every TLS connection: made in the listener before the first
// fork, so each connection process inherits the loaded certificate and key.
//
// With tls_session_lifetime set, clients may resume their sessions with tickets. The tickets
// are sealed with keys the listener makes at start (random, never written anywhere); the fork
// server inherits them, moves them on, and every process it makes inherits them as they are at
// its making: a key seals new tickets for one lifetime, then only opens them for one more, then
// is wiped. A process of the pool keeps the keys it was made with, so a ticket it seals after
// the fork server's keys moved on is no longer accepted elsewhere (that client makes a full
// handshake). Resumed TLS 1.3 sessions still agree on a fresh key exchange.
class TlsServerContext {
  public:
    // Loads tls_cert, tls_key and tls_client_ca (when set). On failure: nothing, and *why says
    // which file could not be used and the library's reason.
    static std::optional<TlsServerContext> Make(const Settings &settings, std::string *why);

    SSL_CTX *get() const { return context_.get(); }

    // Moves the ticket keys on when the current one has sealed tickets for a whole lifetime
    // (called before a process for a TLS connection is made: in the fork server, or in the
    // listener when it forks one itself). Nothing without tls_session_lifetime.
    void RotateTicketKeysIfDue() const;

  private:
    explicit TlsServerContext(SSL_CTX *context) : context_(context) {}
    // Declared first, so the context that points at them goes before them.
    std::unique_ptr<TicketKeys> tickets_;
    std::unique_ptr<SSL_CTX, FreeSslContext> context_;
};

// The first error in OpenSSL's queue of this thread as text (empty when none), clearing it.
std::string TakeTlsError();

// A channel over one TLS session on an accepted socket, which it owns. Results follow the
// Channel rules; a receive sees 0 when the client closed the session or the socket.
class TlsChannel final : public Channel {
  public:
    TlsChannel(UniqueFd socket, const TlsServerContext &context);

    // Runs the server's side of the handshake, done by `deadline` when one is given (`limit`
    // names the setting it comes from). On failure the reason (the client's certificate, a
    // client that does not speak TLS, the time) is returned and the channel is closed.
    std::optional<std::string> Handshake(
        std::optional<std::chrono::steady_clock::time_point> deadline, std::string_view limit);

    ssize_t Receive(void *buffer, std::size_t size) override;
    ssize_t Peek(void *buffer, std::size_t size) override;
    ssize_t Send(const void *buffer, std::size_t size) override;
    // 1 once a whole record's bytes (or the client's close) are there; the first bytes of a
    // record alone are not input, so a client that sends part of a record and stops is held
    // no longer than timeout_ms.
    int WaitReadable(int timeout_ms) override;
    // Sends the TLS close notice (without waiting for the client's) and closes the socket
    // gracefully, as a plain connection does (CloseGracefully).
    void Close() override;

  private:
    ssize_t Read(void *buffer, std::size_t size, bool peek);
    // Waits up to timeout_ms (-1: as long as it takes) until the socket is ready for what the
    // last call wanted (error: SSL_ERROR_WANT_READ or SSL_ERROR_WANT_WRITE); as poll: 1 when
    // it is, 0 on time-out, -1 on failure.
    int AwaitSocket(int error, int timeout_ms);

    UniqueFd socket_;
    std::unique_ptr<SSL, FreeSsl> ssl_;
    bool open_ = false;  // the handshake is done and the session not closed
};

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_TLS_CHANNEL_H
