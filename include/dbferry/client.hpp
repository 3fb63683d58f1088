// dbferry client: a C++20 library that speaks the gateway's line protocol.
//
// A Connection is one TCP connection to a gateway (port 3310 unless told otherwise). On it a
// program logs in to a database, runs statements, runs queries whose rows arrive one at a time,
// and logs out:
//
//   namespace dc = dbferry::client;
//   auto conn = dc::Connection::connect("gateway.example", dc::kDefaultPort);
//   if (!conn) return report(conn.error());          // connect_failed, timed_out
//   if (auto s = conn->login({"db-host", "shop", "secret", "shop"}); !s) return report(s.error());
//   auto done = conn->execute("INSERT INTO item VALUES (1, 'x'), (2, 'y')");
//   // done->affected_rows == 2 (std::nullopt from a gateway build that sends no count)
//   auto q = conn->query("SELECT id, name FROM item", [](const dc::Row &row) {
//       use(row[0], row[1]);                          // std::string_view, valid during the call
//       return true;                                  // false stops the query early
//   });
//   conn->logout();
//
// Batched results: unless Options::batches is false, login() also asks the gateway for its
// batched result dialogue (a gateway started with result_batches = true offers it). When the
// gateway offers it (batched() is true), a query's rows arrive many per round trip, every value
// arrives whole whatever its bytes, Row::value() tells NULL from the empty text, and
// QueryStream::columns() names the columns. Against a gateway that does not offer it, or a
// gateway build of any kind that does not know the request, the library falls back silently to
// the stock dialogue and its limits below.
//
// Conventions, once for the whole header:
//  - Errors are values, never exceptions: every operation returns Result<T> (or Status, which is
//    Result<void>), holding either the value or an Error with a typed code (Errc) and a message
//    for people. Only misuse throws: reading value() of a failed Result (std::bad_variant_access).
//    Memory that runs out while a query's header or rows arrive ends in out_of_memory; elsewhere
//    (building requests, copying values) std::bad_alloc passes to the caller.
//  - Texts are std::string_view and are sent as they are; the library never changes a statement.
//  - How a request is chosen mirrors the gateway: a text whose first blank-separated word is SELECT
//    or SHOW (any case) is a query and goes through query() or open_query(); every other text goes
//    through execute() and the gateway decides whether it is a statement (see is_query()).
//  - The password given to login() is sent to the gateway and nowhere else: no message, error or
//    trace of this library ever contains it.
//  - A Connection and the QueryStream open on it are used by one thread at a time.
//
// Limits of the stock wire format that callers see (none of them applies to batched results):
//  - A NULL value and an empty value arrive the same way: both are an empty field.
//  - The framing has no escape, so a value holding the byte 0x03 (the field end) or the pair
//    0x06 0x05 (the row end) cannot be told apart from it: a value holding 0x03 arrives as two
//    fields; one holding 0x06 0x05 anywhere ends its row early. The rest of that row then comes
//    where no bytes or a reply are due, which is reported as protocol_violation (the connection
//    is closed); when the rest has already arrived as the row is read, the shortened row is not
//    passed on. A value holding a NUL byte arrives only up to that byte.
//  - A row ends at its first 0x06 0x05 even when no field end comes right before it: the bytes
//    after the last field end then form the last field ("1" 0x03 "x" 0x06 0x05 is the row
//    "1", "x", like "1" 0x03 "x" 0x03 0x06 0x05).
//  - A request is one line: it cannot hold the pair CR LF or a NUL byte, and it is at most 4998
//    bytes. The gateway drops CR and LF bytes at its very end. Its first word, and a statement's
//    second word, are at most 90 bytes (the gateway drops the connection on a longer one, so the
//    library refuses it beforehand). The words of login() are sent blank-separated: none may be
//    empty or hold a blank, CR, LF or NUL.
//  - The gateway sends no column names and no field count; a row's size() is its field count.
//  - In a batched connection the gateway reads a request line the same way, so those limits of
//    requests stay.
#ifndef DBFERRY_CLIENT_HPP
#define DBFERRY_CLIENT_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace dbferry::client {

// The gateway's port when none is given.
inline constexpr std::uint16_t kDefaultPort = 3310;
// What each field of a row counts against Options::max_row_bytes beyond its value's bytes.
inline constexpr std::size_t kFieldOverhead = 16;

// The kind of every outcome other than success. Each is distinct so that callers can tell them
// apart without reading messages.
enum class Errc {
    login_refused = 1,   // the gateway answered CONNECTDB_NO; it has closed the connection
    statement_refused,   // EXECUTE_NO: the database refused or failed the statement
    query_failed,        // ERROR SELECT: the database refused or failed the query
    query_not_stored,    // ERROR STORE: the query ran but its result could not be stored
    drop_refused,        // "Cannot drop database": the gateway never drops a database
    unknown_operator,    // WRONG_OPERATOR: the first word is no keyword of this gateway build
    connection_lost,     // the gateway closed the connection or the socket failed
    protocol_violation,  // the gateway sent bytes the dialogue does not allow
    timed_out,           // a step did not complete within Options::timeout
    connect_failed,      // the gateway's address could not be resolved or connected to
    invalid_request,     // the text cannot be sent as it is (see the limits above); nothing sent
    not_connected,       // the connection was closed, lost, logged out or refused earlier
    not_logged_in,       // a statement or query before a successful login; nothing sent
    busy,                // a query's rows are still being read on this connection
    tls_failed,          // TLS could not be set up or was refused (see Options::tls); the
                         // message gives the reason, e.g. the certificate check that failed
    out_of_memory,       // memory ran out while a query's header or rows arrived; the
                         // connection is closed (the dialogue would be out of step)
};

// A short stable name of the code, e.g. "login_refused".
const char *errc_name(Errc code) noexcept;

// A failed outcome: its kind and a message for people (one line, never the password). On a
// connection with reply details (Options::details, and a gateway that offers them), a failure
// the gateway answered carries the database's error: its number in db_code, its SQLSTATE in
// sqlstate and its message, as the database gave it (any bytes), in message. A refusal by the
// gateway's own rules has db_code 0 and a message of the gateway's. Without details db_code is
// 0 and sqlstate empty.
//   ERROR 1146 (42S02): Table 'shop.nosuch' doesn't exist
//   -> {Errc::query_failed, "Table 'shop.nosuch' doesn't exist", 1146, "42S02"}
struct Error {
    Errc code;
    std::string message;
    unsigned db_code = 0;
    std::string sqlstate = {};
};

// Either a T or an Error. Test it with `if (result)` before reading value() or `->`.
template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T &value() & { return std::get<0>(state_); }
    const T &value() const & { return std::get<0>(state_); }
    T &&value() && { return std::get<0>(std::move(state_)); }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

    // The error of a failed result.
    const Error &error() const { return std::get<1>(state_); }

  private:
    std::variant<T, Error> state_;
};

// Success or an Error.
template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const noexcept { return !error_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }
    const Error &error() const { return *error_; }

  private:
    std::optional<Error> error_;
};
using Status = Result<void>;

// One row of a query result: its fields as byte strings, in column order. A Row owns its bytes;
// the views it hands out stay valid as long as the Row is neither changed nor destroyed. The
// row a batched QueryStream hands out (row(), or the Row of query()'s on_row) views the bytes
// the stream received instead, which stay until the stream's next row; a copy of it owns them.
class Row {
  public:
    Row() = default;
    // A row of the given fields (for tests and for programs that build rows themselves).
    Row(std::initializer_list<std::string_view> fields);
    explicit Row(std::span<const std::string_view> fields);
    // A copy owns its bytes, also the copy of a row a QueryStream hands out.
    Row(const Row &other);
    Row &operator=(const Row &other);
    Row(Row &&) noexcept = default;
    Row &operator=(Row &&) noexcept = default;
    ~Row() = default;

    // The number of fields.
    std::size_t size() const noexcept { return fields_ != nullptr ? count_ : ends_.size(); }
    bool empty() const noexcept { return size() == 0; }
    // Field i, 0 <= i < size(); NULL and the empty value both give "".
    std::string_view operator[](std::size_t i) const noexcept;
    // Field i, or std::nullopt when it is NULL. Only a batched connection tells NULL apart;
    // in the stock dialogue a NULL arrives as the empty value and this is never std::nullopt.
    //   row.value(1) == std::nullopt;  row[1] == ""
    std::optional<std::string_view> value(std::size_t i) const noexcept;
    bool is_null(std::size_t i) const noexcept;

    // Appends a field: its bytes, or std::nullopt for NULL.
    void push_back(std::optional<std::string_view> value);
    // Removes every field, keeping the memory for the next row.
    void clear() noexcept;
    // All fields as copies.
    std::vector<std::string> to_strings() const;

    // Replaces the row by the fields of `bytes`, a row as the gateway sends it less its row end:
    // each value followed by 0x03, where the last value may lack its 0x03 (the bytes after the
    // last 0x03, when there are any, form the last field). False, leaving the row empty, when
    // `bytes` holds the row end 0x06 0x05 (the row would have ended there).
    //   row.assign_wire("1\x03x\x03\x03") -> true; row.size() == 3, row[2] == ""
    //   row.assign_wire("1\x03x") -> true; row.size() == 2, row[1] == "x"
    //   row.assign_wire("") -> true; row.size() == 0
    bool assign_wire(std::string_view bytes);

  private:
    friend class QueryStream;
    // The length that marks a NULL field of a row of a batch.
    static constexpr std::size_t kNullField = ~std::size_t{0};
    // Makes the row one of a batch: `count` fields whose values lie in `base`, each given by
    // two numbers in `fields` (its offset from base, its length or kNullField). The row then
    // owns none of its bytes: they are the stream's, which keeps them until its next row.
    void view(const char *base, const std::size_t *fields, std::size_t count) noexcept;

    std::string bytes_;              // the values back to back, without separators
    std::vector<std::size_t> ends_;  // end offset in bytes_ of each field
    std::vector<bool> nulls_;        // true for each NULL field; empty while the row has none
    // A row of a batch: where its values are (see view()); fields_ is null for a row that owns
    // its bytes.
    const char *base_ = nullptr;
    const std::size_t *fields_ = nullptr;
    std::size_t count_ = 0;
};

// A column of a batched query's result: its name as the database gives it (its alias when the
// query names one) and the name of its SQL type ("INT", "VARCHAR", "BLOB" ...).
struct Column {
    std::string name;
    std::string type;
    friend bool operator==(const Column &, const Column &) = default;
};

// TLS to the gateway (it serves TLS on the addresses of its setting tls_listen). The protocol
// inside is the same. Files are PEM; empty fields are not used.
struct TlsOptions {
    // TLS even without ca_file: the gateway's certificate is then checked against the system's
    // CA certificates. TLS is on whenever ca_file is given.
    bool enabled = false;
    // CA certificates that must have signed the gateway's certificate.
    std::string ca_file;
    // A certificate and its key for a gateway that asks for one (its setting tls_client_ca).
    std::string cert_file;
    std::string key_file;
    // The name the gateway's certificate must carry (a host name or an IP address); empty: the
    // host given to Connection::connect().
    std::string server_name;
    // Keep the session a gateway gives (when it offers resumption: its setting
    // tls_session_lifetime) and offer it on the next connection to the same address with the
    // same files and name, which then skips the certificate exchange. A session is offered
    // once; each resumed connection gets a new one. The sessions are held in this process's
    // memory only.
    bool resume = true;

    bool on() const noexcept { return enabled || !ca_file.empty(); }
};

// Settings of a connection.
struct Options {
    // A deadline for each step of the dialogue, counted from the step's start: connecting to
    // each address tried; each line the client sends, until the socket has taken all of it; and
    // each reply line or row the client then waits for, until it has arrived whole (its CR LF or
    // row end included). So a gateway that sends a reply a byte at a time cannot stretch the
    // wait: the whole reply must be there in time. The gateway answers a statement or query only
    // once the database is done with it, so that time counts. Time the client spends between
    // steps (in a query's on_row, between calls of QueryStream::next()) does not count, and a
    // step runs out only when the client has to wait for more bytes past its deadline (bytes
    // already received are always read). Zero sets no deadline. A step that runs out ends in
    // timed_out and closes the connection (the dialogue would be out of step).
    std::chrono::milliseconds timeout{0};
    // A row longer than this many bytes is refused as protocol_violation (a guard against a
    // peer that never sends a row end). Each field counts its value's bytes plus
    // kFieldOverhead, what the library keeps for it, so a row of many empty values is bounded
    // by its memory as well.
    std::size_t max_row_bytes = std::size_t{64} << 20;
    // A result of more columns than this (a batched result's header, or a stock row's fields)
    // is refused as protocol_violation before anything is kept for them.
    std::size_t max_columns = 4096;
    // Ask the gateway for batched results at login (one more line in the login's send, no
    // extra round trip). false: never ask; every query takes the stock dialogue.
    bool batches = true;
    // The rows asked for per batch; the gateway may send fewer (it caps them).
    std::size_t batch_rows = 1000;
    // Ask the gateway for reply details at login, in the same request as batches (no extra
    // round trip): the database's error on every failure (Error::db_code, sqlstate, message)
    // and the counts of every statement (ExecuteResult). A gateway that offers none is used as
    // it is. false: never ask.
    bool details = true;
    // In the stock result dialogue (no batches), answer a row with OK and the next row's WAIT
    // in one send, so each further row costs one round trip instead of two. Exact with any
    // gateway: after the last row the gateway takes the WAIT as the closing line that follows
    // END, and the client then sends no OK_END; a stop is still the answer to a row. It pays
    // only against a gateway with `tcp_nodelay = true`, or one that sends STRING and the row
    // in one send once the WAIT has come (dbferry gateways from this version on): with
    // Nagle's algorithm on the gateway's socket and the two sent apart, the row waits for the
    // client's delayed acknowledgement, some 40 ms a row. Off by default.
    bool pipeline_rows = false;
    // Asked while a query's rows are read, for a wish to stop that comes from outside the row
    // loop, such as a flag that a SIGINT handler sets (Ctrl-C at a terminal): before each
    // answer that lets the result go on (READY, a row's OK, the WAIT for the next row, MORE for
    // the next batch), after each row or batch received, and while the gateway's next step is
    // on its way after READY, OK or MORE: before each wait for its bytes (with every signal
    // held back from the asking until the wait starts, so none is missed in between) and again
    // whenever a signal ends that wait. Once it returns true the query stops as
    // QueryStream::stop() stops it: the stop is sent in place of the answer due, or, while a
    // step is on its way, at once ahead of it (the gateway takes it as the answer to that step,
    // or as the line after END); rows received but not handed out are dropped, and
    // QueryStream::next() gives false with stopped() true (query() returns success without
    // calling on_row again). A result that the gateway ends with END before the stop reaches
    // it, with every row handed out, ends as it would have; one it ends with a failure gives
    // that failure. With pipeline_rows a WAIT sent ahead is answered by the row, which is then
    // dropped. Empty: never asked, and the dialogue is exactly as without it.
    std::function<bool()> stop_requested;
    // TLS; off unless tls.on(). With TLS, connect() also runs the handshake (within timeout)
    // and checks the gateway's certificate and name; failures are tls_failed. At least TLS 1.2.
    TlsOptions tls;
};

// What login() sends: the database server's host as the gateway sees it, the user, the password
// and the database to use.
struct Login {
    std::string host;
    std::string user;
    std::string password;
    std::string database;
};

// What a statement that ran reports.
struct ExecuteResult {
    // The affected-row count the gateway sent; std::nullopt from a build that sends none
    // (dbferry8). The gateway passes the database's 32-bit view of the count, so -1 means the
    // database had no count to give.
    std::optional<std::int64_t> affected_rows;
    // With reply details: the id the statement gave a new row (AUTO_INCREMENT; 0 when none) and
    // its count of warnings; std::nullopt without details. With details affected_rows is
    // always there, from dbferry8 too.
    std::optional<std::uint64_t> insert_id = {};
    std::optional<std::uint64_t> warnings = {};
};

// True when the gateway runs `text` as a query: its first blank-separated word is SELECT or SHOW,
// in any case. Only the blank separates words, as in the gateway.
//   is_query("  select 1") == true;  is_query("SELECT\t1") == false;  is_query("WITH x ...") ==
//   false
bool is_query(std::string_view text) noexcept;

namespace detail {
class Channel;
}

class QueryStream;

// One connection to a gateway. Move-only; the destructor logs out when logged in and idle
// (waiting at most Options::timeout, or 5 seconds when that is zero) and closes the socket.
class Connection {
  public:
    // Resolves `host` (a name or an IPv4/IPv6 address), connects to the first address that
    // answers and sets TCP_NODELAY (the gateway never answers OK_END, so without it the next
    // request would wait for a delayed acknowledgement). connect_failed or timed_out on failure;
    // with options.tls on, tls_failed when the handshake or the certificate check fails.
    static Result<Connection> connect(std::string_view host, std::uint16_t port = kDefaultPort,
                                      const Options &options = {});

    Connection(Connection &&other) noexcept;
    Connection &operator=(Connection &&other) noexcept;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection();

    // Logs in: CONNECTDB with host, user, password and database. login_refused when the gateway
    // answers CONNECTDB_NO (it then closes the connection: connect again to retry). Logging in
    // again replaces the database connection on the gateway's side.
    Status login(const Login &login);

    // Runs a text that is no query. EXECUTE_OK gives the affected-row count where the build sends
    // one; otherwise statement_refused, drop_refused or unknown_operator, after which the
    // connection is still usable. A query, CONNECTDB or DISCONNECTDB is refused as
    // invalid_request (use query(), login(), logout()).
    Result<ExecuteResult> execute(std::string_view statement);

    // Runs a query and calls `on_row` for each row as it arrives; when `on_row` returns false
    // the query stops early: the gateway is told so, no further row is sent, and the connection
    // is ready for the next request. query_failed or query_not_stored when the gateway refuses
    // the query; a gateway that streams results (its setting result_buffering = "stream") can
    // also end one with either after some rows, when the database fails it midway (query_failed
    // when the gateway's statement_timeout stopped it), and the connection is then ready for the
    // next request too. The Row passed is valid only during the call.
    Status query(std::string_view query, const std::function<bool(const Row &)> &on_row);

    // Runs a query and returns a stream that reads its rows one at a time (see QueryStream).
    // Until the stream has ended or stopped, other requests on this connection answer busy.
    // The stream refers to this connection, which must outlive it (moving the Connection is
    // fine).
    Result<QueryStream> open_query(std::string_view query);

    // Logs out (DISCONNECTDB); the gateway then closes the connection.
    Status logout();

    // Closes the socket at once, without logging out.
    void close() noexcept;

    // True until the connection is closed, lost, logged out or refused.
    bool is_open() const noexcept;
    bool logged_in() const noexcept;
    // True when the gateway offered batched results at login, so queries take that dialogue.
    bool batched() const noexcept;
    // True when the connection is TLS and resumed an earlier session (TlsOptions::resume).
    bool tls_resumed() const noexcept;

  private:
    explicit Connection(std::unique_ptr<detail::Channel> channel) noexcept;
    std::unique_ptr<detail::Channel> channel_;
};

// The rows of one query, read one at a time:
//
//   auto stream = conn.open_query("SELECT id FROM item");
//   if (!stream) return report(stream.error());
//   for (const dc::Row &row : *stream) use(row[0]);
//   if (!stream->status()) return report(stream->status().error());
//
// or with next(): `while (auto more = stream->next(); more && *more) use(stream->row());`.
// Destroying a stream that has not ended stops the query early, as stop() does.
class QueryStream {
  public:
    QueryStream(QueryStream &&other) noexcept;
    QueryStream &operator=(QueryStream &&other) noexcept;
    QueryStream(const QueryStream &) = delete;
    QueryStream &operator=(const QueryStream &) = delete;
    ~QueryStream();

    // Reads the next row: true with the row in row(), false when no row is left (the dialogue
    // has ended and the connection is ready), or the error that ended the stream. After
    // query_failed or query_not_stored (a result the gateway could not read to its end; see
    // Connection::query()) the connection is ready for the next request.
    Result<bool> next();
    // The row read by the last next() that gave true; valid until the next call of next().
    const Row &row() const noexcept { return row_; }
    // Stops the query early: the gateway sends no further row and the connection is ready for
    // the next request. Does nothing when the stream has already ended. In a batched
    // connection the next batch is always asked for as soon as one arrives, so a stop first
    // reads (and drops) the batch already on its way.
    Status stop();
    // True when the stream has ended: every row read, stopped, or failed.
    bool done() const noexcept;
    // True when the query was stopped before its end, by stop() or Options::stop_requested.
    bool stopped() const noexcept { return stopped_; }
    // The columns of the result, from a batched connection; empty from the stock dialogue,
    // which sends none. Valid as long as the stream.
    const std::vector<Column> &columns() const noexcept { return columns_; }
    // The error that ended a range-for loop over the stream, or success.
    const Status &status() const noexcept { return status_; }

    // An input iterator over the rows; an error ends the iteration and is kept in status().
    class iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Row;
        using difference_type = std::ptrdiff_t;
        using pointer = const Row *;
        using reference = const Row &;

        iterator() = default;
        reference operator*() const noexcept { return stream_->row(); }
        pointer operator->() const noexcept { return &stream_->row(); }
        iterator &operator++();
        void operator++(int) { ++*this; }
        friend bool operator==(const iterator &a, const iterator &b) noexcept {
            return a.stream_ == b.stream_;
        }

      private:
        friend class QueryStream;
        explicit iterator(QueryStream *stream) noexcept : stream_(stream) {}
        QueryStream *stream_ = nullptr;  // null at the end
    };
    // Reads the first row; call once per stream.
    iterator begin();
    iterator end() noexcept { return iterator(); }

  private:
    friend class Connection;
    explicit QueryStream(detail::Channel *channel) noexcept : channel_(channel) {}
    // The batched dialogue: the header of `count` columns and the line after it; the next
    // row, from the batch held or a new one; the line after the header or a batch.
    // With `ask`, a NEXT after a batch asks for the next one at once.
    Status read_header(std::size_t count);
    Result<bool> next_batched();
    Result<bool> read_next();
    Status receive_batch(bool ask);
    Status read_after(std::string_view line, bool ask);
    // Options::stop_requested asked (once it said yes, always yes), and the stop it asks for.
    bool stop_asked();
    Result<bool> stop_asked_for();

    detail::Channel *channel_;  // null once ended or moved from
    Row row_;
    Status status_;
    bool batched_ = false;
    std::vector<Column> columns_;
    // The rows of the last batch, from row next_ on not handed out yet: per value its offset
    // in the batch's bytes (which the connection keeps in its buffer until the next batch is
    // read) and its length (Row::kNullField for NULL), columns_.size() values a row.
    std::vector<std::size_t> batch_;
    std::size_t batch_size_ = 0;  // the rows of that batch
    std::size_t next_ = 0;
    std::size_t asked_ = 0;  // the rows the batch on its way was asked for with
    // What follows the last row of batch_: more batches to ask for, the end, or an error.
    enum class After { more, end, error } after_ = After::more;
    Error after_error_{};
    bool stop_asked_ = false;
    bool stopped_ = false;
};

}  // namespace dbferry::client

#endif
