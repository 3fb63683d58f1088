// An in-memory Database for tests and fuzzing: its owner decides every answer (logins, database
// choice, each query's outcome and rows), and it records what the gateway asked of it, so a
// connection process can be driven through every reply without a database server.
#ifndef DBFERRY_SERVER_TESTING_FAKE_DATABASE_H
#define DBFERRY_SERVER_TESTING_FAKE_DATABASE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database.h"

namespace dbferry::gateway::testing {

// One row: a value per field, nullopt for NULL. Values are texts: a NUL byte ends one early.
using FakeRow = std::vector<std::optional<std::string>>;

// The outcome of one Query call.
struct FakeAnswer {
    bool runs = true;      // Query's result
    bool stores = true;    // StoreResult gives the rows (false: null, as when storing fails)
    bool pending = false;  // ResultPending after a statement (a statement that returns rows)
    std::uint64_t affected = 0;
    std::uint64_t insert_id = 0;
    unsigned warnings = 0;
    DatabaseError error;  // LastError when it does not run or store
    unsigned fields = 0;  // FieldCount of the stored result; every row has this many values
    std::vector<FakeRow> rows;
};

// What one Connect call was given; database is nullopt for a null pointer.
struct FakeLogin {
    std::string host;
    std::string user;
    std::string password;
    std::optional<std::string> database;
    unsigned port;
};

class FakeDatabase final : public Database {
  public:
    // Decides each login; unset accepts every one.
    std::function<bool(const FakeLogin &)> accepts;
    // Decides each choice of database; unset accepts every one.
    std::function<bool(std::string_view database)> selects;
    // Answers each query text; unset runs every text as a statement with no rows.
    std::function<FakeAnswer(std::string_view text)> answers;

    // What the gateway asked, in order.
    std::vector<FakeLogin> logins;
    std::vector<std::string> queries;
    // Calls other than Connect and Close made while no connection was open.
    int calls_without_connection = 0;
    bool connected() const { return connected_; }

    // A refused login is the database's "access denied".
    std::optional<DatabaseError> Connect(const Login &login) override;
    bool SelectDatabase(const char *database) override;
    bool Query(const char *text) override;
    bool ResultPending() override;
    std::unique_ptr<QueryResult> StoreResult() override;
    // The same rows as StoreResult: the fake reads nothing from anywhere.
    std::unique_ptr<QueryResult> StreamResult() override { return StoreResult(); }
    bool StatementTimedOut() override { return false; }
    std::uint64_t AffectedRows() override;
    std::uint64_t InsertId() override { return last_.insert_id; }
    unsigned Warnings() override { return last_.warnings; }
    DatabaseError LastError() override { return last_.error; }
    // Every answer is a single result.
    MoreResults NextResult() override { return MoreResults::kNone; }
    void Close() override;
    void Abort() override { Close(); }

  private:
    void NoteUse() {
        if (!connected_)
            ++calls_without_connection;
    }

    bool connected_ = false;
    FakeAnswer last_;
    bool pending_ = false;
};

}  // namespace dbferry::gateway::testing

#endif  // DBFERRY_SERVER_TESTING_FAKE_DATABASE_H
