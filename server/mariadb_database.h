// The database seam over MariaDB Connector/C.
#ifndef DBFERRY_SERVER_MARIADB_DATABASE_H
#define DBFERRY_SERVER_MARIADB_DATABASE_H

#include <mysql.h>

#include <memory>

#include "database.h"
#include "settings.h"

namespace dbferry::gateway {

class MariaDbDatabase final : public Database {
  public:
    // run gives the TLS towards the database (backend_tls, backend_ca).
    explicit MariaDbDatabase(const Settings &run = DefaultSettings()) : run_(run) {}
    bool Connect(const Login &login) override;
    bool SelectDatabase(const char *database) override;
    bool Query(const char *text) override;
    bool ResultPending() override;
    std::unique_ptr<StoredResult> StoreResult() override;
    std::uint64_t AffectedRows() override;
    void Close() override { handle_.reset(); }

  private:
    struct CloseHandle {
        void operator()(MYSQL *handle) const { mysql_close(handle); }
    };
    const Settings &run_;
    std::unique_ptr<MYSQL, CloseHandle> handle_;
};

// Prepares the client library once in the listener, so each connection process starts from it.
bool InitClientLibrary();
// The client library's version text, for --version.
const char *ClientLibraryVersion();

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_MARIADB_DATABASE_H
