// The database seam over MariaDB Connector/C: one MYSQL handle, stored results.
#include "mariadb_database.h"

#include <cstring>

namespace dbferry::gateway {
namespace {

// Runs statements over one connection handle and hands out results that are held in client memory.
// Connect creates the handle that the other database calls need; without it they report failure or
// nothing pending. After Query, ResultPending tells whether the statement yields columns, and
// StoreResult moves the whole result into an object that frees it when destroyed.
struct FreeResult {
    void operator()(MYSQL_RES *result) const { mysql_free_result(result); }
};
using ResultOwner = std::unique_ptr<MYSQL_RES, FreeResult>;

class MariaDbResult final : public StoredResult {
  public:
    explicit MariaDbResult(ResultOwner result) : result_(std::move(result)) {}
    unsigned FieldCount() const override { return mysql_num_fields(result_.get()); }
    // Null marks the end of the rows; within a row, a null entry is an SQL NULL.
    const char *const *FetchRow() override { return mysql_fetch_row(result_.get()); }

  private:
    ResultOwner result_;
};

}  // namespace

bool MariaDbDatabase::Connect(const Login &login) {
    // Replacing the handle closes any earlier connection first.
    handle_.reset(mysql_init(nullptr));
    if (!handle_)
        return false;
    return mysql_real_connect(handle_.get(), login.host, login.user, login.password, login.database,
                              login.port, nullptr, 0) != nullptr;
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

// Null means either no result set or a failed fetch; ResultPending stays true in the second case.
std::unique_ptr<StoredResult> MariaDbDatabase::StoreResult() {
    if (!handle_)
        return nullptr;
    ResultOwner result(mysql_store_result(handle_.get()));
    if (!result)
        return nullptr;
    return std::make_unique<MariaDbResult>(std::move(result));
}

// Without a handle this gives the all-ones value, the same one the library returns for an error.
std::uint64_t MariaDbDatabase::AffectedRows() {
    return handle_ ? mysql_affected_rows(handle_.get()) : ~std::uint64_t{0};
}

bool InitClientLibrary() {
    return mysql_library_init(0, nullptr, nullptr) == 0;
}

const char *ClientLibraryVersion() {
    return mysql_get_client_info();
}

}  // namespace dbferry::gateway
