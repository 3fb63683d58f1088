// TLS over the client's non-blocking socket: the context made from Options::tls, the handshake
// with its deadline and the check of the gateway's certificate and name, and reads and writes
// that behave like recv and send on the socket (never raising SIGPIPE).
#ifndef DBFERRY_CLIENT_TLS_SESSION_H
#define DBFERRY_CLIENT_TLS_SESSION_H

#include <dbferry/client.hpp>

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "socket.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace dbferry::client::detail {

class TlsSession {
  public:
    // Runs the handshake on the connected socket `fd` (borrowed; it must outlive the session),
    // done by `deadline`. The gateway's certificate must carry options.server_name, or `host`
    // when that is empty. tls_failed (or timed_out) on failure.
    static Result<TlsSession> start(int fd, const TlsOptions &options, std::string_view host,
                                    Deadline deadline);

    TlsSession(TlsSession &&) noexcept;
    TlsSession &operator=(TlsSession &&) noexcept;
    ~TlsSession();

    // As recv and send: bytes moved, 0 when the gateway closed the session (read), or -1 with
    // errno set: EAGAIN when the session waits for the socket (wants_write() tells for what),
    // EPROTO when TLS failed (failure() tells why), else the socket's error.
    ssize_t read(char *buffer, std::size_t size);
    ssize_t write(const char *buffer, std::size_t size);
    bool wants_write() const noexcept { return wants_write_; }
    const std::string &failure() const noexcept { return failure_; }
    // Sends the close notice when the session is sound, without waiting for an answer.
    void close() noexcept;
    // True when the handshake resumed a session kept from an earlier connection.
    bool resumed() const noexcept;

  private:
    struct FreeSsl {
        void operator()(SSL *ssl) const noexcept;
    };
    TlsSession() = default;
    // Sets errno and the state after a call that moved nothing; returns -1 or 0.
    ssize_t no_progress(int result, bool writing);

    // Shared by every session made with the same files (contexts are made once per set of
    // options and kept for the program's life, so the CA file is read once).
    std::shared_ptr<SSL_CTX> context_;
    // Where this connection's next session is kept (its cache key). The SSL points at it, so it
    // has a place of its own that stays put when the session moves, and it outlives the SSL.
    std::unique_ptr<std::string> session_key_;
    std::unique_ptr<SSL, FreeSsl> ssl_;
    bool wants_write_ = false;
    bool sound_ = true;
    std::string failure_;
};

}  // namespace dbferry::client::detail

#endif
