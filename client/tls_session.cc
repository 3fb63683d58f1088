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

}  // namespace

void TlsSession::FreeContext::operator()(SSL_CTX *context) const noexcept {
    SSL_CTX_free(context);
}

void TlsSession::FreeSsl::operator()(SSL *ssl) const noexcept {
    SSL_free(ssl);
}

TlsSession::TlsSession(TlsSession &&) noexcept = default;
TlsSession &TlsSession::operator=(TlsSession &&) noexcept = default;
TlsSession::~TlsSession() = default;

Result<TlsSession> TlsSession::start(int fd, const TlsOptions &options, std::string_view host,
                                     Deadline deadline) {
    ERR_clear_error();
    TlsSession session;
    session.context_.reset(SSL_CTX_new(TLS_client_method()));
    SSL_CTX *context = session.context_.get();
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
        const std::string &key = options.key_file.empty() ? options.cert_file : options.key_file;
        if (SSL_CTX_use_certificate_chain_file(context, options.cert_file.c_str()) != 1)
            return tls_error("certificate file " + options.cert_file + ": " + take_error("bad"));
        if (SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1)
            return tls_error("key file " + key + ": " + take_error("bad"));
        if (SSL_CTX_check_private_key(context) != 1)
            return tls_error("key file " + key + " does not belong to " + options.cert_file);
    }

    session.ssl_.reset(SSL_new(context));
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
