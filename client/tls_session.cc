// The client's TLS session over OpenSSL. The socket is reached through a small BIO of our own
// that sends with MSG_NOSIGNAL, so a gateway that has gone away makes a write fail instead of
// ending the calling program through SIGPIPE.
#include "tls_session.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace dbferry::client::detail {
namespace {

int socket_of(BIO *bio) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

bool retry(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

int bio_write(BIO *bio, const char *data, int size) {
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(socket_of(bio), data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    if (n < 0 && retry(errno))
        BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int bio_read(BIO *bio, char *data, int size) {
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::recv(socket_of(bio), data, static_cast<std::size_t>(size), 0);
    if (n < 0 && retry(errno))
        BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

long bio_ctrl(BIO * /*bio*/, int command, long /*number*/, void * /*pointer*/) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int bio_create(BIO *bio) {
    BIO_set_init(bio, 1);
    return 1;
}

// Made once; lives as long as the program.
BIO_METHOD *socket_method() {
    static BIO_METHOD *const method = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "dbferry socket");
        if (m != nullptr) {
            BIO_meth_set_write(m, bio_write);
            BIO_meth_set_read(m, bio_read);
            BIO_meth_set_ctrl(m, bio_ctrl);
            BIO_meth_set_create(m, bio_create);
        }
        return m;
    }();
    return method;
}

// The first error of OpenSSL's queue as text, the queue cleared; `otherwise` when it is empty.
std::string take_error(std::string otherwise) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return otherwise;
    const char *reason = ERR_reason_error_string(code);
    return reason != nullptr ? reason : "error " + std::to_string(code);
}

// Marks a handshake in which the gateway asked for a certificate that the options do not
// give (called only then); none is sent, and start() says so once the handshake is done.
char asked_for_certificate;
int no_certificate(SSL *ssl, X509 ** /*cert*/, EVP_PKEY ** /*key*/) {
    SSL_set_app_data(ssl, &asked_for_certificate);
    return 0;
}

bool is_ip_address(const std::string &name) {
    unsigned char bytes[16];
    return ::inet_pton(AF_INET, name.c_str(), bytes) == 1 ||
           ::inet_pton(AF_INET6, name.c_str(), bytes) == 1;
}

Error tls_error(std::string what) {
    return Error{Errc::tls_failed, "TLS: " + std::move(what)};
}

// The files a context is made from: connections with the same ones share one context.
std::string context_key(const TlsOptions &options) {
    return options.ca_file + '\0' + options.cert_file + '\0' + options.key_file;
}

// Sessions kept for resumption, by where they lead (the context's files, the gateway's address
// and the name checked); each is offered once. Guarded by its mutex: connections may be made
// on several threads.
struct SessionCache {
    std::mutex mutex;
    std::map<std::string, SSL_SESSION *> sessions;

    SessionCache() = default;
    SessionCache(const SessionCache &) = delete;
    SessionCache &operator=(const SessionCache &) = delete;
    ~SessionCache() {
        for (const auto &[key, session] : sessions)
            SSL_SESSION_free(session);
    }

    void put(const std::string &key, SSL_SESSION *session) {
        const std::lock_guard lock(mutex);
        SSL_SESSION *&slot = sessions[key];
        if (slot != nullptr)
            SSL_SESSION_free(slot);
        slot = session;
    }
    // The session kept for `key`, now the caller's (nullptr when none).
    SSL_SESSION *take(const std::string &key) {
        const std::lock_guard lock(mutex);
        const auto found = sessions.find(key);
        if (found == sessions.end())
            return nullptr;
        SSL_SESSION *session = found->second;
        sessions.erase(found);
        return session;
    }
};

SessionCache &session_cache() {
    static SessionCache cache;
    return cache;
}

// The index of the SSL's note of where its session is to be kept (its cache key).
int session_key_index() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// OpenSSL's call for every session the gateway gives (with TLS 1.3 after the handshake, as the
// first reply is read): kept when the connection asked for resumption.
int keep_session(SSL *ssl, SSL_SESSION *session) {
    const auto *key = static_cast<const std::string *>(SSL_get_ex_data(ssl, session_key_index()));
    if (key == nullptr)
        return 0;  // not kept; OpenSSL frees it
    session_cache().put(*key, session);
    return 1;  // the cache owns it now
}

// The context for `options`, made the first time these files are asked for and shared after.
Result<std::shared_ptr<SSL_CTX>> context_for(const TlsOptions &options) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<SSL_CTX>> contexts_made;
    auto *const contexts = &contexts_made;
    const std::lock_guard lock(mutex);
    const std::string key = context_key(options);
    if (const auto found = contexts->find(key); found != contexts->end())
        return found->second;
    std::shared_ptr<SSL_CTX> made(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    SSL_CTX *context = made.get();
    if (context == nullptr || socket_method() == nullptr)
        return tls_error(take_error("cannot set up"));
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // A gateway that ends without the close notice has closed the connection, as without TLS.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    // A write that waited is retried from wherever the channel's buffer is then.
    SSL_CTX_set_mode(context, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // A record's header and body in one receive, not two. The channel waits for the socket only
    // after a read that found nothing, so bytes read ahead are never left waiting.
    SSL_CTX_set_read_ahead(context, 1);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // Sessions go to the cache above, never to OpenSSL's own store.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL);
    SSL_CTX_sess_set_new_cb(context, keep_session);
    const bool loaded =
        options.ca_file.empty()
            ? SSL_CTX_set_default_verify_paths(context) == 1
            : SSL_CTX_load_verify_locations(context, options.ca_file.c_str(), nullptr) == 1;
    if (!loaded) {
        return tls_error("CA file " + options.ca_file + ": " +
                         take_error("cannot read the CA certificates"));
    }
    if (options.cert_file.empty()) {
        SSL_CTX_set_client_cert_cb(context, no_certificate);
    } else {
        const std::string &key_file =
            options.key_file.empty() ? options.cert_file : options.key_file;
        if (SSL_CTX_use_certificate_chain_file(context, options.cert_file.c_str()) != 1)
            return tls_error("certificate file " + options.cert_file + ": " + take_error("bad"));
        if (SSL_CTX_use_PrivateKey_file(context, key_file.c_str(), SSL_FILETYPE_PEM) != 1)
            return tls_error("key file " + key_file + ": " + take_error("bad"));
        if (SSL_CTX_check_private_key(context) != 1)
            return tls_error("key file " + key_file + " does not belong to " + options.cert_file);
    }
    contexts->emplace(key, made);
    return made;
}

// "ADDRESS PORT" of the connected socket's peer, or empty.
std::string peer_of(int fd) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &size) != 0)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    const void *address =
        peer.ss_family == AF_INET6
            ? static_cast<const void *>(&reinterpret_cast<sockaddr_in6 &>(peer).sin6_addr)
            : static_cast<const void *>(&reinterpret_cast<sockaddr_in &>(peer).sin_addr);
    const unsigned port =
        ntohs(peer.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 &>(peer).sin6_port
                                         : reinterpret_cast<sockaddr_in &>(peer).sin_port);
    if (::inet_ntop(peer.ss_family, address, text, sizeof text) == nullptr)
        return {};
    return std::string(text) + ' ' + std::to_string(port);
}

}  // namespace

void TlsSession::FreeSsl::operator()(SSL *ssl) const noexcept {
    SSL_free(ssl);
}

bool TlsSession::resumed() const noexcept {
    return ssl_ && SSL_session_reused(ssl_.get()) == 1;
}

TlsSession::TlsSession(TlsSession &&) noexcept = default;
TlsSession &TlsSession::operator=(TlsSession &&) noexcept = default;
TlsSession::~TlsSession() = default;

Result<TlsSession> TlsSession::start(int fd, const TlsOptions &options, std::string_view host,
                                     Deadline deadline) {
    ERR_clear_error();
    TlsSession session;
    auto context = context_for(options);
    if (!context)
        return context.error();
    session.context_ = std::move(*context);

    session.ssl_.reset(SSL_new(session.context_.get()));
    SSL *ssl = session.ssl_.get();
    BIO *bio = ssl == nullptr ? nullptr : BIO_new(socket_method());
    if (bio == nullptr)
        return tls_error(take_error("cannot set up"));
    BIO_set_data(bio, reinterpret_cast<void *>(static_cast<std::intptr_t>(fd)));
    SSL_set_bio(ssl, bio, bio);

    const std::string name = options.server_name.empty() ? std::string(host) : options.server_name;
    if (is_ip_address(name)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) != 1)
            return tls_error("cannot check the address " + name);
    } else if (SSL_set1_host(ssl, name.c_str()) != 1 ||
               SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) {
        return tls_error("cannot check the name " + name);
    }

    if (options.resume) {
        // Where a session of this connection is kept, and the one kept last time, if any.
        session.session_key_ =
            std::make_unique<std::string>(context_key(options) + '\0' + peer_of(fd) + '\0' + name);
        SSL_set_ex_data(ssl, session_key_index(), session.session_key_.get());
        if (SSL_SESSION *kept = session_cache().take(*session.session_key_)) {
            SSL_set_session(ssl, kept);
            SSL_SESSION_free(kept);
        }
    }

    for (;;) {
        const int done = SSL_connect(ssl);
        const int error = SSL_get_error(ssl, done);
        if (done != 1 && (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)) {
            const Readiness r = wait_until(fd, error == SSL_ERROR_WANT_WRITE, deadline);
            if (r == Readiness::timed_out)
                return Error{Errc::timed_out, "TLS: timed out in the handshake with the gateway"};
            continue;
        }
        // A gateway that asks for a certificate refuses a session without one; with TLS 1.3 it
        // can only say so after the handshake, so the client says it now.
        if (SSL_get_app_data(ssl) == &asked_for_certificate) {
            ERR_clear_error();
            return tls_error(
                "the gateway asks for a client certificate; none was given "
                "(a certificate and its key are needed)");
        }
        if (done == 1)
            return session;
        if (const long verified = SSL_get_verify_result(ssl); verified != X509_V_OK) {
            return tls_error("the gateway's certificate was refused: " +
                             std::string(X509_verify_cert_error_string(verified)) +
                             " (checked for " + name + ")");
        }
        const int saved = errno;
        return tls_error(
            "the handshake with the gateway failed: " +
            take_error(error == SSL_ERROR_SYSCALL && saved != 0
                           ? std::strerror(saved)
                           : "the gateway closed the connection (does it serve TLS here?)"));
    }
}

ssize_t TlsSession::no_progress(int result, bool writing) {
    const int saved = errno;
    const int error = SSL_get_error(ssl_.get(), result);
    wants_write_ = error == SSL_ERROR_WANT_WRITE;
    switch (error) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            errno = EAGAIN;
            return -1;
        case SSL_ERROR_ZERO_RETURN:
            sound_ = false;
            if (!writing)
                return 0;
            errno = EPIPE;
            return -1;
        case SSL_ERROR_SYSCALL:
            sound_ = false;
            ERR_clear_error();
            if (saved == 0 && !writing)
                return 0;
            errno = saved != 0 ? saved : EPIPE;
            return -1;
        default:
            sound_ = false;
            failure_ = "the TLS session with the gateway failed: " + take_error("unknown error");
            errno = EPROTO;
            return -1;
    }
}

ssize_t TlsSession::read(char *buffer, std::size_t size) {
    const int most = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
    ERR_clear_error();
    errno = 0;
    const int n = SSL_read(ssl_.get(), buffer, most);
    return n > 0 ? n : no_progress(n, false);
}

ssize_t TlsSession::write(const char *buffer, std::size_t size) {
    const int most = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
    ERR_clear_error();
    errno = 0;
    const int n = SSL_write(ssl_.get(), buffer, most);
    return n > 0 ? n : no_progress(n, true);
}

void TlsSession::close() noexcept {
    if (ssl_ && sound_)
        SSL_shutdown(ssl_.get());
    sound_ = false;
    ERR_clear_error();
}

}  // namespace dbferry::client::detail
