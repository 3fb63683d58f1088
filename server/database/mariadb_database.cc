// The database seam over MariaDB Connector/C: one MYSQL handle, stored and streamed results, the
// connection options of the run-time settings, and the safe form of every login (no local files
// for the server, password methods only).
#include "mariadb_database.h"

#include <ma_pvio.h>
#include <mysqld_error.h>
#include <string.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "auth_methods.h"

namespace dbferry::gateway {
namespace {

// A stored result's values are wiped before it is freed: the next connection a pool process
// serves must not find the rows of the one before in its heap. (A streamed result's rows are in
// the connection's packet buffer, wiped when the connection closes.)
struct FreeResult {
    void operator()(MYSQL_RES *result) const {
        if (result->data != nullptr && mysql_num_rows(result) > 0) {
            const unsigned fields = mysql_num_fields(result);
            mysql_data_seek(result, 0);
            while (const MYSQL_ROW row = mysql_fetch_row(result)) {
                const unsigned long *lengths = mysql_fetch_lengths(result);
                for (unsigned i = 0; i < fields; ++i) {
                    if (row[i] != nullptr)
                        explicit_bzero(row[i], lengths[i]);
                }
            }
        }
        mysql_free_result(result);
    }
};
using ResultOwner = std::unique_ptr<MYSQL_RES, FreeResult>;

// handle is null for a stored result, whose rows never fail; a streamed one reads each row
// over handle's connection, which outlives it.
class MariaDbResult final : public QueryResult {
  public:
    MariaDbResult(ResultOwner result, MYSQL *handle)
        : result_(std::move(result)), handle_(handle) {}
    unsigned FieldCount() const override { return mysql_num_fields(result_.get()); }
    std::vector<Column> Columns() const override;
    const char *const *FetchRow() override { return mysql_fetch_row(result_.get()); }
    const unsigned long *Lengths() const override { return mysql_fetch_lengths(result_.get()); }
    bool Failed() const override { return handle_ != nullptr && mysql_errno(handle_) != 0; }

  private:
    ResultOwner result_;
    MYSQL *handle_;
};

// The numbers of the client library's own errors, which it makes up itself rather than receives
// from the server.
constexpr unsigned kClientErrorFirst = 2000;
constexpr unsigned kClientErrorLast = 2999;

// The character set number the server gives a column of bytes rather than text.
constexpr unsigned kBinaryCharset = 63;

// The SQL name of a column's type. Text and byte columns share their wire types; the character
// set tells them apart.
const char *TypeName(const MYSQL_FIELD &field) {
    const bool binary = field.charsetnr == kBinaryCharset;
    switch (field.type) {
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL:
            return "DECIMAL";
        case MYSQL_TYPE_TINY:
            return "TINYINT";
        case MYSQL_TYPE_SHORT:
            return "SMALLINT";
        case MYSQL_TYPE_INT24:
            return "MEDIUMINT";
        case MYSQL_TYPE_LONG:
            return "INT";
        case MYSQL_TYPE_LONGLONG:
            return "BIGINT";
        case MYSQL_TYPE_FLOAT:
            return "FLOAT";
        case MYSQL_TYPE_DOUBLE:
            return "DOUBLE";
        case MYSQL_TYPE_NULL:
            return "NULL";
        case MYSQL_TYPE_TIMESTAMP:
            return "TIMESTAMP";
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE:
            return "DATE";
        case MYSQL_TYPE_TIME:
            return "TIME";
        case MYSQL_TYPE_DATETIME:
            return "DATETIME";
        case MYSQL_TYPE_YEAR:
            return "YEAR";
        case MYSQL_TYPE_BIT:
            return "BIT";
        case MYSQL_TYPE_JSON:
            return "JSON";
        case MYSQL_TYPE_ENUM:
            return "ENUM";
        case MYSQL_TYPE_SET:
            return "SET";
        case MYSQL_TYPE_GEOMETRY:
            return "GEOMETRY";
        case MYSQL_TYPE_VARCHAR:
        case MYSQL_TYPE_VAR_STRING:
            return binary ? "VARBINARY" : "VARCHAR";
        case MYSQL_TYPE_STRING:
            return binary ? "BINARY" : "CHAR";
        case MYSQL_TYPE_TINY_BLOB:
        case MYSQL_TYPE_MEDIUM_BLOB:
        case MYSQL_TYPE_LONG_BLOB:
        case MYSQL_TYPE_BLOB:
            return binary ? "BLOB" : "TEXT";
        default:
            return "UNKNOWN";
    }
}

std::vector<Column> MariaDbResult::Columns() const {
    const unsigned count = mysql_num_fields(result_.get());
    const MYSQL_FIELD *fields = mysql_fetch_fields(result_.get());
    std::vector<Column> columns;
    columns.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        columns.push_back(
            {std::string(fields[i].name, fields[i].name_length), TypeName(fields[i])});
    return columns;
}

// Sets the options of a fresh handle; false when the library refuses one.
bool SetOptions(MYSQL *handle, const ConnectOptions &options) {
    if (options.connect_timeout > 0 &&
        mysql_options(handle, MYSQL_OPT_CONNECT_TIMEOUT, &options.connect_timeout) != 0)
        return false;
    if (options.read_timeout > 0 &&
        mysql_options(handle, MYSQL_OPT_READ_TIMEOUT, &options.read_timeout) != 0)
        return false;
    if (options.statement_timeout > 0) {
        // Run by the library right after it connects; when the server refuses it, the connect
        // fails, so no session runs without the limit that was asked for.
        const std::string limit =
            "SET SESSION max_statement_time=" + std::to_string(options.statement_timeout);
        if (mysql_options(handle, MYSQL_INIT_COMMAND, limit.c_str()) != 0)
            return false;
    }
    return true;
}

// The options of every handle: the library never sends a local file (LOAD DATA LOCAL INFILE,
// or a server that asks for one without such a statement), and runs only the authentication
// plugins that prove the password.
bool SetSafeOptions(MYSQL *handle) {
    const unsigned int local_infile = 0;
    return mysql_optionsv(handle, MYSQL_OPT_LOCAL_INFILE, &local_infile) == 0 &&
           mysql_optionsv(handle, MARIADB_OPT_RESTRICTED_AUTH, kPasswordClientPlugins) == 0;
}

// The library keeps a copy of the password in the handle (for a reconnect, which is off); it is
// wiped as soon as the connect call returns.
void WipeKeptPassword(MYSQL *handle) {
    if (handle->passwd != nullptr)
        explicit_bzero(handle->passwd, std::strlen(handle->passwd));
}

bool OverUnixSocket(MYSQL *handle) {
    unsigned int type = PVIO_TYPE_SOCKET;
    return mariadb_get_infov(handle, MARIADB_CONNECTION_PVIO_TYPE, &type) == 0 &&
           type == PVIO_TYPE_UNIXSOCKET;
}

// Whether the account logged in to checks a password with each of its methods. A method like
// unix_socket exchanges no packet with the client, so no client-side plugin list can stop it;
// the server says what the account allows. Anything unclear counts as no.
bool AccountChecksPassword(MYSQL *handle) {
    static constexpr std::string_view kQuery = "SHOW CREATE USER CURRENT_USER()";
    if (mysql_real_query(handle, kQuery.data(), kQuery.size()) != 0)
        return false;
    const ResultOwner result(mysql_store_result(handle));
    if (!result || mysql_num_fields(result.get()) < 1)
        return false;
    const MYSQL_ROW row = mysql_fetch_row(result.get());
    const unsigned long *lengths = mysql_fetch_lengths(result.get());
    if (row == nullptr || row[0] == nullptr || lengths == nullptr)
        return false;
    return OnlyPasswordMethods(std::string_view(row[0], lengths[0]));
}

// Asks the client library for TLS as backend_tls says; kOff leaves its defaults alone.
bool ArrangeTls(MYSQL *handle, const ConnectOptions &options) {
    const my_bool on = 1;
    switch (options.tls) {
        case BackendTls::kOff:
            return true;
        case BackendTls::kPreferred:
            // Any TLS option asks for TLS; without enforcement a database that offers none is
            // used in clear.
            return mysql_ssl_set(handle, nullptr, nullptr, nullptr, nullptr, nullptr) == 0;
        case BackendTls::kRequired:
            return mysql_optionsv(handle, MYSQL_OPT_SSL_ENFORCE, &on) == 0;
        case BackendTls::kVerify:
            return mysql_optionsv(handle, MYSQL_OPT_SSL_ENFORCE, &on) == 0 &&
                   mysql_optionsv(handle, MYSQL_OPT_SSL_CA, options.tls_ca.c_str()) == 0 &&
                   mysql_optionsv(handle, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on) == 0;
    }
    return false;
}

}  // namespace

void MariaDbDatabase::CloseHandle::operator()(MYSQL *handle) const {
    NET &net = handle->net;
    if (net.buff != nullptr && net.buff_end > net.buff)
        explicit_bzero(net.buff, static_cast<std::size_t>(net.buff_end - net.buff));
    // The connection's read-ahead cache, which holds the last bytes the server sent as they came.
    if (net.pvio != nullptr && net.pvio->cache != nullptr)
        explicit_bzero(net.pvio->cache, PVIO_READ_AHEAD_CACHE_SIZE);
    mysql_close(handle);
}

std::optional<DatabaseError> MariaDbDatabase::Connect(const Login &login) {
    const DatabaseError refused{0, "HY000", kLoginRefusedMessage};
    handle_.reset(mysql_init(nullptr));
    if (!handle_ || !SetOptions(handle_.get(), options_))
        return refused;
    MYSQL *handle = handle_.get();
    if (!SetSafeOptions(handle) || !ArrangeTls(handle, options_)) {
        handle_.reset();
        return refused;
    }
    const bool connected = mysql_real_connect(handle, login.host, login.user, login.password,
                                              login.database, login.port, nullptr, 0) != nullptr;
    WipeKeptPassword(handle);
    if (!connected) {
        DatabaseError error = LastError();
        // The client library's own errors (it could not reach the server, name the host, agree
        // on TLS) describe the gateway's network, not the database: only their number goes on.
        if (error.code >= kClientErrorFirst && error.code <= kClientErrorLast)
            error.message = "Cannot connect to the database";
        return error;
    }
    // The client library goes on in clear with a database that offers no TLS, even when told to
    // enforce it; a session that must be encrypted and is not ends here, before any statement.
    const bool must_encrypt =
        options_.tls == BackendTls::kRequired || options_.tls == BackendTls::kVerify;
    if (must_encrypt && mysql_get_ssl_cipher(handle) == nullptr) {
        handle_.reset();
        return refused;
    }
    // Socket credentials exist only on a Unix socket; over TCP such a method cannot succeed
    // and the server goes on to the account's next method.
    if (OverUnixSocket(handle) && !AccountChecksPassword(handle)) {
        handle_.reset();
        return refused;
    }
    return std::nullopt;
}

bool MariaDbDatabase::SelectDatabase(const char *database) {
    return handle_ && mysql_select_db(handle_.get(), database) == 0;
}

bool MariaDbDatabase::Query(const char *text) {
    return handle_ && mysql_real_query(handle_.get(), text, std::strlen(text)) == 0;
}

bool MariaDbDatabase::ResultPending() {
    return handle_ && mysql_field_count(handle_.get()) > 0;
}

std::unique_ptr<QueryResult> MariaDbDatabase::StoreResult() {
    if (!handle_)
        return nullptr;
    ResultOwner result(mysql_store_result(handle_.get()));
    if (!result)
        return nullptr;
    return std::make_unique<MariaDbResult>(std::move(result), nullptr);
}

std::unique_ptr<QueryResult> MariaDbDatabase::StreamResult() {
    if (!handle_)
        return nullptr;
    ResultOwner result(mysql_use_result(handle_.get()));
    if (!result)
        return nullptr;
    return std::make_unique<MariaDbResult>(std::move(result), handle_.get());
}

bool MariaDbDatabase::StatementTimedOut() {
    return handle_ && mysql_errno(handle_.get()) == ER_STATEMENT_TIMEOUT;
}

std::uint64_t MariaDbDatabase::AffectedRows() {
    return handle_ ? mysql_affected_rows(handle_.get()) : ~std::uint64_t{0};
}

std::uint64_t MariaDbDatabase::InsertId() {
    return handle_ ? mysql_insert_id(handle_.get()) : 0;
}

unsigned MariaDbDatabase::Warnings() {
    return handle_ ? mysql_warning_count(handle_.get()) : 0;
}

DatabaseError MariaDbDatabase::LastError() {
    if (!handle_ || mysql_errno(handle_.get()) == 0)
        return {0, "HY000", "No result from the database"};
    return {mysql_errno(handle_.get()), mysql_sqlstate(handle_.get()), mysql_error(handle_.get())};
}

MoreResults MariaDbDatabase::NextResult() {
    // Asked first: moving on when nothing is left would forget the last result's counts.
    if (!handle_ || !mysql_more_results(handle_.get()))
        return MoreResults::kNone;
    const int next = mysql_next_result(handle_.get());
    return next == 0 ? MoreResults::kMore : next < 0 ? MoreResults::kNone : MoreResults::kFailed;
}

// Shutting the socket down ends the connection for the server at once, while the handle stays
// valid: releasing a streamed result then fails its reads at once instead of reading every row
// left, and the final close finds nothing to wait for.
void MariaDbDatabase::Abort() {
    if (!handle_)
        return;
    const my_socket socket = mysql_get_socket(handle_.get());
    if (socket >= 0)
        ::shutdown(socket, SHUT_RDWR);
}

bool InitClientLibrary() {
    return mysql_library_init(0, nullptr, nullptr) == 0;
}

const char *ClientLibraryVersion() {
    return mysql_get_client_info();
}

}  // namespace dbferry::gateway
