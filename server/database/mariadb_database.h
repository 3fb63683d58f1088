// The database seam over MariaDB Connector/C.
#ifndef DBFERRY_SERVER_MARIADB_DATABASE_H
#define DBFERRY_SERVER_MARIADB_DATABASE_H

#include <mysql.h>

#include <memory>
#include <string>
#include <utility>

#include "database.h"
#include "settings.h"

namespace dbferry::gateway {

// How every connection of a handle is made; 0 everywhere is the client library's own way.
struct ConnectOptions {
    unsigned connect_timeout = 0;       // seconds for the connection and its greeting; 0: default
    unsigned read_timeout = 0;          // seconds for each read from the server; 0: default
    unsigned statement_timeout = 0;     // the session's max_statement_time, seconds; 0: not set
    BackendTls tls = BackendTls::kOff;  // TLS towards the database
    std::string tls_ca;                 // for BackendTls::kVerify: the CA file (PEM)
};

class MariaDbDatabase final : public Database {
  public:
    explicit MariaDbDatabase(ConnectOptions options = {}) : options_(std::move(options)) {}
    std::optional<DatabaseError> Connect(const Login &login) override;
    bool SelectDatabase(const char *database) override;
    bool Query(const char *text) override;
    bool ResultPending() override;
    std::unique_ptr<QueryResult> StoreResult() override;
    std::unique_ptr<QueryResult> StreamResult() override;
    bool StatementTimedOut() override;
    std::uint64_t AffectedRows() override;
    std::uint64_t InsertId() override;
    unsigned Warnings() override;
    DatabaseError LastError() override;
    MoreResults NextResult() override;
    void Close() override { handle_.reset(); }
    void Abort() override;

  private:
    // Wipes the connection's packet buffer (the last rows and statements read or sent) and
    // closes it.
    struct CloseHandle {
        void operator()(MYSQL *handle) const;
    };
    ConnectOptions options_;
    std::unique_ptr<MYSQL, CloseHandle> handle_;
};

// Prepares the client library once in the listener, so each connection process starts from it.
bool InitClientLibrary();
// The client library's version text, for --version.
const char *ClientLibraryVersion();

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_MARIADB_DATABASE_H
