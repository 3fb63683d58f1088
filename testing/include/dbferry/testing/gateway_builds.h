// The four gateway builds that the end-to-end tests run against, and what sets them apart.
#ifndef DBFERRY_TESTING_GATEWAY_BUILDS_H
#define DBFERRY_TESTING_GATEWAY_BUILDS_H

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace dbferry::testing {

// A gateway build and the settings in which it differs from the others.
struct GatewayBuild {
    std::string name;            // "dbferry97"
    std::string program;         // its path in the build tree; empty when not built
    bool session_statements;     // SET, LOCK, BEGIN, COMMIT, ROLLBACK, GRANT are statements
    bool affected_count;         // EXECUTE_OK carries ",<count>"
    bool connect_with_database;  // one connect call naming the database and port 3306
    // A variant of the test run: its name ("" for the build as it is, shown behind the build's
    // name) and the settings every gateway of the test starts with, before its own.
    std::string variant = {};
    std::string variant_settings = {};
};

// gtest shows a build by its name in a failure message.
inline void PrintTo(const GatewayBuild &build, std::ostream *out) {
    *out << build.name;
    if (!build.variant.empty())
        *out << " (" << build.variant << ")";
}

// dbferry97, dbferry94, dbferry82 and dbferry8, in that order.
const std::vector<GatewayBuild> &all_gateway_builds();
// The settings of the pool variant: connection processes forked ahead and reused.
inline constexpr const char *kPoolSettings = "prefork = 4\nconnection_reuse = 100\n";
// Every build as it is, then every build again with a pool of connection processes
// (kPoolSettings, the variant "pool").
const std::vector<GatewayBuild> &all_gateway_builds_and_pool();
// The build of that name; throws std::invalid_argument for an unknown name.
const GatewayBuild &find_gateway_build(std::string_view name);
// For INSTANTIATE_TEST_SUITE_P: "dbferry97" and so on, "dbferry97_pool" for a variant.
std::string gateway_build_name(const ::testing::TestParamInfo<GatewayBuild> &info);

}  // namespace dbferry::testing

#endif
