// Starting and checking the gateway of each test of a build.
#include "dbferry/testing/gateway_build_test.h"

#include <string>
#include <utility>

#include "dbferry/testing/shared_mariadb.h"

namespace dbferry::testing {

void GatewayBuildTest::SetUp() {
    if (build().program.empty())
        GTEST_SKIP() << build().name << " is not built";
    ASSERT_NE(shared_mariadb(), nullptr);
    gateway_.emplace(build().program, *shared_mariadb(), WithVariant({}));
}

GatewayOptions GatewayBuildTest::WithVariant(GatewayOptions options) const {
    // A command line of the test's own names no settings file; one of the variant's is put
    // in front of the test's settings.
    if (!build().variant_settings.empty() && !options.args)
        options.settings = build().variant_settings + options.settings.value_or("");
    return options;
}

void expect_no_sanitizer_report(const GatewayProcess &gateway) {
    const std::string err = gateway.error_output();
    // A sanitizer report of the gateway shows on its standard error; it fails the test.
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}

void GatewayBuildTest::TearDown() {
    if (!gateway_)
        return;
    expect_no_sanitizer_report(*gateway_);
    gateway_.reset();
}

void GatewayBuildTest::restart(GatewayOptions options) {
    gateway_.reset();
    gateway_.emplace(build().program, *shared_mariadb(), WithVariant(std::move(options)));
}

void GatewayBuildTest::restart_with(std::optional<std::string> settings,
                                    std::map<std::string, std::string> env) {
    GatewayOptions options;
    options.env = std::move(env);
    options.settings = std::move(settings);
    restart(std::move(options));
}

std::string GatewayBuildTest::fresh_table(std::string_view suffix, std::string_view columns,
                                          std::string_view fill) {
    const std::string name = "t_" + build().name + "_" + std::string(suffix);
    shared_mariadb()->execute("DROP TABLE IF EXISTS " + name + "; CREATE TABLE " + name + " (" +
                              std::string(columns) + ")");
    std::string sql(fill);
    for (std::size_t at = sql.find("$T"); at != std::string::npos; at = sql.find("$T", at))
        sql.replace(at, 2, name);
    if (!sql.empty())
        shared_mariadb()->execute(sql);
    return name;
}

}  // namespace dbferry::testing
