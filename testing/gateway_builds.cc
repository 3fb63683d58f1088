// The table of the gateway builds; their paths come from the build system.
#include "dbferry/testing/gateway_builds.h"

#include <stdexcept>

namespace dbferry::testing {

// Holds the table of builds and derives a second list from it, in which the unchanged builds are
// followed by copies carrying the pool variant. Both lists are function-local statics, built on
// first use, so references to their elements, such as the one find_gateway_build returns, stay
// valid between calls.
const std::vector<GatewayBuild> &all_gateway_builds() {
    static const std::vector<GatewayBuild> builds = {
        {"dbferry97", DBFERRY97_PROGRAM, true, true, false, "", ""},
        {"dbferry94", DBFERRY94_PROGRAM, true, true, false, "", ""},
        {"dbferry82", DBFERRY82_PROGRAM, false, true, true, "", ""},
        {"dbferry8", DBFERRY8_PROGRAM, false, false, true, "", ""},
    };
    return builds;
}

const std::vector<GatewayBuild> &all_gateway_builds_and_pool() {
    static const std::vector<GatewayBuild> builds = [] {
        std::vector<GatewayBuild> all = all_gateway_builds();
        // Iterates over the base table, not over all, whose push_back could invalidate the
        // iterators.
        for (GatewayBuild build : all_gateway_builds()) {
            build.variant = "pool";
            build.variant_settings = kPoolSettings;
            all.push_back(build);
        }
        return all;
    }();
    return builds;
}

const GatewayBuild &find_gateway_build(std::string_view name) {
    for (const GatewayBuild &b : all_gateway_builds())
        if (b.name == name)
            return b;
    throw std::invalid_argument("no such build");
}

std::string gateway_build_name(const ::testing::TestParamInfo<GatewayBuild> &info) {
    // Joined by an underscore because gtest accepts only letters, digits and underscores in
    // parameter names.
    return info.param.variant.empty() ? info.param.name
                                      : info.param.name + "_" + info.param.variant;
}

}  // namespace dbferry::testing
