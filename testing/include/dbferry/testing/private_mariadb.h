// A MariaDB server of the test's own: its own data folder, Unix socket and TCP port, started
// for a test program and stopped at its end. It never touches a system-wide server.
#ifndef DBFERRY_TESTING_PRIVATE_MARIADB_H
#define DBFERRY_TESTING_PRIVATE_MARIADB_H

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbferry/testing/child_process.h"
#include "dbferry/testing/free_port.h"
#include "dbferry/testing/temp_dir.h"

typedef struct st_mysql MYSQL;

namespace dbferry::testing {

struct MariaDbOptions {
    std::string database = "dbferry_test";  // created empty
    std::string user = "dbferry_user";      // may log in from localhost (socket) and 127.0.0.1
    std::string password = "Pw-for-tests-7f3a";
    bool grant_all = true;  // ALL on the database; false: no privileges at all
    std::string data_dir;   // empty: a temporary folder, removed at the end;
                            // else this folder, created and kept (reused when
                            // it already holds a data folder)
    // PEM files for TLS on the server's TCP port (--ssl-cert, --ssl-key, --ssl-ca); all empty:
    // the server offers no TLS.
    std::string ssl_cert, ssl_key, ssl_ca;
    // More mariadbd options ("--max-connections=12000"), given after the fixture's own, so
    // that one of these replaces a setting of the fixture.
    std::vector<std::string> server_options;
};

// One result row as texts; nullopt for NULL.
using Row = std::vector<std::optional<std::string>>;

// Move-only owner of a running private server.
//
//   PrivateMariaDb db;                                  // installs, starts, waits, creates
//   db.execute("CREATE TABLE t (a INT)");               // runs as the server's root
//   GatewayProcess gw("build/server/dbferry97", db);    // see gateway_process.h
//
// Start: mariadb-install-db and mariadbd, both with --no-defaults (no option file of the
// machine is read), the data folder and socket in a temporary folder (mode 0700), TCP only on
// 127.0.0.1 at a reserved free port, --user set to the current user (required when running as
// root). The root account logs in over the socket without a password (normal authentication);
// the test user has a password. The constructor waits until the server answers and throws
// std::runtime_error, with the server's error log in the message, when it does not.
// The destructor shuts the server down cleanly (SIGTERM) and waits for it.
class PrivateMariaDb {
  public:
    explicit PrivateMariaDb(MariaDbOptions options = {});
    ~PrivateMariaDb();
    PrivateMariaDb(PrivateMariaDb &&) noexcept;
    PrivateMariaDb &operator=(PrivateMariaDb &&) noexcept;
    PrivateMariaDb(const PrivateMariaDb &) = delete;
    PrivateMariaDb &operator=(const PrivateMariaDb &) = delete;

    const std::string &socket_path() const;
    int port() const;
    const std::string &database() const;
    const std::string &user() const;
    const std::string &password() const;
    const std::string &data_dir() const;
    // The server's error log so far (for failure messages).
    std::string error_log() const;

    // Runs one or more statements (separated by ';') as root with the test database as the
    // default one; throws std::runtime_error with the server's message when one fails.
    void execute(std::string_view sql) const;
    // Runs a query as root and returns all its rows.
    std::vector<Row> query(std::string_view sql) const;

    // Connects a new handle to this server over its socket, as the test user on the test
    // database (or as root when `as_root`); the caller closes it. Throws on failure.
    MYSQL *connect(bool as_root = false) const;

    // Faults for tests. kill() ends the server with SIGKILL, as a crash would, and reaps it;
    // restart() starts it again on the same data folder, socket and port and waits until it
    // answers (throws like the constructor when it does not). suspend() stops the server with
    // SIGSTOP and returns once every thread of it is stopped; resume() lets it go on (SIGCONT).
    void kill();
    void restart();
    void suspend() const;
    void resume() const;
    bool running() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace dbferry::testing

#endif
