// The benchmark's table: its definition, how it is filled, the query that reads it, and the
// text of each of its rows as the gateway puts it on the wire. The floor server plays these
// texts from memory; the driver fills the database with the same values, so both send the
// same bytes (and the driver checks that they do).
#ifndef DBFERRY_BENCH_GATEWAY_BENCH_TABLE_H
#define DBFERRY_BENCH_GATEWAY_BENCH_TABLE_H

#include <string>
#include <vector>

namespace dbferry::gateway_bench {

inline constexpr int kTableRows = 100000;

// CREATE TABLE of the three-column table (id, name, qty).
std::string CreateTableSql();
// INSERT statements that fill rows 1 to `rows`, a batch of rows per statement.
std::vector<std::string> FillTableSql(int rows);
// The query that reads the whole table in id order.
std::string SelectAllSql();
// A query of the one row `id`.
std::string SelectOneSql(int id);

// The row text of row `id` with its row end: each value followed by 0x03, then 0x06 0x05.
//   RowText(7) == "7\x03item-000007\x03" "433\x03\x06\x05"
std::string RowText(int id);

}  // namespace dbferry::gateway_bench

#endif
