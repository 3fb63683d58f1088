// The direct baseline: the MariaDB C API used straight from the benchmark, on the same server,
// data and account as the gateway, with the same calls the gateway makes for the same work.
#ifndef DBFERRY_BENCH_GATEWAY_DIRECT_BASELINE_H
#define DBFERRY_BENCH_GATEWAY_DIRECT_BASELINE_H

#include <mysql.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "protocol_client.h"

namespace dbferry::gateway_bench {

// Where and as whom to log in: the private server's socket, the test user and database.
struct DirectLogin {
    std::string socket_path;
    std::string user;
    std::string password;
    std::string database;
};

// Move-only owner of one direct connection. Every failure throws std::runtime_error with the
// library's message.
class DirectConnection {
  public:
    // Logs in as dbferry97 does: mysql_init, mysql_real_connect to "localhost" with no
    // database, port 0 and flags 0 (the socket given here, where the gateway takes it from
    // MYSQL_UNIX_PORT), then mysql_select_db.
    explicit DirectConnection(const DirectLogin &login);

    // Runs a statement (mysql_real_query) and takes its affected-row count, as the gateway
    // does for EXECUTE_OK; returns that count.
    std::uint64_t Statement(std::string_view sql);
    // Runs a query, stores the whole result and walks its rows, building each row's text as
    // the gateway would send it; returns the same outcome a protocol client would see.
    SelectOutcome Select(std::string_view sql);
    // Closes the connection (mysql_close); also done on destruction.
    void Close() { handle_.reset(); }

  private:
    struct CloseHandle {
        void operator()(MYSQL *handle) const { mysql_close(handle); }
    };
    std::unique_ptr<MYSQL, CloseHandle> handle_;
};

}  // namespace dbferry::gateway_bench

#endif
