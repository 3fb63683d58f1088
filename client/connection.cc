// A connection to the gateway: connect, login, statements, the start of a query, logout.
#include <string.h>

#include <dbferry/client.hpp>

#include "channel.h"
#include "wire.h"

namespace dbferry::client {

using detail::Channel;
using detail::Phase;
using detail::RequestKind;

namespace {

// Why no request can start on `channel` now, or nullopt when one can.
std::optional<Error> cannot_start(const Channel *channel, bool needs_login) {
    // Has to come first: a moved-from Connection has no channel to look into, and a closed channel
    // is not idle either, so the next test would call it busy.
    if (channel == nullptr || channel->phase == Phase::closed)
        return Error{Errc::not_connected, "the connection is closed"};
    if (channel->phase != Phase::idle) {
        return Error{Errc::busy,
                     "a query's rows are still being read on this connection; read them to the "
                     "end or stop the query first"};
    }
    // login() and logout() pass false here, since both may run before a login has succeeded.
    if (needs_login && !channel->logged_in)
        return Error{Errc::not_logged_in, "log in before sending statements or queries"};
    return std::nullopt;
}

}  // namespace

Connection::Connection(std::unique_ptr<Channel> channel) noexcept : channel_(std::move(channel)) {}
// Leaves `other` without a channel. Its later requests answer not_connected, and close() on it
// does nothing.
Connection::Connection(Connection &&other) noexcept = default;

Connection &Connection::operator=(Connection &&other) noexcept {
    if (this != &other) {
        // The channel being replaced is closed directly, without the logout that the destructor
        // attempts. The self-assignment test above keeps an object from closing its own channel.
        close();
        channel_ = std::move(other.channel_);
    }
    return *this;
}

Connection::~Connection() {
    // A logout can start only on an idle channel. With a query's rows still unread, the connection
    // is simply closed.
    if (channel_ && channel_->phase == Phase::idle && channel_->logged_in) {
        // Logging out lets the gateway's process end cleanly instead of meeting a closed socket.
        if (channel_->options().timeout.count() <= 0)
            channel_->options().timeout = std::chrono::seconds(5);
        (void)logout();
    }
    // A successful logout has closed the channel already, so the channel's close() must tolerate a
    // second call. This one covers the other cases.
    close();
}

Result<Connection> Connection::connect(std::string_view host, std::uint16_t port,
                                       const Options &options) {
    auto socket = detail::connect_tcp(host, port, options.timeout);
    if (!socket)
        return socket.error();
    if (!options.tls.on())
        return Connection(std::make_unique<Channel>(std::move(*socket), options));
    // The deadline is computed after the TCP connection stands, so the TLS start gets a full
    // timeout of its own.
    auto tls = detail::TlsSession::start(socket->fd(), options.tls, host,
                                         detail::deadline_after(options.timeout));
    if (!tls)
        return tls.error();
    return Connection(std::make_unique<Channel>(std::move(*socket), options, std::move(*tls)));
}

Status Connection::login(const Login &login) {
    if (auto e = cannot_start(channel_.get(), false))
        return *std::move(e);
    // The order here is the order on the wire: host, user, password, database. The second text
    // names the word in an error message.
    const std::pair<std::string_view, const char *> words[] = {
        {login.host, "database host"},
        {login.user, "user name"},
        {login.password, "password"},
        {login.database, "database name"},
    };
    // The line gets all its room at once, so that no unwiped copy of the password is left
    // behind by a reallocation.
    // The request for batched results and reply details rides in front of the first login, in
    // the same send: the gateway answers the two lines in turn, so asking costs no round trip
    // of its own.
    const Options &options = channel_->options();
    std::string features(detail::kAskFeatures);
    if (options.batches)
        features.append(" ").append(detail::kBatchesFeature);
    if (options.details)
        features.append(" ").append(detail::kDetailsFeature);
    // The features are asked for once per connection. A later login on it keeps the answers stored
    // from the first.
    const bool ask = (options.batches || options.details) && !channel_->asked_for_batches;
    // Counts the feature line even when it is not sent, so the sum is an upper bound. Each word
    // takes its bytes and one blank: "root" adds 5. Whatever else is added to the line must be
    // counted here too, or the string may reallocate.
    std::size_t length = features.size() + detail::kLineEnd.size() + detail::kConnect.size();
    for (const auto &entry : words)
        length += 1 + entry.first.size();
    std::string line;
    line.reserve(length);
    if (ask)
        line.append(features).append(detail::kLineEnd);
    line += detail::kConnect;
    for (const auto &[word, what] : words) {
        if (auto e = detail::check_login_word(word, what)) {
            // When the database name is refused, the line already holds the password, so this
            // early return has to wipe it as well.
            explicit_bzero(line.data(), line.size());
            return *std::move(e);
        }
        line += ' ';
        line += word;
    }
    Status sent = channel_->send_request(line, true);
    // Wiped before the outcome of the send is looked at, so that success and failure both pass
    // through it.
    explicit_bzero(line.data(), line.size());
    if (!sent)
        return sent;
    if (ask) {
        channel_->asked_for_batches = true;
        // Two lines were sent, so two replies are due, and this one comes first. Leaving it unread
        // would make it pass for the reply to the login.
        auto offer = channel_->read_line();
        if (!offer)
            return offer.error();
        const std::optional<std::size_t> rows = detail::batches_offered(*offer);
        if (!rows) {
            return channel_->fail(
                {Errc::protocol_violation, "unexpected reply to the request for batched results: " +
                                               detail::printable(*offer)});
        }
        // When just the details were wanted, the row count is stored as 0. That keeps open_query()
        // from accepting a batched header and makes batched() false.
        channel_->batch_rows = options.batches ? *rows : 0;
        channel_->details = options.details && detail::details_offered(*offer);
    }
    auto reply = channel_->read_line();
    if (!reply)
        return reply.error();
    if (*reply == detail::kConnectOk) {
        channel_->logged_in = true;
        return {};
    }
    if (*reply == detail::kConnectNo) {
        Error refused{Errc::login_refused,
                      "the gateway refused the login (CONNECTDB_NO): the database server, user, "
                      "password or database was not accepted"};
        // The details follow on the same connection, so they are read before it is closed. If
        // reading them fails, that error is returned in place of the refusal.
        if (Status s = channel_->read_error_details(refused); !s)
            return s.error();
        channel_->close();
        return refused;
    }
    return channel_->fail(
        {Errc::protocol_violation, "unexpected reply to the login: " + detail::printable(*reply)});
}

Result<ExecuteResult> Connection::execute(std::string_view statement) {
    if (auto e = cannot_start(channel_.get(), true))
        return *std::move(e);
    if (auto e = detail::check_request(statement, "statement"))
        return *std::move(e);
    // Decided before anything is sent, because the other kinds have replies that this method does
    // not read. A login or logout sent from here would also bypass the channel's logged_in flag.
    switch (detail::classify(statement)) {
        case RequestKind::query:
            return Error{Errc::invalid_request,
                         "SELECT and SHOW are queries: run them with query() or open_query()"};
        case RequestKind::login:
            return Error{Errc::invalid_request, "log in with login(), not execute()"};
        case RequestKind::logout:
            return Error{Errc::invalid_request, "log out with logout(), not execute()"};
        case RequestKind::other:
            break;
    }
    if (Status s = channel_->send_request(statement); !s)
        return s.error();
    auto reply = channel_->read_line();
    if (!reply)
        return reply.error();
    auto result = detail::decode_execute_reply(*reply);
    if (!result) {
        Error error = result.error();
        // A reply that could not be understood goes through the channel's fail(). The other errors
        // are ordinary answers to the statement.
        if (error.code == Errc::protocol_violation)
            return channel_->fail(std::move(error));
        // The gateway's own WRONG_OPERATOR is no failure of the database and has no details.
        if (error.code != Errc::unknown_operator) {
            if (Status s = channel_->read_error_details(error); !s)
                return s.error();
        }
        return error;
    }
    // Once details are agreed, a success is followed by one more line. It must be consumed here,
    // or the next request would take it for its own reply.
    if (channel_->details) {
        auto counts = channel_->read_line();
        if (!counts)
            return counts.error();
        if (!detail::decode_ok_details(*counts, *result)) {
            return channel_->fail({Errc::protocol_violation, "unexpected line after EXECUTE_OK: " +
                                                                 detail::printable(*counts)});
        }
    }
    return result;
}

Result<QueryStream> Connection::open_query(std::string_view query) {
    if (auto e = cannot_start(channel_.get(), true))
        return *std::move(e);
    if (auto e = detail::check_request(query, "query"))
        return *std::move(e);
    if (detail::classify(query) != RequestKind::query) {
        return Error{Errc::invalid_request,
                     "not a query: its first word is neither SELECT nor SHOW (use execute())"};
    }
    if (Status s = channel_->send_request(query); !s)
        return s.error();
    auto reply = channel_->read_line();
    if (!reply)
        return reply.error();
    if (*reply == detail::kBegin) {
        // Leaving the idle phase is what makes cannot_start() refuse further requests while the
        // rows are being read.
        channel_->phase = Phase::owe_ready;
        // The stream gets a plain pointer and does not own the channel, so the channel must
        // outlive it. Moving the Connection leaves that pointer valid, since the channel itself
        // stays where it is.
        return QueryStream(channel_.get());
    }
    // A column header is accepted only when batches were agreed at login. Without that agreement,
    // or without a readable count, the reply falls through to the error checks below.
    if (channel_->batch_rows > 0) {
        if (const auto columns = detail::count_after(*reply, detail::kColumns)) {
            QueryStream stream(channel_.get());
            if (Status s = detail::without_bad_alloc(channel_.get(),
                                                     [&] { return stream.read_header(*columns); });
                !s) {
                return s.error();
            }
            return stream;
        }
    }
    std::optional<Error> failed;
    if (*reply == detail::kErrorSelect)
        failed = Error{Errc::query_failed, "the database refused the query (ERROR SELECT)"};
    if (*reply == detail::kErrorStore) {
        failed = Error{Errc::query_not_stored,
                       "the query ran but the gateway could not store its result (ERROR STORE)"};
    }
    if (failed) {
        // Adds the database's details to the error before returning it. A failure while reading
        // them takes its place.
        if (Status s = channel_->read_error_details(*failed); !s)
            return s.error();
        return *std::move(failed);
    }
    return channel_->fail(
        {Errc::protocol_violation, "unexpected reply to a query: " + detail::printable(*reply)});
}

Status Connection::query(std::string_view query, const std::function<bool(const Row &)> &on_row) {
    auto stream = open_query(query);
    if (!stream)
        return stream.error();
    for (;;) {
        auto more = stream->next();
        if (!more)
            return more.error();
        if (!*more)
            return {};
        // A callback that returns false ends the query early. The result is then that of stop(),
        // so a failure while stopping still reaches the caller.
        if (!on_row(stream->row()))
            return stream->stop();
    }
}

Status Connection::logout() {
    if (auto e = cannot_start(channel_.get(), false))
        return *std::move(e);
    // Without a login there is nothing to sign off from, so the connection is closed without a
    // request.
    if (!channel_->logged_in) {
        channel_->close();
        return {};
    }
    if (Status s = channel_->send_request(detail::kDisconnect); !s)
        return s;
    auto reply = channel_->read_line();
    if (!reply)
        return reply.error();
    // The channel is closed normally only after the gateway has confirmed. Any other reply counts
    // as a protocol violation.
    if (*reply != detail::kDisconnectOk) {
        return channel_->fail({Errc::protocol_violation,
                               "unexpected reply to the logout: " + detail::printable(*reply)});
    }
    channel_->close();
    return {};
}

void Connection::close() noexcept {
    // Closes the channel but keeps the object, so later calls can still read its phase and report
    // not_connected.
    if (channel_)
        channel_->close();
}

bool Connection::is_open() const noexcept {
    // Also true while a query's rows are being read, so an open connection may still refuse a new
    // request as busy.
    return channel_ && channel_->phase != Phase::closed;
}

bool Connection::logged_in() const noexcept {
    return channel_ && channel_->logged_in;
}

bool Connection::batched() const noexcept {
    return channel_ && channel_->batch_rows > 0;
}

bool Connection::tls_resumed() const noexcept {
    return channel_ && channel_->tls_resumed();
}

}  // namespace dbferry::client
