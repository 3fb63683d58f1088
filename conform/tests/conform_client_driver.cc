// The client side of the checker's script, played by the C++ client library: what the test of
// the client mode runs against `dbferry-conform client`. It also checks that the library hands
// over what the checker sent: exit 0 when every step gave what it should. With "batched" the
// checker offers batched results (its --batches), and the driver checks that they were used;
// with "early-wait" the library answers each row with OK and the next WAIT in one send.
//   conform_client_driver PORT [batched|early-wait]
#include <dbferry/client.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace dc = dbferry::client;

namespace {

int failures = 0;

void expect(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "conform_client_driver: %s\n", what);
        ++failures;
    }
}

}  // namespace

int main(int argc, char **argv) {
    const std::string mode = argc == 3 ? argv[2] : "";
    if ((argc != 2 && argc != 3) || (argc == 3 && mode != "batched" && mode != "early-wait"))
        return 2;
    const bool batched = mode == "batched";
    dc::Options options;
    options.timeout = std::chrono::seconds(10);
    options.pipeline_rows = mode == "early-wait";
    auto conn = dc::Connection::connect("127.0.0.1", static_cast<std::uint16_t>(std::atoi(argv[1])),
                                        options);
    if (!conn) {
        std::fprintf(stderr, "conform_client_driver: %s\n", conn.error().message.c_str());
        return 1;
    }
    expect(static_cast<bool>(conn->login({"localhost", "ann", "secret", "shop"})), "login");
    expect(conn->batched() == batched, "batched results used where offered");

    std::vector<std::vector<std::string>> rows;
    std::vector<bool> nulls;
    expect(static_cast<bool>(conn->query("SELECT id, name FROM item",
                                         [&](const dc::Row &row) {
                                             rows.push_back(row.to_strings());
                                             nulls.push_back(row.is_null(1));
                                             return true;
                                         })),
           "the first query");
    const std::vector<std::vector<std::string>> expected = {
        {"1", "kettle"}, {"2", ""}, {"3", std::string(6000, 'x')}};
    expect(rows == expected, "the rows of the first query");
    expect(nulls == std::vector<bool>{false, batched, false}, "the NULL of the second row");

    int none = 0;
    expect(static_cast<bool>(conn->query("SELECT id FROM item WHERE id < 0",
                                         [&](const dc::Row &) {
                                             ++none;
                                             return true;
                                         })),
           "the query without rows");
    expect(none == 0, "rows of the query without rows");

    int seen = 0;
    expect(static_cast<bool>(conn->query("SELECT id FROM item",
                                         [&](const dc::Row &) {
                                             ++seen;
                                             return false;
                                         })),
           "the stopped query");
    expect(seen == 1, "the stopped query gives one row");

    auto done = conn->execute("UPDATE item SET name = 'pot' WHERE id = 1");
    expect(done && done->affected_rows == 1, "the statement and its count");

    auto failed = conn->query("SELECT nothing FROM nowhere", [](const dc::Row &) { return true; });
    expect(!failed && failed.error().code == dc::Errc::query_failed, "the failing query");
    auto refused = conn->execute("DELETE FROM nowhere");
    expect(!refused && refused.error().code == dc::Errc::statement_refused,
           "the failing statement");
    expect(static_cast<bool>(conn->logout()), "logout");
    return failures == 0 ? 0 : 1;
}
