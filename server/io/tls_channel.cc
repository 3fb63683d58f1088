// The server's TLS context and the TLS channel of a connection process.
#include "tls_channel.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace dbferry::gateway {
namespace {

// The first byte of every TLS record that opens a handshake.
constexpr unsigned char kHandshakeRecord = 0x16;

// Milliseconds left until deadline for poll: -1 without one, 0 once it has passed.
int PollWait(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!deadline)
        return -1;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    return left.count() <= 0           ? 0
           : left.count() > 0x7fffffff ? 0x7fffffff
                                       : static_cast<int>(left.count());
}

// Waits until the socket is readable (or writable); false once deadline has passed.
bool WaitFor(int socket, bool write,
             std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
        pollfd watched{socket, static_cast<short>(write ? POLLOUT : POLLIN), 0};
        const int ready = ::poll(&watched, 1, PollWait(deadline));
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            return true;  // the next call on the socket shows the error
    }
}

// The index of the context's note of its ticket keys.
int TicketKeysIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// OpenSSL's call to seal a new ticket (seal != 0) or to open one a client offers: the cipher
// and the MAC get the key named in the ticket. 1: sealed; 2: opened, and the client is to get
// a new ticket (each ticket is used once); 0: no key opens it (a full handshake); -1: failed.
int SealOrOpenTicket(SSL *ssl, unsigned char name[16], unsigned char *iv, EVP_CIPHER_CTX *cipher,
                     EVP_MAC_CTX *mac, int seal) {
    auto *keys =
        static_cast<TicketKeys *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), TicketKeysIndex()));
    if (keys == nullptr)
        return 0;
    keys->RotateIfDue();
    const TicketKeys::Key *key = nullptr;
    if (seal) {
        key = &keys->current;
        if (RAND_bytes(iv, EVP_CIPHER_get_iv_length(EVP_aes_256_cbc())) != 1)
            return -1;
        std::memcpy(name, key->name, sizeof key->name);
        if (EVP_EncryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, key->cipher, iv) != 1)
            return -1;
    } else {
        key = keys->Find(name);
        if (key == nullptr)
            return 0;
        if (EVP_DecryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, key->cipher, iv) != 1)
            return -1;
    }
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_MAC_PARAM_KEY, const_cast<unsigned char *>(key->mac),
                                          sizeof key->mac),
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end()};
    if (EVP_MAC_CTX_set_params(mac, params) != 1)
        return -1;
    return seal ? 1 : 2;
}

// One handshake with itself over a pair of memory channels, run in the listener before the first
// fork: the algorithms, the certificate's key and the random generator are then set up once,
// and every connection process starts with them ready instead of setting them up for its one
// handshake. A failure only leaves that work to each process.
void WarmUp(SSL_CTX *server_context) {
    std::unique_ptr<SSL_CTX, FreeSslContext> client_context(SSL_CTX_new(TLS_client_method()));
    if (!client_context)
        return;
    SSL_CTX_set_verify(client_context.get(), SSL_VERIFY_NONE, nullptr);
    std::unique_ptr<SSL, FreeSsl> server(SSL_new(server_context));
    std::unique_ptr<SSL, FreeSsl> client(SSL_new(client_context.get()));
    BIO *server_end = nullptr;
    BIO *client_end = nullptr;
    if (!server || !client || BIO_new_bio_pair(&server_end, 0, &client_end, 0) != 1)
        return;
    SSL_set_bio(server.get(), server_end, server_end);
    SSL_set_bio(client.get(), client_end, client_end);
    SSL_set_accept_state(server.get());
    SSL_set_connect_state(client.get());
    for (int step = 0; step < 16; ++step) {
        const int client_done = SSL_do_handshake(client.get());
        const int server_done = SSL_do_handshake(server.get());
        if (client_done == 1 && server_done == 1)
            break;
    }
    ERR_clear_error();
}

// Sets O_NONBLOCK: the channel waits for its socket itself, each wait with its own limit.
void SetNonBlocking(int socket) {
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags >= 0)
        ::fcntl(socket, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

std::string TakeTlsError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return {};
    const char *reason = ERR_reason_error_string(code);
    return reason != nullptr ? reason : "error " + std::to_string(code);
}

bool TicketKeys::Key::Make() {
    made = std::chrono::steady_clock::now();
    return RAND_bytes(name, sizeof name) == 1 && RAND_bytes(cipher, sizeof cipher) == 1 &&
           RAND_bytes(mac, sizeof mac) == 1;
}

void TicketKeys::Key::Wipe() {
    OPENSSL_cleanse(this, sizeof *this);
}

void TicketKeys::RotateIfDue() {
    const auto now = std::chrono::steady_clock::now();
    if (now - current.made < lifetime)
        return;
    previous = current;
    // A key that cannot be made leaves the tickets sealed with the one before: still sound.
    if (!current.Make())
        current = previous;
    if (now - previous.made >= 2 * lifetime)
        previous.Wipe();
}

const TicketKeys::Key *TicketKeys::Find(const unsigned char name[16]) const {
    const auto now = std::chrono::steady_clock::now();
    for (const Key *key : {&current, &previous}) {
        if (std::memcmp(key->name, name, sizeof key->name) == 0 && now - key->made < 2 * lifetime)
            return key;
    }
    return nullptr;
}

TicketKeys::~TicketKeys() {
    current.Wipe();
    previous.Wipe();
}

void TlsServerContext::RotateTicketKeysIfDue() const {
    if (tickets_)
        tickets_->RotateIfDue();
}

std::optional<TlsServerContext> TlsServerContext::Make(const Settings &settings, std::string *why) {
    ERR_clear_error();
    TlsServerContext made(SSL_CTX_new(TLS_server_method()));
    SSL_CTX *context = made.get();
    const auto fail = [&](const std::string &what) {
        *why = what + ": " + TakeTlsError();
        return std::nullopt;
    };
    if (context == nullptr)
        return fail("TLS");
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // A client that drops the connection without the close notice is a closed connection, as
    // it is without TLS; renegotiation is refused. A record's plaintext is wiped from the library's
    // buffers once read, and the buffers when the session is freed: a pool process that serves the
    // next client keeps nothing of the last one's requests (a password) in its heap.
    SSL_CTX_set_options(
        context, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION | SSL_OP_CLEANSE_PLAINTEXT);
    if (settings.tls_session_lifetime > 0) {
        // One ticket per handshake, sealed with the keys every process inherits; sessions are
        // not kept in a process's own cache, which no other process could use.
        made.tickets_ = std::make_unique<TicketKeys>();
        made.tickets_->lifetime = std::chrono::seconds(settings.tls_session_lifetime);
        if (!made.tickets_->current.Make())
            return fail("TLS ticket keys");
        SSL_CTX_set_ex_data(context, TicketKeysIndex(), made.tickets_.get());
        SSL_CTX_set_tlsext_ticket_key_evp_cb(context, SealOrOpenTicket);
        SSL_CTX_set_num_tickets(context, 1);
        SSL_CTX_set_timeout(context, settings.tls_session_lifetime);
        SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
        // A resumed session keeps the client certificate checked in the full handshake.
        static constexpr unsigned char kSessionContext[] = "dbferry";
        SSL_CTX_set_session_id_context(context, kSessionContext, sizeof kSessionContext - 1);
    } else {
        // No session tickets: no client resumes, and the tickets' extra writes after the
        // handshake would be bytes for nothing.
        SSL_CTX_set_num_tickets(context, 0);
    }
    // A record's header and body in one read, not two.
    SSL_CTX_set_read_ahead(context, 1);
    const std::string cert = settings.tls_cert.value_or("");
    const std::string key = settings.tls_key.value_or("");
    if (SSL_CTX_use_certificate_chain_file(context, cert.c_str()) != 1)
        return fail("tls_cert " + cert);
    if (SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1)
        return fail("tls_key " + key);
    if (SSL_CTX_check_private_key(context) != 1)
        return fail("tls_key " + key + " does not belong to tls_cert " + cert);
    if (settings.tls_client_ca) {
        const std::string &ca = *settings.tls_client_ca;
        if (SSL_CTX_load_verify_locations(context, ca.c_str(), nullptr) != 1)
            return fail("tls_client_ca " + ca);
        STACK_OF(X509_NAME) *names = SSL_load_client_CA_file(ca.c_str());
        if (names == nullptr)
            return fail("tls_client_ca " + ca);
        SSL_CTX_set_client_CA_list(context, names);
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    WarmUp(context);
    return made;
}

TlsChannel::TlsChannel(UniqueFd socket, const TlsServerContext &context)
    : socket_(std::move(socket)), ssl_(SSL_new(context.get())) {
    if (ssl_)
        SSL_set_fd(ssl_.get(), socket_.get());
}

std::optional<std::string> TlsChannel::Handshake(
    std::optional<std::chrono::steady_clock::time_point> deadline, std::string_view limit) {
    const auto fail = [&](std::string why) {
        Close();
        return std::optional<std::string>(std::move(why));
    };
    if (!ssl_)
        return fail("TLS: " + TakeTlsError());
    const int socket = socket_.get();
    SetNonBlocking(socket);
    // A client that starts with anything but a TLS handshake speaks the protocol in clear.
    unsigned char first = 0;
    for (;;) {
        const ssize_t seen = ::recv(socket, &first, 1, MSG_PEEK);
        if (seen == 1)
            break;
        if (seen == 0)
            return fail("the client closed the connection before the TLS handshake");
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return fail(std::string("receiving the TLS handshake: ") + std::strerror(errno));
        if (!WaitFor(socket, false, deadline))
            return fail("the TLS handshake did not finish within " + std::string(limit));
    }
    if (first != kHandshakeRecord)
        return fail("the client does not speak TLS (this address serves TLS only)");
    // Every handshake flight and every reply is one record written whole, so holding small
    // segments back gains nothing and costs a delayed acknowledgement (about 40 ms) whenever
    // two replies follow each other, as they do for a client that asks for features with its
    // login: a TLS connection always sends at once, whatever tcp_nodelay says.
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ERR_clear_error();
    for (;;) {
        const int done = SSL_accept(ssl_.get());
        if (done == 1)
            break;
        // Taken at once: the calls below that look for the reason may set errno anew.
        const int accept_errno = errno;
        const int error = SSL_get_error(ssl_.get(), done);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (!WaitFor(socket, error == SSL_ERROR_WANT_WRITE, deadline))
                return fail("the TLS handshake did not finish within " + std::string(limit));
            continue;
        }
        const long verified = SSL_get_verify_result(ssl_.get());
        if (verified != X509_V_OK) {
            return fail(std::string("the client's certificate was refused: ") +
                        X509_verify_cert_error_string(verified));
        }
        std::string reason = TakeTlsError();
        if (reason.empty())
            reason = error == SSL_ERROR_SYSCALL && accept_errno != 0 ? std::strerror(accept_errno)
                                                                     : "the client ended it";
        return fail("TLS handshake failed: " + reason);
    }
    // The socket stays non-blocking: a receive waits for a whole record itself (Read), so a
    // record that has begun to arrive never holds a wait with a time limit past its limit.
    open_ = true;
    return std::nullopt;
}

int TlsChannel::AwaitSocket(int error, int timeout_ms) {
    pollfd watched{socket_.get(),
                   static_cast<short>(error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
    return ::poll(&watched, 1, timeout_ms);
}

ssize_t TlsChannel::Read(void *buffer, std::size_t size, bool peek) {
    if (!open_) {
        errno = EBADF;
        return -1;
    }
    const int most = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
    int error = SSL_ERROR_NONE;
    for (;;) {
        ERR_clear_error();
        const int got =
            peek ? SSL_peek(ssl_.get(), buffer, most) : SSL_read(ssl_.get(), buffer, most);
        if (got > 0)
            return got;
        error = SSL_get_error(ssl_.get(), got);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            break;
        AwaitSocket(error, -1);  // a failed wait: the next call shows why
    }
    switch (error) {
        case SSL_ERROR_ZERO_RETURN:
            return 0;
        case SSL_ERROR_SYSCALL:
            if (errno == 0)
                return 0;
            return -1;
        default:
            ERR_clear_error();
            errno = EPROTO;
            return -1;
    }
}

ssize_t TlsChannel::Receive(void *buffer, std::size_t size) {
    return Read(buffer, size, false);
}

ssize_t TlsChannel::Peek(void *buffer, std::size_t size) {
    return Read(buffer, size, true);
}

// Input is there once a whole record has: a record's first bytes alone (read into the session
// already, or waiting in the socket) are no input, and the wait goes on for the rest within the
// same time.
int TlsChannel::WaitReadable(int timeout_ms) {
    if (!open_)
        return 1;  // the next receive fails at once
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        if (SSL_pending(ssl_.get()) > 0)
            return 1;
        // Decrypts what has come, without waiting: a record whole is input, or the close.
        unsigned char first = 0;
        ERR_clear_error();
        const int got = SSL_peek(ssl_.get(), &first, 1);
        const int error = got > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_.get(), got);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            return 1;  // the byte, the client's close or an error the receive reports
        int wait = -1;
        if (timeout_ms >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return 0;
            wait = static_cast<int>(left.count());
        }
        if (const int ready = AwaitSocket(error, wait); ready <= 0)
            return ready;
    }
}

// The socket's writes cannot raise SIGPIPE: every program ignores it from the start.
ssize_t TlsChannel::Send(const void *buffer, std::size_t size) {
    if (!open_) {
        errno = EBADF;
        return -1;
    }
    if (size == 0)
        return 0;
    const int most = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
    int error = SSL_ERROR_NONE;
    for (;;) {
        ERR_clear_error();
        const int sent = SSL_write(ssl_.get(), buffer, most);
        if (sent > 0)
            return sent;
        error = SSL_get_error(ssl_.get(), sent);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            break;
        // The same call again once the socket allows: a send blocks as on a blocking socket.
        AwaitSocket(error, -1);
    }
    if (error != SSL_ERROR_SYSCALL || errno == 0)
        errno = EPIPE;
    ERR_clear_error();
    return -1;
}

void TlsChannel::Close() {
    if (open_)
        SSL_shutdown(ssl_.get());
    open_ = false;
    ERR_clear_error();
    if (socket_)
        CloseGracefully(socket_.release(), kCloseLinger);
}

}  // namespace dbferry::gateway
