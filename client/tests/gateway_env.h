// Shared ground of the client's end-to-end tests: the gateway builds, one private MariaDB per
// test program, a gateway started afresh for each test, and the login of the test user.
#ifndef DBFERRY_CLIENT_TESTS_GATEWAY_ENV_H
#define DBFERRY_CLIENT_TESTS_GATEWAY_ENV_H

#include <dbferry/client.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "dbferry/testing/gateway_build_test.h"
#include "dbferry/testing/gateway_builds.h"
#include "dbferry/testing/gateway_process.h"
#include "dbferry/testing/private_mariadb.h"

namespace dbferry::client_test {

using Build = testing::GatewayBuild;
using testing::all_gateway_builds;
using testing::find_gateway_build;
using testing::gateway_build_name;

// The path of the `dbferry` command-line client in the build tree.
std::string cli_program();

// The private server of this test program, started before the first test.
testing::PrivateMariaDb &db();

// The test user's login through the gateway (database host "localhost").
client::Login test_login();

// Drops and creates the table `name` (as root) with `columns`, then runs `fill` if not empty;
// for tests without a gateway fixture (a fixture's tests use GatewayBuildTest::fresh_table).
void make_table(std::string_view name, std::string_view columns, std::string_view fill = {});

// The client library's view of the gateway fixture (testing::GatewayBuildTest: a fresh gateway
// of the build for each test, a build that was not built skipped): connections, logged in or
// not, through the library.
class ClientGatewayTest : public testing::GatewayBuildTest {
  protected:
    // A connection to the gateway, with the given time limit.
    client::Connection connect(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // A connection with the given options.
    client::Connection connect_with(const client::Options &options);
    // A connection that is logged in as the test user (a failure fails the test).
    client::Connection logged_in(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The same with the given options (no time limit in them: 20 seconds).
    client::Connection logged_in_with(client::Options options);
};

}  // namespace dbferry::client_test

#endif
