// The base fixture of the end-to-end tests that run against each gateway build: a fresh gateway
// on the program's shared private MariaDB for every test, and a check of its standard error.
// The gateway's own tests (gateway_test::GatewayTest, which speaks lines) and the client's
// (client_test::ClientGatewayTest, which speaks through the client library) derive from it.
#ifndef DBFERRY_TESTING_GATEWAY_BUILD_TEST_H
#define DBFERRY_TESTING_GATEWAY_BUILD_TEST_H

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "dbferry/testing/gateway_builds.h"
#include "dbferry/testing/gateway_process.h"

namespace dbferry::testing {

// Fails the test when the gateway's standard error holds a sanitizer report.
void expect_no_sanitizer_report(const GatewayProcess &gateway);

// Skips a build that was not built. Every gateway of a test starts with the settings of the
// build's variant (none for a build as it is). A sanitizer report on the gateway's standard error
// fails the test.
class GatewayBuildTest : public ::testing::TestWithParam<GatewayBuild> {
  protected:
    void SetUp() override;
    void TearDown() override;
    const GatewayBuild &build() const { return GetParam(); }
    GatewayProcess &gateway() { return *gateway_; }
    const GatewayProcess &gateway() const { return *gateway_; }
    // Whether a gateway was started (false for a skipped build).
    bool has_gateway() const { return gateway_.has_value(); }
    // Starts the gateway again with other options (the previous one is stopped first), the
    // variant's settings in front of their own.
    void restart(GatewayOptions options);
    // The options with the variant's settings in front of their own.
    GatewayOptions WithVariant(GatewayOptions options) const;
    // Starts the gateway again with the settings file `settings` (nullopt: none) and the extra
    // environment `env`.
    void restart_with(std::optional<std::string> settings,
                      std::map<std::string, std::string> env = {});
    // A table owned by this build's tests, "t_<build>_<suffix>", dropped and made anew by root on
    // the shared server: CREATE TABLE <name> (<columns>), then the statements `fill` (each $T
    // in them replaced by the name), if any. Returns the name.
    std::string fresh_table(std::string_view suffix, std::string_view columns,
                            std::string_view fill = {});

  private:
    std::optional<GatewayProcess> gateway_;
};

}  // namespace dbferry::testing

#endif
