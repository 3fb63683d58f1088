// The direct baseline over MariaDB Connector/C.
#include "direct_baseline.h"

#include <stdexcept>

#include <protocol/wire.h>

namespace dbferry::gateway_bench {
namespace {

// Reads the handle's most recent error, so call it before any further library call on that handle
// and while it is still open.
std::runtime_error Failure(std::string_view what, MYSQL *handle) {
    return std::runtime_error(std::string(what) + ": " + mysql_error(handle));
}

}  // namespace

DirectConnection::DirectConnection(const DirectLogin &login) : handle_(mysql_init(nullptr)) {
    // Without a handle there is no mysql_error to ask, hence the fixed message.
    if (!handle_)
        throw std::runtime_error("mysql_init failed");
    // The host "localhost" makes the library use the Unix socket. If this or the next step throws,
    // handle_ is already constructed, so its deleter still closes the handle.
    if (!mysql_real_connect(handle_.get(), "localhost", login.user.c_str(), login.password.c_str(),
                            nullptr, 0, login.socket_path.c_str(), 0))
        throw Failure("mysql_real_connect", handle_.get());
    if (mysql_select_db(handle_.get(), login.database.c_str()) != 0)
        throw Failure("mysql_select_db", handle_.get());
}

std::uint64_t DirectConnection::Statement(std::string_view sql) {
    // The length is passed along, so sql needs no terminating NUL.
    if (mysql_real_query(handle_.get(), sql.data(), sql.size()) != 0)
        throw Failure("mysql_real_query", handle_.get());
    return mysql_affected_rows(handle_.get());
}

SelectOutcome DirectConnection::Select(std::string_view sql) {
    if (mysql_real_query(handle_.get(), sql.data(), sql.size()) != 0)
        throw Failure("mysql_real_query", handle_.get());
    std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> result(
        mysql_store_result(handle_.get()), &mysql_free_result);
    // Null also comes back for a statement that yields no result set, so Select is for queries
    // only.
    if (!result)
        throw Failure("mysql_store_result", handle_.get());
    const unsigned fields = mysql_num_fields(result.get());
    SelectOutcome outcome;
    std::string row;
    // The rows are already in client memory, so null here means the end of the result, not a
    // network error.
    while (MYSQL_ROW values = mysql_fetch_row(result.get())) {
        row.clear();
        for (unsigned i = 0; i < fields; ++i) {
            // An SQL NULL becomes an empty field.
            protocol::append_field(row, values[i] != nullptr ? values[i] : "");
        }
        row += protocol::kRowEnd;
        outcome.AddRow(row);
    }
    return outcome;
}

}  // namespace dbferry::gateway_bench
