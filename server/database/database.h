// The database seam: the handful of client-library calls the gateway makes, behind a small
// interface. The programs use MariaDbDatabase (mariadb_database.h); a test or a fuzz target puts
// the in-memory FakeDatabase (testing/fake_database.h) in its place, for a fault that a real
// database server cannot be made to show or to run the request loop without any server.
#ifndef DBFERRY_SERVER_DATABASE_H
#define DBFERRY_SERVER_DATABASE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dbferry::gateway {

// A column of a query's result: its name as the database gives it (the alias, when the query
// names one) and the name of its SQL type ("INT", "VARCHAR", "BLOB" ...).
struct Column {
    std::string name;
    std::string type;
};

// The rows of a query's result, released when the owner lets it go: either stored (every row
// fetched into memory at once) or streamed (each row read from the database server when it is
// asked for; until a streamed result is released, nothing else may be sent on its connection,
// and releasing it early reads and drops the rows left).
class QueryResult {
  public:
    virtual ~QueryResult() = default;
    // The number of fields of every row.
    virtual unsigned FieldCount() const = 0;
    // The name and type of each field, in column order.
    virtual std::vector<Column> Columns() const = 0;
    // The next row, FieldCount() values, each a NUL-terminated text or null for NULL; null when
    // no row is left or reading it failed. The row stays valid until the next call.
    virtual const char *const *FetchRow() = 0;
    // The byte length of each value of the row FetchRow gave last (0 for NULL), so that a value
    // holding a NUL byte is known whole. Valid as long as that row.
    virtual const unsigned long *Lengths() const = 0;
    // true when the last FetchRow gave null because the row could not be read (the database
    // stopped the query, or the connection was lost); never for a stored result.
    virtual bool Failed() const = 0;
};

// What CONNECTDB gives the connect call. database is null when the database is chosen later
// with SelectDatabase; port 0 leaves the port to the client library.
struct Login {
    const char *host;
    const char *user;
    const char *password;
    const char *database;
    unsigned port;
};

// Why a call failed: the database's error number, its SQLSTATE and its message. A refusal of
// the gateway's own (no connection, a login rule) has code 0, SQLSTATE HY000 and a message of
// the gateway's.
struct DatabaseError {
    unsigned code = 0;
    std::string sqlstate = "HY000";
    std::string message;
};

// The message of every login the gateway refuses by a rule of its own, whichever rule it was
// (the event log names it): a client learns no more than that.
inline constexpr const char *kLoginRefusedMessage = "Login refused by the gateway";

// Where a statement stands after one of its results was read (a CALL can give several).
enum class MoreResults {
    kNone,    // no result is left: the statement is over
    kMore,    // the next result is ready to be read
    kFailed,  // the next result is a failure (LastError says which)
};

// One database connection handle of a connection process.
class Database {
  public:
    virtual ~Database() = default;
    // Prepares the handle afresh, closing the connection it held, and connects with no socket
    // name and no flags. Nothing when connected; else why the connection could not be made.
    virtual std::optional<DatabaseError> Connect(const Login &login) = 0;
    // true when database is now the default one.
    virtual bool SelectDatabase(const char *database) = 0;
    // Runs one statement or query; true when it ran.
    virtual bool Query(const char *text) = 0;
    // true when the statement that ran last produced a result set that is still unread.
    virtual bool ResultPending() = 0;
    // Fetches the whole result of the last query; null when none could be stored.
    virtual std::unique_ptr<QueryResult> StoreResult() = 0;
    // Starts reading the result of the last query row by row; null when it has none.
    virtual std::unique_ptr<QueryResult> StreamResult() = 0;
    // true when the last call failed because the database's own statement time limit stopped
    // the statement.
    virtual bool StatementTimedOut() = 0;
    // The count of rows the last statement changed (all bits set when there is none).
    virtual std::uint64_t AffectedRows() = 0;
    // The id the last statement gave a new row (AUTO_INCREMENT), 0 when none.
    virtual std::uint64_t InsertId() = 0;
    // The count of warnings of the last statement.
    virtual unsigned Warnings() = 0;
    // Why the last call that failed failed (SelectDatabase, Query, StoreResult, a row that
    // could not be read, NextResult).
    virtual DatabaseError LastError() = 0;
    // Moves on to the next result of the statement that ran last, once the current one was
    // read or released. When none is left, the counts of the last one stay.
    virtual MoreResults NextResult() = 0;
    // Closes the connection.
    virtual void Close() = 0;
    // Drops the connection at once, saying nothing more to the database server (which then
    // ends the session), and without reading what the server still sends. Results and the
    // handle can still be released; every other call fails from now on.
    virtual void Abort() = 0;
};

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_DATABASE_H
