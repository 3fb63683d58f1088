// The test program's private MariaDB, the client's login and the per-test gateway.
#include "gateway_env.h"

#include "dbferry/testing/shared_mariadb.h"

namespace dbferry::client_test {

// Gives the tests their database, login and gateway connections. The connection helpers build on
// each other: those taking a time limit wrap it in options, and a logged-in connection is a plain
// one plus the test user's login.
std::string cli_program() {
    return DBFERRY_CLI_PROGRAM;
}

testing::PrivateMariaDb &db() {
    return *testing::shared_mariadb();
}

client::Login test_login() {
    return {"localhost", db().user(), db().password(), db().database()};
}

void make_table(std::string_view name, std::string_view columns, std::string_view fill) {
    const std::string n(name);
    db().execute("DROP TABLE IF EXISTS " + n + "; CREATE TABLE " + n + " (" + std::string(columns) +
                 ")");
    if (!fill.empty())
        db().execute(fill);
}

client::Connection ClientGatewayTest::connect(std::chrono::milliseconds timeout) {
    client::Options options;
    options.timeout = timeout;
    return connect_with(options);
}

// Throws when no connection is made, so callers always get a connected object. It is moved out of
// the result.
client::Connection ClientGatewayTest::connect_with(const client::Options &options) {
    auto c = client::Connection::connect("127.0.0.1", static_cast<std::uint16_t>(gateway().port()),
                                         options);
    if (!c)
        throw std::runtime_error("connect: " + c.error().message);
    return std::move(*c);
}

client::Connection ClientGatewayTest::logged_in(std::chrono::milliseconds timeout) {
    client::Options options;
    options.timeout = timeout;
    return logged_in_with(options);
}

client::Connection ClientGatewayTest::logged_in_with(client::Options options) {
    // A zero limit counts as not set, so logged_in(0) also gets 20 seconds, while connect(0)
    // passes zero on.
    if (options.timeout.count() == 0)
        options.timeout = std::chrono::seconds(20);
    client::Connection c = connect_with(options);
    const client::Status s = c.login(test_login());
    // A failed login is recorded without ending the test, and the connection is still returned.
    EXPECT_TRUE(s) << s.error().message << "; event log: " << gateway().event_log();
    return c;
}

}  // namespace dbferry::client_test
