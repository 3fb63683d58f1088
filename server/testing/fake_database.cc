// The in-memory Database: answers from its owner's functions, results held as copied texts.
#include "fake_database.h"

#include <string>
#include <utility>

namespace dbferry::gateway::testing {
namespace {

// The stored rows, handed out as the client library hands them out: an array of
// NUL-terminated texts or null pointers, valid until the next fetch.
class FakeStoredResult final : public QueryResult {
  public:
    FakeStoredResult(unsigned fields, std::vector<FakeRow> rows)
        : fields_(fields), rows_(std::move(rows)), values_(fields), lengths_(fields) {}
    unsigned FieldCount() const override { return fields_; }
    // The columns are named by their numbers, from 1, and all of them are texts.
    std::vector<Column> Columns() const override {
        std::vector<Column> columns;
        for (unsigned i = 0; i < fields_; ++i)
            columns.push_back({std::to_string(i + 1), "VARCHAR"});
        return columns;
    }
    bool Failed() const override { return false; }
    const char *const *FetchRow() override {
        // The end leaves next_ alone, so further calls keep returning null.
        if (next_ == rows_.size())
            return nullptr;
        const FakeRow &row = rows_[next_++];
        for (unsigned i = 0; i < fields_; ++i) {
            // A row shorter than fields_ is filled up with nulls and extra values are ignored:
            // with 3 fields, {"a", nullopt} gives "a", null, null and lengths 1, 0, 0. An empty
            // text also has length 0, so only the pointer tells it from NULL.
            const bool present = i < row.size() && row[i];
            values_[i] = present ? row[i]->c_str() : nullptr;
            lengths_[i] = present ? row[i]->size() : 0;
        }
        return values_.data();
    }
    const unsigned long *Lengths() const override { return lengths_.data(); }

  private:
    unsigned fields_;
    std::vector<FakeRow> rows_;
    std::vector<const char *> values_;
    std::vector<unsigned long> lengths_;
    std::size_t next_ = 0;
};

std::optional<std::string> TextOrNull(const char *text) {
    if (text == nullptr)
        return std::nullopt;
    return std::string(text);
}

}  // namespace

std::optional<DatabaseError> FakeDatabase::Connect(const Login &login) {
    // Dropped before accepts is asked, so a refused login also ends the connection that was open
    // before it.
    connected_ = false;
    pending_ = false;
    FakeLogin seen{TextOrNull(login.host).value_or(""), TextOrNull(login.user).value_or(""),
                   TextOrNull(login.password).value_or(""), TextOrNull(login.database), login.port};
    // Recorded before the decision, so refused logins are listed too.
    logins.push_back(std::move(seen));
    connected_ = !accepts || accepts(logins.back());
    if (connected_)
        return std::nullopt;
    return DatabaseError{1045, "28000", "Access denied"};
}

bool FakeDatabase::SelectDatabase(const char *database) {
    NoteUse();
    return connected_ && (!selects || selects(database));
}

bool FakeDatabase::Query(const char *text) {
    NoteUse();
    queries.emplace_back(text);
    // The text is recorded and answered even with no connection open; only the return value then
    // reports failure.
    last_ = answers ? answers(queries.back()) : FakeAnswer{};
    pending_ = connected_ && last_.runs && last_.pending;
    return connected_ && last_.runs;
}

bool FakeDatabase::ResultPending() {
    NoteUse();
    return pending_;
}

std::unique_ptr<QueryResult> FakeDatabase::StoreResult() {
    NoteUse();
    // Cleared even when null is returned below, so a caller that loops on ResultPending comes to
    // an end.
    pending_ = false;
    if (!connected_ || !last_.runs || !last_.stores)
        return nullptr;
    // The rows are copied, so a later Query that replaces last_ leaves this result intact, and
    // storing again hands them out from the first row.
    return std::make_unique<FakeStoredResult>(last_.fields, last_.rows);
}

std::uint64_t FakeDatabase::AffectedRows() {
    NoteUse();
    return last_.affected;
}

void FakeDatabase::Close() {
    // last_ stays, so AffectedRows still gives the last query's count after a close, though
    // NoteUse counts that call as one without a connection.
    connected_ = false;
    pending_ = false;
}

}  // namespace dbferry::gateway::testing
