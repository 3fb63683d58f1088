// The benchmark table's values, SQL and row texts.
#include "bench_table.h"

#include <cstdio>

#include <protocol/wire.h>

namespace dbferry::gateway_bench {
namespace {

// FillTableSql puts at most this many rows in one INSERT, so kTableRows (100000) takes 100
// statements.
constexpr int kRowsPerInsert = 1000;

// Both the INSERT text and the wire text are built from this one struct, which keeps the database
// and the floor server in step.
struct Values {
    int id;
    char name[16];
    int qty;
};

// The values of row `id`: a name of fixed width and a quantity that wanders over 0 to 999.
Values RowValues(int id) {
    // For id 7, 7 * 7919 = 55433, so qty is 433. At id 100000 the product is 791900000, still
    // within a 32-bit int.
    Values v{id, {}, (id * 7919) % 1000};
    std::snprintf(v.name, sizeof v.name, "item-%06d", id);
    return v;
}

}  // namespace

std::string CreateTableSql() {
    return "CREATE TABLE bench_rows (id INT NOT NULL PRIMARY KEY, name VARCHAR(32) NOT NULL, "
           "qty INT NOT NULL)";
}

std::vector<std::string> FillTableSql(int rows) {
    std::vector<std::string> statements;
    for (int first = 1; first <= rows; first += kRowsPerInsert) {
        std::string sql = "INSERT INTO bench_rows (id, name, qty) VALUES ";
        // With 2500 rows the batches are 1-1000, 1001-2000 and 2001-2500; the second condition
        // cuts the last one short. Zero rows give no statements.
        for (int id = first; id < first + kRowsPerInsert && id <= rows; ++id) {
            const Values v = RowValues(id);
            if (id != first)
                sql += ',';
            // The name needs no escaping, since it holds only "item-" and digits.
            sql += '(' + std::to_string(v.id) + ",'" + v.name + "'," + std::to_string(v.qty) + ')';
        }
        statements.push_back(std::move(sql));
    }
    return statements;
}

std::string SelectAllSql() {
    return "SELECT id, name, qty FROM bench_rows ORDER BY id";
}

std::string SelectOneSql(int id) {
    return "SELECT id, name, qty FROM bench_rows WHERE id = " + std::to_string(id);
}

std::string RowText(int id) {
    const Values v = RowValues(id);
    std::string row;
    protocol::append_field(row, std::to_string(v.id));
    protocol::append_field(row, v.name);
    protocol::append_field(row, std::to_string(v.qty));
    return row.append(protocol::kRowEnd);
}

}  // namespace dbferry::gateway_bench
